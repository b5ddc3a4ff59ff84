#include "service/PageScan.h"

#include "support/sqlite/CppSQLite3DB.h"

#include <sqlite3.h>
#include <vector>

namespace brservice {

namespace {

// Pages read inside one read transaction (1 MiB of 4096-byte pages).
constexpr int64_t kRun = 256;

// Reads pages [first, first + kRun) of the file, or fewer at its end; the
// caller holds a read transaction. Returns SQLite's result of the first
// page that failed.
int readRun(sqlite3_file* file, int pageSize, int64_t first, int64_t pages)
{
    std::vector<char> page(static_cast<size_t>(pageSize));
    for (int64_t pgno = first; pgno < first + kRun && pgno <= pages; ++pgno) {
        const int rc = file->pMethods->xRead(file, page.data(), pageSize, (pgno - 1) * pageSize);
        if (rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

}  // namespace

PageScanResult scanPages(const QString& path, const std::string& key, const std::atomic<bool>& stop)
{
    PageScanResult result;
    CppSQLite3DB db;
    try {
        db.openWithKey(path.toUtf8().constData(), true, key.c_str());
        const int pageSize = db.execScalar("PRAGMA page_size;");
        for (int64_t first = 1;; first += kRun) {
            if (stop) {
                result.stopped = true;
                break;
            }
            // The read lock keeps the writer from changing the file while
            // the run is read around SQLite's own cache.
            db.execDML("BEGIN;");
            db.execScalar("SELECT count(*) FROM sqlite_master;");
            const int64_t pages = db.execScalar64("PRAGMA page_count;");
            sqlite3_file* file = nullptr;
            int rc = sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file);
            if (rc == SQLITE_OK && file && file->pMethods)
                rc = readRun(file, pageSize, first, pages);
            db.execDML("COMMIT;");
            if (rc != SQLITE_OK) {
                result.code = rc;
                result.message = "page check: " + std::string(sqlite3_errstr(rc));
                break;
            }
            if (first + kRun > pages)
                break;
        }
    } catch (const CppSQLite3Exception& e) {
        result.code = e.errorCode();
        result.message = e.errorMessage();
    }
    return result;
}

}  // namespace brservice
