// The open, check and rebuild of an index database: creating the file,
// opening it with the key, the page check, and building it again when it
// turns out damaged.
#include "service/CDBCtrler.h"

#include "service/CDBCtrlerPrivate.h"
#include "service/IndexErrors.h"
#include "service/IndexMerge.h"
#include "service/PageScan.h"
#include "service/WaitTrace.h"
#include "store/CryptVfs.h"
#include "store/DatabaseKey.h"
#include "store/IndexSql.h"
#include "store/SqliteSetup.h"
#include "store/TokenizerVersion.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sqlite3.h>

#include "platform/threads/IdlePriority.h"

namespace {

// Every connection of the controller, in this order, then the switch to
// the write-ahead log (useWriteAheadLog). The log lives on disk, sealed by
// the page codec like the pages: with a journal in memory, a kill in the
// middle of a commit left a database half written. cache_spill=OFF keeps
// uncommitted pages out of the log until the commit. A log started again
// from its beginning keeps its file's size (journal_size_limit=-1): cutting
// a large file back inside the first commit after the restart held the
// writer for seconds on a busy disk, waiting for the file system; the idle
// pass cuts it back (cutBackLog).
const char* const kPragmas[] = {
    "PRAGMA synchronous=NORMAL", "PRAGMA temp_store=MEMORY", "PRAGMA page_size=4096",
    "PRAGMA cache_size=8192",    "PRAGMA cache_spill=OFF",   "PRAGMA journal_size_limit=-1",
};

// A rollback journal needs the whole file to itself for every commit, so
// any reader (the window in a long search, anyone holding a lock on the
// file) would hold up every write, and the stop with it. In the
// write-ahead log readers and the writer never wait for each other, and
// checkpoints (passive ones) never wait for a reader.
// Only the switch of an older database to it needs the file alone, once: a
// reader holding it then leaves the database on its journal until the
// next open, after a short wait, never the minute of the busy time-out.
// The controller's checkpoints run beside the writer (WalCheckpointer.h).
// Whatever lock another process holds (a reader of an older database on
// its journal, one that locks the log's index), a statement of the
// controller waits no longer than kLockWaitMs for it: a commit that fails
// keeps its batch for the next try, and the stop's last commit ends in time.
constexpr int kSwitchWaitMs = 1000;
using brservice::dbctrler::kLockWaitMs;

void useWriteAheadLog(CppSQLite3DB& db, const QString& path)
{
    db.setBusyTimeout(kSwitchWaitMs);
    std::string mode;
    try {
        mode = db.execQuery("PRAGMA journal_mode=WAL;").getStringField(0, "");
    } catch (const CppSQLite3Exception& e) {
        if (!brservice::isPassing(e)) {
            db.setBusyTimeout(kLockWaitMs);
            throw;
        }
        mode = e.errorMessage();
    }
    db.setBusyTimeout(kLockWaitMs);
    if (mode != "wal")
        qDebug() << "Index database" << path << "stays on its rollback journal for now:" << mode.c_str();
}

// size: the file's size in bytes when it was read, NULL when not known. It
// is the last column, so that databases written before it, which gain it
// through kAddSizeColumn, have the same layout.
const char kCreateFileList[] =
    "CREATE TABLE if not exists  `file_list` ( `index` INTEGER PRIMARY KEY AUTOINCREMENT, `crc` "
    "INTEGER, `last_index_time` INTEGER, `path` TEXT, `size` INTEGER);";
const char kCreateCrcIndex[] = "CREATE INDEX  if not exists `idx_crc` ON `file_list` (`crc`);";
const char kFileListColumns[] = "PRAGMA table_info(file_list);";
const char kAddSizeColumn[] = "ALTER TABLE file_list ADD COLUMN `size` INTEGER;";
const char kLoadStamps[] = "select crc,last_index_time,size from file_list;";

void runPragmas(CppSQLite3DB& db, const QString& path)
{
    for (const char* p : kPragmas)
        db.execDML(p);
    useWriteAheadLog(db, path);
}

// A database written before sizes were kept gains the column, NULL (not
// known) in every row it has; nothing else of it changes.
void addSizeColumn(CppSQLite3DB& db)
{
    bool present = false;
    for (CppSQLite3Query q = db.execQuery(kFileListColumns); !q.eof(); q.nextRow())
        present = present || std::strcmp(q.getStringField(1), "size") == 0;
    if (!present)
        db.execDML(kAddSizeColumn);
}

// A new index database is made under this name beside its path and moved
// there when whole. Its journals and logs are named after it by SQLite
// ("C.db-new-wal"), so nothing that looks at the index's own ("C.db-wal")
// takes them for the index's.
QString madePath(const QString& path) { return path + QLatin1String("-new"); }

// The write-ahead log beside a database file and the log's index.
void removeWal(const QString& file)
{
    for (const char* suffix : {"-wal", "-shm"})
        QFile::remove(file + QLatin1String(suffix));
}

// What SQLite keeps beside a database file.
void removeLogs(const QString& file)
{
    QFile::remove(file + QLatin1String("-journal"));
    removeWal(file);
}

// A link in the file's place goes itself, never what it leads to.
void removeWithLogs(const QString& file)
{
    QFile::remove(file);
    removeLogs(file);
}

}  // namespace

void CDBCtrler::closeConnection()
{
    checkpointer_.close();
    for (CppSQLite3Statement* s : {&indexerInsert_, &fileListInsert_, &indexerUpdate_, &fileListUpdate_,
                                   &indexerDelete_, &fileListDelete_, &indexerRekey_, &fileListRekey_,
                                   &selectMoved_})
        s->finalize();
    db_.close();
    // Whatever was not committed is gone with the connection.
    batch_.clear();
    batchText_ = 0;
    batchReplaced_ = 0;
    pendingWrites_ = 0;
    failing_ = false;
    rewriting_ = false;
    idleWorkLeft_ = true;
}

void CDBCtrler::startPageScan()
{
    std::lock_guard<std::mutex> g(scanMutex_);
    if (stopScan_ || !pageScanDue_)
        return;
    if (pageScan_.joinable()) {
        if (scanning_)
            return;  // due again once this one has ended
        pageScan_.join();
    }
    pageScanDue_ = false;
    scanning_ = true;
    pageScan_ = std::thread(&CDBCtrler::scanPages, this, rebuilds_.load());
}

void CDBCtrler::checkPagesAgain()
{
    if (!opened_)
        return;
    pageScanDue_ = true;
    startPageScan();
}

void CDBCtrler::waitForPageScan()
{
    std::lock_guard<std::mutex> g(scanMutex_);
    if (pageScan_.joinable())
        pageScan_.join();
}

void CDBCtrler::stopPageScan()
{
    stopScan_ = true;
    waitForPageScan();
}

void CDBCtrler::scanPages(int generation)
{
    struct Ended {
        std::atomic<bool>& flag;
        ~Ended() { flag = false; }
    } ended{scanning_};
    brplatform::setCurrentThreadIdleIo();
    const std::optional<std::string> key = brstore::databaseKey();
    if (!key)
        return;
    const auto since = std::chrono::steady_clock::now();
    const brservice::PageScanResult r =
        brservice::scanPages(path_, *key, stopScan_, [this] { return checkpointer_.restartWaiting(); });
    brservice::traceWait("page-check", since, [&] { return QString::number(r.code); });
    if (r.stopped)
        return;
    if (r.code == SQLITE_OK) {
        qDebug() << "Index database" << path_ << "every page read in the background";
        return;
    }
    std::lock_guard<std::mutex> g(writeMutex_);
    if (generation != rebuilds_ || stopScan_)
        return;
    // A page that could not be read for a passing reason leaves the
    // database alone, as at open.
    if (!rebuildIfDamaged(CppSQLite3Exception(r.code, r.message)))
        qDebug() << "Index database" << path_ << "page check not finished:" << r.message.c_str();
}

void CDBCtrler::forgetCachedPages()
{
    if (db_.handle())
        sqlite3_db_release_memory(db_.handle());
}

bool CDBCtrler::open(const QString& path, FileStamps& times)
{
    path_ = path;
    // What a creation cut off by a kill left under the name it makes the
    // file under.
    removeWithLogs(madePath(path));
    const QFileInfo info(path);
    const bool present = info.exists() || info.isSymLink();
    bool damaged = false;
    bool ok = false;
    if (present) {
        ok = openExisting(times, damaged);
        if (!ok && damaged && sealedWithAnotherKey())
            qDebug().noquote() << QStringLiteral("the index of drive %1 was sealed with another key: rebuilding it")
                                      .arg(QFileInfo(path).completeBaseName());
        else if (!ok && damaged)
            qDebug() << "Index database" << path << "is not a usable index database: rebuilding it";
        else if (!ok && !openRefused_)
            qDebug() << "Index database" << path << "cannot be opened now; tried again until it opens";
    }
    if (!present || damaged) {
        if (create())
            ok = openCreated(times, damaged);
    }
    opened_ = ok;
    if (ok) {
        openRefused_ = false;
        noteFiles();
    } else {
        // Tried again after the retry pause (retryOpen).
        openRefused_ = true;
        noteFailure();
    }
    return ok;
}

bool CDBCtrler::sealedWithAnotherKey() const
{
    // The key is changed by writing dbkey (or removing it); an index sealed
    // before is unreadable under the new key, and not damaged.
    const std::optional<std::string> key = brstore::databaseKey();
    return key && brstore::sealedWithAnotherKey(QFile::encodeName(path_).toStdString(), *key);
}

bool CDBCtrler::create()
{
    const std::optional<std::string> key = brstore::databaseKey();
    if (!key)
        return false;
    // Made whole under a name of its own beside the index, then put in its
    // place in one step: a reader of the path (the window's search, the
    // test of the next start) meets the old file or the new one, never a
    // file without its tables.
    const QString made = madePath(path_);
    removeWithLogs(made);
    if (!build(made, *key)) {
        removeWithLogs(made);
        return false;
    }
    // A journal or log of the old file must never be played back into the
    // new one.
    removeLogs(path_);
    if (::rename(QFile::encodeName(made).constData(), QFile::encodeName(path_).constData()) != 0) {
        qDebug() << "Index database" << path_ << "cannot be created:" << std::strerror(errno);
        removeWithLogs(made);
        return false;
    }
    // Empty since the checkpoint; the new file's log starts beside it.
    removeLogs(made);
    return true;
}

bool CDBCtrler::build(const QString& file, const std::string& key)
{
    CppSQLite3DB local;
    try {
        local.openWithKey(file.toUtf8().constData(), false, key.c_str());
        // Before the file's first page (the log's mode writes it): free
        // pages can then be given back to the file system (IndexMerge.h),
        // which a file made without it cannot do.
        local.execDML("PRAGMA auto_vacuum=INCREMENTAL;");
        runPragmas(local, file);
        // One transaction with the tokenizer's stamp: a kill half-way must not
        // leave tables without it, which the next start would build again.
        local.execDML("begin transaction;");
        local.execDML(kCreateFileList);
        local.execDML(kCreateCrcIndex);
        local.execDML(indexSql(0).toUtf8().constData());
        local.execDML(indexSql(2).toUtf8().constData());
        brstore::stampTokenizerVersion(local);
        local.execDML("commit transaction;");
        // Everything in the file itself before it moves: its log keeps the
        // name it was made under.
        int frames = -1, copied = -1;
        const bool whole = sqlite3_wal_checkpoint_v2(local.handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, &frames,
                                                     &copied) == SQLITE_OK &&
                           copied >= frames;
        local.close();
        if (!whole)
            qDebug() << "Index database" << path_ << "cannot be created: its log was not copied into it";
        return whole;
    } catch (const CppSQLite3Exception& e) {
        qDebug() << "Index database" << path_ << "cannot be created:" << e.errorMessage();
        local.close();
        return false;
    }
}

bool CDBCtrler::openCreated(FileStamps& times, bool& damaged)
{
    if (openExisting(times, damaged))
        return true;
    // A reader of the old file that opened its log by name while the files
    // were swapped may have made the log index ("-shm") at the path from the
    // old file's log, and keeps it in use: it then promises frames the new
    // log does not hold, and every statement fails until it is made again.
    // Nothing of the new file is in its log yet: both go, and the reader
    // keeps its own.
    if (!QFileInfo::exists(path_ + QLatin1String("-shm")))
        return false;
    qDebug() << "Index database" << path_ << "opened again without the log index it met";
    removeWal(path_);
    return openExisting(times, damaged);
}

bool CDBCtrler::openExisting(FileStamps& times)
{
    bool damaged = false;
    return openExisting(times, damaged);
}

bool CDBCtrler::openExisting(FileStamps& times, bool& damaged)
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
    FileStamps loaded;
    // The mark an older version left at a clean stop means nothing now.
    QFile::remove(path_ + QLatin1String("-clean"));
    try {
        db_.openWithKey(path_.toUtf8().constData(), false, key->c_str());
        runPragmas(db_, path_);
        checkpointer_.attach(db_.handle(), path_);
        db_.execDML("begin transaction;");
        db_.execDML("end transaction;");
        db_.execQuery(indexSql(3).toUtf8().constData()).finalize();
        if (brstore::madeByOlderTokenizer(db_)) {
            // Built again like a damaged index: its drive is enumerated anew.
            qDebug() << "Index database" << path_ << "holds the tokens of older word rules";
            damaged = true;
            closeConnection();
            return false;
        }
        // The journal or the log has already put back what a crash left half
        // written; what a disk may have damaged is found by the page check
        // in the background, so that a start, also one after a crash, does
        // not read the whole index before it goes to work.
        pageScanDue_ = true;
        addSizeColumn(db_);
        // The controller merges after its commits instead (IndexMerge.h).
        brservice::disableAutoMerge(db_);
        {
            CppSQLite3Query q = db_.execQuery(kLoadStamps);
            for (; !q.eof(); q.nextRow())
                loaded.insert(q.getInt64Field(0), FileStamp{q.getInt64Field(1), q.getInt64Field(2, -1)});
        }
        prepareStatements();
        // Read before the transaction begins: a read inside it would hold
        // a shared lock on the file until the next commit.
        pagesAtBegin_ = brservice::usedPages(db_);
        db_.execDML("begin transaction;");
    } catch (const CppSQLite3Exception& e) {
        damaged = brservice::isDamage(e);
        qDebug() << "Index database" << path_ << "failed to open:" << e.errorMessage();
        closeConnection();
        return false;
    }
    for (auto it = loaded.cbegin(); it != loaded.cend(); ++it)
        times.insert(it.key(), it.value());
    return true;
}

bool CDBCtrler::rebuildIfDamaged(const CppSQLite3Exception& e)
{
    if (e.errorCode() == SQLITE_READONLY_DBMOVED) {
        // Deleted or replaced under the service: everything written from now
        // on would go into a file nobody can open. The path is opened again
        // as at a start (a new index where none is usable), and the drive's
        // files are all offered again.
        qDebug() << "Index database" << path_ << "was deleted or replaced: opening it again at its path";
        closeConnection();
        // The log and its index beside it belong to the file that went:
        // played back into another database they would damage it.
        removeWal(path_);
        ++rebuilds_;
        FileStamps none;
        open(path_, none);
        Q_EMIT msgRebuilt();
        return true;
    }
    if (!brstore::isDamageCode(e.errorCode()))
        return false;
    // Pages read through a log or an index that someone cut or replaced
    // look damaged; the watch of the files opens the index again instead.
    if (filesInDoubt())
        return false;
    // Half used, a damaged index would answer searches part-way and lose
    // writes with every batch it rolls back: it is built again from empty,
    // and the enumeration of its drive fills it again.
    qDebug() << "Index database" << path_ << "is damaged (" << e.errorMessage()
             << "): rebuilding it; its drive is enumerated again";
    closeConnection();
    pendingWrites_ = 0;
    ++rebuilds_;
    FileStamps none;
    bool damaged = false;
    opened_ = create() && openCreated(none, damaged);
    if (opened_) {
        noteFiles();
    } else {
        // As at a start: a new index that could not be opened for a passing
        // reason is tried again after the retry pause (retryOpen).
        openRefused_ = true;
        noteFailure();
    }
    Q_EMIT msgRebuilt();
    return true;
}
