// Runs tools/index-sql as the developer does: keyed databases, the key file
// of the application folder, and the tokenizers under LANG=C and a desktop
// locale.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

struct ToolRun {
    // Stays -1 when the tool could not be started; otherwise its exit code, or 128 plus the signal
    // that ended it.
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path)
{
    // A file that cannot be opened gives an empty string, not an error. Binary mode matters to the
    // caller that searches the raw bytes of a database.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the tool with exactly the given environment.
ToolRun runTool(const std::string& folder, std::vector<std::string> args, const std::vector<std::string>& env)
{
    const std::string tool = BR_BINARY_DIR "/tools/index-sql";
    // Files, not pipes, take the output, so the tool cannot block on a full pipe while the caller
    // waits for it. Each run truncates them, so they hold the latest run only.
    const std::string out = folder + "/.stdout", err = folder + "/.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A tool that reads standard input sees its end at once and cannot hang the test.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The array holds bare pointers into tool and args, so neither may change until posix_spawn
    // has returned. The null added last marks the end for the new program.
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // envp needs writable strings, and env is const, hence the copy. Passing this list instead of
    // environ keeps the variables of the test run away from the tool.
    std::vector<std::string> envCopy = env;
    std::vector<char*> envp;
    for (std::string& e : envCopy)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    ToolRun run;
    pid_t pid;
    if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // Signal 11, for example, gives 139, which stays apart from the small exit codes the tests
        // expect.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
}

class IndexSqlToolTest : public ::testing::Test {
protected:
    std::vector<std::string> env(const char* lang) const
    {
        // LC_ALL overrides LANG and the other locale variables, so both carry the same value.
        // BR_APPDIR leads the tool to the temporary folder, where a test may have put a dbkey
        // file.
        return {"BR_APPDIR=" + dir.path(), std::string("LANG=") + lang, std::string("LC_ALL=") + lang};
    }
    ToolRun run(std::vector<std::string> args, const char* lang = "C")
    {
        return runTool(dir.path(), std::move(args), env(lang));
    }
    std::string db(const char* name) const { return dir.path() + "/" + name; }
    brtest::TempDir dir;
};

TEST_F(IndexSqlToolTest, Lz4VectorsPrintedWithBars)
{
    // The packed form is a four-byte big-endian length and an LZ4 block: 00000003, then 30 for
    // three literals, then 616263 for abc. The NULL cases are a length without data, a length of 4
    // over three bytes, a stray byte FF at the end, and NULL given to either function. Empty text
    // packs to a length of 00000000.
    ToolRun r = run({db("l.db"), "--no-key",
                     "SELECT hex(lz4c('abc')), CAST(lz4d(x'0000000330616263') AS TEXT)",
                     "SELECT lz4d(x'00000003') IS NULL, lz4d(x'0000000430616263') IS NULL, "
                     "lz4d(x'0000000330616263FF') IS NULL, lz4c(NULL) IS NULL, lz4d(NULL) IS NULL, "
                     "hex(substr(lz4c(''),1,4))"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "0000000330616263|abc\n1|1|1|1|1|00000000\n");
}

TEST_F(IndexSqlToolTest, KeyFromTheApplicationFolderAndWrongKeyExit26)
{
    // The line break is not part of the key: the later run passes folder-key without one and opens
    // the same database.
    std::ofstream(dir.path() + "/dbkey") << "folder-key\n";
    ToolRun made = run({db("C.db"), "PRAGMA journal_mode=MEMORY",
                        "CREATE VIRTUAL TABLE indexer USING FTS4(crc, ext, content, tokenize='brt')",
                        "INSERT INTO indexer VALUES (1, 'txt', 'alpha zulu')"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // In an unencrypted database the inserted word would stand in the file as plain bytes. A
    // missing file would give the same result, so the query with the right key is what shows that
    // the row exists.
    EXPECT_EQ(slurp(db("C.db")).find("alpha"), std::string::npos);

    ToolRun right = run({db("C.db"), "--key", "folder-key", "SELECT crc FROM indexer WHERE indexer MATCH 'alp*'"});
    EXPECT_EQ(right.out, "1\n");
    ToolRun wrong = run({db("C.db"), "--key", "K7%W4", "SELECT count(*) FROM indexer"});
    // 26 is SQLite's result code for a file that is not a database, which is how an encrypted file
    // looks under another key.
    EXPECT_EQ(wrong.exitCode, 26);
    EXPECT_EQ(wrong.err, "Error: file is not a database\n");
    EXPECT_EQ(wrong.err.find("K7%W4"), std::string::npos);
}

TEST_F(IndexSqlToolTest, TokenizersAgreeUnderEveryLang)
{
    // All three runs use the same database file, so IF NOT EXISTS lets the second and third pass
    // over the tables the first one made.
    const std::vector<std::string> sql = {
        db("t.db"), "--no-key",
        "CREATE VIRTUAL TABLE IF NOT EXISTS kb USING fts3tokenize(brt)",
        "CREATE VIRTUAL TABLE IF NOT EXISTS ki USING fts3tokenize(icu)",
        "SELECT token FROM kb WHERE input = 'Hello, World a.b'",
        "SELECT token FROM ki WHERE input = 'Hello, World a.b'"};
    // Words are lower-cased, the comma is a token of its own, and blanks and the dot only
    // separate. The five tokens appear twice, first from kb and then from ki.
    const std::string expected = "hello\n,\nworld\na\nb\nhello\n,\nworld\na\nb\n";
    for (const char* lang : {"C", "en_US.UTF-8", "POSIX"}) {
        ToolRun r = run(sql, lang);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, expected) << lang;
    }
}

}  // namespace
