// A compiled statement with parameters, run again and again with new values.
//
// Stands in for the statement class of the CppSQLite3 kit. Values reach SQL
// only through the bind calls, never through the statement text. It owns the
// prepared statement; movable, not copyable. The connection must outlive it.
#pragma once

#include <cstdint>

#include "support/sqlite/CppSQLite3Query.h"

struct sqlite3;
struct sqlite3_stmt;

class CppSQLite3Statement {
public:
    CppSQLite3Statement() = default;
    CppSQLite3Statement(sqlite3* db, sqlite3_stmt* vm);
    CppSQLite3Statement(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement& operator=(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement(const CppSQLite3Statement&) = delete;
    CppSQLite3Statement& operator=(const CppSQLite3Statement&) = delete;
    ~CppSQLite3Statement();

    // Runs the statement to its end and returns the number of changed rows;
    // the statement is reset afterwards, keeping its bindings.
    int execDML();
    // Runs the statement as a query. The query borrows the statement: reset
    // (or destroy) the query before binding new values.
    CppSQLite3Query execQuery();

    // Parameters are numbered from 1. Text and blobs are copied by SQLite.
    void bind(int param, const char* value);
    void bind(int param, const char* value, int len);
    void bind(int param, int value);
    void bind(int param, int64_t value);
    void bind(int param, double value);
    void bind(int param, const unsigned char* blob, int len);
    void bindNull(int param);
    // Index of a named parameter (":name"); throws when there is none.
    int bindParameterIndex(const char* param) const;
    void bind(const char* param, const char* value) { bind(bindParameterIndex(param), value); }
    void bind(const char* param, int value) { bind(bindParameterIndex(param), value); }
    void bind(const char* param, int64_t value) { bind(bindParameterIndex(param), value); }

    void reset();
    void finalize();

private:
    void checkVm() const;
    void checkBind(int rc) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* vm_ = nullptr;
};
