// The watch of an index's files while the service runs: the database, its
// write-ahead log (-wal) and the log's index (-shm) may be removed, replaced
// or cut short by other programs (a cleaner taking them for temporary files,
// a sync tool restoring the folder). Each is noticed within a pass of the
// status thread and the index opened again at its path, losing no change:
// - a log removed or replaced: this connection still holds the one it
//   wrote, so what it holds is committed and copied into the database
//   first; a log planted in its place is never played back;
// - a log cut short: the frames past the cut are gone; the database is
//   opened as its last checkpoint left it and the drive's files are
//   offered again;
// - the log's index removed, replaced or cut short: the log itself is
//   intact and read again at the open; a view of the index read through a
//   cut one is never committed.
// Also here: the retry of an index that could not be opened, and the
// bound and cutting back of the log.
#include "service/CDBCtrler.h"

#include "platform/Environment.h"
#include "service/CDBCtrlerPrivate.h"
#include "service/IndexMerge.h"
#include "store/LogFileGuard.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include <sqlite3.h>
#include <sys/stat.h>

namespace {

// How often writes waiting for the log try to copy it back.
constexpr std::chrono::seconds kLogRetry(1);

std::string native(const QString& path) { return QFile::encodeName(path).toStdString(); }

bool statOf(const QString& path, struct stat& st)
{
    return lstat(native(path).c_str(), &st) == 0;
}

int64_t sizeOf(const QString& path)
{
    struct stat st;
    return statOf(path, st) ? int64_t(st.st_size) : 0;
}

QString letterOf(const QString& path) { return QFileInfo(path).completeBaseName(); }

}  // namespace

void CDBCtrler::noteFiles()
{
    struct stat st;
    for (auto [id, suffix] : {std::pair{&walId_, "-wal"}, std::pair{&shmId_, "-shm"}}) {
        *id = FileId{};
        if (statOf(path_ + QLatin1String(suffix), st) && S_ISREG(st.st_mode))
            *id = FileId{true, uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size)};
    }
}

CDBCtrler::FilesChange CDBCtrler::filesChanged(QString* what)
{
    if (!db_.handle())
        return FilesChange::kNone;
    int moved = 0;
    if (sqlite3_file_control(db_.handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved)
        return FilesChange::kDatabaseMoved;
    // A database left on its rollback journal has neither; one whose files
    // appeared since the open is watched from now on.
    if (!walId_.present || !shmId_.present) {
        noteFiles();
        return FilesChange::kNone;
    }
    const QString name = QFileInfo(path_).fileName();
    // shrinkIsCut: the -shm never shrinks while it is in use; the log does
    // whenever it is cut back, and is judged by what was written into it.
    auto changeOf = [&](FileId& id, const char* suffix, bool cut, bool shrinkIsCut) -> bool {
        struct stat st;
        const QString file = name + QLatin1String(suffix);
        if (!statOf(path_ + QLatin1String(suffix), st)) {
            *what = file + QStringLiteral(" was removed");
        } else if (!S_ISREG(st.st_mode) || uint64_t(st.st_dev) != id.device || uint64_t(st.st_ino) != id.inode) {
            *what = file + QStringLiteral(" was replaced");
        } else if (cut || (shrinkIsCut && int64_t(st.st_size) < id.size)) {
            *what = file + QStringLiteral(" was cut short");
        } else {
            id.size = std::max(id.size, int64_t(st.st_size));
            return false;
        }
        return true;
    };
    if (changeOf(walId_, "-wal", brstore::logCutShort(db_.handle(), native(path_ + QLatin1String("-wal"))), false))
        return FilesChange::kLogLost;
    if (changeOf(shmId_, "-shm", brstore::shmWasCut(db_.handle()), true))
        return FilesChange::kLogIndexLost;
    return FilesChange::kNone;
}

bool CDBCtrler::filesInDoubt()
{
    QString what;
    const FileId wal = walId_, shm = shmId_;
    const bool changed = filesChanged(&what) != FilesChange::kNone;
    // Only a look: the watch itself acts on what it finds.
    walId_ = wal;
    shmId_ = shm;
    return changed;
}

bool CDBCtrler::pausePageScan()
{
    std::lock_guard<std::mutex> g(scanMutex_);
    if (!pageScan_.joinable())
        return false;
    const bool running = scanning_;
    stopScan_ = true;
    pageScan_.join();
    stopScan_ = false;
    if (running)
        pageScanDue_ = true;
    return running;
}

bool CDBCtrler::checkFiles()
{
    {
        std::unique_lock<std::mutex> g(writeMutex_, std::try_to_lock);
        if (!g.owns_lock() || !opened_)
            return false;
        QString what;
        if (filesChanged(&what) == FilesChange::kNone)
            return false;
    }
    // The page check keeps a connection of its own on the files, which
    // would keep the old log's index in use; it takes the write mutex at
    // its end, so it is ended before.
    const bool scanAgain = pausePageScan();
    bool reopened = false;
    {
        std::lock_guard<std::mutex> g(writeMutex_);
        QString what;
        const FilesChange change = opened_ ? filesChanged(&what) : FilesChange::kNone;
        if (change == FilesChange::kDatabaseMoved)
            reopened = rebuildIfDamaged(CppSQLite3Exception(SQLITE_READONLY_DBMOVED, "the file is no longer at its path"));
        else if (change != FilesChange::kNone)
            reopened = reopen(change, what);
    }
    if (scanAgain)
        startPageScan();
    return reopened;
}

bool CDBCtrler::filesCutShort()
{
    return db_.handle() &&
           (brstore::shmWasCut(db_.handle()) || brstore::logCutShort(db_.handle(), native(path_ + QLatin1String("-wal"))));
}

bool CDBCtrler::copyLogBack(int busyMs)
{
    if (!db_.handle() || filesCutShort())
        return false;
    try {
        if (inTransaction() && batch_.empty())
            db_.execDML("ROLLBACK;");
    } catch (const CppSQLite3Exception&) {
    }
    if (inTransaction())
        return false;
    sqlite3_busy_timeout(db_.handle(), busyMs);
    int frames = -1, copied = -1;
    const int rc = sqlite3_wal_checkpoint_v2(db_.handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, &frames, &copied);
    sqlite3_busy_timeout(db_.handle(), brservice::dbctrler::kLockWaitMs);
    return rc == SQLITE_OK && copied >= frames;
}

bool CDBCtrler::reopen(FilesChange change, const QString& what)
{
    const QString wal = path_ + QLatin1String("-wal");
    const bool logCut = change == FilesChange::kLogLost && what.endsWith(QLatin1String("cut short"));
    const bool indexCut = change == FilesChange::kLogIndexLost && what.endsWith(QLatin1String("cut short"));
    // What this connection committed is in the log it holds open: unless
    // that log or the view of its index was cut, it is committed and copied
    // into the database now, so that nothing of it is lost with the files.
    bool lost = logCut;
    if (!logCut && !indexCut) {
        if (!batch_.empty())
            commitAndBegin(MergeSlice::kNone);
        lost = !copyLogBack(brservice::dbctrler::kLockWaitMs);
    }
    // The changes not yet committed are written again into the new
    // connection; a view read through a cut index is dropped with it.
    std::vector<Op> kept;
    kept.swap(batch_);
    if (inTransaction()) {
        try {
            db_.execDML("ROLLBACK;");
        } catch (const CppSQLite3Exception&) {
        }
    }
    const bool wasFailing = failing_;
    // A checkpoint at the close would copy pages through a cut log or a
    // view of a cut index.
    if (logCut || indexCut)
        sqlite3_db_config(db_.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    closeConnection();
    // The index of the old log must not describe the new one, and a log
    // this service did not write is never played back. Nor is what is left
    // of a log cut short: the database may already hold pages of frames
    // past the cut, which its older frames would partly undo. The database
    // alone is as its last checkpoint left it, and the drive is read again.
    QFile::remove(path_ + QLatin1String("-shm"));
    if (change == FilesChange::kLogLost)
        QFile::remove(wal);
    FileStamps none;
    const bool ok = open(path_, none);
    if (ok) {
        for (Op& op : kept)
            batch_.push_back(std::move(op));
        if (!batch_.empty())
            rebuildTransaction();
        failing_ = failing_ || wasFailing;
    } else {
        lost = true;
    }
    qDebug().noquote() << QStringLiteral("the index of drive %1: %2; opened again%3")
                              .arg(letterOf(path_), what,
                                   lost ? QStringLiteral(", its drive's files are read again") : QString());
    if (lost) {
        ++rebuilds_;
        Q_EMIT msgRebuilt();
    }
    return ok;
}

bool CDBCtrler::retryOpen()
{
    std::unique_lock<std::mutex> g(writeMutex_, std::try_to_lock);
    if (!g.owns_lock() || opened_ || !openRefused_ || retryPaused())
        return false;
    FileStamps none;
    if (!open(path_, none))
        return false;
    qDebug().noquote() << QStringLiteral("the index of drive %1 opened now; its drive is indexed").arg(letterOf(path_));
    ++rebuilds_;
    Q_EMIT msgRebuilt();
    return true;
}

void CDBCtrler::cutBackLog()
{
    std::unique_lock<std::mutex> g(writeMutex_, std::try_to_lock);
    if (!g.owns_lock() || !opened_ || !batch_.empty() || mergeDebt_ > 0)
        return;
    if (sizeOf(path_ + QLatin1String("-wal")) <= kLogLimit)
        return;
    // No reader in the way: the log goes back into the file and is cut to
    // nothing; a reader still holding an old view keeps it for the next
    // idle pass.
    copyLogBack(0);
    try {
        if (!inTransaction()) {
            pagesAtBegin_ = brservice::usedPages(db_);
            db_.execDML("begin transaction;");
        }
    } catch (const CppSQLite3Exception& e) {
        qDebug() << "Index database" << path_ << "cannot begin a transaction:" << e.errorMessage();
    }
    if (logWaiting_ && sizeOf(path_ + QLatin1String("-wal")) <= kLogLimit) {
        logWaiting_ = false;
        qDebug().noquote() << QStringLiteral("the index of drive %1: the reader let go, writes go on").arg(letterOf(path_));
    }
}

void CDBCtrler::checkLogBound()
{
    // What the log holds, not its file: a log started again keeps its
    // file's size until the service is idle.
    const int64_t log = logBytes(checkpointer_.logFrames());
    const int64_t bound = logBound(sizeOf(path_));
    if (logWaiting_ || log <= bound)
        return;
    // A large transaction alone may pass it: copied back at once when
    // nobody is in the way. A reader holding an old view keeps every
    // checkpoint short of the end, so the log would grow with every write
    // for as long as it reads.
    if (copyLogBack(0))
        return;
    logWaiting_ = true;
    logTried_ = std::chrono::steady_clock::now();
    qDebug().noquote() << QStringLiteral(
                              "the index of drive %1: its log reached %2 MiB because another program holds an "
                              "old view of the index open; writes wait until it lets go")
                              .arg(letterOf(path_))
                              .arg(log >> 20);
}

int64_t CDBCtrler::logBytes(int frames)
{
    // A frame is a page with its 24-byte header, after the log's 32-byte one.
    constexpr int64_t kPageBytes = 4096, kFrameHeader = 24, kLogHeader = 32;
    return kLogHeader + int64_t(frames) * (kPageBytes + kFrameHeader);
}

int64_t CDBCtrler::logBound(int64_t databaseBytes)
{
    return std::max<int64_t>(int64_t(brenv::logBoundFloorMiB()) << 20, databaseBytes);
}

bool CDBCtrler::logLetsWrite()
{
    if (!logWaiting_)
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - logTried_ < kLogRetry)
        return false;
    logTried_ = now;
    if (!batch_.empty() && !commitAndBegin(MergeSlice::kNone))
        return false;
    if (!copyLogBack(0)) {
        if (!inTransaction())
            rebuildTransaction();
        return false;
    }
    logWaiting_ = false;
    qDebug().noquote() << QStringLiteral("the index of drive %1: the reader let go, writes go on").arg(letterOf(path_));
    return inTransaction() || rebuildTransaction();
}
