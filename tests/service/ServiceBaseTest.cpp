// The service program's switches: texts, streams and exit codes, run on the
// probe service in a temporary service-manager root.
#include "service/ServiceBase.h"
#include "tests/service/ServiceFixture.h"

#include <regex>

namespace {

using brtest::RunResult;

std::string helpText(const std::string& program)
{
    return "\n" + program +
           " -[i|u|e|t|p|r|c|v|h]\n"
           "\t-i(nstall) [account] [password]\t: Install the service, optionally using given "
           "account and password\n"
           "\t-u(ninstall)\t: Uninstall the service.\n"
           "\t-t(erminate)\t: Stop the service.\n"
           "\t-p(ause)\t: Pause the service.\n"
           "\t-r(esume)\t: Resume a paused service.\n"
           "\t-c(ommand) num\t: Send command code num to the service.\n"
           "\t-v(ersion)\t: Print version and status information.\n"
           "\t-h(elp)   \t: Show this help\n"
           "\tNo arguments\t: Start the service.\n";
}

// One switch run; %P in the expected texts stands for the probe's path.
struct SwitchCase {
    const char* name;
    bool installedBefore;
    bool rootIsFile;
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    std::string err;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class SwitchTest : public brtest::ServiceFixture,
                   public ::testing::WithParamInterface<SwitchCase> {};

std::string expand(std::string text, const std::string& program)
{
    for (size_t at; (at = text.find("%P")) != std::string::npos;)
        text.replace(at, 2, program);
    return text;
}

TEST_P(SwitchTest, PrintsTheTextsAndReturnsTheExitCode)
{
    const SwitchCase& c = GetParam();
    if (c.installedBefore) {
        ASSERT_EQ(probe({"-i"}).exitCode, 0);
    }
    if (c.rootIsFile)
        brtest::writeText(root_, "not a folder");
    RunResult r = probe(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out == "%H" ? helpText(probe_) : expand(c.out, probe_));
    EXPECT_EQ(r.err, expand(c.err, probe_));
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchTest,
    ::testing::Values(
        SwitchCase{"Help", false, false, {"-h"}, 0, "%H", ""},
        SwitchCase{"HelpLong", false, false, {"-help"}, 0, "%H", ""},
        SwitchCase{"VersionNotInstalled", false, false, {"-v"}, 0,
                   "The service\n\tPROBE\n\t%P\n\nis not installed and not running\n\n", ""},
        SwitchCase{"VersionInstalled", true, false, {"-version"}, 0,
                   "The service\n\tPROBE\n\t%P\n\nis installed and not running\n\n", ""},
        SwitchCase{"Install", false, false, {"-i"}, 0,
                   "The service PROBE has been installed under: %P\n", ""},
        SwitchCase{"InstallTwice", true, false, {"-install"}, 0, "",
                   "The service PROBE is already installed\n"},
        SwitchCase{"InstallUnknownAccount", false, false, {"-i", "no-such-user-br", "pw"}, 255, "",
                   "The service PROBE could not be installed\n"},
        SwitchCase{"InstallWithoutManager", false, true, {"-i"}, 255, "",
                   "The service PROBE could not be installed\n"},
        SwitchCase{"Uninstall", true, false, {"-u"}, 0, "The service PROBE has been uninstalled.\n",
                   ""},
        SwitchCase{"UninstallNotInstalled", false, false, {"-uninstall"}, 0, "",
                   "The service PROBE is not installed\n"},
        SwitchCase{"StartNotInstalled", false, false, {}, 252, "",
                   "The service PROBE could not start\n"},
        SwitchCase{"UnknownSwitchStartsLikeNone", false, false, {"-x", "y"}, 252, "",
                   "The service PROBE could not start\n"},
        SwitchCase{"StartWithoutManager", false, true, {}, 252, "",
                   "The service PROBE could not start\n"},
        SwitchCase{"CommandToStoppedService", true, false, {"-c", "1"}, 0, "", ""},
        SwitchCase{"StopStoppedService", true, false, {"-t"}, 0, "",
                   "stopping (The service has not been started.)\n"
                   "The service could not be stopped. (The service has not been started.)\n"},
        SwitchCase{"PauseStoppedService", true, false, {"-p"}, 0, "", ""},
        SwitchCase{"ResumeStoppedService", true, false, {"-r"}, 0, "", ""}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

using ServiceBaseTest = brtest::ServiceFixture;

TEST_F(ServiceBaseTest, InstallRegistersTheIdentityWithQuotedPathAndDelayedStart)
{
    configureProbe("startup=0\n");
    ASSERT_EQ(probe({"-i"}).exitCode, 0);
    RunResult qc = scmctl({"qc", "PROBE"});
    EXPECT_EQ(qc.exitCode, 0);
    EXPECT_EQ(qc.out, "SERVICE_NAME: PROBE\nTYPE: 272\nSTART_TYPE: 2\nDELAYED_AUTO_START: 1\n"
                      "ERROR_CONTROL: 1\nBINARY_PATH_NAME: \"" + probe_ + "\"\n"
                      "DISPLAY_NAME: Probe Service\nSERVICE_START_NAME: LocalSystem\n"
                      "DESCRIPTION: A service that logs what it is asked to do.\n");

    ASSERT_EQ(probe({"-u"}).exitCode, 0);
    EXPECT_NE(scmctl({"qc", "PROBE"}).err.find("FAILED 1060:"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root_ + "/services/PROBE.conf"));
    configureProbe("startup=1\n");
    ASSERT_EQ(probe({"-i"}).exitCode, 0);
    EXPECT_NE(scmctl({"qc", "PROBE"}).out.find("START_TYPE: 3\nDELAYED_AUTO_START: 1\n"),
              std::string::npos);
}

TEST_F(ServiceBaseTest, AccountIsRegisteredAndThePasswordNeverStored)
{
    const std::string password = "s3cr3t-pw-4711";
    RunResult r = probe({"-i", "nobody", password});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string qc = scmctl({"qc", "PROBE"}).out;
    EXPECT_NE(qc.find("TYPE: 16\n"), std::string::npos) << qc;
    EXPECT_NE(qc.find("SERVICE_START_NAME: .\\nobody\n"), std::string::npos) << qc;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(brtest::readText(entry.path()).find(password), std::string::npos)
                << entry.path();
        }
    }
    EXPECT_EQ(r.out.find(password), std::string::npos);
    EXPECT_EQ(r.err.find(password), std::string::npos);

    // "LocalSystem" gets ".\" in front, ends in "\LocalSystem" and is
    // therefore no account: the service runs as LocalSystem, interactive.
    ASSERT_EQ(probe({"-u"}).exitCode, 0);
    ASSERT_EQ(probe({"-i", "LocalSystem", ""}).exitCode, 0);
    qc = scmctl({"qc", "PROBE"}).out;
    EXPECT_NE(qc.find("TYPE: 272\n"), std::string::npos) << qc;
    EXPECT_NE(qc.find("SERVICE_START_NAME: LocalSystem\n"), std::string::npos) << qc;
}

TEST_F(ServiceBaseTest, SwitchesReachTheRunningService)
{
    ASSERT_EQ(probe({"-i"}).exitCode, 0);
    ASSERT_EQ(scmctl({"start", "PROBE"}).exitCode, 0);
    ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING));

    RunResult v = probe({"-v"});
    EXPECT_EQ(v.out, "The service\n\tPROBE\n\t" + probe_ + "\n\nis installed and running\n\n");

    // Absent or not a number is 0; above 127 nothing is sent.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-c"}, {"-c", "abc"}, {"-command", "1"}, {"-c", "128"}}) {
        RunResult r = probe(args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out + r.err, "");
    }
    EXPECT_NE(probeLog().find("start main\nprocessCommand 0 main\nprocessCommand 0 main\n"
                              "processCommand 1 main\n"),
              std::string::npos)
        << probeLog();
    EXPECT_EQ(probeLog().find("processCommand 128"), std::string::npos);

    // Removal while running marks the service; a second removal fails.
    EXPECT_EQ(probe({"-u"}).out, "The service PROBE has been uninstalled.\n");
    RunResult u = probe({"-u"});
    EXPECT_EQ(u.exitCode, 255);
    EXPECT_EQ(u.err, "The service PROBE could not be uninstalled\n");

    RunResult t = probe({"-t"});
    EXPECT_EQ(t.exitCode, 0);
    EXPECT_EQ(t.out + t.err, "");
    // Stopped, and with that the marked registration is gone.
    EXPECT_NE(scmctl({"query", "PROBE"}).err.find("FAILED 1060:"), std::string::npos);
    EXPECT_NE(probeLog().find("stop main\n"), std::string::npos);
    EXPECT_EQ(probe({"-v"}).out,
              "The service\n\tPROBE\n\t" + probe_ + "\n\nis not installed and not running\n\n");
}

TEST_F(ServiceBaseTest, PauseAndResumeSwitches)
{
    configureProbe("flags=5\n");
    ASSERT_EQ(probe({"-i"}).exitCode, 0);
    ASSERT_EQ(scmctl({"start", "PROBE"}).exitCode, 0);
    ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING));
    EXPECT_EQ(probe({"-p"}).exitCode, 0);
    EXPECT_EQ(status().dwCurrentState, scm::SERVICE_PAUSED);
    EXPECT_EQ(probe({"-r"}).exitCode, 0);
    EXPECT_EQ(status().dwCurrentState, scm::SERVICE_RUNNING);
    EXPECT_NE(probeLog().find("pause main\nresume main\n"), std::string::npos) << probeLog();
}

TEST_F(ServiceBaseTest, DebugRunStartsTheServiceInsideTheConsoleProcess)
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(probe_.c_str(), probe_.c_str(), "-exec_debug", "x", static_cast<char*>(nullptr));
        _exit(127);
    }
    children_.push_back(pid);
    EXPECT_TRUE(brtest::waitFor([&] { return probeLog().find("start main") != std::string::npos; }));
    EXPECT_EQ(probeLog(), "args " + probe_ + " x main\nstart main\n");
}

TEST_F(ServiceBaseTest, ConsoleStartAsksTheManagerToStartTheInstalledService)
{
    ASSERT_EQ(probe({"-i"}).exitCode, 0);
    startedService("PROBE");
    RunResult r = probe({"-go", "on"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING));
    EXPECT_NE(probeLog().find("args PROBE -go on main\n"), std::string::npos) << probeLog();
}

}  // namespace
