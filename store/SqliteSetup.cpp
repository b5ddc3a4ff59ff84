/*
 * Fills two tables of connection hooks and gives one of them to CppSQLite3DB once the encryption
 * VFS is registered. A chain of steps stops at its first SQLite error, so no hooks go in when the
 * VFS fails.
 */
#include "store/SqliteSetup.h"

#include <sqlite3.h>

#include "store/CryptVfs.h"
#include "store/IcuTokenizer.h"
#include "store/Lz4Functions.h"
#include "store/WcicuTokenizer.h"
#include "support/sqlite/CppSQLite3DB.h"

namespace brstore {
namespace {

int applyKey(sqlite3* db, const std::string& key)
{
    return setDatabaseKey(db, key);
}

int prepareConnection(sqlite3* db, bool keyed)
{
    int rc = registerIcuTokenizers(db);
    if (rc == SQLITE_OK)
        rc = registerWcicuTokenizer(db);
    // A keyed database must not spill pages into a temporary file in the
    // clear (sorts, statement journals).
    if (rc == SQLITE_OK && keyed)
        rc = sqlite3_exec(db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
    return rc;
}

int prepareKeyedOnly(sqlite3* db, bool keyed)
{
    return keyed ? sqlite3_exec(db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr) : SQLITE_OK;
}

const CppSQLite3DB::Extensions kExtensions = {registerLz4Functions, applyKey, prepareConnection};
const CppSQLite3DB::Extensions kBare = {nullptr, applyKey, prepareKeyedOnly};

}  // namespace

int initSqlite()
{
    int rc = registerCryptVfs();
    if (rc == SQLITE_OK)
        CppSQLite3DB::installExtensions(&kExtensions);
    return rc;
}

void initSqliteWithoutRegistrations()
{
    if (registerCryptVfs() == SQLITE_OK)
        CppSQLite3DB::installExtensions(&kBare);
}

// An extended code keeps its primary code in the low byte: SQLITE_CORRUPT_VTAB, 267, masks to 11,
// SQLITE_CORRUPT. SQLITE_IOERR_DATA is compared whole, since its low byte is the SQLITE_IOERR that
// other disk errors share.
bool isDamageCode(int code)
{
    const int primary = code & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || code == SQLITE_IOERR_DATA;
}

}  // namespace brstore
