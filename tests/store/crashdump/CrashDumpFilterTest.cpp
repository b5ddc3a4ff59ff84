// The crash dump filter end to end: a copy of the crash program (linked with
// the programs' filter) beside a copy of the writer library in a folder of
// the test's own crashes, and the test reads the dump it leaves.
#include "tests/store/crashdump/MinidumpReader.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Must stay equal to the crash program's own constant of this name, since the test searches the
// dump for these bytes.
constexpr char kStackMarker[] = "BR-STACK-MARKER-0123456789";

// A file that cannot be opened gives an empty string, which the callers then reject through their
// own expectations.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The defaults also describe a run that could not be forked or waited for: no signal, exit code -1
// and thread 0, so no expected crash can match it by accident.
struct Crash {
    int signal = 0;     // the signal that ended the program, 0 when it exited
    int exitCode = -1;  // its exit code when it exited
    long threadId = 0;  // what it announced before crashing
    pid_t pid = 0;
};

// Gives each test a folder with its own program and writer library. The dump is expected beside
// the program under the program's name, so tests cannot see each other's dumps.
class CrashDumpFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        folder_ = dir_.path();
        install(folder_, true);
    }

    // Copies the crash program, and the writer library when withWriter, into
    // folder.
    void install(const std::string& folder, bool withWriter)
    {
        fs::create_directories(folder);
        fs::copy_file(BR_BINARY_DIR "/tests/store/crashdump/brcrash", folder + "/brcrash",
                      fs::copy_options::overwrite_existing);
        if (withWriter)
            fs::copy_file(BR_BINARY_DIR "/service/libbrdumpwriter.so",
                          folder + "/libbrdumpwriter.so", fs::copy_options::overwrite_existing);
    }

    // Runs the program in a child and turns its wait status and its printed line into a Crash. It
    // returns only after the child has ended, so a dump can be read straight afterwards.
    Crash run(const std::string& program, const char* how)
    {
        // A new number for each run keeps a later crash from picking up the thread id an earlier
        // one printed.
        const std::string out = dir_.path() + "/out-" + std::to_string(++runs_);
        Crash c;
        c.pid = fork();
        if (c.pid == 0) {
            // No core files from the rows where the filter writes no dump.
            struct rlimit none = {0, 0};
            setrlimit(RLIMIT_CORE, &none);
            // Standard output goes to a file rather than a pipe, so the line is still there to
            // read after the crash and nobody has to drain it meanwhile.
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execl(program.c_str(), program.c_str(), how, static_cast<char*>(nullptr));
            // Reached only when execl fails. The caller then sees exit code 127 and no signal.
            _exit(127);
        }
        int status = 0;
        if (c.pid > 0 && waitpid(c.pid, &status, 0) == c.pid) {
            if (WIFSIGNALED(status))
                c.signal = WTERMSIG(status);
            else if (WIFEXITED(status))
                c.exitCode = WEXITSTATUS(status);
        }
        const std::string said = readFile(out);
        // For "tid 4242" the number starts at index 4, and stol stops at the line end. Without the
        // prefix threadId stays 0.
        if (said.rfind("tid ", 0) == 0)
            c.threadId = std::stol(said.substr(4));
        return c;
    }

    Crash crash(const char* how = "--segv") { return run(folder_ + "/brcrash", how); }
    std::string dumpPath() const { return folder_ + "/brcrash.dmp"; }

    brtest::TempDir dir_;
    std::string folder_;
    int runs_ = 0;
};

struct CrashCase {
    const char* name;
    const char* how;
    int signal;
    bool stackMarker;  // the crashing frame put the marker on its stack
};

class CrashKindTest : public CrashDumpFilterTest,
                      public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashKindTest, WritesAReadableOwnerOnlyDumpAndDiesByTheSignal)
{
    const CrashCase& row = GetParam();
    const Crash c = crash(row.how);
    EXPECT_EQ(c.signal, row.signal);
    // Stops here when the program announced nothing, since the thread comparisons below would mean
    // little against 0.
    ASSERT_GT(c.threadId, 0);

    struct stat st;
    // lstat looks at the entry itself, so a symbolic link to a good dump would not pass as a
    // regular file.
    ASSERT_EQ(lstat(dumpPath().c_str(), &st), 0) << "no dump written";
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    brtest::Minidump dump;
    brtest::MinidumpReader reader(readFile(dumpPath()));
    ASSERT_TRUE(reader.read(dump)) << reader.error();
    EXPECT_EQ(dump.flags, 0u) << "MiniDumpNormal";
    // The streams are thread list (3), module list (4), memory list (5), exception (6), system
    // information (7) and miscellaneous information (15).
    for (uint32_t type : {3u, 4u, 5u, 6u, 7u, 15u})
        EXPECT_NE(std::find(dump.streamTypes.begin(), dump.streamTypes.end(), type),
                  dump.streamTypes.end())
            << "stream " << type;

    ASSERT_TRUE(dump.hasException);
    EXPECT_EQ(dump.exceptionCode, static_cast<uint32_t>(row.signal));
    EXPECT_EQ(dump.exceptionThreadId, static_cast<uint32_t>(c.threadId));
    // Only a fault has an address to compare. SEGV_MAPERR is the signal code for an address with
    // no mapping, and the dump is expected to carry it in the exception flags.
    if (row.signal == SIGSEGV) {
        EXPECT_EQ(dump.exceptionAddress, 0u) << "the null read";
        EXPECT_EQ(dump.exceptionFlags, static_cast<uint32_t>(SEGV_MAPERR));
    }
    EXPECT_EQ(dump.contextFlags & 0x00100000u, 0x00100000u) << "an AMD64 context";
    EXPECT_NE(dump.contextRip, 0u);

    // One thread is expected even for --thread-segv, where the main thread is waiting in join: the
    // dump holds the crashing thread alone.
    ASSERT_EQ(dump.threads.size(), 1u);
    const brtest::MinidumpThread& thread = dump.threads[0];
    EXPECT_EQ(thread.threadId, static_cast<uint32_t>(c.threadId));
    EXPECT_GT(thread.stack.size(), 0u);
    // The stack pointer must lie inside the saved range, whose end is exclusive. A stack of 0x100
    // bytes from 0x7000 covers 0x7000 to 0x70FF.
    EXPECT_LE(thread.stackStart, dump.contextRsp);
    EXPECT_GT(thread.stackStart + thread.stack.size(), dump.contextRsp);
    if (row.stackMarker) {
        EXPECT_NE(thread.stack.find(kStackMarker), std::string::npos);
    }
    EXPECT_EQ(dump.memoryRanges, 1u);

    bool programListed = false;
    for (const brtest::MinidumpModule& m : dump.modules)
        programListed = programListed || m.name == folder_ + "/brcrash";
    EXPECT_TRUE(programListed) << "module list names the program";
    // 9 is the minidump format's number for the AMD64 architecture.
    EXPECT_EQ(dump.architecture, 9);
    EXPECT_EQ(dump.processId, static_cast<uint32_t>(c.pid));
    EXPECT_EQ(dump.systemText.rfind("Linux", 0), 0u) << dump.systemText;
}

// The abort row expects no marker because that path announces and throws without calling
// crashWithMarker.
const CrashCase kCrashCases[] = {
    {"NullReadOnTheMainThread", "--segv", SIGSEGV, true},
    {"NullReadOnASecondThread", "--thread-segv", SIGSEGV, true},
    {"UncaughtException", "--abort", SIGABRT, false},
};

INSTANTIATE_TEST_SUITE_P(Kinds, CrashKindTest, ::testing::ValuesIn(kCrashCases),
                         [](const ::testing::TestParamInfo<CrashCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CrashDumpFilterTest, WithoutTheWriterLibraryNoDumpAndTheSameDeath)
{
    const std::string bare = dir_.path() + "/bare";
    install(bare, false);
    // Both kinds of crash must keep their own signal, so a missing library may cost the dump but
    // not change how the program ends.
    for (const char* how : {"--segv", "--abort"}) {
        const Crash c = run(bare + "/brcrash", how);
        EXPECT_EQ(c.signal, std::string(how) == "--segv" ? SIGSEGV : SIGABRT) << how;
        EXPECT_FALSE(fs::exists(bare + "/brcrash.dmp")) << how;
    }
}

struct PlantedCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*plant)(const std::string& dumpPath, const std::string& victim);
};

// Something other than a plain file of ours at the dump's path: the process
// still dies by its signal, at once, and nothing is written through it.
class PlantedDumpPathTest : public CrashDumpFilterTest,
                            public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedDumpPathTest, IsLeftAloneAndGivesNoDump)
{
    const std::string victim = dir_.path() + "/victim";
    std::ofstream(victim) << "keep";
    GetParam().plant(dumpPath(), victim);
    // Mode and inode are taken before and after the crash. A replaced entry would show a new
    // inode, and lstat keeps a link from being judged by its target.
    struct stat before;
    ASSERT_EQ(lstat(dumpPath().c_str(), &before), 0);

    // A blocking open for writing would hang here in the named pipe row, as nothing reads from
    // that pipe.
    const Crash c = crash();
    EXPECT_EQ(c.signal, SIGSEGV);
    EXPECT_EQ(readFile(victim), "keep");
    struct stat after;
    ASSERT_EQ(lstat(dumpPath().c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

const PlantedCase kPlantedCases[] = {
    {"SymbolicLink", [](const std::string& d, const std::string& v) { fs::create_symlink(v, d); }},
    {"HardLink", [](const std::string& d, const std::string& v) { fs::create_hard_link(v, d); }},
    {"NamedPipe", [](const std::string& d, const std::string&) { mkfifo(d.c_str(), 0600); }},
    {"Folder", [](const std::string& d, const std::string&) { fs::create_directory(d); }},
};

INSTANTIATE_TEST_SUITE_P(Planted, PlantedDumpPathTest, ::testing::ValuesIn(kPlantedCases),
                         [](const ::testing::TestParamInfo<PlantedCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CrashDumpFilterTest, ADumpBeingWrittenElsewhereIsNotTouchedALaterCrashReplacesIt)
{
    // An earlier dump, readable by others, held by a process still writing.
    {
        std::ofstream(dumpPath()) << "earlier dump";
    }
    // The wide mode makes the last check meaningful: 0600 at the end cannot be left over from the
    // earlier file.
    chmod(dumpPath().c_str(), 0644);
    const int held = open(dumpPath().c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // flock belongs to the open file description, so a separate open of the same file in the
    // crashing program conflicts with it, even though this descriptor is read-only.
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    EXPECT_EQ(crash().signal, SIGSEGV);
    EXPECT_EQ(readFile(dumpPath()), "earlier dump");

    // The first crashed child inherited this descriptor but has already ended, so closing it here
    // drops the last reference and with it the lock.
    close(held);
    EXPECT_EQ(crash().signal, SIGSEGV);
    brtest::Minidump dump;
    brtest::MinidumpReader reader(readFile(dumpPath()));
    EXPECT_TRUE(reader.read(dump)) << reader.error();
    struct stat st;
    ASSERT_EQ(stat(dumpPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the replaced dump is owner-only too";
}

TEST_F(CrashDumpFilterTest, AProgramPathBeyondThePathBufferGivesNoDump)
{
    // 512 bytes or more of path, made of nested folders.
    std::string deep = dir_.path();
    // Each round adds 61 characters. A 20-character start gives 508 after eight rounds and 569
    // after nine, where the loop ends. Names of 60 characters stay below the usual limit for one
    // path component.
    while (deep.size() < 520)
        deep += "/" + std::string(60, 'd');
    install(deep, true);
    const Crash c = run(deep + "/brcrash", "--segv");
    EXPECT_EQ(c.signal, SIGSEGV);
    EXPECT_FALSE(fs::exists(deep + "/brcrash.dmp"));
}

}  // namespace
