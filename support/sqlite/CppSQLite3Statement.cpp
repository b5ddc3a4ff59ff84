/*
 * Runs one compiled statement repeatedly: values are bound, then execDML or execQuery steps it,
 * and a reset makes it ready for the next round. execQuery takes the first step itself and lends
 * the statement to the query it returns, which resets it when done, while finalising stays with
 * this object. This object must therefore outlive that query.
 */
#include "support/sqlite/CppSQLite3Statement.h"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "support/sqlite/CppSQLite3Exception.h"

CppSQLite3Statement::CppSQLite3Statement(sqlite3* db, sqlite3_stmt* vm) : db_(db), vm_(vm) {}

CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : db_(other.db_), vm_(std::exchange(other.vm_, nullptr))
{
}

CppSQLite3Statement& CppSQLite3Statement::operator=(CppSQLite3Statement&& other) noexcept
{
    if (this != &other) {
        finalize();
        db_ = other.db_;
        vm_ = std::exchange(other.vm_, nullptr);
    }
    return *this;
}

CppSQLite3Statement::~CppSQLite3Statement()
{
    finalize();
}

void CppSQLite3Statement::checkVm() const
{
    if (!vm_)
        throw CppSQLite3Exception(CppSQLite3Exception::CPPSQLITE_ERROR, "Null Virtual Machine pointer");
}

void CppSQLite3Statement::checkBind(int rc) const
{
    // An index outside the parameters gets a fixed text, for example 0, as numbering starts at 1.
    // Other failures take the connection's message, such as binding while the statement is still
    // being stepped.
    if (rc != SQLITE_OK)
        throw CppSQLite3Exception(rc, rc == SQLITE_RANGE ? "bind or column index out of range"
                                                         : sqlite3_errmsg(db_));
}

int CppSQLite3Statement::execDML()
{
    checkVm();
    int rc = sqlite3_step(vm_);
    // A returned row also counts as success; it is dropped by the reset and no further row is
    // stepped.
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
        // SQLite keeps this count per connection, so a statement other than INSERT, UPDATE or
        // DELETE returns the count left by an earlier one.
        int changes = sqlite3_changes(db_);
        sqlite3_reset(vm_);
        return changes;
    }
    int code = sqlite3_extended_errcode(db_);
    std::string message = sqlite3_errmsg(db_);
    sqlite3_reset(vm_);
    throw CppSQLite3Exception(code ? code : rc, message);
}

CppSQLite3Query CppSQLite3Statement::execQuery()
{
    checkVm();
    int rc = sqlite3_step(vm_);
    // No row at all is still a valid query, one that starts at eof. The last argument, false,
    // marks the statement as borrowed.
    if (rc == SQLITE_DONE)
        return CppSQLite3Query(db_, vm_, true, false);
    if (rc == SQLITE_ROW)
        return CppSQLite3Query(db_, vm_, false, false);
    int code = sqlite3_extended_errcode(db_);
    std::string message = sqlite3_errmsg(db_);
    sqlite3_reset(vm_);
    throw CppSQLite3Exception(code ? code : rc, message);
}

void CppSQLite3Statement::bind(int param, const char* value)
{
    checkVm();
    // The length -1 makes SQLite read up to the terminating zero; text with embedded zeros needs
    // the overload with a length. A null pointer binds NULL.
    checkBind(sqlite3_bind_text(vm_, param, value, -1, SQLITE_TRANSIENT));
}

void CppSQLite3Statement::bind(int param, const char* value, int len)
{
    checkVm();
    checkBind(sqlite3_bind_text(vm_, param, value, len, SQLITE_TRANSIENT));
}

void CppSQLite3Statement::bind(int param, int value)
{
    checkVm();
    checkBind(sqlite3_bind_int(vm_, param, value));
}

void CppSQLite3Statement::bind(int param, int64_t value)
{
    checkVm();
    checkBind(sqlite3_bind_int64(vm_, param, value));
}

void CppSQLite3Statement::bind(int param, double value)
{
    checkVm();
    checkBind(sqlite3_bind_double(vm_, param, value));
}

void CppSQLite3Statement::bind(int param, const unsigned char* blob, int len)
{
    checkVm();
    checkBind(sqlite3_bind_blob(vm_, param, blob, len, SQLITE_TRANSIENT));
}

void CppSQLite3Statement::bindNull(int param)
{
    checkVm();
    checkBind(sqlite3_bind_null(vm_, param));
}

int CppSQLite3Statement::bindParameterIndex(const char* param) const
{
    checkVm();
    // SQLite answers 0 for an unknown name, and a null name is mapped to the same 0, so one test
    // covers both. The name includes its prefix, as in ":id".
    int index = param ? sqlite3_bind_parameter_index(vm_, param) : 0;
    if (index == 0)
        throw CppSQLite3Exception(CppSQLite3Exception::CPPSQLITE_ERROR, "Parameter name is not valid for this statement");
    return index;
}

void CppSQLite3Statement::reset()
{
    if (vm_)
        sqlite3_reset(vm_);
}

void CppSQLite3Statement::finalize()
{
    // The pointer is nulled as it is handed over, so a repeated call or the destructor does not
    // finalise it twice.
    if (vm_)
        sqlite3_finalize(std::exchange(vm_, nullptr));
}
