// Keyed databases through the page-encryption VFS.
#include "store/CryptVfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "store/IndexSql.h"
#include "support/sqlite/CppSQLite3DB.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

const char kKey[] = "K7%W4";
const char kMarker[] = "quizzicalmarker";

class CryptVfsTest : public ::testing::Test {
protected:
    std::string path(const char* name) const { return dir.path() + "/" + name; }

    // An index database as the service writes it, with one marked row.
    void makeIndex(const std::string& file, const char* key, int rows = 1)
    {
        CppSQLite3DB db;
        db.openDatabase(file.c_str(), false, key);
        db.execDML("PRAGMA synchronous=NORMAL; PRAGMA journal_mode=MEMORY; PRAGMA temp_store=MEMORY;"
                   "PRAGMA page_size=4096; PRAGMA cache_size=8192;");
        db.execDML(indexSql(0).toUtf8().constData());
        db.execDML("begin transaction;");
        CppSQLite3Statement insert = db.compileStatement(indexSql(4).toUtf8().constData());
        for (int i = 0; i < rows; ++i) {
            insert.bind(1, i);
            insert.bind(2, "txt");
            insert.bind(3, (std::string("Windows row ") + kMarker + " " + std::to_string(i)).c_str());
            insert.execDML();
            insert.reset();
        }
        db.execDML("commit transaction;");
    }

    int count(const std::string& file, const char* key)
    {
        CppSQLite3DB db;
        db.openDatabase(file.c_str(), true, key);
        return db.execScalar("SELECT count(*) FROM indexer");
    }

    // The code of the first reading statement's failure, 0 when it worked.
    int firstReadError(const std::string& file, const char* key)
    {
        CppSQLite3DB db;
        db.openDatabase(file.c_str(), true, key);  // never fails on the key
        try {
            db.execScalar("SELECT count(*) FROM sqlite_master");
            return 0;
        } catch (const CppSQLite3Exception& e) {
            return e.errorCode();
        }
    }

    brtest::TempDir dir;
};

TEST_F(CryptVfsTest, KeyedFileHoldsNoPlaintextAndOnlyTheKeyReadsIt)
{
    const std::string file = path("C.db");
    makeIndex(file, kKey, 50);
    const std::string bytes = brtest::readFile(file);
    EXPECT_EQ(bytes.find(kMarker), std::string::npos);
    EXPECT_EQ(bytes.find("indexer"), std::string::npos);
    EXPECT_NE(bytes.compare(0, 16, std::string("SQLite format 3\0", 16)), 0);
    EXPECT_EQ(static_cast<unsigned char>(bytes[20]), brstore::kReservedBytes);

    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    EXPECT_EQ(count(file, kKey), 50);
    CppSQLite3DB db;
    db.openWithKey(file.c_str(), true, kKey);
    EXPECT_EQ(db.execScalar(indexSql(3).toUtf8().constData()), 50);
    EXPECT_EQ(db.execScalar("SELECT count(*) FROM indexer WHERE indexer MATCH 'quizz*'"), 50);
}

TEST_F(CryptVfsTest, WrongOrMissingKeyFailsAtTheFirstRead)
{
    const std::string keyed = path("k.db");
    const std::string plain = path("p.db");
    makeIndex(keyed, kKey);
    makeIndex(plain, nullptr);
    struct Case {
        const char* name;
        const std::string* file;
        const char* key;
        int expected;
    } cases[] = {
        {"right key", &keyed, kKey, 0},
        {"wrong key", &keyed, "nope", SQLITE_NOTADB},
        {"key differing in one letter", &keyed, "K7%W5", SQLITE_NOTADB},
        {"keyed file without a key", &keyed, nullptr, SQLITE_NOTADB},
        {"plain file with a key", &plain, kKey, SQLITE_NOTADB},
        {"plain file without a key", &plain, nullptr, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(firstReadError(*c.file, c.key), c.expected) << c.name;
}

TEST_F(CryptVfsTest, SystemShellSaysNotADatabase)
{
    const std::string file = path("s.db");
    makeIndex(file, kKey);
    const std::string command = "sqlite3 '" + file + "' .tables 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    int status = pclose(p);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        GTEST_SKIP() << "no sqlite3 shell";
    EXPECT_NE(out.find("file is not a database"), std::string::npos) << out;
}

TEST_F(CryptVfsTest, DamagedPageIsAnIoErrorNeverWrongData)
{
    const std::string file = path("d.db");
    makeIndex(file, kKey, 200);
    std::string bytes = brtest::readFile(file);
    ASSERT_GT(bytes.size(), 3u * 4096u);
    // One bit in every page but the first: whichever page a read needs
    // first fails its tag.
    for (size_t page = 1; page < bytes.size() / 4096; ++page)
        bytes[page * 4096 + 100] ^= 0x01;
    brtest::writeFile(file, bytes);
    CppSQLite3DB db;
    db.openWithKey(file.c_str(), true, kKey);
    try {
        CppSQLite3Query q = db.execQuery("SELECT content FROM indexer");
        for (; !q.eof(); q.nextRow()) {
        }
        FAIL() << "damage not detected";
    } catch (const CppSQLite3Exception& e) {
        EXPECT_EQ(e.errorCode(), SQLITE_IOERR_DATA) << e.errorMessage();
    }
}

TEST_F(CryptVfsTest, OpenCopyReadsKeyedAndPlainFilesWithoutDerivingAgain)
{
    const std::string keyed = path("k.db");
    const std::string plain = path("config.db");
    makeIndex(keyed, kKey, 3);
    makeIndex(plain, nullptr, 4);
    for (const auto& [file, key, rows] : {std::make_tuple(keyed, kKey, 3), std::make_tuple(plain, "", 4)}) {
        CppSQLite3DB db;
        db.openWithKey(file.c_str(), true, key);
        EXPECT_EQ(db.execScalar("SELECT count(*) FROM indexer"), rows);
        const int derived = brstore::derivedKeyCount();
        std::unique_ptr<CppSQLite3DB> copy(db.openCopy());
        EXPECT_EQ(copy->isKeyed(), db.isKeyed());
        EXPECT_EQ(copy->execScalar("SELECT count(*) FROM indexer"), rows);
        EXPECT_EQ(brstore::derivedKeyCount(), derived);
        EXPECT_THROW(copy->execDML("DELETE FROM indexer"), CppSQLite3Exception);
    }
}

TEST_F(CryptVfsTest, KeyedDatabaseGetsNoJournalOrTempFileInTheClear)
{
    const std::string file = path("j.db");
    makeIndex(file, kKey);
    CppSQLite3DB db;
    db.openWithKey(file.c_str(), false, kKey);
    EXPECT_EQ(db.execScalar("PRAGMA temp_store"), 2);  // memory
    // A file journal would hold page images in the clear: refused.
    db.execDML("PRAGMA journal_mode=DELETE");
    EXPECT_THROW(db.execDML("INSERT INTO indexer VALUES (9, 'txt', 'journal test')"), CppSQLite3Exception);
    EXPECT_NE(access((file + "-journal").c_str(), F_OK), 0);
    // WAL needs a file beside the database too.
    try {
        db.execDML("PRAGMA journal_mode=WAL; INSERT INTO indexer VALUES (9, 'txt', 'wal test')");
    } catch (const CppSQLite3Exception&) {
    }
    EXPECT_NE(access((file + "-wal").c_str(), F_OK), 0);
    // mmap would bypass the decryption; reads still work with it asked for.
    db.execDML("PRAGMA journal_mode=MEMORY; PRAGMA mmap_size=1048576");
    EXPECT_EQ(db.execScalar("SELECT count(*) FROM indexer WHERE indexer MATCH 'quizz*'"), 1);
}

TEST_F(CryptVfsTest, SecondProcessReadsLastCommitWhileWriterHoldsTransaction)
{
    const std::string file = path("w.db");
    makeIndex(file, kKey, 5);
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The writer: one long transaction, as the service keeps.
        char c = 0;
        int rc = 1;
        try {
            CppSQLite3DB db;
            db.openWithKey(file.c_str(), false, kKey);
            db.execDML("PRAGMA journal_mode=MEMORY; PRAGMA cache_spill=OFF; begin transaction;");
            for (int i = 0; i < 100; ++i)
                db.execDML("INSERT INTO indexer VALUES (1, 'txt', 'uncommitted words')");
            c = 'w';
            if (write(toParent[1], &c, 1) != 1)
                _exit(3);
            if (read(toChild[0], &c, 1) != 1)
                _exit(4);
            db.execDML("commit transaction;");
            rc = 0;
        } catch (...) {
        }
        _exit(rc);
    }
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    EXPECT_EQ(count(file, kKey), 5);
    c = 'c';
    ASSERT_EQ(write(toChild[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(count(file, kKey), 105);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        close(fd);
}

TEST_F(CryptVfsTest, ReaderOfAnEmptyFileAdoptsTheSaltOfItsCreator)
{
    const std::string file = path("n.db");
    CppSQLite3DB early;
    early.openWithKey(file.c_str(), false, kKey);  // creates the empty file
    EXPECT_EQ(early.execScalar("SELECT count(*) FROM sqlite_master"), 0);
    makeIndex(file, kKey, 3);  // another connection writes it
    EXPECT_EQ(early.execScalar("SELECT count(*) FROM indexer"), 3);
}

TEST_F(CryptVfsTest, VacuumKeepsTheFileSealed)
{
    const std::string file = path("v.db");
    makeIndex(file, kKey, 300);
    {
        CppSQLite3DB db;
        db.openWithKey(file.c_str(), false, kKey);
        db.execDML("PRAGMA journal_mode=MEMORY; DELETE FROM indexer WHERE crc >= 10; VACUUM;");
    }
    EXPECT_EQ(brtest::readFile(file).find(kMarker), std::string::npos);
    EXPECT_EQ(count(file, kKey), 10);
}

TEST_F(CryptVfsTest, ReadOnlyFileOpensKeyed)
{
    const std::string file = path("r.db");
    makeIndex(file, kKey, 2);
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    EXPECT_EQ(count(file, kKey), 2);
}

}  // namespace
