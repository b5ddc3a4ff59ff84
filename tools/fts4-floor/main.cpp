// fts4-floor CORPUS DB [TOKENIZER]
//
// Benchmark helper (tools/bench-floor.sh): the least work the index of a
// corpus can cost on this machine. One thread walks CORPUS (every regular
// file, in name order), reads each file and inserts its bytes into a plain
// FTS4 table of a new database DB, through the system's SQLite alone: no
// page codec, no functions or tokenizers of ours (unicode61), the PRAGMAs
// of the service's index databases and one commit every 300 files. Prints
// one line "files seconds cpu_seconds peak_kib db_bytes".
//
// With TOKENIZER "brt" the store's SQLite layer is installed first and the
// table uses the service's tokenizer (still without a key, so no page
// codec): the floor's distance to it is the tokenizer's share.
#include <sqlite3.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "store/SqliteSetup.h"
#include "support/sqlite/CppSQLite3DB.h"

namespace fs = std::filesystem;

namespace {

// The service's own, so that only the work of indexing differs.
const char* const kPragmas[] = {
    "PRAGMA synchronous=NORMAL", "PRAGMA journal_mode=DELETE", "PRAGMA temp_store=MEMORY",
    "PRAGMA page_size=4096",     "PRAGMA cache_size=8192",     "PRAGMA cache_spill=OFF",
};
constexpr int kCommitEvery = 300;

bool exec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "fts4-floor: %s: %s\n", sql, error ? error : "?");
    sqlite3_free(error);
    return false;
}

long peakKib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string tokenizer = argc == 4 ? argv[3] : "unicode61";
    if ((argc != 3 && argc != 4) || (tokenizer != "unicode61" && tokenizer != "brt")) {
        std::fprintf(stderr, "usage: fts4-floor CORPUS DB [unicode61|brt]\n");
        return 2;
    }
    if (tokenizer == "brt" && brstore::initSqlite() != 0)
        return 1;
    const auto start = std::chrono::steady_clock::now();
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(argv[1]))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    fs::remove(argv[2]);
    sqlite3* db = nullptr;
    // brt is registered on the connections the store opens, without a key.
    CppSQLite3DB store;
    if (tokenizer == "brt") {
        try {
            store.open(argv[2], false);
        } catch (const CppSQLite3Exception& e) {
            std::fprintf(stderr, "fts4-floor: cannot open %s: %s\n", argv[2], e.errorMessage());
            return 1;
        }
        db = store.handle();
    } else if (sqlite3_open_v2(argv[2], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "fts4-floor: cannot open %s\n", argv[2]);
        return 1;
    }
    for (const char* p : kPragmas)
        if (!exec(db, p))
            return 1;
    const std::string create = "CREATE VIRTUAL TABLE indexer USING fts4(crc, ext, content, tokenize=" + tokenizer + ");";
    if (!exec(db, create.c_str()) ||
        !exec(db, "BEGIN"))
        return 1;
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO indexer(crc, ext, content) VALUES (?, ?, ?)", -1, &insert, nullptr) !=
        SQLITE_OK)
        return 1;
    std::string text;
    for (size_t i = 0; i < files.size(); ++i) {
        std::ifstream in(files[i], std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const std::string ext = files[i].extension().string();
        sqlite3_bind_int64(insert, 1, sqlite3_int64(std::hash<std::string>()(files[i].string()) & 0x7fffffff));
        sqlite3_bind_text(insert, 2, ext.empty() ? "" : ext.c_str() + 1, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, text.data(), int(text.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) {
            std::fprintf(stderr, "fts4-floor: insert: %s\n", sqlite3_errmsg(db));
            return 1;
        }
        sqlite3_reset(insert);
        if ((i + 1) % kCommitEvery == 0 && (!exec(db, "COMMIT") || !exec(db, "BEGIN")))
            return 1;
    }
    sqlite3_finalize(insert);
    if (!exec(db, "COMMIT"))
        return 1;
    if (tokenizer != "brt")
        sqlite3_close(db);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct stat st {};
    stat(argv[2], &st);
    std::printf("%zu %.2f %.2f %ld %lld\n", files.size(), seconds, cpuSeconds(), peakKib(), (long long)st.st_size);
    return 0;
}
