/*
 * Pins the SQL texts that indexSql returns by number, then runs them, apart from 1 and 6, on a
 * real keyed database. That last test needs the brt tokenizer, which is there because the
 * environment in StoreTestSupport.h runs brstore::initSqlite before the tests.
 */
#include "store/IndexSql.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "support/sqlite/CppSQLite3DB.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

// The position in the array is the statement number. Statement 1 is two adjacent literals joined
// into one, so a comma between them would shift every later entry.
const char* const kExpected[] = {
    "CREATE VIRTUAL TABLE if not exists indexer USING FTS4(crc, ext, content, tokenize='brt');",
    "CREATE VIRTUAL TABLE if not exists indexer USING FTS4(crc, ext, content, compress=lz4c, "
    "uncompress=lz4d, tokenize='brt');",
    "INSERT INTO indexer(indexer) VALUES('automerge=1');",
    "SELECT COUNT() FROM indexer WHERE indexer MATCH 'content: Windows*';",
    "INSERT INTO  `indexer` ( `crc` , `ext`, `content` ) VALUES (?, ?, ?)",
    "UPDATE indexer SET content = ? WHERE crc = ?",
    "SELECT crc FROM indexer WHERE indexer MATCH 'content: %1*'",
    "SELECT COUNT() FROM indexer WHERE indexer MATCH 'content: %1*'",
    "SELECT crc FROM indexer WHERE indexer MATCH 'ext: %1 AND content: %2*'",
    "SELECT COUNT() FROM indexer WHERE indexer MATCH 'ext: %1 AND content: %2*'",
    "SELECT snippet(indexer, '%1', '%2', '...', 2, 32) FROM indexer WHERE indexer MATCH 'crc:%3 AND "
    "content: %4*'",
};

TEST(IndexSqlTest, TextsAreExactAndOutOfRangeIsEmpty)
{
    for (int n = 0; n < 11; ++n)
        EXPECT_EQ(indexSql(n).toStdString(), kExpected[n]) << "statement " << n;
    for (int n : {-1, 11, 1 << 30})
        EXPECT_TRUE(indexSql(n).isEmpty()) << n;
}

// Both values go into a single arg call. Chained calls would scan the first value too: arg("x%2")
// and then arg("report") would give 'ext: xreport AND content: report*'.
TEST(IndexSqlTest, OnePassFillingOfTheSearchStatements)
{
    EXPECT_EQ(indexSql(8).arg("pdf", "report").toStdString(),
              "SELECT crc FROM indexer WHERE indexer MATCH 'ext: pdf AND content: report*'");
    // A value holding a marker is not substituted again.
    EXPECT_EQ(indexSql(8).arg("x%2", "report").toStdString(),
              "SELECT crc FROM indexer WHERE indexer MATCH 'ext: x%2 AND content: report*'");
}

TEST(IndexSqlTest, StatementsRunOnAnIndexDatabase)
{
    brtest::TempDir dir;
    CppSQLite3DB db;
    db.openWithKey((dir.path() + "/T.db").c_str(), false, "K7%W4");
    db.execDML("PRAGMA journal_mode=MEMORY");
    db.execDML(indexSql(0).toUtf8().constData());
    // Needs the table from statement 0. Naming the table as its own column makes FTS4 take the
    // value as a command, not a row.
    db.execDML(indexSql(2).toUtf8().constData());
    CppSQLite3Statement insert = db.compileStatement(indexSql(4).toUtf8().constData());
    struct Row {
        int crc;
        const char* ext;
        const char* content;
    } rows[] = {{124, "pdf", "Windows report and more"}, {123, "txt", "windows reporting"}};
    for (const Row& r : rows) {
        insert.bind(1, r.crc);
        insert.bind(2, r.ext);
        insert.bind(3, r.content);
        insert.execDML();
        insert.reset();
    }
    // brt folds case, so Windows* finds both rows.
    EXPECT_EQ(db.execScalar(indexSql(3).toUtf8().constData()), 2);
    // Both rows match report*, and the ext term leaves the pdf one. Statement 8 returns its crc, 9
    // a count.
    EXPECT_EQ(db.execScalar(indexSql(8).arg("pdf", "report").toUtf8().constData()), 124);
    EXPECT_EQ(db.execScalar(indexSql(9).arg("txt", "report").toUtf8().constData()), 1);
    EXPECT_EQ(db.execScalar(indexSql(7).arg("reporting").toUtf8().constData()), 1);

    CppSQLite3Statement update = db.compileStatement(indexSql(5).toUtf8().constData());
    update.bind(1, "changed zebra text");
    update.bind(2, 123);
    EXPECT_EQ(update.execDML(), 1);
    // Finds the row only if the UPDATE also refreshed the full-text index. The prefix zeb*
    // matches, yet snippet marks the whole token.
    CppSQLite3Query snippet = db.execQuery(
        indexSql(10).arg("<b>", "</b>", QString::number(123), "zeb").toUtf8().constData());
    ASSERT_FALSE(snippet.eof());
    EXPECT_STREQ(snippet.getStringField(0), "changed <b>zebra</b> text");
}

}  // namespace
