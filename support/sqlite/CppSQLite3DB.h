// One SQLite connection: the only way both programs open a database.
//
// Stands in for the database class of the CppSQLite3 kit, with the system's
// own open operation in place of the kit's: read-only or read-write access,
// the system's SQL functions and tokenizers, the page-codec key, a busy
// time-out of 60000 ms, and the hardening every connection gets (the pointer
// form of fts3_tokenizer off, untrusted schema, defensive mode). Left out of
// the kit: UTF-16 opens, the binary encoder helpers and the global
// shared-cache switch, which nothing here uses.
//
// The system's functions, tokenizers and page codec live in the store layer;
// it installs them once per process through installExtensions
// (brstore::initSqlite) before the first open. Without them a connection is
// plain SQLite, and a keyed open is refused rather than written in the clear.
//
// A connection object belongs to one thread at a time; a thread that needs
// the same database takes its own connection with openCopy. Copying is
// deleted: a copy would close the handle twice.
#pragma once

#include <cstdint>
#include <string>

#include "support/sqlite/CppSQLite3Exception.h"
#include "support/sqlite/CppSQLite3Query.h"
#include "support/sqlite/CppSQLite3Statement.h"
#include "support/sqlite/CppSQLite3Table.h"

struct sqlite3;

class CppSQLite3DB {
public:
    // What the store layer adds to every connection. Each hook returns an
    // SQLite result code; messages never contain the key.
    struct Extensions {
        // Right after the handle opened, before anything reads the file: SQL
        // functions (lz4c, lz4d). Its result is not looked at.
        int (*registerFunctions)(sqlite3* db);
        // Hands the key to the page codec of the main database.
        int (*applyKey)(sqlite3* db, const std::string& key);
        // After the key and the busy time-out: tokenizers, and what a keyed
        // connection needs besides (in-memory temporary storage).
        int (*prepareConnection)(sqlite3* db, bool keyed);
    };
    // Installs the hooks for every later open in the process. The object
    // must live as long as the process. Thread-safe.
    static void installExtensions(const Extensions* extensions);
    static const Extensions* installedExtensions();

    CppSQLite3DB();
    virtual ~CppSQLite3DB();
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;

    // Opens fileName (UTF-8): read-only, or read-write creating a missing
    // file; a symbolic link as the file name is refused. Applies the key when
    // it is not null or empty. Returns true; throws CppSQLite3Exception with
    // SQLite's code and message when SQLite cannot open the file (the handle
    // then stays in the object until close or destruction). A wrong key is
    // not detected here: the first statement that reads the file fails with
    // SQLITE_NOTADB. An object that was open is closed first.
    bool openDatabase(const char* fileName, bool readOnly, const char* key);
    // openDatabase without a key (config.db, log.db).
    bool open(const char* fileName, bool readOnly = false);
    // openDatabase with the key (the index databases).
    bool openWithKey(const char* fileName, bool readOnly, const char* key);
    // A new read-only connection on the same file with the same key (none
    // when this one has none). The caller owns and deletes it. Throws what
    // openDatabase throws; then nothing is left to delete.
    CppSQLite3DB* openCopy() const;

    // Closes the connection; errors of the close are swallowed.
    void close();

    bool tableExists(const char* table);
    // Runs one or more statements without result; returns sqlite3_changes.
    int execDML(const char* sql);
    // Compiles and steps sql once; the query owns the statement.
    CppSQLite3Query execQuery(const char* sql);
    // The first column of the first row as an integer; throws when there is
    // no row or the value is NULL.
    int execScalar(const char* sql, int nullValue = 0);
    int64_t execScalar64(const char* sql);
    CppSQLite3Table getTable(const char* sql);
    CppSQLite3Statement compileStatement(const char* sql);

    int64_t lastRowId() const;
    void interrupt();
    void setBusyTimeout(int millis);
    bool isAutoCommitOn() const;

    // The open handle, or null. For the store's own registrations and tests.
    sqlite3* handle() const { return db_; }
    bool isOpen() const { return db_ != nullptr; }
    const std::string& fileName() const { return fileName_; }
    bool isKeyed() const { return !key_.empty(); }

    static const char* SQLiteVersion();

private:
    void checkDB() const;
    [[noreturn]] void throwError(int rc) const;

    sqlite3* db_ = nullptr;
    std::string fileName_;
    std::string key_;
    int busyTimeoutMs_ = 60000;
};
