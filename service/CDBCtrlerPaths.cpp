// The index database controller's removals and path changes: a file's
// removal, the sweep of files an enumeration did not find, a folder that
// left the drive, and the re-keying of a renamed file or folder.
#include "service/CDBCtrler.h"

#include "service/CDBCtrlerPrivate.h"

#include <QDebug>
#include <algorithm>
#include <vector>

using namespace brservice::dbctrler;

namespace {

const char kLoadKeys[] = "select crc, path from file_list;";

}  // namespace

bool CDBCtrler::deleteKey(qint64 crc)
{
    const QByteArray phrase = keyPhrase(crc);
    indexerDelete_.bind(1, phrase.constData(), phrase.size());
    indexerDelete_.bind(2, int64_t(crc));
    const int texts = indexerDelete_.execDML();
    batchReplaced_ += texts;
    fileListDelete_.bind(1, int64_t(crc));
    return fileListDelete_.execDML() + texts > 0;
}

bool CDBCtrler::remove(qint64 crc)
{
    std::lock_guard<std::mutex> g(writeMutex_);
    if (!opened_)
        return true;
    Op op;
    op.kind = Op::kRemove;
    op.crc = crc;
    return runAndCommit(op, nullptr);
}

bool CDBCtrler::removeMissing(const std::function<bool(qint64, const QString&)>& found,
                              std::vector<qint64>* removed)
{
    std::lock_guard<std::mutex> g(writeMutex_);
    if (!opened_)
        return true;
    Op op;
    op.kind = Op::kRemoveMissing;
    try {
        CppSQLite3Query q = db_.execQuery(kLoadKeys);
        for (; !q.eof(); q.nextRow()) {
            const qint64 key = q.getInt64Field(0);
            if (!found(key, QString::fromUtf8(q.getStringField(1))))
                op.keys.push_back(key);
        }
    } catch (const CppSQLite3Exception& e) {
        if (!rebuildIfDamaged(e))
            qDebug() << "Index database" << path_ << "keys not read:" << e.errorMessage();
        return true;
    }
    return removeKeys(op, removed);
}

bool CDBCtrler::removeKeys(Op& op, std::vector<qint64>* removed)
{
    std::sort(op.keys.begin(), op.keys.end());
    op.keys.erase(std::unique(op.keys.begin(), op.keys.end()), op.keys.end());
    if (removed)
        *removed = op.keys;
    if (op.keys.empty())
        return true;
    return runAndCommit(op, nullptr);
}

bool CDBCtrler::removeFolder(const QString& path, std::vector<qint64>* removed)
{
    std::lock_guard<std::mutex> g(writeMutex_);
    if (!opened_)
        return true;
    Op op;
    op.kind = Op::kRemoveMissing;
    try {
        selectMoved(path, true, [&op](qint64 key, const QString&) { op.keys.push_back(key); });
    } catch (const CppSQLite3Exception& e) {
        if (rebuildIfDamaged(e))
            return true;
        qDebug() << "Index database" << path_ << "rows below" << path << "not read:" << e.errorMessage();
        return !isPassing(e);
    }
    return removeKeys(op, removed);
}

bool CDBCtrler::rename(const QString& oldPath, const QString& newPath, PathKind kind, QSet<qint64>* movedKeys)
{
    QSet<qint64> moved;
    bool done = true;
    {
        std::lock_guard<std::mutex> g(writeMutex_);
        if (opened_) {
            Op op;
            op.kind = Op::kRename;
            op.oldPath = oldPath;
            op.newPath = newPath;
            op.pathKind = kind;
            done = runAndCommit(op, &moved);
        }
    }
    if (movedKeys)
        *movedKeys = moved;
    return done;
}

void CDBCtrler::renameRows(const QString& oldPath, const QString& newPath, PathKind kind,
                           QSet<qint64>* movedKeys)
{
    QSet<qint64> moved;
    const bool folder = kind == PathKind::kFolder;
    const QString below = oldPath + QLatin1Char('/');
    struct Row {
        int64_t crc;
        QString path;
    };
    std::vector<Row> rows;
    selectMoved(oldPath, folder, [&rows](qint64 key, const QString& path) { rows.push_back({key, path}); });
    for (const Row& row : rows) {
        // Only the leading folder changes: "/data/old/data/x" renamed
        // from "/data" keeps its inner "data".
        const QString target =
            (folder && row.path.startsWith(below)) ? newPath + row.path.mid(oldPath.size()) : newPath;
        const int64_t newKey = keyOf(target);
        if (newKey == row.crc) {
            moved.insert(newKey);
            continue;
        }
        // A rename over an existing file replaces it: its rows go first, or
        // the key would have two files' rows. Those rows may also be the
        // moved file's own, newer than the ones re-keyed: written from a
        // change read at the new path before this rename reached the
        // database. The key is left out of the moved ones, so the file is
        // read again where it is now.
        const bool replaced = deleteKey(newKey);
        const QByteArray phrase = keyPhrase(row.crc);
        indexerRekey_.bind(1, newKey);
        indexerRekey_.bind(2, phrase.constData(), phrase.size());
        indexerRekey_.bind(3, row.crc);
        batchReplaced_ += indexerRekey_.execDML();
        const QByteArray targetUtf8 = target.toUtf8();
        fileListRekey_.bind(1, newKey);
        fileListRekey_.bind(2, targetUtf8.constData(), targetUtf8.size());
        fileListRekey_.bind(3, row.crc);
        fileListRekey_.execDML();
        if (!replaced)
            moved.insert(newKey);
    }
    if (movedKeys)
        *movedKeys = moved;
}

void CDBCtrler::selectMoved(const QString& oldPath, bool folder,
                            const std::function<void(qint64, QString)>& row)
{
    const QByteArray exact = oldPath.toUtf8();
    const QByteArray prefix = (oldPath + QLatin1Char('/')).toUtf8();
    selectMoved_.bind(1, exact.constData(), exact.size());
    selectMoved_.bind(2, prefix.constData(), prefix.size());
    selectMoved_.bind(3, folder ? 1 : 0);
    CppSQLite3Query q = selectMoved_.execQuery();
    for (; !q.eof(); q.nextRow())
        row(q.getInt64Field(0), QString::fromUtf8(q.getStringField(1)));
}
