#include "service/IndexErrors.h"

#include "store/SqliteSetup.h"

#include <cstring>

#include <sqlite3.h>

namespace brservice {

IndexFault classifyIndexFault(int code, const char* message)
{
    if (code == SQLITE_READONLY_DBMOVED)
        return IndexFault::kGone;
    if (brstore::isDamageCode(code))
        return IndexFault::kDamage;
    const int primary = code & 0xFF;
    switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    // Another process holding the lock bytes of the log's index (a stuck
    // reader, a backup tool) for longer than SQLite's own retries.
    case SQLITE_PROTOCOL:
    case SQLITE_CANTOPEN:
    // A folder remounted read-only, a log that cannot be written for now.
    case SQLITE_READONLY:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
    case SQLITE_INTERRUPT:
        return IndexFault::kPassing;
    case SQLITE_ERROR:
        if (message && (std::strstr(message, "no such table") || std::strstr(message, "no such column")))
            return IndexFault::kDamage;
        return IndexFault::kNever;
    default:
        return IndexFault::kNever;
    }
}

IndexFault classifyIndexFault(const CppSQLite3Exception& e)
{
    return classifyIndexFault(e.errorCode(), e.errorMessage());
}

bool isDamage(const CppSQLite3Exception& e) { return classifyIndexFault(e) == IndexFault::kDamage; }

bool isPassing(const CppSQLite3Exception& e) { return classifyIndexFault(e) == IndexFault::kPassing; }

const char* indexFaultName(IndexFault fault)
{
    switch (fault) {
    case IndexFault::kPassing:
        return "passing";
    case IndexFault::kDamage:
        return "damage";
    case IndexFault::kGone:
        return "file gone";
    case IndexFault::kNever:
        break;
    }
    return "never";
}

}  // namespace brservice
