// The wrapper on its own, without the store's functions and codec.
#include "support/sqlite/CppSQLite3DB.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <type_traits>

#include "tests/support/TempDir.h"

namespace {

static_assert(!std::is_copy_constructible_v<CppSQLite3DB>, "a copy would close the handle twice");
static_assert(!std::is_copy_assignable_v<CppSQLite3DB>, "a copy would close the handle twice");
static_assert(!std::is_copy_constructible_v<CppSQLite3Query>, "a copy would finalise twice");
static_assert(!std::is_copy_constructible_v<CppSQLite3Statement>, "a copy would finalise twice");

class CppSQLite3DBTest : public ::testing::Test {
protected:
    std::string path(const char* name) const { return dir.path() + "/" + name; }
    brtest::TempDir dir;
};

TEST_F(CppSQLite3DBTest, ReadOnlyOpenOfMissingFileThrowsAndReadWriteCreates)
{
    CppSQLite3DB db;
    try {
        db.open(path("missing.db").c_str(), true);
        FAIL() << "no exception";
    } catch (const CppSQLite3Exception& e) {
        EXPECT_EQ(e.errorCode() & 0xff, SQLITE_CANTOPEN);
        EXPECT_NE(std::string(e.errorMessage()).find("unable to open database file"), std::string::npos);
    }
    EXPECT_NE(access(path("missing.db").c_str(), F_OK), 0);

    EXPECT_TRUE(db.open(path("made.db").c_str(), false));
    EXPECT_EQ(access(path("made.db").c_str(), F_OK), 0);
    EXPECT_FALSE(db.isKeyed());
}

TEST_F(CppSQLite3DBTest, StatementsQueriesAndTables)
{
    CppSQLite3DB db;
    db.open(path("t.db").c_str());
    db.execDML("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, n INTEGER, b BLOB);");
    EXPECT_TRUE(db.tableExists("t"));
    EXPECT_FALSE(db.tableExists("t' OR '1'='1"));

    CppSQLite3Statement ins = db.compileStatement("INSERT INTO t(name, n, b) VALUES (?, ?, ?)");
    const char* names[] = {"it's", "%2", nullptr};
    for (int i = 0; i < 3; ++i) {
        if (names[i])
            ins.bind(1, names[i]);
        else
            ins.bindNull(1);
        ins.bind(2, int64_t{1} << (32 + i));
        const unsigned char blob[] = {0, 1, 2};
        ins.bind(3, blob, 3);
        EXPECT_EQ(ins.execDML(), 1);
        ins.reset();
    }
    EXPECT_EQ(db.lastRowId(), 3);
    EXPECT_EQ(db.execScalar("SELECT count(*) FROM t"), 3);

    CppSQLite3Query q = db.execQuery("SELECT name, n, b FROM t ORDER BY id");
    ASSERT_FALSE(q.eof());
    EXPECT_STREQ(q.getStringField("name"), "it's");
    EXPECT_EQ(q.getInt64Field(1), int64_t{1} << 32);
    int len = 0;
    const unsigned char* blob = q.getBlobField("b", len);
    ASSERT_EQ(len, 3);
    EXPECT_EQ(blob[2], 2);
    q.nextRow();
    EXPECT_STREQ(q.fieldValue(0), "%2");
    q.nextRow();
    EXPECT_TRUE(q.fieldIsNull("name"));
    EXPECT_STREQ(q.getStringField(0, "none"), "none");
    EXPECT_EQ(q.getIntField("name", -7), -7);
    EXPECT_THROW(q.fieldIndex("nope"), CppSQLite3Exception);
    q.nextRow();
    EXPECT_TRUE(q.eof());

    CppSQLite3Table table = db.getTable("SELECT id, name FROM t ORDER BY id");
    EXPECT_EQ(table.numRows(), 3);
    table.setRow(2);
    EXPECT_TRUE(table.fieldIsNull("name"));
    EXPECT_EQ(table.getIntField("id"), 3);
    EXPECT_THROW(table.setRow(3), CppSQLite3Exception);

    CppSQLite3Statement sel = db.compileStatement("SELECT n FROM t WHERE name = :name");
    sel.bind(":name", "%2");
    CppSQLite3Query one = sel.execQuery();
    ASSERT_FALSE(one.eof());
    EXPECT_EQ(one.getInt64Field(0), int64_t{1} << 33);
}

TEST_F(CppSQLite3DBTest, ErrorsCarrySqliteCodeAndMessage)
{
    CppSQLite3DB db;
    EXPECT_THROW(db.execDML("SELECT 1"), CppSQLite3Exception);  // not open
    db.open(path("e.db").c_str());
    try {
        db.execDML("SELECT * FROM nothing_here");
        FAIL();
    } catch (const CppSQLite3Exception& e) {
        EXPECT_EQ(e.errorCode(), SQLITE_ERROR);
        EXPECT_NE(std::string(e.errorMessage()).find("no such table: nothing_here"), std::string::npos);
    }
}

TEST_F(CppSQLite3DBTest, KeyedOpenWithoutCodecIsRefused)
{
    ASSERT_EQ(CppSQLite3DB::installedExtensions(), nullptr);
    CppSQLite3DB db;
    try {
        db.openWithKey(path("k.db").c_str(), false, "secret-key");
        FAIL();
    } catch (const CppSQLite3Exception& e) {
        EXPECT_EQ(std::string(e.errorMessage()).find("secret-key"), std::string::npos);
    }
    // An empty key means no key, as openCopy of an unkeyed connection needs.
    EXPECT_TRUE(db.openWithKey(path("k.db").c_str(), false, ""));
    EXPECT_FALSE(db.isKeyed());
}

TEST_F(CppSQLite3DBTest, EveryConnectionIsHardened)
{
    CppSQLite3DB db;
    db.open(path("h.db").c_str());
    // The pointer form of fts3_tokenizer from SQL text is refused.
    try {
        db.execDML("SELECT fts3_tokenizer('evil', X'0000000000000000')");
        FAIL();
    } catch (const CppSQLite3Exception& e) {
        EXPECT_NE(std::string(e.errorMessage()).find("fts3tokenize disabled"), std::string::npos);
    }
    int value = -1;
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &value);
    EXPECT_EQ(value, 0);
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &value);
    EXPECT_EQ(value, 1);
    // Defensive mode: the schema cannot be written directly.
    EXPECT_THROW(db.execDML("PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql='x'"),
                 CppSQLite3Exception);
}

TEST_F(CppSQLite3DBTest, OpenCopyIsReadOnlyOnTheSameFile)
{
    CppSQLite3DB db;
    db.open(path("c.db").c_str());
    db.execDML("CREATE TABLE t(x); INSERT INTO t VALUES (42);");
    std::unique_ptr<CppSQLite3DB> copy(db.openCopy());
    EXPECT_EQ(copy->fileName(), db.fileName());
    EXPECT_EQ(copy->execScalar("SELECT x FROM t"), 42);
    try {
        copy->execDML("INSERT INTO t VALUES (1)");
        FAIL();
    } catch (const CppSQLite3Exception& e) {
        EXPECT_EQ(e.errorCode() & 0xff, SQLITE_READONLY);
    }
}

TEST_F(CppSQLite3DBTest, SymbolicLinkIsNotFollowed)
{
    {
        CppSQLite3DB db;
        db.open(path("real.db").c_str());
        db.execDML("CREATE TABLE t(x)");
    }
    ASSERT_EQ(symlink(path("real.db").c_str(), path("link.db").c_str()), 0);
    CppSQLite3DB db;
    EXPECT_THROW(db.open(path("link.db").c_str(), false), CppSQLite3Exception);
    EXPECT_THROW(db.open(path("link.db").c_str(), true), CppSQLite3Exception);
}

}  // namespace
