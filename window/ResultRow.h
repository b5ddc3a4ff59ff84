// One hit as the result list shows and orders it: the file's name, folder,
// type name, modification time and size, taken from the file system when the
// row is made. Rows sort by value: Name, Path and Type by the user's locale
// without regard to letter case, Modified by time, Size by bytes; equal
// values by the full path, so the order is total and a row that is made
// later (a deferred hit) lands where the same sort put it. GUI thread only
// (the type names and the collator are not shared between threads).
#pragma once

#include <QCollatorSortKey>
#include <QDateTime>
#include <QString>
#include <QTreeWidgetItem>
#include <optional>

struct RowFacts {
    qint64 crc = 0;
    QString path;
    QString name;
    QString folder;
    QString type;
    QDateTime modified;  // local time
    QString modifiedText;  // "yyyy/MM/dd  HH:mm:ss"
    qint64 size = 0;        // bytes
};

// The facts of the file at path, or none when it is gone or is a folder.
std::optional<RowFacts> rowFacts(qint64 crc, const QString& path);
// The facts the path alone gives (name, folder, type), without a look at
// the file: enough to sort by a text column.
RowFacts pathFacts(qint64 crc, const QString& path);

// The text a column sorts by through the collator; columns 3 and 4 sort by
// number and have none.
bool sortsByText(int column);
QCollatorSortKey rowSortKey(const RowFacts& facts, int column);

// a before b in column, ascending. Text columns compare the sort keys given
// (made by rowSortKey for that column).
bool rowLess(const RowFacts& a, const QCollatorSortKey* keyA, const RowFacts& b, const QCollatorSortKey* keyB,
             int column);

// A row of the result list: the five texts, the icon, the key under role
// 33, and the facts it sorts by.
class CResultItem : public QTreeWidgetItem {
public:
    explicit CResultItem(RowFacts facts);

    const RowFacts& facts() const { return facts_; }
    // The sort key of column, made once.
    const QCollatorSortKey& sortKey(int column) const;

    bool operator<(const QTreeWidgetItem& other) const override;

private:
    RowFacts facts_;
    mutable std::optional<QCollatorSortKey> keys_[3];
};
