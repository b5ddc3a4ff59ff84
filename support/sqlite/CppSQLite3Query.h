// A result set being stepped: one row at a time, fields read by index or by
// column name.
//
// Stands in for the query class of the CppSQLite3 kit. It owns its prepared
// statement and finalises it on destruction; it can be moved but not copied
// (a copy would finalise the statement twice). The connection must outlive
// it. One thread at a time, like its connection.
#pragma once

#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;

class CppSQLite3Query {
public:
    CppSQLite3Query() = default;
    // Takes over vm, which has already been stepped once: eof tells whether
    // that step produced a row.
    CppSQLite3Query(sqlite3* db, sqlite3_stmt* vm, bool eof, bool ownVm = true);
    CppSQLite3Query(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query(const CppSQLite3Query&) = delete;
    CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
    ~CppSQLite3Query();

    int numFields() const;
    // Index of the named column; throws CppSQLite3Exception when there is none.
    int fieldIndex(const char* field) const;
    const char* fieldName(int col) const;
    const char* fieldDeclType(int col) const;
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int fieldDataType(int col) const;

    // Text of the field (UTF-8), null for SQL NULL.
    const char* fieldValue(int field) const;
    const char* fieldValue(const char* field) const;

    int getIntField(int field, int nullValue = 0) const;
    int getIntField(const char* field, int nullValue = 0) const;
    int64_t getInt64Field(int field, int64_t nullValue = 0) const;
    int64_t getInt64Field(const char* field, int64_t nullValue = 0) const;
    double getFloatField(int field, double nullValue = 0.0) const;
    double getFloatField(const char* field, double nullValue = 0.0) const;
    const char* getStringField(int field, const char* nullValue = "") const;
    const char* getStringField(const char* field, const char* nullValue = "") const;
    // The field's bytes and their count; valid until the next step.
    const unsigned char* getBlobField(int field, int& len) const;
    const unsigned char* getBlobField(const char* field, int& len) const;

    bool fieldIsNull(int field) const;
    bool fieldIsNull(const char* field) const;

    // True once the rows are exhausted.
    bool eof() const;
    // Steps to the next row; throws CppSQLite3Exception on an error.
    void nextRow();
    void finalize();

private:
    void checkVm() const;
    void checkField(int field) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* vm_ = nullptr;
    bool eof_ = true;
    int cols_ = 0;
    bool ownVm_ = true;
};
