// The service control manager stand-in's own rules: names, accounts,
// buffers, the administrator check, and what a started program gets.
#include "platform/scm/ScmApi.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

namespace {

using namespace scm;

struct SplitCase {
    const char* name;
    const char* commandLine;
    std::vector<std::string> args;
};

// gtest finds this by argument-dependent lookup and prints the case name instead of the raw bytes
// of the struct.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, FollowsTheWindowsRules)
{
    EXPECT_EQ(splitCommandLine(GetParam().commandLine), GetParam().args);
}

// Backslashes are special only in front of a quote. Two and a quote give one backslash and open a
// group, so a\\"b c" becomes a\b c; one and a quote give a literal quote. The program name keeps
// its backslashes as they are.
INSTANTIATE_TEST_SUITE_P(
    Rules, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{"QuotedProgramWithBlanks", "\"/opt/my app/x\" -a", {"/opt/my app/x", "-a"}},
        SplitCase{"ProgramKeepsBackslashes", "C:\\a\\b.exe x", {"C:\\a\\b.exe", "x"}},
        SplitCase{"ShellCharactersAreText", "/bin/x ;rm $(id) `y`", {"/bin/x", ";rm", "$(id)", "`y`"}},
        SplitCase{"QuotesGroup", "p \"a b\" c", {"p", "a b", "c"}},
        SplitCase{"EvenBackslashesBeforeQuote", "p a\\\\\"b c\"", {"p", "a\\b c"}},
        SplitCase{"OddBackslashesEscapeQuote", "p a\\\"b", {"p", "a\"b"}},
        SplitCase{"DoubledQuoteInsideQuotes", "p \"a\"\"b\"", {"p", "a\"b"}},
        SplitCase{"EmptyQuotedArgument", "p \"\" x", {"p", "", "x"}},
        SplitCase{"Empty", "  ", {}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

class ScmApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = dir_.path() + "/scm";
        // Must be set before OpenSCManager, which works on the root named here. With a new root
        // for each test, names such as S can be used again without meeting an earlier service.
        setenv("BR_SCM_ROOT", root_.c_str(), 1);
        manager_ = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager_, nullptr) << errorText(GetLastError());
    }
    void TearDown() override
    {
        // gtest calls TearDown even when the ASSERT in SetUp failed, so the handle may be null.
        if (manager_)
            CloseServiceHandle(manager_);
    }

    // A null account leaves the choice to the service manager; the size computed in the query test
    // counts on LocalSystem.
    SC_HANDLE create(const char* name, const char* path, const char* account = nullptr,
                     const char* password = nullptr)
    {
        return CreateService(manager_, name, "Display", SERVICE_ALL_ACCESS,
                             SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                             path, nullptr, nullptr, nullptr, account, password);
    }

    // Starts a program that is no service; it runs, writes to output.log
    // and exits without connecting, which the starter reports as 1053.
    std::string runOnce(const char* name, const char* commandLine)
    {
        SC_HANDLE service = create(name, commandLine);
        EXPECT_NE(service, nullptr) << errorText(GetLastError());
        EXPECT_FALSE(StartService(service, {}));
        EXPECT_EQ(GetLastError(), ERROR_SERVICE_REQUEST_TIMEOUT);
        SERVICE_STATUS s;
        EXPECT_TRUE(QueryServiceStatus(service, &s));
        EXPECT_EQ(s.dwCurrentState, SERVICE_STOPPED);
        CloseServiceHandle(service);
        // Read only after the service reports stopped, since the text of a program still running
        // could be cut short. A missing log gives an empty string.
        std::ifstream in(root_ + "/run/" + name + "/output.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    brtest::TempDir dir_;
    std::string root_;
    SC_HANDLE manager_ = nullptr;
};

TEST_F(ScmApiTest, CreateServiceRefusesBadNamesDuplicatesAndUnknownAccounts)
{
    // The account rows carry the valid names S1 and S2, so that the name check passes and the
    // account is what gets refused. At 256 characters a name is already too long.
    struct Row {
        const char* name;
        std::string service;
        const char* account;
        DWORD error;
    } rows[] = {
        {"Empty", "", nullptr, ERROR_INVALID_NAME},
        {"Slash", "a/b", nullptr, ERROR_INVALID_NAME},
        {"DotDot", "..", nullptr, ERROR_INVALID_NAME},
        {"Hidden", ".x", nullptr, ERROR_INVALID_NAME},
        {"Backslash", "a\\b", nullptr, ERROR_INVALID_NAME},
        {"TooLong", std::string(256, 'a'), nullptr, ERROR_INVALID_NAME},
        {"UnknownUser", "S1", ".\\no-such-user-br", ERROR_INVALID_SERVICE_ACCOUNT},
        {"OtherDomain", "S2", "CORP\\nobody", ERROR_INVALID_SERVICE_ACCOUNT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(create(row.service.c_str(), "\"/bin/true\"", row.account, "pw"), nullptr);
        EXPECT_EQ(GetLastError(), row.error);
    }
    SC_HANDLE first = create("S", "\"/bin/true\"");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(create("S", "\"/bin/true\""), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
    CloseServiceHandle(first);
}

TEST_F(ScmApiTest, QueriesKeepTheCallersBufferBudget)
{
    SC_HANDLE service = create("S", "\"/bin/true\"");
    ASSERT_NE(service, nullptr);
    QUERY_SERVICE_CONFIG config;
    DWORD needed = 0;
    // 40 bytes hold the 36 of fixed fields but not the strings, so the call must fail and report
    // the full size.
    EXPECT_FALSE(QueryServiceConfig(service, &config, 40, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // 36 bytes of fields and the UTF-16 strings with their NULs.
    EXPECT_EQ(needed, 36u + 2u * (std::string("\"/bin/true\"").size() + 1 + 1 + 1 +
                                  std::string("LocalSystem").size() + 1 + 7 + 1));
    // Exactly the reported size must be enough, with nothing to spare.
    EXPECT_TRUE(QueryServiceConfig(service, &config, needed, &needed));
    EXPECT_EQ(config.binaryPathName, "\"/bin/true\"");
    SERVICE_STATUS s;
    EXPECT_TRUE(QueryServiceStatus(service, &s));
    EXPECT_EQ(s.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(s.dwWin32ExitCode, 0u);
    // 129 lies in the range 128 to 255 that Windows leaves to services to define, so the code is
    // acceptable and the refusal is about the service not running.
    EXPECT_FALSE(ControlService(service, 129, &s));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
    CloseServiceHandle(service);
}

TEST_F(ScmApiTest, ARootOthersCanWriteHasNoAdministrator)
{
    // The root exists because SetUp opened the manager on it. Only now is it loosened, so the next
    // open is judged by the new mode.
    ASSERT_EQ(chmod(root_.c_str(), 0777), 0);
    EXPECT_EQ(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Queries need no administrator.
    SC_HANDLE reader = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
    EXPECT_NE(reader, nullptr);
    CloseServiceHandle(reader);
}

TEST_F(ScmApiTest, StartRunsTheProgramWithACleanEnvironmentAndNoStrayDescriptors)
{
    // The started program's environment derives from this process's own, so the variables are
    // planted here: the mark must get through, the display and library path must not.
    setenv("BR_TEST_MARK", "kept", 1);
    setenv("DISPLAY", ":99", 1);
    setenv("LD_LIBRARY_PATH", "/nowhere", 1);
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    // Copied because the setenv below may invalidate the pointer from getenv; after that runtime
    // only tells whether the variable was set.
    const std::string savedRuntime = runtime ? runtime : "";
    // Kept for a service of the caller's own user: its kernel objects live
    // there by default.
    setenv("XDG_RUNTIME_DIR", "/run/user/test-runtime", 1);
    const std::string env = runOnce("ENV", "\"/usr/bin/env\"");
    unsetenv("DISPLAY");
    unsetenv("LD_LIBRARY_PATH");
    if (runtime)
        setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    EXPECT_NE(env.find("XDG_RUNTIME_DIR=/run/user/test-runtime\n"), std::string::npos) << env;
    EXPECT_NE(env.find("BR_TEST_MARK=kept\n"), std::string::npos) << env;
    EXPECT_NE(env.find("BR_SCM_ROOT=" + root_ + "\n"), std::string::npos) << env;
    EXPECT_NE(env.find("LANG=C.UTF-8\n"), std::string::npos);
    EXPECT_NE(env.find("BR_SCM_START_FD=3\n"), std::string::npos);
    // A plain substring search, so a variable whose name merely ends in DISPLAY, such as
    // WAYLAND_DISPLAY, would be caught too.
    EXPECT_EQ(env.find("DISPLAY="), std::string::npos) << env;
    EXPECT_EQ(env.find("LD_LIBRARY_PATH="), std::string::npos) << env;

    // Descriptors 0 to 4 only; ls adds the one it reads the folder with.
    const std::string fds = runOnce("FDS", "\"/usr/bin/ls\" -1 /proc/self/fd");
    EXPECT_EQ(fds, "0\n1\n2\n3\n4\n5\n") << fds;

    // The program starts in the folder it lies in, not in the caller's.
    EXPECT_EQ(runOnce("PWD", "\"/usr/bin/pwd\""), "/usr/bin\n");
}

TEST_F(ScmApiTest, TheProcessThatWaitsForTheServiceHoldsNoneOfTheCallersDescriptors)
{
    // It lives as long as the service: a descriptor of the caller's kept
    // there would keep the caller's files, sockets and locks open with it.
    const std::string marker = dir_.path() + "/callers-file";
    // Opened without O_CLOEXEC, so an exec alone would not close it; the starting code has to.
    const int fd = ::open(marker.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    // The service's parent is the process that waits for it, and sh knows it as $PPID. ls -l
    // prints the link targets, so an inherited marker would show up by its path.
    const std::string parentFds =
        runOnce("PARENTFDS", "\"/usr/bin/sh\" -c \"ls -l /proc/$PPID/fd\"");
    ::close(fd);
    EXPECT_EQ(parentFds.find(marker), std::string::npos) << parentFds;
}

TEST_F(ScmApiTest, TheProcessThatWaitsForTheServiceIsAProgramOfItsOwnWhereThereIsOne)
{
    // scmwait beside the service's program, as an installation places it:
    // the waiter holds none of the caller's memory, and still keeps how the
    // service ended.
    const std::string folder = dir_.path() + "/bin";
    std::filesystem::create_directories(folder);
    // sh is copied and not run in place because the waiter is looked for beside the service's
    // program.
    std::filesystem::copy_file("/usr/bin/sh", folder + "/sh");
    std::filesystem::copy_file(BR_BINARY_DIR "/tools/scmwait", folder + "/scmwait");
    // The exe link of the parent names the program it runs. The exit code 3 is there to be found
    // again in the recorded wait status below.
    const std::string parent =
        runOnce("WAITER", ("\"" + folder + "/sh\" -c \"readlink /proc/$PPID/exe; exit 3\"").c_str());
    EXPECT_EQ(parent, folder + "/scmwait\n");
    SC_HANDLE service = OpenService(manager_, "WAITER", SERVICE_QUERY_STATUS);
    ASSERT_NE(service, nullptr);
    int waitStatus = -1;
    // The end of the service may be recorded only after StartService has returned, so it is polled
    // for up to 60 seconds. An untouched -1 does not count as a normal exit, so a timeout fails
    // the check below.
    for (int waited = 0; !QueryServiceTermination(service, &waitStatus) && waited < 60000; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(WIFEXITED(waitStatus)) << waitStatus;
    EXPECT_EQ(WEXITSTATUS(waitStatus), 3);
    CloseServiceHandle(service);
}

TEST_F(ScmApiTest, AMissingProgramFailsAndReadsAsStopped)
{
    // Creating the service does not look for the program; its absence comes out only at the start,
    // which must not leave the state at start pending.
    SC_HANDLE service = create("GONE", "\"/no/such/program\"");
    ASSERT_NE(service, nullptr);
    EXPECT_FALSE(StartService(service, {}));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    SERVICE_STATUS s;
    EXPECT_TRUE(QueryServiceStatus(service, &s));
    EXPECT_EQ(s.dwCurrentState, SERVICE_STOPPED);
    CloseServiceHandle(service);
}

}  // namespace
