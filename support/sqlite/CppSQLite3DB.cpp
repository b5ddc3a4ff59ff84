#include "support/sqlite/CppSQLite3DB.h"

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

std::atomic<const CppSQLite3DB::Extensions*> gExtensions{nullptr};

// Turns off what a crafted database (a view or trigger) or stray SQL could
// use against the process: installing a tokenizer from a pointer written in
// SQL text, functions with side effects called from the schema, and writes
// that corrupt the file on purpose. Runs after the store registered its
// tokenizers, which go through a bound parameter and need none of this.
void hardenConnection(sqlite3* db)
{
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
}

}  // namespace

void CppSQLite3DB::installExtensions(const Extensions* extensions)
{
    gExtensions.store(extensions, std::memory_order_release);
}

const CppSQLite3DB::Extensions* CppSQLite3DB::installedExtensions()
{
    return gExtensions.load(std::memory_order_acquire);
}

CppSQLite3DB::CppSQLite3DB() = default;

CppSQLite3DB::~CppSQLite3DB()
{
    close();
}

void CppSQLite3DB::close()
{
    if (db_) {
        // sqlite3_close_v2 never fails for a valid handle; a statement still
        // open only delays the release until it is finalised.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void CppSQLite3DB::checkDB() const
{
    if (!db_)
        throw CppSQLite3Exception(CppSQLite3Exception::CPPSQLITE_ERROR, "Database not open");
}

void CppSQLite3DB::throwError(int rc) const
{
    int code = db_ ? sqlite3_extended_errcode(db_) : rc;
    if (code == SQLITE_OK)
        code = rc;
    throw CppSQLite3Exception(code, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
}

bool CppSQLite3DB::openDatabase(const char* fileName, bool readOnly, const char* key)
{
    close();
    fileName_.clear();
    key_.clear();

    // The system never opens a database through a symbolic link: a planted
    // link must not make a root process write or read another file.
    int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                SQLITE_OPEN_NOFOLLOW;
    int rc = sqlite3_open_v2(fileName ? fileName : "", &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        if (!db_)
            throw CppSQLite3Exception(rc, sqlite3_errstr(rc));
        throwError(rc);
    }
    sqlite3_extended_result_codes(db_, 1);

    const Extensions* ext = installedExtensions();
    if (ext && ext->registerFunctions)
        ext->registerFunctions(db_);

    fileName_ = fileName ? fileName : "";

    bool keyed = key && *key;
    if (keyed) {
        // Without the page codec the key cannot be applied, and the file
        // would be written in the clear: refuse instead.
        if (!ext || !ext->applyKey)
            throw CppSQLite3Exception(SQLITE_MISUSE, "no page codec for a keyed database");
        rc = ext->applyKey(db_, key);
        if (rc != SQLITE_OK)
            throw CppSQLite3Exception(rc, "the key could not be applied");
        key_ = key;
    }

    // Set before the tokenizers register: a writer committing in another
    // process must make this connection wait, not fail.
    setBusyTimeout(busyTimeoutMs_);

    if (ext && ext->prepareConnection) {
        rc = ext->prepareConnection(db_, keyed);
        if (rc != SQLITE_OK)
            throwError(rc);
    }
    hardenConnection(db_);
    return true;
}

bool CppSQLite3DB::open(const char* fileName, bool readOnly)
{
    return openDatabase(fileName, readOnly, nullptr);
}

bool CppSQLite3DB::openWithKey(const char* fileName, bool readOnly, const char* key)
{
    return openDatabase(fileName, readOnly, key);
}

CppSQLite3DB* CppSQLite3DB::openCopy() const
{
    auto copy = std::make_unique<CppSQLite3DB>();
    copy->openDatabase(fileName_.c_str(), true, key_.empty() ? nullptr : key_.c_str());
    return copy.release();
}

bool CppSQLite3DB::tableExists(const char* table)
{
    checkDB();
    sqlite3_stmt* vm = nullptr;
    int rc = sqlite3_prepare_v2(db_, "select count(*) from sqlite_master where type='table' and name=?1",
                                -1, &vm, nullptr);
    if (rc != SQLITE_OK)
        throwError(rc);
    sqlite3_bind_text(vm, 1, table ? table : "", -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(vm);
    bool exists = rc == SQLITE_ROW && sqlite3_column_int(vm, 0) > 0;
    sqlite3_finalize(vm);
    if (rc != SQLITE_ROW)
        throwError(rc);
    return exists;
}

int CppSQLite3DB::execDML(const char* sql)
{
    checkDB();
    char* error = nullptr;
    int rc = sqlite3_exec(db_, sql ? sql : "", nullptr, nullptr, &error);
    std::string message = error ? error : "";
    sqlite3_free(error);
    if (rc != SQLITE_OK) {
        int code = sqlite3_extended_errcode(db_);
        throw CppSQLite3Exception(code ? code : rc, message.empty() ? sqlite3_errmsg(db_) : message);
    }
    return sqlite3_changes(db_);
}

CppSQLite3Query CppSQLite3DB::execQuery(const char* sql)
{
    checkDB();
    sqlite3_stmt* vm = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql ? sql : "", -1, &vm, nullptr);
    if (rc != SQLITE_OK)
        throwError(rc);
    if (!vm)
        throw CppSQLite3Exception(CppSQLite3Exception::CPPSQLITE_ERROR, "empty statement");
    rc = sqlite3_step(vm);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE)
        return CppSQLite3Query(db_, vm, rc == SQLITE_DONE, true);
    int code = sqlite3_extended_errcode(db_);
    std::string message = sqlite3_errmsg(db_);
    sqlite3_finalize(vm);
    throw CppSQLite3Exception(code ? code : rc, message);
}

int CppSQLite3DB::execScalar(const char* sql, int nullValue)
{
    CppSQLite3Query q = execQuery(sql);
    if (q.eof() || q.numFields() < 1)
        throw CppSQLite3Exception(CppSQLite3Exception::CPPSQLITE_ERROR, "Invalid scalar query");
    return q.getIntField(0, nullValue);
}

int64_t CppSQLite3DB::execScalar64(const char* sql)
{
    CppSQLite3Query q = execQuery(sql);
    if (q.eof() || q.numFields() < 1)
        throw CppSQLite3Exception(CppSQLite3Exception::CPPSQLITE_ERROR, "Invalid scalar query");
    return q.getInt64Field(0);
}

CppSQLite3Table CppSQLite3DB::getTable(const char* sql)
{
    CppSQLite3Query q = execQuery(sql);
    std::vector<std::string> names;
    std::vector<std::optional<std::string>> values;
    for (int i = 0; i < q.numFields(); ++i)
        names.emplace_back(q.fieldName(i) ? q.fieldName(i) : "");
    for (; !q.eof(); q.nextRow()) {
        for (int i = 0; i < q.numFields(); ++i) {
            const char* v = q.fieldValue(i);
            if (v)
                values.emplace_back(std::string(v));
            else
                values.emplace_back(std::nullopt);
        }
    }
    return CppSQLite3Table(std::move(names), std::move(values));
}

CppSQLite3Statement CppSQLite3DB::compileStatement(const char* sql)
{
    checkDB();
    sqlite3_stmt* vm = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql ? sql : "", -1, &vm, nullptr);
    if (rc != SQLITE_OK)
        throwError(rc);
    if (!vm)
        throw CppSQLite3Exception(CppSQLite3Exception::CPPSQLITE_ERROR, "empty statement");
    return CppSQLite3Statement(db_, vm);
}

int64_t CppSQLite3DB::lastRowId() const
{
    checkDB();
    return sqlite3_last_insert_rowid(db_);
}

void CppSQLite3DB::interrupt()
{
    if (db_)
        sqlite3_interrupt(db_);
}

void CppSQLite3DB::setBusyTimeout(int millis)
{
    busyTimeoutMs_ = millis;
    if (db_)
        sqlite3_busy_timeout(db_, millis);
}

bool CppSQLite3DB::isAutoCommitOn() const
{
    checkDB();
    return sqlite3_get_autocommit(db_) != 0;
}

const char* CppSQLite3DB::SQLiteVersion()
{
    return sqlite3_libversion();
}
