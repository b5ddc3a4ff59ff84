// Every hit of a search put in the order of one sort column, the front
// first: the rows a user sees at once are ordered before the rest, which is
// ordered when its rows are made. The order is total (ResultRow.h), so
// ordering in parts gives the order a sort of the whole would give.
// GUI thread only, as the sort keys.
#pragma once

#include "window/ResultRow.h"

#include <QCollatorSortKey>
#include <QList>
#include <optional>
#include <vector>

class QTreeWidgetItem;

struct OrderEntry {
    RowFacts facts;
    // The row the hit already has in the list, or null: one is made for it.
    QTreeWidgetItem* item = nullptr;
    std::optional<QCollatorSortKey> key;
};

class ListingOrder {
public:
    // The first `shown` of the order become rows; the others wait.
    ListingOrder(std::vector<OrderEntry> entries, int column, Qt::SortOrder order, size_t shown);

    size_t size() const { return index_.size(); }
    size_t shown() const { return shown_; }
    // Whether the column sorts by text: the entries hold only what the path
    // gives, and the file is looked at when its row is made.
    bool byText() const { return byText_; }
    // How many of the shown part are in their place.
    size_t ordered() const { return ordered_; }

    // Splits the shown part from the rest and orders the first `front` of it.
    void orderFront(size_t front);
    // Orders the rest of the shown part.
    void orderShown();
    // The hit at position of the order (up to ordered() for the shown part).
    OrderEntry& at(size_t position) { return entries_[index_[position]]; }
    // The keys of the hits after the shown part, in order.
    QList<qint64> waitingKeys();

private:
    bool before(unsigned a, unsigned b) const;

    std::vector<OrderEntry> entries_;
    // Positions of the order: indexes into entries_ (moving them is cheaper
    // than moving the entries).
    std::vector<unsigned> index_;
    int column_;
    bool ascending_;
    bool byText_;
    size_t shown_;
    size_t ordered_ = 0;
};
