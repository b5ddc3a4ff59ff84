// Hostile text through the tokenizers brt (FTS3) and wcicu (FTS5), and
// hostile blobs through lz4d: no crash, and every token's byte offsets lie
// inside the input and in order.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/SqliteSetup.h"
#include "support/sqlite/CppSQLite3DB.h"

namespace {

// One in-memory connection with its prepared statements and one wcicu tokenizer, built on the
// first input and shared by all later ones, so each run must reset the statements it steps.
struct Fixture {
    CppSQLite3DB db;
    sqlite3_stmt* brt = nullptr;
    sqlite3_stmt* lz4 = nullptr;
    fts5_tokenizer wcicu{};
    Fts5Tokenizer* tok = nullptr;

    Fixture()
    {
        brstore::initSqlite();
        db.open(":memory:");
        db.execDML("CREATE VIRTUAL TABLE k USING fts3tokenize(brt)");
        sqlite3_prepare_v2(db.handle(), "SELECT start, \"end\" FROM k WHERE input = ?", -1, &brt, nullptr);
        sqlite3_prepare_v2(db.handle(), "SELECT lz4d(?)", -1, &lz4, nullptr);
        fts5_api* api = nullptr;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db.handle(), "SELECT fts5(?1)", -1, &st, nullptr);
        // The fts5() SQL function hands out its API by writing through a bound pointer, which
        // SQLite matches by the type string "fts5_api_ptr". If nothing is written, api stays null
        // and the check below aborts.
        sqlite3_bind_pointer(st, 1, &api, "fts5_api_ptr", nullptr);
        sqlite3_step(st);
        sqlite3_finalize(st);
        void* user = nullptr;
        if (!api || api->xFindTokenizer(api, "wcicu", &user, &wcicu) != SQLITE_OK ||
            wcicu.xCreate(user, nullptr, 0, &tok) != SQLITE_OK)
            std::abort();
    }
};

struct Bounds {
    int size;
    int last = 0;
};

// Tokens may touch but not overlap: 0-3 followed by 3-5 passes, while 0-3 followed by 2-5 aborts
// because 2 lies before the last end. Returning SQLITE_OK lets the tokenizer go on.
int check(void* ctx, int, const char*, int, int start, int end)
{
    auto* b = static_cast<Bounds*>(ctx);
    if (start < b->last || start > end || end > b->size)
        std::abort();
    b->last = end;
    return SQLITE_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture* f = new Fixture;
    if (size > 1 << 16)
        return 0;
    const int n = static_cast<int>(size);

    sqlite3_bind_text(f->brt, 1, reinterpret_cast<const char*>(data), n, SQLITE_TRANSIENT);
    while (sqlite3_step(f->brt) == SQLITE_ROW) {
        const int start = sqlite3_column_int(f->brt, 0);
        const int end = sqlite3_column_int(f->brt, 1);
        if (start < 0 || start > end || end > n)
            std::abort();
    }
    sqlite3_reset(f->brt);

    // wcicu reads up to the first NUL when the length is below 1.
    std::string text(reinterpret_cast<const char*>(data), size);
    Bounds bounds{n};
    if (n > 0)
        f->wcicu.xTokenize(f->tok, &bounds, 0, text.c_str(), n, check);

    sqlite3_bind_blob(f->lz4, 1, data, n, SQLITE_TRANSIENT);
    // A NULL or an error is an accepted answer to a damaged blob; only a value is checked.
    if (sqlite3_step(f->lz4) == SQLITE_ROW && sqlite3_column_type(f->lz4, 0) != SQLITE_NULL) {
        if (size < 4)
            std::abort();
        // The first four bytes state the unpacked size, high byte first: 00 00 01 00 means the
        // result must be 256 bytes long.
        const uint32_t stated = (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3];
        if (static_cast<uint32_t>(sqlite3_column_bytes(f->lz4, 0)) != stated)
            std::abort();
    }
    sqlite3_reset(f->lz4);
    return 0;
}
