#include "service/PageScan.h"

#include "service/WaitTrace.h"
#include "support/sqlite/CppSQLite3DB.h"

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace brservice {

namespace {

// Pages read inside one read transaction (1 MiB of 4096-byte pages).
constexpr int64_t kRun = 256;

// Reads pages [first, first + kRun) of the file, or fewer at its end; the
// caller holds a read transaction. Returns SQLite's result of the first
// page that failed. Pages past the end of the file are in the log (the
// writer's, not copied back yet), where every reader finds them.
int readRun(sqlite3_file* file, int pageSize, int64_t first, int64_t pages)
{
    std::vector<char> page(static_cast<size_t>(pageSize));
    for (int64_t pgno = first; pgno < first + kRun && pgno <= pages; ++pgno) {
        const int rc = file->pMethods->xRead(file, page.data(), pageSize, (pgno - 1) * pageSize);
        if (rc == SQLITE_IOERR_SHORT_READ)
            return SQLITE_OK;
        if (rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

// The checkpoint slot of SQLite's locks in the log's index: a checkpoint
// takes it alone while it copies pages from the log into the file. A
// reader's snapshot keeps SQLite's own reads off those pages, not this
// check's, which reads the file around SQLite: holding the slot shared
// keeps checkpoints out for one run (they are tried again after the next
// commit; none of them waits for it).
constexpr int kCheckpointSlot = 1;

bool holdCheckpoints(sqlite3_file* file)
{
    return file->pMethods->xShmLock(file, kCheckpointSlot, 1, SQLITE_SHM_LOCK | SQLITE_SHM_SHARED) == SQLITE_OK;
}

void releaseCheckpoints(sqlite3_file* file)
{
    file->pMethods->xShmLock(file, kCheckpointSlot, 1, SQLITE_SHM_UNLOCK | SQLITE_SHM_SHARED);
}

// A checkpoint is copying pages: let it end before the run.
constexpr int kCheckpointWaitMs = 20;
// How often a check that gives way looks whether it still has to: the
// restart it waits for polls the readers every 20 ms.
constexpr int kGiveWayPollMs = 5;

}  // namespace

PageScanResult scanPages(const QString& path, const std::string& key, const std::atomic<bool>& stop,
                         const std::function<bool()>& giveWay)
{
    PageScanResult result;
    CppSQLite3DB db;
    try {
        db.openWithKey(path.toUtf8().constData(), true, key.c_str());
        const int pageSize = db.execScalar("PRAGMA page_size;");
        const bool logged = std::strcmp(db.execQuery("PRAGMA journal_mode;").getStringField(0, ""), "wal") == 0;
        for (int64_t first = 1;;) {
            while (giveWay && giveWay() && !stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(kGiveWayPollMs));
            if (stop) {
                result.stopped = true;
                break;
            }
            // The read lock keeps the writer from changing the file while
            // the run is read around SQLite's own cache.
            const auto since = std::chrono::steady_clock::now();
            db.execDML("BEGIN;");
            db.execScalar("SELECT count(*) FROM sqlite_master;");
            const int64_t pages = db.execScalar64("PRAGMA page_count;");
            sqlite3_file* file = nullptr;
            int rc = sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file);
            if (rc == SQLITE_OK && (!file || !file->pMethods))
                rc = SQLITE_MISUSE;
            if (rc == SQLITE_OK && logged && !holdCheckpoints(file)) {
                db.execDML("COMMIT;");
                std::this_thread::sleep_for(std::chrono::milliseconds(kCheckpointWaitMs));
                continue;
            }
            if (rc == SQLITE_OK) {
                rc = readRun(file, pageSize, first, pages);
                if (logged)
                    releaseCheckpoints(file);
            }
            db.execDML("COMMIT;");
            traceWait("page-run", since, [&] { return QString::number(first); }, std::chrono::milliseconds(50));
            if (rc != SQLITE_OK) {
                result.code = rc;
                result.message = "page check: " + std::string(sqlite3_errstr(rc));
                break;
            }
            if (first + kRun > pages)
                break;
            first += kRun;
        }
    } catch (const CppSQLite3Exception& e) {
        result.code = e.errorCode();
        result.message = e.errorMessage();
    }
    return result;
}

}  // namespace brservice
