// Every SQLite code the index database controller can meet falls in one
// class, and the class decides what becomes of the change: kept and tried
// again, the index built again, the index opened again at its path, or
// (only for a statement that can never succeed) left out.
#include "service/IndexErrors.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

using brservice::IndexFault;

struct Case {
    int code;
    const char* message;
    IndexFault fault;
};

TEST(IndexErrorsTest, EveryCodeHasTheClassThatKeepsItsChange)
{
    const Case cases[] = {
        // Passing: a lock, the log's index, the disk or memory in the way.
        {SQLITE_BUSY, "database is locked", IndexFault::kPassing},
        {SQLITE_BUSY_SNAPSHOT, "database is locked", IndexFault::kPassing},
        {SQLITE_BUSY_RECOVERY, "database is locked", IndexFault::kPassing},
        {SQLITE_LOCKED, "database table is locked", IndexFault::kPassing},
        {SQLITE_PROTOCOL, "locking protocol", IndexFault::kPassing},
        {SQLITE_CANTOPEN, "unable to open database file", IndexFault::kPassing},
        {SQLITE_READONLY, "attempt to write a readonly database", IndexFault::kPassing},
        {SQLITE_READONLY_CANTINIT, "attempt to write a readonly database", IndexFault::kPassing},
        {SQLITE_FULL, "database or disk is full", IndexFault::kPassing},
        {SQLITE_IOERR, "disk I/O error", IndexFault::kPassing},
        {SQLITE_IOERR_SHORT_READ, "disk I/O error", IndexFault::kPassing},
        {SQLITE_IOERR_WRITE, "disk I/O error", IndexFault::kPassing},
        {SQLITE_IOERR_SHMMAP, "disk I/O error", IndexFault::kPassing},
        {SQLITE_IOERR_SHMSIZE, "disk I/O error", IndexFault::kPassing},
        {SQLITE_IOERR_LOCK, "disk I/O error", IndexFault::kPassing},
        {SQLITE_NOMEM, "out of memory", IndexFault::kPassing},
        {SQLITE_INTERRUPT, "interrupted", IndexFault::kPassing},
        // Damage: the file is no index database of this system.
        {SQLITE_CORRUPT, "database disk image is malformed", IndexFault::kDamage},
        {SQLITE_CORRUPT_VTAB, "database disk image is malformed", IndexFault::kDamage},
        {SQLITE_NOTADB, "file is not a database", IndexFault::kDamage},
        {SQLITE_IOERR_DATA, "disk I/O error", IndexFault::kDamage},
        {SQLITE_ERROR, "no such table: file_list", IndexFault::kDamage},
        {SQLITE_ERROR, "no such column: size", IndexFault::kDamage},
        // Gone: the file open is no longer the one at its path.
        {SQLITE_READONLY_DBMOVED, "attempt to write a readonly database", IndexFault::kGone},
        // Never: the statement itself cannot succeed.
        {SQLITE_ERROR, "near \"x\": syntax error", IndexFault::kNever},
        {SQLITE_CONSTRAINT, "constraint failed", IndexFault::kNever},
        {SQLITE_TOOBIG, "string or blob too big", IndexFault::kNever},
        {SQLITE_MISMATCH, "datatype mismatch", IndexFault::kNever},
        {SQLITE_MISUSE, "bad parameter or other API misuse", IndexFault::kNever},
        {SQLITE_RANGE, "column index out of range", IndexFault::kNever},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(brservice::classifyIndexFault(c.code, c.message), c.fault)
            << c.code << " " << c.message << ": " << brservice::indexFaultName(brservice::classifyIndexFault(c.code, c.message));
        const CppSQLite3Exception e(c.code, c.message);
        EXPECT_EQ(brservice::isPassing(e), c.fault == IndexFault::kPassing) << c.code;
        EXPECT_EQ(brservice::isDamage(e), c.fault == IndexFault::kDamage) << c.code;
    }
}

}  // namespace
