/*
 * Checks the SQL functions lz4c and lz4d through queries. A compressed value is a four-byte
 * big-endian length followed by an LZ4 block, and lz4d answers NULL when the two disagree. The
 * fixture registers nothing itself and relies on StoreTestSupport.h having run
 * brstore::initSqlite.
 */
#include "store/Lz4Functions.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "support/sqlite/CppSQLite3DB.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

class Lz4FunctionsTest : public ::testing::Test {
protected:
    void SetUp() override { db.open((dir.path() + "/l.db").c_str()); }
    // Turns SQL NULL into the text "NULL", so expectations stay plain strings.
    std::string one(const std::string& sql)
    {
        CppSQLite3Query q = db.execQuery(sql.c_str());
        return q.fieldIsNull(0) ? "NULL" : q.getStringField(0);
    }
    brtest::TempDir dir;
    CppSQLite3DB db;
};

TEST_F(Lz4FunctionsTest, Vectors)
{
    // In 0000000330616263 the length is 3, 30 announces three literals, and 616263 is abc. With
    // the length raised to 4, the same block ends one byte short. The long text is cast to BLOB
    // because SQLite never finds a blob equal to a text.
    struct Case {
        const char* name;
        const char* sql;
        const char* expected;
    } cases[] = {
        {"abc compresses to one literal run", "SELECT hex(lz4c('abc'))", "0000000330616263"},
        {"abc decompresses", "SELECT CAST(lz4d(x'0000000330616263') AS TEXT)", "abc"},
        {"the result is a blob", "SELECT typeof(lz4d(x'0000000330616263'))", "blob"},
        {"a blob round-trips", "SELECT hex(lz4d(lz4c(x'00FF00FF')))", "00FF00FF"},
        {"a long text round-trips", "SELECT lz4d(lz4c(printf('%.*c', 100000, 'x'))) = CAST(printf('%.*c', 100000, 'x') AS BLOB)", "1"},
        {"empty text has a zero length", "SELECT hex(substr(lz4c(''), 1, 4))", "00000000"},
        {"empty round-trips to an empty blob", "SELECT typeof(lz4d(lz4c(''))) || length(lz4d(lz4c('')))", "blob0"},
        {"lz4c passes NULL", "SELECT lz4c(NULL)", "NULL"},
        {"lz4d passes NULL", "SELECT lz4d(NULL)", "NULL"},
        {"four bytes", "SELECT lz4d(x'00000003')", "NULL"},
        {"block shorter than stated", "SELECT lz4d(x'0000000430616263')", "NULL"},
        {"trailing byte after the block", "SELECT lz4d(x'0000000330616263FF')", "NULL"},
        {"truncated block", "SELECT lz4d(x'00000003306162')", "NULL"},
        {"garbage block", "SELECT lz4d(x'00000010FFFFFFFF')", "NULL"},
        {"stated length above INT_MAX", "SELECT lz4d(x'FFFFFFFF00')", "NULL"},
        {"stated length beyond LZ4's ratio", "SELECT lz4d(x'0010000000')", "NULL"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(one(c.sql), c.expected) << c.name;
}

TEST_F(Lz4FunctionsTest, HostileLengthAllocatesNothingLarge)
{
    // 0x7FFFFFF0 stated for a one-byte block: refused before allocating.
    sqlite3_memory_highwater(1);
    // This length still fits an int, so a check against INT_MAX alone would let it through.
    EXPECT_EQ(one("SELECT lz4d(x'7FFFFFF000')"), "NULL");
    EXPECT_EQ(one("SELECT lz4d(x'FFFFFFFF00')"), "NULL");
    // The peak since the reset, less what is still held, must stay under 1 MiB.
    EXPECT_LT(sqlite3_memory_highwater(1) - sqlite3_memory_used(), 1 << 20);
}

}  // namespace
