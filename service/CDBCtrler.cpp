#include "service/CDBCtrler.h"

#include "service/CDBCtrlerPrivate.h"
#include "service/IndexMerge.h"
#include "store/CDocFile.h"
#include "store/DatabaseKey.h"
#include "store/IndexSql.h"
#include "store/SqliteSetup.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sqlite3.h>

namespace {

const char kLoadKeys[] = "select crc from file_list;";
const char kFileListInsert[] =
    "insert into  `file_list` ( `crc` , `last_index_time` , `path` , `size` ) values (?, ?, ?, ?)";
const char kFileListUpdate[] = "UPDATE file_list SET last_index_time = ?1, size = ?3 WHERE crc = ?2";

// The indexer rows of a key, found through the full-text index on crc (?2,
// the key's decimal digits as a quoted phrase) and then compared exactly
// (?3): the same rows as "WHERE crc = ?" without a scan of the whole table.
const char kIndexerUpdate[] =
    "UPDATE indexer SET content = ?1 WHERE docid IN (SELECT docid FROM indexer WHERE crc MATCH ?2) "
    "AND crc = ?3";
const char kIndexerDelete[] =
    "DELETE FROM indexer WHERE docid IN (SELECT docid FROM indexer WHERE crc MATCH ?1) AND crc = ?2";
const char kIndexerRekey[] =
    "UPDATE indexer SET crc = ?1 WHERE docid IN (SELECT docid FROM indexer WHERE crc MATCH ?2) AND "
    "crc = ?3";
const char kFileListDelete[] = "DELETE FROM file_list WHERE crc = ?";
const char kFileListRekey[] = "UPDATE file_list SET crc = ?1, path = ?2 WHERE crc = ?3";
// The rows of a renamed file, or of a renamed folder and everything below
// it (?3 set): exact, case-sensitive comparisons, no LIKE, whose "_" and "%"
// would match other names.
const char kSelectMoved[] =
    "SELECT crc, path FROM file_list WHERE path = ?1 OR (?3 AND substr(path, 1, length(?2)) = ?2)";

constexpr int kMinInterval = 5;
constexpr int kIntervalSpread = 10;

}  // namespace

namespace brservice::dbctrler {

QByteArray keyPhrase(qint64 crc) { return '"' + QByteArray::number(crc) + '"'; }

qint64 keyOf(const QString& path)
{
    const QByteArray utf8 = path.toUtf8();
    return pathCrc(utf8.constData(), std::size_t(utf8.size()));
}

}  // namespace brservice::dbctrler

using namespace brservice::dbctrler;

CDBCtrler::CDBCtrler(QObject* parent) : QObject(parent), commitTimer_(this)
{
    // Drawn per drive, so the drives do not all commit at the same moment.
    commitTimer_.setInterval(1000 * (kMinInterval + int(QRandomGenerator::global()->bounded(kIntervalSpread))));
    connect(this, &CDBCtrler::msgCommit, this, &CDBCtrler::OnCommit, Qt::QueuedConnection);
    connect(&commitTimer_, &QTimer::timeout, this, &CDBCtrler::OnCommit);
    commitTimer_.start();
}

CDBCtrler::~CDBCtrler()
{
    stopPageScan();
    std::lock_guard<std::mutex> g(writeMutex_);
    if (opened_) {
        try {
            db_.execDML("commit transaction;");
            markClean();
        } catch (const CppSQLite3Exception& e) {
            qDebug() << "Index database" << path_ << "final commit failed:" << e.errorMessage();
        }
    }
    closeConnection();
}

int CDBCtrler::commitInterval() const { return commitTimer_.interval() / 1000; }

void CDBCtrler::prepareStatements()
{
    indexerInsert_ = db_.compileStatement(indexSql(4).toUtf8().constData());
    fileListInsert_ = db_.compileStatement(kFileListInsert);
    indexerUpdate_ = db_.compileStatement(kIndexerUpdate);
    fileListUpdate_ = db_.compileStatement(kFileListUpdate);
    indexerDelete_ = db_.compileStatement(kIndexerDelete);
    fileListDelete_ = db_.compileStatement(kFileListDelete);
    indexerRekey_ = db_.compileStatement(kIndexerRekey);
    fileListRekey_ = db_.compileStatement(kFileListRekey);
    selectMoved_ = db_.compileStatement(kSelectMoved);
}

void CDBCtrler::deleteKey(qint64 crc)
{
    const QByteArray phrase = keyPhrase(crc);
    indexerDelete_.bind(1, phrase.constData(), phrase.size());
    indexerDelete_.bind(2, int64_t(crc));
    indexerDelete_.execDML();
    fileListDelete_.bind(1, int64_t(crc));
    fileListDelete_.execDML();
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

bool CDBCtrler::removeMissing(const std::function<bool(qint64)>& found, std::vector<qint64>* removed)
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
            if (!found(key))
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
        return !brservice::isPassing(e);
    }
    return removeKeys(op, removed);
}

bool CDBCtrler::rename(const QString& oldPath, const QString& newPath, QSet<qint64>* movedKeys)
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
            done = runAndCommit(op, &moved);
        }
    }
    if (movedKeys)
        *movedKeys = moved;
    return done;
}

void CDBCtrler::renameRows(const QString& oldPath, const QString& newPath, QSet<qint64>* movedKeys)
{
    QSet<qint64> moved;
    const bool folder = QFileInfo(newPath).isDir();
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
        // the key would have two files' rows.
        deleteKey(newKey);
        const QByteArray phrase = keyPhrase(row.crc);
        indexerRekey_.bind(1, newKey);
        indexerRekey_.bind(2, phrase.constData(), phrase.size());
        indexerRekey_.bind(3, row.crc);
        indexerRekey_.execDML();
        const QByteArray targetUtf8 = target.toUtf8();
        fileListRekey_.bind(1, newKey);
        fileListRekey_.bind(2, targetUtf8.constData(), targetUtf8.size());
        fileListRekey_.bind(3, row.crc);
        fileListRekey_.execDML();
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

