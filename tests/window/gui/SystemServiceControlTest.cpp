#include "window/SystemServiceControl.h"

#include "window/CBRGUI.h"

#include "tests/service/ServiceFixture.h"

#include <QtEndian>
#include <csignal>
#include <filesystem>
#include <thread>

namespace {

// The window's control of the real service-manager stand-in, with the probe
// service standing in for BRService in the application folder.
class SystemServiceControlTest : public brtest::ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        program = app_ + "/BRService";
        std::filesystem::copy_file(probe_, program);
        configureProbe("name=BRService\nstartup=0\n");
        startedService("BRService");
    }
    std::string program;

    // Installs and starts the service, which the supervisor must not start
    // again while the test looks at how it ended.
    void startUnrecovered(SystemServiceControl& control)
    {
        setenv("BR_SCM_RESTART_DELAY_MS", "600000", 1);
        QString why;
        ASSERT_TRUE(control.install(QString::fromStdString(program), &why));
        ASSERT_TRUE(control.start());
        ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING, "BRService"));
    }
};

TEST_F(SystemServiceControlTest, InstallsStartsAndReloadsTheService)
{
    SystemServiceControl control;
    EXPECT_FALSE(control.isInstalled());
    EXPECT_FALSE(control.isRunning());
    EXPECT_EQ(control.status().state, ServiceState::kUnknown);
    EXPECT_FALSE(control.start());
    QString why;
    EXPECT_FALSE(control.install(QString::fromStdString(app_ + "/missing"), &why));
    EXPECT_TRUE(why.startsWith(QString::fromStdString(app_ + "/missing could not be run ("))) << why.toStdString();
    EXPECT_FALSE(control.isInstalled());

    ASSERT_TRUE(control.install(QString::fromStdString(program), &why));
    EXPECT_TRUE(control.isInstalled());
    EXPECT_FALSE(control.isRunning());
    EXPECT_EQ(control.status().state, ServiceState::kStopped);

    ASSERT_TRUE(control.start());
    ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING, "BRService"));
    EXPECT_TRUE(control.isRunning());
    // Asked from another thread, as the search manager's wait asks.
    ServiceState running;
    std::thread([&] { running = control.status(); }).join();
    EXPECT_EQ(running.state, ServiceState::kRunning);
    EXPECT_EQ(running.exitCode, 0u);
    EXPECT_TRUE(running.exitText.isEmpty());

    EXPECT_TRUE(control.sendCommand(1));
    EXPECT_NE(probeLog().find("processCommand 1"), std::string::npos) << probeLog();

    // Stopped from outside: the window's service field says so.
    EXPECT_EQ(CBRGUI::serviceStatusText(control.status(), 3, 0, 0), QString());
    ASSERT_EQ(scmctl({"stop", "BRService"}).exitCode, 0);
    ASSERT_TRUE(waitForState(scm::SERVICE_STOPPED, "BRService"));
    EXPECT_EQ(CBRGUI::serviceStatusText(control.status(), 3, 0, 0),
              "The indexing service is stopped; the index is not kept up to date. Start it with: " +
                  CBRGUI::serviceStartCommand());
}

// The report on a service whose process has just ended: the process that
// started it writes how it ended a moment after the end.
ServiceState endOf(SystemServiceControl& control)
{
    ServiceState dead = control.status();
    for (int i = 0; i < 600 && dead.killSignal == 0 && dead.exitStatus < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        dead = control.status();
    }
    return dead;
}

// A minimal crash dump of the form the crash filter writes: the signal in
// the exception stream, the process id in the misc stream.
void writeDump(const std::string& path, quint32 signal, quint32 pid)
{
    // Header, a directory of two streams, then the streams' first fields.
    constexpr int kDirectory = 32, kException = 56, kMisc = 72;
    QByteArray d(kMisc + 12, '\0');
    auto put = [&d](int at, quint32 v) { qToLittleEndian(v, reinterpret_cast<uchar*>(d.data()) + at); };
    put(0, 0x504D444Du);
    put(8, 2);
    put(12, kDirectory);
    put(kDirectory, 6);  // exception: thread id, padding, code
    put(kDirectory + 8, kException);
    put(kDirectory + 12, 15);  // misc: size, flags, process id
    put(kDirectory + 20, kMisc);
    put(kException + 8, signal);
    put(kMisc + 8, pid);
    brtest::writeText(path, d.toStdString());
}

// A crashed service: its signal and dump are named when the dump is of its
// last process; an older dump (another process) is not taken for this
// crash, and a kill that wrote none is named by its signal.
TEST_F(SystemServiceControlTest, ACrashNamesItsSignalAndDump)
{
    SystemServiceControl control;
    startUnrecovered(control);
    const pid_t pid = pid_t(status("BRService").dwProcessId);
    ASSERT_GT(pid, 0);
    const std::string dump = program + ".dmp";
    writeDump(dump, SIGSEGV, quint32(pid) + 1);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(waitForState(scm::SERVICE_STOPPED, "BRService"));
    unsetenv("BR_SCM_RESTART_DELAY_MS");

    ServiceState dead = endOf(control);
    EXPECT_EQ(dead.exitCode, 1067u);
    EXPECT_EQ(dead.crashSignal, 0);
    EXPECT_EQ(dead.killSignal, SIGKILL);
    EXPECT_EQ(CBRGUI::serviceStatusText(dead, 3, 0, 0),
              "The indexing service was killed by SIGKILL (Killed); the index is not kept up to date. Start it "
              "with: " + CBRGUI::serviceStartCommand());

    writeDump(dump, SIGSEGV, quint32(pid));
    dead = control.status();
    EXPECT_EQ(dead.crashSignal, SIGSEGV);
    EXPECT_EQ(CBRGUI::serviceStatusText(dead, 3, 0, 0),
              "The indexing service crashed with SIGSEGV (Segmentation fault); its crash dump is " +
                  QString::fromStdString(dump) + "; the index is not kept up to date. Start it with: " +
                  CBRGUI::serviceStartCommand());
}

// A service that ends by itself without reporting a stop is told by the exit
// status it returned, not as a process that "terminated unexpectedly".
TEST_F(SystemServiceControlTest, AServiceThatExitsIsToldByItsExitStatus)
{
    configureProbe("name=BRService\nstartup=0\nexit_on_command=1\n");
    SystemServiceControl control;
    startUnrecovered(control);
    control.sendCommand(1);
    ASSERT_TRUE(waitForState(scm::SERVICE_STOPPED, "BRService"));
    unsetenv("BR_SCM_RESTART_DELAY_MS");
    const ServiceState dead = endOf(control);
    EXPECT_EQ(dead.exitCode, 1067u);
    EXPECT_EQ(dead.killSignal, 0);
    EXPECT_EQ(dead.exitStatus, 1);
    EXPECT_EQ(CBRGUI::serviceStatusText(dead, 3, 0, 0),
              "The indexing service ended with exit status 1; the index is not kept up to date. Start it with: " +
                  CBRGUI::serviceStartCommand());
}

}  // namespace
