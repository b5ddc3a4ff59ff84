#include "window/ResultRow.h"

#include "store/Utilities.h"
#include "window/CFileIconHelper.h"

#include <QCollator>
#include <QDateTime>
#include <QFileInfo>

namespace {

constexpr int kCrcRole = Qt::UserRole + 1;
constexpr int kModifiedColumn = 3;
constexpr int kSizeColumn = 4;

const QCollator& collator()
{
    static const QCollator* c = [] {
        auto* made = new QCollator(QLocale());
        made->setCaseSensitivity(Qt::CaseInsensitive);
        return made;
    }();
    return *c;
}

const QString& textOf(const RowFacts& f, int column)
{
    switch (column) {
    case 0:
        return f.name;
    case 1:
        return f.folder;
    default:
        return f.type;
    }
}

}  // namespace

RowFacts pathFacts(qint64 crc, const QString& path)
{
    RowFacts f;
    f.crc = crc;
    f.path = path;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    f.name = path.mid(slash + 1);
    f.folder = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    f.type = fileIcons->typeNameOfPath(path);
    return f;
}

std::optional<RowFacts> rowFacts(qint64 crc, const QString& path)
{
    // The hit of a file deleted since indexing, or replaced by a folder, is
    // dropped without a word.
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return std::nullopt;
    RowFacts f = pathFacts(crc, path);
    f.name = info.fileName();
    // Kept as the local time Qt gives: two such times compare without a
    // time-zone lookup (an instant would cost one per row).
    f.modified = info.lastModified();
    f.modifiedText = f.modified.toString(QStringLiteral("yyyy/MM/dd  HH:mm:ss"));
    f.size = info.size();
    return f;
}

bool sortsByText(int column) { return column >= 0 && column < kModifiedColumn; }

QCollatorSortKey rowSortKey(const RowFacts& facts, int column)
{
    // Folded first: in the C locale Qt's sort keys are the bytes of the text,
    // whatever the case setting says.
    return collator().sortKey(textOf(facts, column).toCaseFolded());
}

bool rowLess(const RowFacts& a, const QCollatorSortKey* keyA, const RowFacts& b, const QCollatorSortKey* keyB,
             int column)
{
    int order = 0;
    if (column == kModifiedColumn)
        order = a.modified < b.modified ? -1 : (b.modified < a.modified ? 1 : 0);
    else if (column == kSizeColumn)
        order = a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
    else if (keyA && keyB)
        order = keyA->compare(*keyB);
    if (order != 0)
        return order < 0;
    return a.path < b.path;
}

CResultItem::CResultItem(RowFacts facts)
    : QTreeWidgetItem(
          QStringList{facts.name, facts.folder, facts.type, facts.modifiedText, formatFileSize(uint64_t(facts.size))}),
      facts_(std::move(facts))
{
    setIcon(0, fileIcons->iconOfPath(facts_.path));
    setData(0, kCrcRole, QVariant::fromValue<qint64>(facts_.crc));
    setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
}

const QCollatorSortKey& CResultItem::sortKey(int column) const
{
    std::optional<QCollatorSortKey>& key = keys_[column];
    if (!key)
        key = rowSortKey(facts_, column);
    return *key;
}

bool CResultItem::operator<(const QTreeWidgetItem& other) const
{
    // A row being inserted may not belong to the list yet.
    const QTreeWidget* view = treeWidget() ? treeWidget() : other.treeWidget();
    const int column = view ? view->sortColumn() : 0;
    const auto* row = dynamic_cast<const CResultItem*>(&other);
    if (!row)
        return QTreeWidgetItem::operator<(other);
    if (!sortsByText(column))
        return rowLess(facts_, nullptr, row->facts_, nullptr, column);
    return rowLess(facts_, &sortKey(column), row->facts_, &row->sortKey(column), column);
}
