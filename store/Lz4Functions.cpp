/*
 * Lets SQL statements compress and expand values by registering a pair of LZ4 functions on a
 * connection. lz4c puts the original length before the block, and lz4d uses that length to size
 * its buffer and to check the outcome. Failures in either become NULL results. Buffers come from
 * SQLite's allocator because successful results are handed over to SQLite without a copy.
 */
#include "store/Lz4Functions.h"

#include <lz4.h>
#include <sqlite3.h>

#include <climits>
#include <cstdint>

namespace {

constexpr int kLengthPrefix = 4;

// An LZ4 block expands at most about 255 times (one token byte adds at most
// 255 literal-length or match-length units), plus a short tail.
constexpr int64_t kMaxExpansion = 255;
// Leaves room for very short blocks, where the ratio alone would be too tight a limit.
constexpr int64_t kExpansionSlack = 16;

void lz4c(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // Ask for the bytes before their count: a text value converts first.
    const void* data = sqlite3_value_type(argv[0]) == SQLITE_BLOB
                           ? sqlite3_value_blob(argv[0])
                           : static_cast<const void*>(sqlite3_value_text(argv[0]));
    const int n = sqlite3_value_bytes(argv[0]);
    const int bound = LZ4_compressBound(n);
    // LZ4_compressBound gives 0 for an input larger than LZ4 can compress.
    if (bound <= 0) {
        sqlite3_result_null(ctx);
        return;
    }
    auto* out = static_cast<unsigned char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(bound) + kLengthPrefix));
    if (!out) {
        sqlite3_result_null(ctx);
        return;
    }
    // SQLite returns a null pointer for an empty blob, so an empty string stands in for it, with n
    // being 0.
    const int size = LZ4_compress_default(static_cast<const char*>(data ? data : ""),
                                          reinterpret_cast<char*>(out + kLengthPrefix), n, bound);
    if (size <= 0) {
        sqlite3_free(out);
        sqlite3_result_null(ctx);
        return;
    }
    // The prefix holds the uncompressed length, not the block's: 300 bytes give 00 00 01 2C.
    const auto len = static_cast<uint32_t>(n);
    out[0] = static_cast<unsigned char>(len >> 24);
    out[1] = static_cast<unsigned char>(len >> 16);
    out[2] = static_cast<unsigned char>(len >> 8);
    out[3] = static_cast<unsigned char>(len);
    // SQLite now owns out and releases it with sqlite3_free, so it must not be touched or freed
    // after this.
    sqlite3_result_blob(ctx, out, size + kLengthPrefix, sqlite3_free);
}

void lz4d(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto* in = static_cast<const unsigned char*>(sqlite3_value_blob(argv[0]));
    const int inLen = sqlite3_value_bytes(argv[0]);
    // Even an empty value has a block of at least one byte after the prefix, so 4 bytes are never
    // a complete form.
    if (!in || inLen <= kLengthPrefix) {
        sqlite3_result_null(ctx);
        return;
    }
    const uint32_t n = (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
    // Bounds the stated length below: a 10-byte value has a 6-byte block, so at most 255 * 6 + 16
    // = 1546 bytes are believed.
    const int blockLen = inLen - kLengthPrefix;
    // The stated length comes from the value itself: refuse what the block
    // cannot decode to before allocating anything.
    if (n > static_cast<uint32_t>(INT_MAX) || int64_t{n} > kMaxExpansion * blockLen + kExpansionSlack) {
        sqlite3_result_null(ctx);
        return;
    }
    const char* block = reinterpret_cast<const char*>(in + kLengthPrefix);
    // Handled apart because sqlite3_malloc64(0) returns null, which would look like a failed
    // allocation.
    if (n == 0) {
        // An empty value compresses to a block that decodes to no bytes.
        char none = 0;
        if (LZ4_decompress_safe(block, &none, blockLen, 0) == 0)
            sqlite3_result_zeroblob(ctx, 0);
        else
            sqlite3_result_null(ctx);
        return;
    }
    auto* out = static_cast<char*>(sqlite3_malloc64(n));
    if (!out) {
        sqlite3_result_null(ctx);
        return;
    }
    const int got = LZ4_decompress_safe(block, out, blockLen, static_cast<int>(n));
    // A block that decodes to fewer bytes than stated is refused too, so a partly filled buffer
    // never becomes a result.
    if (got < 0 || static_cast<uint32_t>(got) != n) {
        sqlite3_free(out);
        sqlite3_result_null(ctx);
        return;
    }
    sqlite3_result_blob(ctx, out, got, sqlite3_free);
}

}  // namespace

int registerLz4Functions(sqlite3* db)
{
    // Deterministic lets SQLite reuse a result for equal arguments; innocuous lets views and
    // triggers call the functions even where the schema is not trusted.
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    sqlite3_create_function_v2(db, "lz4c", 1, flags, nullptr, lz4c, nullptr, nullptr, nullptr);
    return sqlite3_create_function_v2(db, "lz4d", 1, flags, nullptr, lz4d, nullptr, nullptr, nullptr);
}
