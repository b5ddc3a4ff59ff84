// index-sql DB [--key K | --no-key] [--read-only] [SQL...]
//
// Developer tool: opens DB through CppSQLite3DB with the system's SQL
// functions, tokenizers and page codec, runs the SQL given as arguments (or,
// without any, read from standard input) and prints each row with its
// columns separated by "|" (NULL as an empty field). Without --key or
// --no-key the installation's key applies (the "dbkey" file, else the
// default). The key is never printed. Exit status: 0, or SQLite's primary
// result code of the first failure (26 for a wrong key), or 2 for bad usage.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "store/DatabaseKey.h"
#include "store/SqliteSetup.h"
#include "support/sqlite/CppSQLite3DB.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: index-sql DB [--key K | --no-key] [--read-only] [SQL...]\n");
    return 2;
}

// Runs every statement of sql; returns 0 or SQLite's result code.
int run(sqlite3* db, const std::string& sql)
{
    const char* tail = sql.c_str();
    while (tail && *tail) {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(db, tail, -1, &stmt, &tail);
        if (rc != SQLITE_OK) {
            std::fprintf(stderr, "Error: %s\n", sqlite3_errmsg(db));
            return rc & 0xff;
        }
        if (!stmt)
            continue;  // white space or a comment
        const int cols = sqlite3_column_count(stmt);
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            std::string line;
            for (int i = 0; i < cols; ++i) {
                if (i)
                    line += '|';
                const auto* v = sqlite3_column_blob(stmt, i);
                line.append(static_cast<const char*>(v ? v : ""), static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
            }
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
        if (rc != SQLITE_DONE) {
            std::fprintf(stderr, "Error: %s\n", sqlite3_errmsg(db));
            sqlite3_finalize(stmt);
            return rc & 0xff;
        }
        sqlite3_finalize(stmt);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] == '-')
        return usage();
    const char* path = argv[1];
    std::optional<std::string> key;
    bool keyChosen = false;
    bool readOnly = false;
    std::vector<std::string> statements;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--key") == 0 && i + 1 < argc && !keyChosen) {
            key = argv[++i];
            keyChosen = true;
        } else if (std::strcmp(argv[i], "--no-key") == 0 && !keyChosen) {
            key = std::string();
            keyChosen = true;
        } else if (std::strcmp(argv[i], "--read-only") == 0) {
            readOnly = true;
        } else if (std::strncmp(argv[i], "--", 2) == 0) {
            return usage();
        } else {
            statements.emplace_back(argv[i]);
        }
    }
    if (!keyChosen) {
        key = brstore::databaseKey();
        if (!key) {
            std::fprintf(stderr, "Error: the key file cannot be read\n");
            return 1;
        }
    }
    if (brstore::initSqlite() != SQLITE_OK) {
        std::fprintf(stderr, "Error: the SQLite layer could not be installed\n");
        return 1;
    }
    if (statements.empty())
        statements.emplace_back(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());

    CppSQLite3DB db;
    try {
        db.openDatabase(path, readOnly, key->c_str());
    } catch (const CppSQLite3Exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.errorMessage());
        return (e.errorCode() & 0xff) ? (e.errorCode() & 0xff) : 1;
    }
    for (const std::string& sql : statements) {
        int rc = run(db.handle(), sql);
        if (rc != 0)
            return rc;
    }
    return 0;
}
