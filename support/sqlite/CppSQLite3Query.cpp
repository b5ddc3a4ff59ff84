/*
 * Walks the rows of a prepared statement that its creator has already stepped once, so the first
 * row can be read before any call to nextRow. A caller loops while eof is false, reads fields and
 * then calls nextRow; reads by name are turned into an index and pass through the same check as
 * reads by number. The statement pointer is the state behind it all: once a move or finalize has
 * nulled it, reads, eof and nextRow throw.
 */
#include "support/sqlite/CppSQLite3Query.h"

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <utility>

#include "support/sqlite/CppSQLite3Exception.h"

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* vm, bool eof, bool ownVm)
    : db_(db), vm_(vm), eof_(eof), cols_(vm ? sqlite3_column_count(vm) : 0), ownVm_(ownVm)
{
}

// The source keeps its other members, but its null statement makes its destructor do nothing, so
// the statement is released once.
CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : db_(other.db_), vm_(std::exchange(other.vm_, nullptr)), eof_(other.eof_),
      cols_(other.cols_), ownVm_(other.ownVm_)
{
}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept
{
    // Without this test a self-move would release the statement and leave the object empty. In a
    // real move the old statement goes first, since overwriting its pointer would leak it.
    if (this != &other) {
        try {
            finalize();
        } catch (...) {
        }
        db_ = other.db_;
        vm_ = std::exchange(other.vm_, nullptr);
        eof_ = other.eof_;
        cols_ = other.cols_;
        ownVm_ = other.ownVm_;
    }
    return *this;
}

CppSQLite3Query::~CppSQLite3Query()
{
    try {
        finalize();
    } catch (...) {
    }
}

void CppSQLite3Query::checkVm() const
{
    if (!vm_)
        throw CppSQLite3Exception(CppSQLite3Exception::CPPSQLITE_ERROR, "Null Virtual Machine pointer");
}

void CppSQLite3Query::checkField(int field) const
{
    checkVm();
    // Only the column range is tested, not whether a row is current: with 3 columns, 0 to 2 pass
    // and 3 throws, also after eof.
    if (field < 0 || field >= cols_)
        throw CppSQLite3Exception(CppSQLite3Exception::CPPSQLITE_ERROR, "Invalid field index requested");
}

int CppSQLite3Query::numFields() const
{
    checkVm();
    return cols_;
}

int CppSQLite3Query::fieldIndex(const char* field) const
{
    checkVm();
    if (field) {
        // The comparison is case-sensitive and the first match wins, so of two columns with the
        // same name the second is reachable only by index.
        for (int i = 0; i < cols_; ++i) {
            const char* name = sqlite3_column_name(vm_, i);
            if (name && std::strcmp(name, field) == 0)
                return i;
        }
    }
    throw CppSQLite3Exception(CppSQLite3Exception::CPPSQLITE_ERROR, "Invalid field name requested");
}

const char* CppSQLite3Query::fieldName(int col) const
{
    checkField(col);
    return sqlite3_column_name(vm_, col);
}

const char* CppSQLite3Query::fieldDeclType(int col) const
{
    checkField(col);
    return sqlite3_column_decltype(vm_, col);
}

int CppSQLite3Query::fieldDataType(int col) const
{
    checkField(col);
    return sqlite3_column_type(vm_, col);
}

const char* CppSQLite3Query::fieldValue(int field) const
{
    checkField(field);
    return reinterpret_cast<const char*>(sqlite3_column_text(vm_, field));
}

const char* CppSQLite3Query::fieldValue(const char* field) const
{
    return fieldValue(fieldIndex(field));
}

int CppSQLite3Query::getIntField(int field, int nullValue) const
{
    // The type is asked first because SQLite turns NULL into 0, which could not be told from a
    // stored 0. That call also checks the statement and the index.
    return fieldDataType(field) == SQLITE_NULL ? nullValue : sqlite3_column_int(vm_, field);
}

int CppSQLite3Query::getIntField(const char* field, int nullValue) const
{
    return getIntField(fieldIndex(field), nullValue);
}

int64_t CppSQLite3Query::getInt64Field(int field, int64_t nullValue) const
{
    return fieldDataType(field) == SQLITE_NULL ? nullValue : sqlite3_column_int64(vm_, field);
}

int64_t CppSQLite3Query::getInt64Field(const char* field, int64_t nullValue) const
{
    return getInt64Field(fieldIndex(field), nullValue);
}

double CppSQLite3Query::getFloatField(int field, double nullValue) const
{
    return fieldDataType(field) == SQLITE_NULL ? nullValue : sqlite3_column_double(vm_, field);
}

double CppSQLite3Query::getFloatField(const char* field, double nullValue) const
{
    return getFloatField(fieldIndex(field), nullValue);
}

const char* CppSQLite3Query::getStringField(int field, const char* nullValue) const
{
    if (fieldDataType(field) == SQLITE_NULL)
        return nullValue;
    return reinterpret_cast<const char*>(sqlite3_column_text(vm_, field));
}

const char* CppSQLite3Query::getStringField(const char* field, const char* nullValue) const
{
    return getStringField(fieldIndex(field), nullValue);
}

const unsigned char* CppSQLite3Query::getBlobField(int field, int& len) const
{
    checkField(field);
    // The pointer is fetched before the length because fetching can convert the value and change
    // its byte count. A zero-length blob yields null and 0 just as NULL does; fieldIsNull tells
    // them apart.
    const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(vm_, field));
    len = sqlite3_column_bytes(vm_, field);
    return blob;
}

const unsigned char* CppSQLite3Query::getBlobField(const char* field, int& len) const
{
    return getBlobField(fieldIndex(field), len);
}

bool CppSQLite3Query::fieldIsNull(int field) const
{
    return fieldDataType(field) == SQLITE_NULL;
}

bool CppSQLite3Query::fieldIsNull(const char* field) const
{
    return fieldIsNull(fieldIndex(field));
}

bool CppSQLite3Query::eof() const
{
    checkVm();
    return eof_;
}

// Call this only while eof is false: SQLite starts a finished statement over when it is stepped
// again, while eof_ would stay true.
void CppSQLite3Query::nextRow()
{
    checkVm();
    int rc = sqlite3_step(vm_);
    if (rc == SQLITE_ROW)
        return;
    // Set for errors as well as for the normal end, so a loop that catches the exception still
    // stops.
    eof_ = true;
    if (rc == SQLITE_DONE)
        return;
    // Code and message are taken before the reset, which may replace the connection's error state.
    int code = sqlite3_extended_errcode(db_);
    std::string message = sqlite3_errmsg(db_);
    sqlite3_reset(vm_);
    throw CppSQLite3Exception(code ? code : rc, message);
}

void CppSQLite3Query::finalize()
{
    if (!vm_)
        return;
    // The member is cleared first, so a second call or the destructor finds nothing to do. A
    // borrowed statement is only reset, which lets its CppSQLite3Statement bind and run it again.
    sqlite3_stmt* vm = std::exchange(vm_, nullptr);
    if (ownVm_)
        sqlite3_finalize(vm);
    else
        sqlite3_reset(vm);
}
