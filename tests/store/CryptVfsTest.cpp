// Keyed databases through the page-encryption VFS.
#include "store/CryptVfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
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

    // Copies database and journal while a transaction too large for its
    // cache has written pages, and rolls copies of them back.
    void crashAndRollBack(const char* synchronous);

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
    EXPECT_EQ(st.st_mode & 0777, 0600u);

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

TEST_F(CryptVfsTest, ZeroedPageInsideTheFileIsAnIoErrorToo)
{
    // A crash or a tamperer can zero a block anywhere in the file; a page of
    // zeros then fails its tag like any other damage, never passing for a
    // page SQLite left empty.
    const std::string file = path("z.db");
    makeIndex(file, kKey, 200);
    unsigned int lastOverflow = 0;
    {
        CppSQLite3DB db;
        db.openWithKey(file.c_str(), false, kKey);
        db.execDML("PRAGMA journal_mode=MEMORY; CREATE TABLE big(t);"
                   "INSERT INTO big VALUES (hex(zeroblob(10000)));"
                   "CREATE TABLE tail(x); INSERT INTO tail VALUES (1);");
        lastOverflow = static_cast<unsigned int>(
            db.execScalar("SELECT max(pageno) FROM dbstat WHERE name = 'big' AND pagetype = 'overflow'"));
    }
    const std::string intact = brtest::readFile(file);
    const size_t pages = intact.size() / 4096;
    ASSERT_GT(pages, 8u);
    ASSERT_GT(lastOverflow, 1u);
    ASSERT_LT(lastOverflow, pages);

    // The first failure of a reading pass over every page, 0 when all of it
    // reads back right, -1 when something reads back wrong.
    auto readAll = [&] {
        CppSQLite3DB db;
        db.openWithKey(file.c_str(), true, kKey);
        try {
            db.execScalar("SELECT count(*) FROM dbstat");
            db.execScalar("SELECT sum(length(CAST(content AS BLOB))) FROM indexer");
            if (db.execScalar("SELECT count(*) FROM indexer WHERE indexer MATCH 'quizz*'") != 200 ||
                db.execScalar("SELECT count(*) FROM big WHERE t = hex(zeroblob(10000))") != 1 ||
                db.execScalar("SELECT count(*) FROM tail") != 1)
                return -1;
            return 0;
        } catch (const CppSQLite3Exception& e) {
            return e.errorCode();
        }
    };
    ASSERT_EQ(readAll(), 0);

    const struct {
        const char* name;
        size_t page;  // 1-based
        bool cutShort;  // the file ends in the middle of that page
    } cases[] = {
        {"page in the middle of the file", pages / 2, false},
        {"last overflow page of a long row", lastOverflow, false},
        {"last page of the file", pages, false},
        {"last page of the file, cut short", pages, true},
    };
    for (const auto& c : cases) {
        std::string bytes = intact;
        std::fill_n(bytes.begin() + static_cast<long>((c.page - 1) * 4096), 4096, '\0');
        if (c.cutShort)
            bytes.resize((c.page - 1) * 4096 + 2048);
        brtest::writeFile(file, bytes);
        EXPECT_EQ(readAll(), SQLITE_IOERR_DATA) << c.name << " (page " << c.page << " of " << pages << ")";
    }
}

TEST_F(CryptVfsTest, PagesSqliteSkipsInsideTheFileAreSealedToo)
{
    // With secure_delete off SQLite does not write pages it frees in the
    // transaction that made them; writing a later page must not leave them
    // as holes of zeros, or they could not be told from a zeroed block.
    const std::string file = path("f.db");
    {
        CppSQLite3DB db;
        db.openWithKey(file.c_str(), false, kKey);
        db.execDML("PRAGMA secure_delete=OFF; PRAGMA journal_mode=MEMORY; CREATE TABLE t(x); CREATE TABLE u(x);");
        for (int round = 0; round < 3; ++round) {
            db.execDML("begin;");
            for (int i = 0; i < 100; ++i)
                db.execDML("INSERT INTO t VALUES (randomblob(3000))");
            db.execDML("DELETE FROM t WHERE rowid % 3 = 0; INSERT INTO u VALUES (1); commit;");
        }
    }
    const std::string bytes = brtest::readFile(file);
    ASSERT_EQ(bytes.size() % 4096, 0u);
    for (size_t page = 0; page < bytes.size() / 4096; ++page)
        ASSERT_LT(bytes.find_first_not_of('\0', page * 4096), (page + 1) * 4096) << "page " << page + 1;
    CppSQLite3DB db;
    db.openWithKey(file.c_str(), false, kKey);
    EXPECT_EQ(std::string(db.execQuery("PRAGMA integrity_check").getStringField(0)), "ok");
    EXPECT_GT(db.execScalar("PRAGMA freelist_count"), 0);
    EXPECT_EQ(db.execScalar("SELECT count(*) FROM t"), 200);
    // Pages taken back from the free list read and write as usual.
    db.execDML("PRAGMA journal_mode=MEMORY; INSERT INTO t SELECT randomblob(3000) FROM t; DELETE FROM u;");
    EXPECT_EQ(db.execScalar("SELECT count(*) FROM t"), 400);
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

TEST_F(CryptVfsTest, KeyedDatabaseKeepsASealedJournalAndNoTempFile)
{
    const int kRows = 2000;
    struct Case {
        const char* mode;
        const char* key;
        bool fileAfterCommit;  // the journal file is still there after a commit
    } const cases[] = {
        {"DELETE", kKey, false},
        {"TRUNCATE", kKey, true},
        {"PERSIST", kKey, true},
        {"DELETE", nullptr, false},  // a plain database keeps SQLite's own journal
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.mode) + (c.key ? " keyed" : " plain");
        const std::string file = path((std::string(c.mode) + (c.key ? "k" : "p") + ".db").c_str());
        const std::string journal = file + "-journal";
        // Enough rows that the journal outgrows what it keeps back until
        // the database is written.
        makeIndex(file, c.key, kRows);
        CppSQLite3DB db;
        db.openDatabase(file.c_str(), false, c.key);
        if (c.key) {
            EXPECT_EQ(db.execScalar("PRAGMA temp_store"), 2) << label;  // memory
        }
        db.execDML((std::string("PRAGMA journal_mode=") + c.mode).c_str());
        for (int round = 0; round < 2; ++round) {
            db.execDML("begin; UPDATE indexer SET content = content || ' journaled';");
            // The journal holds the pages as they were, marker included.
            const std::string bytes = brtest::readFile(journal);
            ASSERT_GT(bytes.size(), 4096u) << label;
            EXPECT_EQ(bytes.find(kMarker) == std::string::npos, c.key != nullptr) << label;
            db.execDML("commit;");
            EXPECT_EQ(access(journal.c_str(), F_OK) == 0, c.fileAfterCommit) << label;
            EXPECT_EQ(brtest::readFile(journal).find(kMarker), std::string::npos) << label;
        }
        EXPECT_EQ(db.execScalar("SELECT count(*) FROM indexer WHERE indexer MATCH 'journaled'"), kRows) << label;
        EXPECT_EQ(std::string(db.execQuery("PRAGMA integrity_check").getStringField(0)), "ok") << label;
    }

    const std::string file = path("m.db");
    makeIndex(file, kKey);
    CppSQLite3DB db;
    db.openWithKey(file.c_str(), false, kKey);
    // mmap would bypass the decryption; reads still work with it asked for.
    db.execDML("PRAGMA mmap_size=1048576");
    EXPECT_EQ(db.execScalar("SELECT count(*) FROM indexer WHERE indexer MATCH 'quizz*'"), 1);
}

// A keyed database in WAL mode: committed pages wait in the log, and what
// lies beside the database (the log, its -shm index) holds nothing in the
// clear. Files copied while the writer has frames in the log are what a
// crash leaves: they recover with the key, to the last commit.
TEST_F(CryptVfsTest, WalFramesAreSealedAndRecoverOnlyWithTheirKey)
{
    const std::string file = path("wal.db");
    makeIndex(file, kKey, 1);
    CppSQLite3DB w;
    w.openWithKey(file.c_str(), false, kKey);
    ASSERT_EQ(std::string(w.execQuery("PRAGMA journal_mode=WAL").getStringField(0)), "wal");
    w.execDML("PRAGMA wal_autocheckpoint=0;");
    w.execDML("begin; CREATE TABLE filler (x); INSERT INTO indexer SELECT crc + 1, ext, content FROM indexer;");
    for (int i = 0; i < 8; ++i)
        w.execDML("INSERT INTO indexer SELECT crc + (SELECT max(crc) FROM indexer) + 1, ext, content FROM indexer;");
    w.execDML("commit;");
    const int committed = 512;
    // Read while the writer is open: the rows come from the log.
    EXPECT_EQ(count(file, kKey), committed);
    for (const char* beside : {"-wal", "-shm"}) {
        const std::string bytes = brtest::readFile(file + beside);
        EXPECT_GT(bytes.size(), 4096u) << beside;
        EXPECT_EQ(bytes.find(kMarker), std::string::npos) << beside;
        EXPECT_EQ(bytes.find("Windows row"), std::string::npos) << beside;
    }
    // A transaction too large for its cache spills frames without a commit.
    const size_t committedWal = brtest::readFile(file + "-wal").size();
    w.execDML("PRAGMA cache_size=8; PRAGMA cache_spill=ON;");
    w.execDML("begin; INSERT INTO indexer SELECT crc + 100000, ext, 'uncommitted ' || content FROM indexer;"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
              "INSERT INTO filler SELECT randomblob(3000) FROM n;");
    const std::string crashedDb = brtest::readFile(file);
    const std::string crashedWal = brtest::readFile(file + "-wal");
    w.execDML("rollback;");
    ASSERT_GT(crashedWal.size(), committedWal + 100u * 4096u);

    const size_t frame = 4096 + 24 + 32;
    const struct {
        const char* name;
        const char* key;
        size_t cut;          // the log cut to this size, 0: whole
        long damagedByte;    // from the end of the log, -1 for none
        int error;           // of the first read; 0: the last commit is there
    } cases[] = {
        {"as the crash left it", kKey, 0, -1, 0},
        {"the last frame torn", kKey, crashedWal.size() - frame / 2, -1, 0},
        {"an uncommitted frame damaged", kKey, 0, 100, 0},
        {"another key", "other", 0, -1, SQLITE_NOTADB},
    };
    for (const auto& c : cases) {
        const std::string copy = path("copy.db");
        std::string wal = c.cut ? crashedWal.substr(0, c.cut) : crashedWal;
        if (c.damagedByte >= 0)
            wal[wal.size() - static_cast<size_t>(c.damagedByte)] ^= 0x20;
        std::remove((copy + "-shm").c_str());
        brtest::writeFile(copy, crashedDb);
        brtest::writeFile(copy + "-wal", wal);
        EXPECT_EQ(firstReadError(copy, c.key) & 0xFF, c.error) << c.name;
        if (c.error)
            continue;
        CppSQLite3DB db;
        db.openWithKey(copy.c_str(), false, c.key);
        EXPECT_EQ(std::string(db.execQuery("PRAGMA integrity_check").getStringField(0)), "ok") << c.name;
        EXPECT_EQ(db.execScalar("SELECT count(*) FROM indexer"), committed) << c.name;
        EXPECT_EQ(db.execScalar("SELECT count(*) FROM indexer WHERE indexer MATCH 'uncommitted'"), 0) << c.name;
        EXPECT_EQ(db.execScalar("SELECT count(*) FROM filler"), 0) << c.name;
    }

    // A frame damaged after its log was recovered is an error of the read
    // that needs its page, never a wrong page.
    const std::string copy = path("damaged.db");
    brtest::writeFile(copy, crashedDb);
    brtest::writeFile(copy + "-wal", crashedWal);
    CppSQLite3DB reader;
    reader.openWithKey(copy.c_str(), false, kKey);
    EXPECT_EQ(reader.execScalar("SELECT count(*) FROM indexer"), committed);
    std::string wal = crashedWal;
    for (size_t at = 64 + 24 + 2000; at < wal.size(); at += frame)
        wal[at] ^= 0x20;
    brtest::writeFile(copy + "-wal", wal);  // the same file, as the reader has it open
    sqlite3_db_release_memory(reader.handle());
    int error = 0;
    try {
        reader.execScalar("SELECT count(*) FROM indexer WHERE indexer MATCH 'quizz*'");
    } catch (const CppSQLite3Exception& e) {
        error = e.errorCode();
    }
    EXPECT_EQ(error, SQLITE_IOERR_DATA);
}

// A reader that holds the database file (a lock on all of it, as any
// process that may read it can take, and a read transaction of its own)
// holds up neither the writer's commits nor its checkpoints: the writer
// waits for no lock at all.
TEST_F(CryptVfsTest, ReadersOfAWalDatabaseNeverHoldUpItsWriter)
{
    const std::string file = path("r.db");
    makeIndex(file, kKey, 5);
    {
        CppSQLite3DB db;
        db.openWithKey(file.c_str(), false, kKey);
        ASSERT_EQ(std::string(db.execQuery("PRAGMA journal_mode=WAL").getStringField(0)), "wal");
    }
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int rc = 1;
        try {
            const int fd = open(file.c_str(), O_RDONLY);
            struct flock lock = {};
            lock.l_type = F_RDLCK;
            lock.l_whence = SEEK_SET;  // the whole file, as lockf(LOCK_SH) takes it
            CppSQLite3DB db;
            db.openWithKey(file.c_str(), true, kKey);
            if (fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0) {
                db.execDML("begin;");
                const int n = db.execScalar("SELECT count(*) FROM indexer");
                char c = n == 5 ? 'r' : 'x';
                if (write(toParent[1], &c, 1) == 1 && read(toChild[0], &c, 1) == 1)
                    rc = db.execScalar("SELECT count(*) FROM indexer") == 5 ? 0 : 2;
            }
        } catch (...) {
        }
        _exit(rc);
    }
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'r');
    {
        CppSQLite3DB w;
        w.openWithKey(file.c_str(), false, kKey);
        w.setBusyTimeout(0);
        w.execDML("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=1;");
        for (int i = 0; i < 50; ++i)
            w.execDML(("INSERT INTO indexer VALUES (" + std::to_string(100 + i) + ", 'txt', 'written meanwhile')").c_str());
        EXPECT_EQ(w.execScalar("SELECT count(*) FROM indexer"), 55);
        EXPECT_EQ(sqlite3_wal_checkpoint_v2(w.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr),
                  SQLITE_OK);
    }  // the close finds the reader and leaves the log as it is
    EXPECT_EQ(count(file, kKey), 55);
    ASSERT_EQ(write(toChild[1], "c", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader's snapshot changed under it";
    EXPECT_EQ(count(file, kKey), 55);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        close(fd);
}

TEST_F(CryptVfsTest, AJournalLeftByACrashRollsBackOnlyWithItsKey)
{
    // A transaction too big for its page cache writes pages into the
    // database before its commit; copied at that moment, database and
    // journal are what a crash leaves behind. Without syncs the journal is
    // never synced before the database is written: it must be whole on
    // disk all the same.
    for (const char* synchronous : {"FULL", "OFF"})
        crashAndRollBack(synchronous);
}

void CryptVfsTest::crashAndRollBack(const char* synchronous)
{
    SCOPED_TRACE(synchronous);
    const std::string file = path((std::string("h-") + synchronous + ".db").c_str());
    makeIndex(file, kKey, 300);
    const std::string before = brtest::readFile(file);
    std::string crashedDb, crashedJournal;
    {
        CppSQLite3DB w;
        w.openWithKey(file.c_str(), false, kKey);
        w.execDML("PRAGMA journal_mode=DELETE; PRAGMA cache_size=8; PRAGMA cache_spill=ON;");
        w.execDML((std::string("PRAGMA synchronous=") + synchronous).c_str());
        w.execDML("begin; DELETE FROM indexer WHERE crc % 2 = 0;"
                  "INSERT INTO indexer SELECT crc + 1000, ext, 'replacement ' || content FROM indexer;");
        crashedDb = brtest::readFile(file);
        crashedJournal = brtest::readFile(file + "-journal");
        w.execDML("rollback;");
    }
    ASSERT_FALSE(crashedDb == before) << "nothing reached the database before the commit";
    ASSERT_GT(crashedJournal.size(), 2u * 4096u);
    EXPECT_EQ(crashedJournal.find(kMarker), std::string::npos);

    const struct {
        const char* name;
        const char* key;
        long damagedByte;  // in the journal, -1 for none
        int error;         // of the first read; 0: rolled back
    } cases[] = {
        {"its own key", kKey, -1, 0},
        {"another key", "other", -1, SQLITE_CANTOPEN},
        {"a damaged block of the journal", kKey, 2 * 4096 + 100, SQLITE_IOERR_DATA},
    };
    for (const auto& c : cases) {
        const std::string copy = path("copy.db");
        std::string journal = crashedJournal;
        if (c.damagedByte >= 0)
            journal[static_cast<size_t>(c.damagedByte)] ^= 0x20;
        brtest::writeFile(copy, crashedDb);
        brtest::writeFile(copy + "-journal", journal);
        CppSQLite3DB db;
        db.openWithKey(copy.c_str(), false, c.key);
        int error = 0;
        try {
            EXPECT_EQ(std::string(db.execQuery("PRAGMA integrity_check").getStringField(0)), "ok") << c.name;
            EXPECT_EQ(db.execScalar("SELECT count(*) FROM indexer WHERE indexer MATCH 'quizz*'"), 300) << c.name;
            EXPECT_EQ(db.execScalar("SELECT count(*) FROM indexer WHERE indexer MATCH 'replacement'"), 0) << c.name;
        } catch (const CppSQLite3Exception& e) {
            error = e.errorCode() & 0xFF;
            if (c.error == SQLITE_IOERR_DATA)
                error = e.errorCode();
        }
        EXPECT_EQ(error, c.error) << c.name;
        if (c.error) {
            // What could not be rolled back stays for a later attempt: the
            // journal is neither deleted nor changed.
            EXPECT_TRUE(brtest::readFile(copy + "-journal") == journal) << c.name;
        } else {
            EXPECT_NE(access((copy + "-journal").c_str(), F_OK), 0) << c.name;
        }
    }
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

// Every page image ever sealed, by its nonce: a nonce met with two
// different images was used twice under the file's key. Pages are looked
// at after each commit of writers that follow one another: several
// connections of this process, connections opened again, and another
// process, each starting from what the last one left.
TEST_F(CryptVfsTest, NoNonceSealsTwoDifferentPages)
{
    const std::string file = path("n.db");
    makeIndex(file, kKey, 1);
    std::map<std::string, std::string> imageOf;
    int reused = 0;
    auto look = [&] {
        const std::string bytes = brtest::readFile(file);
        for (size_t at = 0; at + 4096 <= bytes.size(); at += 4096) {
            const std::string image = bytes.substr(at, 4096);
            const std::string nonce = image.substr(4096 - brstore::kReservedBytes, 12);
            auto [it, fresh] = imageOf.emplace(nonce, image);
            if (!fresh && it->second != image)
                ++reused;
        }
    };
    auto commits = [&](int first, int n) {
        CppSQLite3DB db;
        db.openWithKey(file.c_str(), false, kKey);
        db.execDML("PRAGMA journal_mode=DELETE; PRAGMA cache_spill=OFF;");
        for (int c = 0; c < n; ++c) {
            db.execDML("begin transaction;");
            for (int i = 0; i < 20; ++i)
                db.execDML(("INSERT INTO indexer VALUES (" + std::to_string(first + c) + ", 'txt', 'words " +
                            std::to_string(first * 100 + c * 20 + i) + " again')").c_str());
            db.execDML("commit transaction;");
            look();
        }
    };
    look();
    for (int round = 0; round < 3; ++round)
        commits(10 * round, 5);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int rc = 1;
        try {
            CppSQLite3DB db;
            db.openWithKey(file.c_str(), false, kKey);
            db.execDML("begin transaction;");
            for (int i = 0; i < 200; ++i)
                db.execDML("INSERT INTO indexer VALUES (7, 'txt', 'written by the child')");
            db.execDML("commit transaction;");
            rc = 0;
        } catch (...) {
        }
        _exit(rc);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    look();
    commits(100, 5);
    EXPECT_EQ(reused, 0);
    EXPECT_EQ(count(file, kKey), 1 + 20 * 20 + 200);
}

}  // namespace
