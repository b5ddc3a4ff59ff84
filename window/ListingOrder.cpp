/*
 * Sorts indexes into the entries in stages, so that the front is ready early. The constructor
 * readies the sort keys, orderFront splits off the shown part and orders its start, and orderShown
 * and waitingKeys sort the two sides of that split. Both rely on it, so orderFront must run first.
 */
#include "window/ListingOrder.h"

#include <algorithm>
#include <numeric>

ListingOrder::ListingOrder(std::vector<OrderEntry> entries, int column, Qt::SortOrder order, size_t shown)
    : entries_(std::move(entries)),
      index_(entries_.size()),
      column_(column),
      ascending_(order == Qt::AscendingOrder),
      byText_(sortsByText(column)),
      shown_(std::min(shown, entries_.size()))
{
    std::iota(index_.begin(), index_.end(), 0u);
    // before() dereferences the keys unchecked in a text column, so missing ones are made here; a
    // key the caller supplied is kept.
    if (byText_)
        for (OrderEntry& e : entries_)
            if (!e.key)
                e.key = rowSortKey(e.facts, column_);
}

bool ListingOrder::before(unsigned a, unsigned b) const
{
    const OrderEntry& x = entries_[a];
    const OrderEntry& y = entries_[b];
    const QCollatorSortKey* kx = byText_ ? &*x.key : nullptr;
    const QCollatorSortKey* ky = byText_ ? &*y.key : nullptr;
    // Descending swaps the two sides, so ties by path are reversed too.
    return ascending_ ? rowLess(x.facts, kx, y.facts, ky, column_) : rowLess(y.facts, ky, x.facts, kx, column_);
}

void ListingOrder::orderFront(size_t front)
{
    const auto less = [this](unsigned a, unsigned b) { return before(a, b); };
    const auto shownEnd = index_.begin() + std::ptrdiff_t(shown_);
    // With 100 shown of 5000, this brings the first 100 of the order to the front, still unsorted.
    if (shown_ < index_.size())
        std::nth_element(index_.begin(), shownEnd, index_.end(), less);
    ordered_ = std::min(front, shown_);
    std::partial_sort(index_.begin(), index_.begin() + std::ptrdiff_t(ordered_), shownEnd, less);
}

void ListingOrder::orderShown()
{
    const auto less = [this](unsigned a, unsigned b) { return before(a, b); };
    std::sort(index_.begin() + std::ptrdiff_t(ordered_), index_.begin() + std::ptrdiff_t(shown_), less);
    ordered_ = shown_;
}

QList<qint64> ListingOrder::waitingKeys()
{
    const auto less = [this](unsigned a, unsigned b) { return before(a, b); };
    std::sort(index_.begin() + std::ptrdiff_t(shown_), index_.end(), less);
    QList<qint64> keys;
    keys.reserve(int(index_.size() - shown_));
    for (size_t i = shown_; i < index_.size(); ++i)
        keys << entries_[index_[i]].facts.crc;
    return keys;
}
