#include "service/CDBCtrler.h"

#include "store/CDocFile.h"
#include "store/DatabaseKey.h"
#include "store/IndexSql.h"
#include "store/SqliteSetup.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cstring>
#include <vector>

#include <sqlite3.h>

namespace {

// Every connection of the controller, in this order. The rollback journal
// lives on disk (sealed by the page codec like the pages): with it in
// memory, a kill in the middle of a commit left a database half written.
// cache_spill=OFF keeps uncommitted pages out of the file until the commit,
// so that the window's readers are not locked out during the long write
// transaction.
const char* const kPragmas[] = {
    "PRAGMA synchronous=NORMAL", "PRAGMA journal_mode=DELETE", "PRAGMA temp_store=MEMORY",
    "PRAGMA page_size=4096",     "PRAGMA cache_size=8192",     "PRAGMA cache_spill=OFF",
};

const char kCreateFileList[] =
    "CREATE TABLE if not exists  `file_list` ( `index` INTEGER PRIMARY KEY AUTOINCREMENT, `crc` "
    "INTEGER, `last_index_time` INTEGER, `path` TEXT);";
const char kCreateCrcIndex[] = "CREATE INDEX  if not exists `idx_crc` ON `file_list` (`crc`);";
const char kLoadTimes[] = "select crc,last_index_time from file_list;";
const char kFileListInsert[] =
    "insert into  `file_list` ( `crc` , `last_index_time` , `path` ) values (?, ?, ?)";
const char kFileListUpdate[] = "UPDATE file_list SET last_index_time = ? WHERE crc = ?";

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

QByteArray keyPhrase(qint64 crc) { return '"' + QByteArray::number(crc) + '"'; }

qint64 keyOf(const QString& path)
{
    const QByteArray utf8 = path.toUtf8();
    return pathCrc(utf8.constData(), std::size_t(utf8.size()));
}

// The stored form of a time: its low 32 bits as a signed number.
int storedTime(qint64 time) { return int(int32_t(uint32_t(quint64(time)))); }

void runPragmas(CppSQLite3DB& db)
{
    for (const char* p : kPragmas)
        db.execDML(p);
}

// Whether a failed open means the file is no index database of this system
// (wrong key, damage, tables missing), which is rebuilt, rather than a
// passing condition (busy, I/O, no memory), which must never cost the index.
bool isDamage(const CppSQLite3Exception& e)
{
    const int code = e.errorCode();
    if (brstore::isDamageCode(code))
        return true;
    if ((code & 0xFF) == SQLITE_ERROR) {
        const char* m = e.errorMessage();
        return std::strstr(m, "no such table") || std::strstr(m, "no such column");
    }
    return false;
}

}  // namespace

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
    std::lock_guard<std::mutex> g(writeMutex_);
    if (opened_) {
        try {
            db_.execDML("commit transaction;");
        } catch (const CppSQLite3Exception& e) {
            qDebug() << "Index database" << path_ << "final commit failed:" << e.errorMessage();
        }
    }
    closeConnection();
}

int CDBCtrler::commitInterval() const { return commitTimer_.interval() / 1000; }

void CDBCtrler::closeConnection()
{
    for (CppSQLite3Statement* s : {&indexerInsert_, &fileListInsert_, &indexerUpdate_, &fileListUpdate_,
                                   &indexerDelete_, &fileListDelete_, &indexerRekey_, &fileListRekey_,
                                   &selectMoved_})
        s->finalize();
    db_.close();
}

bool CDBCtrler::open(const QString& path, QHash<qint64, qint64>& times)
{
    path_ = path;
    const QFileInfo info(path);
    const bool present = info.exists() || info.isSymLink();
    bool damaged = false;
    bool ok = false;
    if (present) {
        ok = openExisting(times, damaged);
        if (!ok && damaged)
            qDebug() << "Index database" << path << "is not a usable index database: rebuilding it";
        else if (!ok)
            qDebug() << "Index database" << path << "cannot be opened now; left as it is";
    }
    if (!present || damaged) {
        if (create())
            ok = openExisting(times, damaged);
    }
    opened_ = ok;
    return ok;
}

bool CDBCtrler::create()
{
    const std::optional<std::string> key = brstore::databaseKey();
    if (!key)
        return false;
    QFile::remove(path_);
    // A journal of the old file must never be played back into the new one.
    QFile::remove(path_ + QLatin1String("-journal"));
    CppSQLite3DB local;
    try {
        local.openWithKey(path_.toUtf8().constData(), false, key->c_str());
        runPragmas(local);
        local.execDML(kCreateFileList);
        local.execDML(kCreateCrcIndex);
        local.execDML(indexSql(0).toUtf8().constData());
        local.execDML(indexSql(2).toUtf8().constData());
        local.close();
        return true;
    } catch (const CppSQLite3Exception& e) {
        qDebug() << "Index database" << path_ << "cannot be created:" << e.errorMessage();
        local.close();
        return false;
    }
}

bool CDBCtrler::openExisting(QHash<qint64, qint64>& times)
{
    bool damaged = false;
    return openExisting(times, damaged);
}

bool CDBCtrler::openExisting(QHash<qint64, qint64>& times, bool& damaged)
{
    damaged = false;
    const std::optional<std::string> key = brstore::databaseKey();
    if (!key) {
        // Opening with a guessed key would make the file look damaged and
        // cost the whole index.
        qDebug() << "Index database" << path_ << "not opened: the database key cannot be read";
        return false;
    }
    // Filled apart, so that a failure half-way leaves the caller's map as it
    // was and a rebuilt database starts without stale keys.
    QHash<qint64, qint64> loaded;
    try {
        db_.openWithKey(path_.toUtf8().constData(), false, key->c_str());
        runPragmas(db_);
        db_.execDML("begin transaction;");
        db_.execDML("end transaction;");
        db_.execQuery(indexSql(3).toUtf8().constData()).finalize();
        {
            CppSQLite3Query q = db_.execQuery(kLoadTimes);
            for (; !q.eof(); q.nextRow())
                loaded.insert(q.getInt64Field(0), q.getInt64Field(1));
        }
        indexerInsert_ = db_.compileStatement(indexSql(4).toUtf8().constData());
        fileListInsert_ = db_.compileStatement(kFileListInsert);
        indexerUpdate_ = db_.compileStatement(kIndexerUpdate);
        fileListUpdate_ = db_.compileStatement(kFileListUpdate);
        indexerDelete_ = db_.compileStatement(kIndexerDelete);
        fileListDelete_ = db_.compileStatement(kFileListDelete);
        indexerRekey_ = db_.compileStatement(kIndexerRekey);
        fileListRekey_ = db_.compileStatement(kFileListRekey);
        selectMoved_ = db_.compileStatement(kSelectMoved);
        db_.execDML("begin transaction;");
    } catch (const CppSQLite3Exception& e) {
        damaged = isDamage(e);
        qDebug() << "Index database" << path_ << "failed to open:" << e.errorMessage();
        closeConnection();
        return false;
    }
    for (auto it = loaded.cbegin(); it != loaded.cend(); ++it)
        times.insert(it.key(), it.value());
    return true;
}

bool CDBCtrler::insert(const std::shared_ptr<CDocFile>& doc) { return write(doc); }

bool CDBCtrler::update(const std::shared_ptr<CDocFile>& doc) { return write(doc); }

bool CDBCtrler::write(const std::shared_ptr<CDocFile>& doc)
{
    std::unique_lock<std::mutex> g(writeMutex_, std::try_to_lock);
    if (!g.owns_lock())
        return false;
    if (!opened_ || !doc)
        return true;
    const int64_t crc = doc->crc();
    const int time = storedTime(doc->time());
    const QByteArray text = doc->text().toUtf8();
    // The two rows of a file change together or not at all: a half-done
    // write would leave an indexer row without its file_list row (the next
    // write of the key would add a second one) or a new time over old text
    // (the file would never be read again).
    try {
        db_.execDML("SAVEPOINT doc;");
    } catch (const CppSQLite3Exception& e) {
        qDebug() << "Index write of" << doc->path() << "failed:" << e.errorMessage();
        return true;
    }
    try {
        fileListUpdate_.bind(1, time);
        fileListUpdate_.bind(2, crc);
        bool haveIndexerRow = false;
        const bool haveFileRow = fileListUpdate_.execDML() > 0;
        if (haveFileRow) {
            const QByteArray phrase = keyPhrase(crc);
            indexerUpdate_.bind(1, text.constData(), text.size());
            indexerUpdate_.bind(2, phrase.constData(), phrase.size());
            indexerUpdate_.bind(3, crc);
            haveIndexerRow = indexerUpdate_.execDML() > 0;
        }
        if (!haveIndexerRow) {
            const QByteArray ext = doc->ext().toUtf8();
            indexerInsert_.bind(1, crc);
            indexerInsert_.bind(2, ext.constData(), ext.size());
            indexerInsert_.bind(3, text.constData(), text.size());
            indexerInsert_.execDML();
        }
        if (!haveFileRow) {
            const QByteArray path = doc->path().toUtf8();
            fileListInsert_.bind(1, crc);
            fileListInsert_.bind(2, time);
            fileListInsert_.bind(3, path.constData(), path.size());
            fileListInsert_.execDML();
        }
        db_.execDML("RELEASE doc;");
        if (pendingWrites_ < kCommitBatch)
            ++pendingWrites_;
        else
            Q_EMIT msgCommit();
    } catch (const CppSQLite3Exception& e) {
        if (rebuildIfDamaged(e))
            return true;
        qDebug() << "Index write of" << doc->path() << "failed:" << e.errorMessage();
        try {
            db_.execDML("ROLLBACK TO doc;");
            db_.execDML("RELEASE doc;");
        } catch (const CppSQLite3Exception& e2) {
            qDebug() << "Index write of" << doc->path() << "not undone:" << e2.errorMessage();
        }
    }
    return true;
}

void CDBCtrler::commitAndBegin()
{
    try {
        db_.execDML("commit transaction;");
        db_.execDML("begin transaction;");
        pendingWrites_ = 0;
    } catch (const CppSQLite3Exception& e) {
        if (!rebuildIfDamaged(e))
            qDebug() << "Index database" << path_ << "commit failed:" << e.errorMessage();
    }
}

bool CDBCtrler::rebuildIfDamaged(const CppSQLite3Exception& e)
{
    if (!brstore::isDamageCode(e.errorCode()))
        return false;
    // Half used, a damaged index would answer searches part-way and lose
    // writes with every batch it rolls back: it is built again from empty,
    // and the enumeration of its drive fills it again.
    qDebug() << "Index database" << path_ << "is damaged (" << e.errorMessage()
             << "): rebuilding it; its drive is enumerated again";
    closeConnection();
    pendingWrites_ = 0;
    QHash<qint64, qint64> none;
    opened_ = create() && openExisting(none);
    Q_EMIT msgRebuilt();
    return true;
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
    if (pendingWrites_ > 0)
        commitAndBegin();
    try {
        deleteKey(crc);
        commitAndBegin();
    } catch (const CppSQLite3Exception& e) {
        if (!rebuildIfDamaged(e))
            qDebug() << "Index removal failed:" << e.errorMessage();
    }
    return true;
}

bool CDBCtrler::rename(const QString& oldPath, const QString& newPath, QSet<qint64>* movedKeys)
{
    QSet<qint64> moved;
    std::lock_guard<std::mutex> g(writeMutex_);
    if (opened_) {
        if (pendingWrites_ > 0)
            commitAndBegin();
        const bool folder = QFileInfo(newPath).isDir();
        const QString below = oldPath + QLatin1Char('/');
        try {
            struct Row {
                int64_t crc;
                QString path;
            };
            std::vector<Row> rows;
            {
                const QByteArray exact = oldPath.toUtf8();
                const QByteArray prefix = below.toUtf8();
                selectMoved_.bind(1, exact.constData(), exact.size());
                selectMoved_.bind(2, prefix.constData(), prefix.size());
                selectMoved_.bind(3, folder ? 1 : 0);
                CppSQLite3Query q = selectMoved_.execQuery();
                for (; !q.eof(); q.nextRow())
                    rows.push_back({q.getInt64Field(0), QString::fromUtf8(q.getStringField(1))});
            }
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
                // A rename over an existing file replaces it: its rows go
                // first, or the key would have two files' rows.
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
            commitAndBegin();
        } catch (const CppSQLite3Exception& e) {
            if (!rebuildIfDamaged(e))
                qDebug() << "Index path change failed:" << e.errorMessage();
        }
    }
    if (movedKeys)
        *movedKeys = moved;
    return true;
}

void CDBCtrler::OnCommit()
{
    std::unique_lock<std::mutex> g(writeMutex_, std::try_to_lock);
    if (!g.owns_lock() || !opened_)
        return;
    if (pendingWrites_ > 0)
        commitAndBegin();
}
