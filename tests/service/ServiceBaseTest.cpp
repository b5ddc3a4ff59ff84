// The service program's switches: texts, streams and exit codes, run on the
// probe service in a temporary service-manager root.
#include "service/ServiceBase.h"
#include "tests/service/ServiceFixture.h"

#include <regex>
#include <sys/socket.h>
#include <sys/un.h>

namespace {

using brtest::RunResult;

// Builds the exact text expected from -h. The comparison covers the whole string, so the leading
// newline, the tabs and the three blanks after -h(elp) all count.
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
    // Becomes the last part of the GoogleTest name, so it has to be unique within the table and
    // made of letters, digits or underscores.
    const char* name;
    bool installedBefore;
    // Puts a plain file where the service manager's folder would be, so the manager cannot be
    // opened. Not to be combined with installedBefore, since an installation makes root_ a folder.
    bool rootIsFile;
    std::vector<std::string> args;
    // The exit status as a parent process sees it, 0 to 255: a program that returns -4 shows up
    // here as 252.
    int exitCode;
    // "%H" as the whole value means the help text; in other values %P is replaced by the probe's
    // path. The shortcut does not exist for err.
    std::string out;
    std::string err;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SwitchCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class SwitchTest : public brtest::ServiceFixture,
                   public ::testing::WithParamInterface<SwitchCase> {};

// Works on its own copy of the text and searches again from the beginning after each replacement.
// The program path must therefore not contain %P itself, or the loop would not end.
std::string expand(std::string text, const std::string& program)
{
    for (size_t at; (at = text.find("%P")) != std::string::npos;)
        text.replace(at, 2, program);
    return text;
}

TEST_P(SwitchTest, PrintsTheTextsAndReturnsTheExitCode)
{
    const SwitchCase& c = GetParam();
    // A failed installation ends the test here; otherwise the row would go on and judge the switch
    // against a service that is not there.
    if (c.installedBefore) {
        ASSERT_EQ(probe({"-i"}).exitCode, 0);
    }
    if (c.rootIsFile)
        brtest::writeText(root_, "not a folder");
    RunResult r = probe(c.args);
    // Exit code and both streams are compared in full, so a message on the wrong stream fails the
    // row even when its text is right.
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out == "%H" ? helpText(probe_) : expand(c.out, probe_));
    EXPECT_EQ(r.err, expand(c.err, probe_));
}

// The rows fix which outcomes count as errors. Installing twice or removing what is not installed
// complains on stderr but returns 0, as does stopping a stopped service; a failed installation
// gives 255 and a failed start 252. An unknown switch such as -x is treated as a start, so it ends
// like the row without arguments. The last argument names the tests after the rows instead of
// numbering them.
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

// Installs twice with different settings and reads the registration back through scmctl: startup=0
// has to give start type 2 and startup=1 start type 3, with the delay flag set in both.
TEST_F(ServiceBaseTest, InstallRegistersTheIdentityWithQuotedPathAndDelayedStart)
{
    // The settings must be written before -i runs, because the registration checked below is made
    // from them.
    configureProbe("startup=0\n");
    ASSERT_EQ(probe({"-i"}).exitCode, 0);
    RunResult qc = scmctl({"qc", "PROBE"});
    EXPECT_EQ(qc.exitCode, 0);
    // Type 272 is 256 + 16, the interactive flag plus a process of its own. The quotes around the
    // path keep it one word when a folder name contains blanks.
    EXPECT_EQ(qc.out, "SERVICE_NAME: PROBE\nTYPE: 272\nSTART_TYPE: 2\nDELAYED_AUTO_START: 1\n"
                      "ERROR_CONTROL: 1\nBINARY_PATH_NAME: \"" + probe_ + "\"\n"
                      "DISPLAY_NAME: Probe Service\nSERVICE_START_NAME: LocalSystem\n"
                      "DESCRIPTION: A service that logs what it is asked to do.\n");

    ASSERT_EQ(probe({"-u"}).exitCode, 0);
    // 1060 is the Windows error for a service that does not exist. The file check below also makes
    // sure that nothing is left on disk.
    EXPECT_NE(scmctl({"qc", "PROBE"}).err.find("FAILED 1060:"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root_ + "/services/PROBE.conf"));
    // The second installation needs the first one gone: -i on an installed service also returns 0,
    // so the old start type would be read without any sign of it.
    configureProbe("startup=1\n");
    ASSERT_EQ(probe({"-i"}).exitCode, 0);
    EXPECT_NE(scmctl({"qc", "PROBE"}).out.find("START_TYPE: 3\nDELAYED_AUTO_START: 1\n"),
              std::string::npos);
}

TEST_F(ServiceBaseTest, AccountIsRegisteredAndThePasswordNeverStored)
{
    // An unusual string, so that a hit in a file or in the output can only come from the password
    // itself.
    const std::string password = "s3cr3t-pw-4711";
    RunResult r = probe({"-i", "nobody", password});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string qc = scmctl({"qc", "PROBE"}).out;
    // With an account the interactive flag is dropped: 272 - 256 leaves 16. The account without a
    // domain gets ".\" in front, which stands for the local machine.
    EXPECT_NE(qc.find("TYPE: 16\n"), std::string::npos) << qc;
    EXPECT_NE(qc.find("SERVICE_START_NAME: .\\nobody\n"), std::string::npos) << qc;
    // Looks through all regular files below the root, whatever they are for, so a password written
    // to a log would be found as well as one in the configuration.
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

// Takes one service through its whole life with the program's own switches; the steps build on
// each other and cannot be reordered. The start goes through scmctl.
TEST_F(ServiceBaseTest, SwitchesReachTheRunningService)
{
    ASSERT_EQ(probe({"-i"}).exitCode, 0);
    ASSERT_EQ(scmctl({"start", "PROBE"}).exitCode, 0);
    // The start may return while the service is still starting, and commands sent in that state
    // are refused, so the switches have to wait for RUNNING.
    ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING));

    RunResult v = probe({"-v"});
    EXPECT_EQ(v.out, "The service\n\tPROBE\n\t" + probe_ + "\n\nis installed and running\n\n");

    // Absent or not a number is 0; above 127 nothing is sent.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-c"}, {"-c", "abc"}, {"-command", "1"}, {"-c", "128"}}) {
        // Command n travels as control code 128 + n, so 127 becomes 255, the highest user-defined
        // code, and 128 would already be 256. The four runs therefore deliver 0, 0, 1 and nothing.
        RunResult r = probe(args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out + r.err, "");
    }
    EXPECT_NE(probeLog().find("start main\nprocessCommand 0 main\nprocessCommand 0 main\n"
                              "processCommand 1 main\n"),
              std::string::npos)
        << probeLog();
    // Needed besides the search above, which would still succeed if a fourth command had been
    // logged after the three expected lines.
    EXPECT_EQ(probeLog().find("processCommand 128"), std::string::npos);

    // Removal while running marks the service; a second removal fails.
    EXPECT_EQ(probe({"-u"}).out, "The service PROBE has been uninstalled.\n");
    // The registration still exists, marked for removal, so the answer is a failure with 255 and
    // not the "is not installed" with 0 that a missing service gets.
    RunResult u = probe({"-u"});
    EXPECT_EQ(u.exitCode, 255);
    EXPECT_EQ(u.err, "The service PROBE could not be uninstalled\n");

    RunResult t = probe({"-t"});
    EXPECT_EQ(t.exitCode, 0);
    EXPECT_EQ(t.out + t.err, "");
    // Stopped, and with that the marked registration is gone.
    EXPECT_NE(scmctl({"query", "PROBE"}).err.find("FAILED 1060:"), std::string::npos);
    // The log lies with the probe, not with the registration, so it can still be read after the
    // service is gone.
    EXPECT_NE(probeLog().find("stop main\n"), std::string::npos);
    // Name and path are still printed without a registration, so they come from the program
    // itself.
    EXPECT_EQ(probe({"-v"}).out,
              "The service\n\tPROBE\n\t" + probe_ + "\n\nis not installed and not running\n\n");
}

TEST_F(ServiceBaseTest, PauseAndResumeSwitches)
{
    // Flags 5 make the probe accept pause and continue; with flags 4 the manager refuses both
    // controls.
    configureProbe("flags=5\n");
    ASSERT_EQ(probe({"-i"}).exitCode, 0);
    ASSERT_EQ(scmctl({"start", "PROBE"}).exitCode, 0);
    ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING));
    EXPECT_EQ(probe({"-p"}).exitCode, 0);
    // Read without waiting: the switch is expected to return after the service has reached the new
    // state. The same holds for -r below.
    EXPECT_EQ(status().dwCurrentState, scm::SERVICE_PAUSED);
    EXPECT_EQ(probe({"-r"}).exitCode, 0);
    EXPECT_EQ(status().dwCurrentState, scm::SERVICE_RUNNING);
    EXPECT_NE(probeLog().find("pause main\nresume main\n"), std::string::npos) << probeLog();
}

// Runs the service without installing it or asking the manager. The process goes on running after
// its start, so it is forked here instead of being run to its end like the other switches.
TEST_F(ServiceBaseTest, DebugRunStartsTheServiceInsideTheConsoleProcess)
{
    pid_t pid = fork();
    if (pid == 0) {
        // Sends the child's output away so that it does not mix with the test's own.
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // The list of a variadic call must end with a null pointer of pointer type, hence the
        // cast.
        execl(probe_.c_str(), probe_.c_str(), "-exec_debug", "x", static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves out the exit handlers and stream buffers
        // inherited from the test process, which would otherwise run or be written twice.
        _exit(127);
    }
    // The test neither stops nor waits for the child itself; its pid goes into the fixture's list.
    children_.push_back(pid);
    EXPECT_TRUE(brtest::waitFor([&] { return probeLog().find("start main") != std::string::npos; }));
    // The first argument is the program path, where a start by the manager passes the service
    // name. The -exec_debug switch has been taken out and x is left.
    EXPECT_EQ(probeLog(), "args " + probe_ + " x main\nstart main\n");
}

TEST_F(ServiceBaseTest, ConsoleStartAsksTheManagerToStartTheInstalledService)
{
    ASSERT_EQ(probe({"-i"}).exitCode, 0);
    startedService("PROBE");
    RunResult r = probe({"-go", "on"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING));
    // PROBE as the first argument shows that the manager made the start. The unknown switch and
    // its value are passed on to the service unchanged.
    EXPECT_NE(probeLog().find("args PROBE -go on main\n"), std::string::npos) << probeLog();
}


// With the session: an automatic service's installation writes the entry
// that runs "scmctl boot" (scmctl beside the program) in the form the session
// takes, carrying the installer's BR_* variables; its removal takes it away.
// The program lives in a folder whose name needs quoting in either form.
struct AutostartCase {
    const char* name;
    // Decides whether the test leaves a systemd socket in the runtime folder, and with it which of
    // the two entry forms is expected.
    bool systemdManager;
    const char* entry;  // below the configuration folder
};

void PrintTo(const AutostartCase& c, std::ostream* os) { *os << c.name; }

class AutostartTest : public brtest::ServiceFixture,
                      public ::testing::WithParamInterface<AutostartCase> {
protected:
    // XDG_CONFIG_HOME must be set before this is called, because a std::string cannot be built
    // from a null pointer.
    std::string configHome() const { return std::getenv("XDG_CONFIG_HOME"); }
    // The link through which systemd starts an enabled user unit together with default.target; a
    // unit file without it would never be started at login.
    std::string wantsLink() const
    {
        return configHome() + "/systemd/user/default.target.wants/brisel-scm-boot.service";
    }
};

// Installs a copy of the probe, checks the entry, keeps a copy of its text, uninstalls and checks
// that all is gone. The kept copy is then given to systemd's own checker.
TEST_P(AutostartTest, InstallWritesTheSessionEntryAndUninstallRemovesIt)
{
    const AutostartCase& c = GetParam();
    int manager = -1;
    if (c.systemdManager) {
        // What a running systemd user manager leaves: its private socket.
        const std::string folder = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/systemd";
        std::filesystem::create_directories(folder);
        // Binding creates the socket file. Nothing listens on it, so its presence is all the
        // program can find.
        manager = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/private", folder.c_str());
        ASSERT_EQ(bind(manager, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
    }
    // The blank needs quotes, % introduces a specifier in a unit and a field code in a desktop
    // entry, and $ starts a variable. "$HOME" is literal here: the folder really has that name.
    const std::string folder = dir_.path() + "/odd 100% $HOME folder";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(probe_, folder + "/brprobe");
    std::filesystem::copy_file(scmctl_, folder + "/scmctl");
    brtest::writeText(folder + "/probe.ini", "startup=0\n");

    const RunResult installed = run(folder + "/brprobe", {"-i"});
    ASSERT_EQ(installed.exitCode, 0) << installed.err;
    // Checked apart from the exit code, since an installation could succeed and still complain
    // about the entry.
    EXPECT_EQ(installed.err, "");
    const std::string entry = configHome() + "/" + c.entry;
    const std::string text = brtest::readText(entry);
    EXPECT_NE(text.find("boot"), std::string::npos) << text;
    // Without the root in the entry, "scmctl boot" would run in the session without knowing about
    // this temporary root.
    EXPECT_NE(text.find("BR_SCM_ROOT=" + root_), std::string::npos) << text;
    std::error_code ec;
    // exists() follows the link, so for systemd this also proves that the link's target is there.
    EXPECT_EQ(std::filesystem::exists(wantsLink()), c.systemdManager);
    if (c.systemdManager) {
        EXPECT_EQ(std::filesystem::read_symlink(wantsLink(), ec).string(), entry);
    }
    // The form of the other session must not be written as well, or the services could be booted
    // twice.
    const std::string other = configHome() + (c.systemdManager ? "/autostart/brisel-scm-boot.desktop"
                                                               : "/systemd/user/brisel-scm-boot.service");
    EXPECT_FALSE(std::filesystem::exists(other));
    // The removal below deletes the entry, so its text is saved first. The file name is kept
    // because systemd takes the kind of unit from its suffix.
    const std::string copy = dir_.path() + "/verify/" + std::filesystem::path(entry).filename().string();
    std::filesystem::create_directories(dir_.path() + "/verify");
    brtest::writeText(copy, text);

    const RunResult removed = run(folder + "/brprobe", {"-u"});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_FALSE(std::filesystem::exists(entry));
    // Asks about the link itself; exists() would also be false for a link left behind that points
    // to the deleted unit.
    EXPECT_FALSE(std::filesystem::is_symlink(wantsLink()));
    if (manager >= 0)
        close(manager);

    if (!c.systemdManager)
        return;
    // Comes last, so installation and removal have been checked even where the tool is missing.
    if (access("/usr/bin/systemd-analyze", X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed: the unit's syntax is not checked";
    // It also checks that the quoted program exists and is executable.
    const RunResult verified = run("/usr/bin/systemd-analyze", {"verify", "--man=no", copy});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err << text;
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, AutostartTest,
    ::testing::Values(AutostartCase{"SystemdUserManager", true, "systemd/user/brisel-scm-boot.service"},
                      AutostartCase{"XdgSession", false, "autostart/brisel-scm-boot.desktop"}),
    [](const ::testing::TestParamInfo<AutostartCase>& info) { return std::string(info.param.name); });

// A service that starts on demand writes no entry; the entry stays while an
// automatic service is left.
TEST_F(ServiceBaseTest, TheSessionEntryServesTheAutomaticServicesOnly)
{
    const std::string entry = std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/brisel-scm-boot.desktop";
    std::filesystem::copy_file(scmctl_, app_ + "/scmctl");
    // Each service gets a folder of its own because the settings lie beside the program. The exit
    // code is returned so that the caller's ASSERT can end the test itself.
    auto installCopy = [&](const std::string& name, const std::string& startup) {
        const std::string folder = dir_.path() + "/" + name;
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(probe_, folder + "/brprobe");
        std::filesystem::copy_file(scmctl_, folder + "/scmctl");
        brtest::writeText(folder + "/probe.ini", "name=" + name + "\nstartup=" + startup + "\n");
        return run(folder + "/brprobe", {"-i"}).exitCode;
    };
    // The on-demand service goes first, while no automatic one exists that could have written the
    // entry.
    ASSERT_EQ(installCopy("MANUAL", "1"), 0);
    EXPECT_FALSE(std::filesystem::exists(entry));
    ASSERT_EQ(installCopy("FIRST", "0"), 0);
    ASSERT_EQ(installCopy("SECOND", "0"), 0);
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_EQ(run(dir_.path() + "/FIRST/brprobe", {"-u"}).exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(entry)) << "SECOND still starts with the session";
    EXPECT_EQ(run(dir_.path() + "/SECOND/brprobe", {"-u"}).exitCode, 0);
    // MANUAL is still installed at this point, so an on-demand service does not keep the entry
    // alive either.
    EXPECT_FALSE(std::filesystem::exists(entry));
}

}  // namespace
