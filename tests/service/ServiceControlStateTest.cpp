// The probe service under the service manager: start, status, control
// requests as events on the main thread, the state rules, stop, crash,
// shutdown, access and boot.
#include "service/ServiceControlState.h"
#include "tests/service/ServiceFixture.h"

#include <pwd.h>

namespace {

using brtest::RunResult;
using brtest::waitFor;

// Adds a common way to get a service going and a view of the states it reported, which shows
// short-lived states that polling status() could miss.
class ServiceControlStateTest : public brtest::ServiceFixture {
protected:
    // Returns once the manager has accepted the start, so tests that need RUNNING must wait for
    // it. A failed ASSERT leaves this helper but not the calling test.
    void installAndStart(const std::string& settings, std::vector<std::string> args = {})
    {
        // Comes before the installation, which already reads the settings.
        configureProbe(settings);
        ASSERT_EQ(probe({"-i"}).exitCode, 0);
        args.insert(args.begin(), {"start", "PROBE"});
        RunResult r = scmctl(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    // The states the service reported, in order, from status.log.
    std::vector<std::string> reportedStates()
    {
        std::vector<std::string> states;
        std::istringstream in(runFile("status.log"));
        std::string time, type, state;
        std::string rest;
        // Takes the first three words apart and keeps the state with all that follows: a line "T
        // 16 1 5 0" becomes "1 5 0". The states are single digits, so tests can compare the first
        // character.
        while (in >> time >> type >> state && std::getline(in, rest))
            states.push_back(state + rest);
        return states;
    }
};

TEST_F(ServiceControlStateTest, StartCommandAndStopRunOnTheMainThread)
{
    // The two delays make stop and processCommand last 300 ms each, which lets the test measure
    // whether the senders wait for them.
    installAndStart("stop_ms=300\ncommand_ms=300\n", {"a", "b"});
    ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING));
    const scm::SERVICE_STATUS_PROCESS running = status();
    EXPECT_GT(running.dwProcessId, 0u);
    // 5 is 1 + 4: the service accepts stop and shutdown, but not pause and continue, which would
    // add 2.
    EXPECT_EQ(running.dwControlsAccepted, 5u);
    // A session of its own (whose leader has exited, so it can never gain a
    // controlling terminal).
    std::istringstream stat(brtest::readText("/proc/" + std::to_string(running.dwProcessId) + "/stat"));
    std::string pid, comm, state, ppid, pgrp, session;
    // Reading word by word works because the program's name, which stands in parentheses in the
    // second field, contains no blank.
    stat >> pid >> comm >> state >> ppid >> pgrp >> session;
    // getsid(0) is the session of the test itself, which the service must have left.
    EXPECT_NE(session, std::to_string(getsid(0)));
    EXPECT_EQ(session, pgrp);
    RunResult q = scmctl({"query", "PROBE"});
    EXPECT_NE(q.out.find("STATE: 4 RUNNING\n"), std::string::npos) << q.out;
    EXPECT_NE(q.out.find("PID: " + std::to_string(running.dwProcessId) + "\n"), std::string::npos);

    // Code 129 is command 1; its sender returns after processCommand ran.
    auto before = std::chrono::steady_clock::now();
    RunResult c = scmctl({"control", "PROBE", "129"});
    // A lower bound only, so a slow machine cannot make the test fail. A sender that did not wait
    // would be back well before 300 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));
    EXPECT_EQ(c.exitCode, 0) << c.err;
    EXPECT_NE(c.out.find("STATE: 4 RUNNING\n"), std::string::npos);
    // The last word of each line names the thread. The comparison of the whole log also proves
    // that the command ran once.
    EXPECT_EQ(probeLog(), "args PROBE a b main\nstart main\nprocessCommand 1 main\n");
    // What the service prints does not reach a terminal; it is kept in output.log in its run
    // folder.
    EXPECT_NE(runFile("output.log").find("Probe command 1"), std::string::npos);

    // Flags 4 accept neither pause nor continue; interrogate only reports.
    RunResult pause = scmctl({"control", "PROBE", "2"});
    EXPECT_EQ(pause.exitCode, 1);
    // 1052 is the Windows error for a control that is not valid for the service.
    EXPECT_NE(pause.err.find("FAILED 1052:"), std::string::npos) << pause.err;
    EXPECT_EQ(scmctl({"control", "PROBE", "4"}).exitCode, 0);

    before = std::chrono::steady_clock::now();
    RunResult stop = scmctl({"stop", "PROBE"});
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));
    EXPECT_EQ(stop.exitCode, 0) << stop.err;
    EXPECT_NE(stop.out.find("STATE: 1 STOPPED\n"), std::string::npos);
    EXPECT_NE(probeLog().find("processCommand 1 main\nstop main\n"), std::string::npos);
    std::vector<std::string> states = reportedStates();
    ASSERT_GE(states.size(), 2u);
    // A requested stop reports STOP_PENDING (3) directly before STOPPED (1).
    EXPECT_EQ(states[states.size() - 2].substr(0, 1), "3");
    // In the order of the Windows status structure: state 1, accepted controls 5, exit code 0.
    EXPECT_EQ(states.back().substr(0, 6), "1 5 0 ") << states.back();
    EXPECT_EQ(status().dwWin32ExitCode, 0u);

    RunResult late = scmctl({"control", "PROBE", "129"});
    // 1062 says that the service has not been started, unlike 1061, which refuses a control while
    // it is starting.
    EXPECT_NE(late.err.find("FAILED 1062:"), std::string::npos) << late.err;
}

TEST_F(ServiceControlStateTest, PauseAndContinueFollowTheStateRules)
{
    installAndStart("flags=5\n");
    ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING));
    // 7 is the 5 of the plain service plus 2 for pause and continue.
    EXPECT_EQ(status().dwControlsAccepted, 7u);
    RunResult p = scmctl({"control", "PROBE", "2"});
    // The answer to the control already shows PAUSED and not PAUSE_PENDING, so the sender waits
    // until the service has paused.
    EXPECT_NE(p.out.find("STATE: 7 PAUSED\n"), std::string::npos) << p.out << p.err;
    EXPECT_EQ(status().dwCurrentState, scm::SERVICE_PAUSED);
    RunResult r = scmctl({"control", "PROBE", "3"});
    EXPECT_NE(r.out.find("STATE: 4 RUNNING\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(probeLog().find("start main\npause main\nresume main\n"), std::string::npos);
    std::vector<std::string> states = reportedStates();
    std::string order;
    // Drops repeated reports of one state, since a pending state may be reported more than once: 2
    // 2 4 6 7 5 4 becomes "246754".
    for (const std::string& s : states)
        if (order.empty() || order.back() != s[0])
            order += s[0];
    // Start pending, running, pause pending, paused, continue pending, running: no pending state
    // may be left out.
    EXPECT_NE(order.find("246754"), std::string::npos) << order;
}

TEST_F(ServiceControlStateTest, ControlsWhileStartingAreRefused)
{
    // The start lasts until the test opens the gate, however slow the machine.
    installAndStart("start_gate=go\n");
    // StartService returns once the dispatcher has the arguments, before
    // start has run.
    ASSERT_EQ(status().dwCurrentState, scm::SERVICE_START_PENDING);
    // 1061 means that the service cannot accept controls at this time.
    RunResult c = scmctl({"control", "PROBE", "129"});
    EXPECT_NE(c.err.find("FAILED 1061:"), std::string::npos) << c.err;
    // Interrogate is the exception: it changes nothing and is answered with the pending state.
    RunResult i = scmctl({"control", "PROBE", "4"});
    EXPECT_NE(i.out.find("STATE: 2 START_PENDING\n"), std::string::npos) << i.out << i.err;
    // Stop is refused too, although the service accepts it once it runs; a start cannot be broken
    // off this way.
    RunResult s = scmctl({"stop", "PROBE"});
    EXPECT_NE(s.err.find("FAILED 1061:"), std::string::npos) << s.err;
    // Opens the gate: start_gate names a file beside the probe, and creating it lets start return.
    brtest::writeText(app_ + "/go", "");
    ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING));
    // The refused command must be gone for good, not kept and delivered once the service runs.
    EXPECT_EQ(probeLog().find("processCommand"), std::string::npos);
    // The same code that was refused above is now accepted, so the state alone made the
    // difference.
    EXPECT_EQ(scmctl({"control", "PROBE", "129"}).exitCode, 0);
}

TEST_F(ServiceControlStateTest, AKilledServiceReadsAsStoppedWith1067)
{
    // Until its supervisor starts it again, which here is long after.
    setenv("BR_SCM_RESTART_DELAY_MS", "600000", 1);
    installAndStart("");
    ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING));
    // SIGKILL cannot be caught, so the service has no chance to report a last state; STOPPED has
    // to be concluded from its death.
    ASSERT_EQ(kill(static_cast<pid_t>(status().dwProcessId), SIGKILL), 0);
    ASSERT_TRUE(waitForState(scm::SERVICE_STOPPED));
    // 1067 is the Windows error for a process that ended unexpectedly. It tells a crash from a
    // stop by request, which leaves 0.
    EXPECT_EQ(status().dwWin32ExitCode, 1067u);
    RunResult q = scmctl({"query", "PROBE"});
    EXPECT_NE(q.out.find("STATE: 1 STOPPED\n"), std::string::npos);
    EXPECT_NE(q.out.find("WIN32_EXIT_CODE: 1067\n"), std::string::npos);
    // The lock died with the process: it starts again.
    EXPECT_EQ(scmctl({"start", "PROBE"}).exitCode, 0);
    EXPECT_TRUE(waitForState(scm::SERVICE_RUNNING));
}

// A service whose process dies is started again by the supervisor its start
// left behind, after the delay; one that keeps dying soon after each start
// is started three times and then left stopped with exit code 1067, and its
// supervisor ends.
TEST_F(ServiceControlStateTest, ADeadServiceIsStartedAgainAndOneThatKeepsDyingIsLeftStopped)
{
    // Set before the start, because that start leaves the supervisor behind. 200 ms keeps the
    // three restarts short.
    setenv("BR_SCM_RESTART_DELAY_MS", "200", 1);
    installAndStart("");
    ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING));
    // supervisor() gives the supervisor's process id, or 0 when there is none.
    EXPECT_GT(supervisor(), 0);
    for (int death = 1; death <= 3; ++death) {
        const pid_t pid = static_cast<pid_t>(status().dwProcessId);
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        // RUNNING alone would not do, as it could still be the state before the kill. A different
        // process id proves that a new process has taken over.
        ASSERT_TRUE(waitFor([&] {
            const scm::SERVICE_STATUS_PROCESS s = status();
            return s.dwCurrentState == scm::SERVICE_RUNNING && static_cast<pid_t>(s.dwProcessId) != pid;
        })) << "death " << death;
    }
    // The fourth death: one start by hand and three restarts have been used up, which matches the
    // "4 time(s)" in the event log.
    ASSERT_EQ(kill(static_cast<pid_t>(status().dwProcessId), SIGKILL), 0);
    // Waiting for STOPPED would not be enough, since that state also shows between two restarts.
    // Once the supervisor has ended, nobody is left to start the service again.
    ASSERT_TRUE(waitFor([&] { return supervisor() == 0; }));
    const scm::SERVICE_STATUS_PROCESS s = status();
    EXPECT_EQ(s.dwCurrentState, scm::SERVICE_STOPPED);
    EXPECT_EQ(s.dwWin32ExitCode, 1067u);
    const std::string events = brtest::readText(root_ + "/eventlog/Application.log");
    EXPECT_NE(events.find("Restart the service."), std::string::npos) << events;
    EXPECT_NE(events.find("It has done this 4 time(s). It is left stopped."), std::string::npos) << events;
    // The variable belongs to the whole test process and would otherwise shorten the delay for
    // tests that run later.
    unsetenv("BR_SCM_RESTART_DELAY_MS");
}

// A stop by request ends the supervisor with the service, and a stop while a
// restart waits gives the restart up: nothing is left running either way.
TEST_F(ServiceControlStateTest, AStopEndsTheSupervisorAndGivesUpAWaitingRestart)
{
    // 600000 ms are ten minutes, so no restart can happen while the test runs and the waiting
    // supervisor can be observed.
    setenv("BR_SCM_RESTART_DELAY_MS", "600000", 1);
    installAndStart("");
    ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING));
    ASSERT_GT(supervisor(), 0);
    ASSERT_EQ(scmctl({"stop", "PROBE"}).exitCode, 0);
    // Read without waiting: when the stop returns, the supervisor must already have ended.
    EXPECT_EQ(supervisor(), 0);
    EXPECT_EQ(status().dwWin32ExitCode, 0u);

    ASSERT_EQ(scmctl({"start", "PROBE"}).exitCode, 0);
    ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING));
    // The supervisor may appear a moment after the service runs. Killing the service before that
    // would leave no restart to give up.
    ASSERT_TRUE(waitFor([&] { return supervisor() > 0; }));
    ASSERT_EQ(kill(static_cast<pid_t>(status().dwProcessId), SIGKILL), 0);
    ASSERT_TRUE(waitForState(scm::SERVICE_STOPPED));
    const RunResult stop = scmctl({"stop", "PROBE"});
    // With the process dead, the stop reports 1062, yet it must still end the supervisor that is
    // waiting to restart it.
    EXPECT_NE(stop.err.find("FAILED 1062:"), std::string::npos) << stop.err;
    EXPECT_EQ(supervisor(), 0);
    EXPECT_EQ(status().dwCurrentState, scm::SERVICE_STOPPED);
    // Giving up the restart does not rewrite the result: the exit code is still that of the crash.
    EXPECT_EQ(status().dwWin32ExitCode, 1067u);
    unsetenv("BR_SCM_RESTART_DELAY_MS");
}

TEST_F(ServiceControlStateTest, ShutdownSignalStopsWithoutStopPendingAndHangupIsIgnored)
{
    installAndStart("");
    ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING));
    const pid_t pid = static_cast<pid_t>(status().dwProcessId);
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    // A command carried out after the signal proves that the service is alive and its main thread
    // still works.
    EXPECT_EQ(scmctl({"control", "PROBE", "129"}).exitCode, 0);
    EXPECT_EQ(status().dwCurrentState, scm::SERVICE_RUNNING);

    // SIGTERM takes the place of the system's shutdown: the service runs its stop and ends with
    // exit code 0, so it does not count as a crash.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(waitForState(scm::SERVICE_STOPPED));
    EXPECT_EQ(status().dwWin32ExitCode, 0u);
    EXPECT_NE(probeLog().find("stop main\n"), std::string::npos);
    // Differs from a requested stop, where state 3 comes directly before the final 1.
    for (const std::string& s : reportedStates())
        EXPECT_NE(s[0], '3') << "no stop pending on shutdown";
}

TEST_F(ServiceControlStateTest, SecondStartIsRefusedWhileRunning)
{
    installAndStart("");
    // Sent without waiting for RUNNING, so the refusal has to hold while the first start is still
    // pending as well.
    RunResult r = scmctl({"start", "PROBE"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("FAILED 1056:\n\nAn instance of the service is already running."),
              std::string::npos)
        << r.err;
}

// With the check on, a second copy of the program gives way to the running one, so its switches
// have no effect while scmctl, another program, keeps control.
TEST_F(ServiceControlStateTest, WithTheInstanceCheckOnlyTheManagerReachesTheRunningService)
{
    installAndStart("instance_check=1\n");
    ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING));
    // Every further start of the program ends at once, silently, with 0.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-v"}, {"-c", "1"}, {"-t"}, {"-i"}}) {
        RunResult r = probe(args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out + r.err, "");
    }
    // The -t above ended with 0 but must not have stopped anything, so 0 from such a run says
    // nothing about the switch.
    EXPECT_EQ(status().dwCurrentState, scm::SERVICE_RUNNING);
    EXPECT_EQ(probeLog().find("processCommand"), std::string::npos);
    EXPECT_EQ(scmctl({"control", "PROBE", "129"}).exitCode, 0);
    EXPECT_NE(probeLog().find("processCommand 1 main\n"), std::string::npos);
    EXPECT_EQ(scmctl({"stop", "PROBE"}).exitCode, 0);
    // Stopped, the program's switches work again.
    EXPECT_NE(probe({"-v"}).out.find("is installed and not running"), std::string::npos);
}

TEST_F(ServiceControlStateTest, AnotherUserCannotControlTheService)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "creating a second user needs root";
    // The process id in the name keeps test runs at the same time from using the same account.
    const std::string user = "brt" + std::to_string(getpid());
    ASSERT_EQ(run("/usr/sbin/useradd", {"--system", "--no-create-home", "--shell",
                                        "/usr/sbin/nologin", user})
                  .exitCode,
              0);
    // Deletes the account in its destructor, so it also goes when an ASSERT leaves the test early.
    // It is created after useradd has succeeded and therefore never removes an account that was
    // not made here.
    struct UserRemover {
        std::string name;
        brtest::ServiceFixture* fixture;
        ~UserRemover() { std::system(("/usr/sbin/userdel " + name + " 2>/dev/null").c_str()); }
    } remover{user, this};
    // The result lies in static storage of the C library; another account lookup in this process
    // could overwrite it before the ids are used below.
    struct passwd* pw = getpwnam(user.c_str());
    ASSERT_NE(pw, nullptr);

    installAndStart("");
    ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING));
    // A command, a stop and interrogate: even the control that changes nothing is denied to
    // another user, who may still query the state.
    for (const char* code : {"129", "1", "4"}) {
        RunResult r = run(scmctl_, {"control", "PROBE", code}, pw->pw_uid, pw->pw_gid);
        EXPECT_EQ(r.exitCode, 1) << code;
        EXPECT_NE(r.err.find("FAILED 5:\n\nAccess is denied."), std::string::npos) << r.err;
    }
    RunResult q = run(scmctl_, {"query", "PROBE"}, pw->pw_uid, pw->pw_gid);
    EXPECT_EQ(q.exitCode, 0) << q.err;
    EXPECT_NE(q.out.find("STATE: 4 RUNNING\n"), std::string::npos);
    EXPECT_EQ(status().dwCurrentState, scm::SERVICE_RUNNING);
    EXPECT_EQ(probeLog().find("processCommand"), std::string::npos);
    // The log shows that the denied controls never reached the service, which an error message
    // alone would not prove.
    EXPECT_EQ(probeLog().find("stop"), std::string::npos);
}

TEST_F(ServiceControlStateTest, AServiceRunsUnderItsAccountAndRootStillControlsIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "switching to another account needs root";
    struct passwd* pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    chmod(app_.c_str(), 0777);  // the probe writes its log beside itself
    ASSERT_EQ(probe({"-i", "nobody", "unused"}).exitCode, 0);
    ASSERT_EQ(scmctl({"start", "PROBE"}).exitCode, 0);
    ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING));
    struct stat st;
    // The owner of the /proc folder is the user the process runs as, so this checks the real
    // process and not just the registration.
    ASSERT_EQ(stat(("/proc/" + std::to_string(status().dwProcessId)).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, pw->pw_uid);
    EXPECT_EQ(scmctl({"control", "PROBE", "129"}).exitCode, 0);
    EXPECT_EQ(scmctl({"stop", "PROBE"}).exitCode, 0);
    // The full log, written by the service under its account, shows that control by root works
    // across the two users.
    EXPECT_EQ(probeLog(), "args PROBE main\nstart main\nprocessCommand 1 main\nstop main\n");
    // The last state was recorded too, so the account can write the service's status log.
    EXPECT_EQ(reportedStates().back().substr(0, 1), "1");
}

TEST_F(ServiceControlStateTest, DispatcherFailureIsLoggedAsAnEvent)
{
    ASSERT_EQ(probe({"-i"}).exitCode, 0);
    // A start descriptor that is not open: the dispatcher cannot connect.
    setenv("BR_SCM_START_FD", "97", 1);
    // Together with the descriptor this makes the program believe that the manager has started it,
    // so it takes the dispatcher's way instead of asking for a start.
    setenv("BR_SCM_SERVICE", "PROBE", 1);
    RunResult r = probe({});
    // Cleared before the first check, so that no later program run inherits them whatever the
    // outcome.
    unsetenv("BR_SCM_START_FD");
    unsetenv("BR_SCM_SERVICE");
    EXPECT_EQ(r.exitCode, 252);
    EXPECT_EQ(r.err, "The service PROBE could not start\n");
    const std::string log = brtest::readText(root_ + "/eventlog/Application.log");
    // Begins with a blank because a time stamp precedes it. The text in brackets is the Windows
    // message for an invalid handle, which ties the event to the descriptor that is not open.
    EXPECT_NE(log.find(" source=PROBE type=error category=0 id=0 data=0 "
                       "message=The Service failed to start [The handle is invalid.]\n"),
              std::string::npos)
        << log;
}

TEST_F(ServiceControlStateTest, BootStartsAutomaticServicesAndDelayedOnesAfterTheDelay)
{
    // Three programs: LATE (automatic, delayed as every installation is),
    // EARLY (automatic, made not delayed), MANUAL (on demand).
    auto installCopy = [&](const std::string& name, const std::string& startup) {
        const std::string folder = dir_.path() + "/" + name;
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(probe_, folder + "/brprobe");
        brtest::writeText(folder + "/probe.ini", "name=" + name + "\nstartup=" + startup + "\n");
        // ASSERT needs a function without a result, which this lambda is. A failure leaves the
        // lambda only, and the test goes on.
        ASSERT_EQ(run(folder + "/brprobe", {"-i"}).exitCode, 0);
        startedService(name);
    };
    installCopy("LATE", "0");
    installCopy("EARLY", "0");
    installCopy("MANUAL", "1");
    // No setting of the probe turns the delay off, so EARLY is changed through the manager's own
    // interface after its installation.
    scm::SC_HANDLE manager = scm::OpenSCManager(nullptr, nullptr, scm::SC_MANAGER_ALL_ACCESS);
    scm::SC_HANDLE early = scm::OpenService(manager, "EARLY", scm::SERVICE_ALL_ACCESS);
    scm::SERVICE_DELAYED_AUTO_START_INFO notDelayed;
    ASSERT_TRUE(scm::ChangeServiceConfig2(early, scm::SERVICE_CONFIG_DELAYED_AUTO_START_INFO,
                                          &notDelayed));
    scm::CloseServiceHandle(early);
    scm::CloseServiceHandle(manager);

    // Measured around the whole call, because boot itself waits out the delay before it starts the
    // delayed services and returns.
    const auto before = std::chrono::steady_clock::now();
    RunResult boot = scmctl({"boot", "--delay", "1"});
    const auto elapsed = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(boot.exitCode, 0) << boot.err;
    // LATE was installed first but is started last: the delay decides the order. MANUAL does not
    // appear at all.
    EXPECT_EQ(boot.out, "EARLY: started\nLATE: started\n");
    EXPECT_GE(elapsed, std::chrono::seconds(1));
    EXPECT_TRUE(waitForState(scm::SERVICE_RUNNING, "EARLY"));
    EXPECT_TRUE(waitForState(scm::SERVICE_RUNNING, "LATE"));
    EXPECT_EQ(status("MANUAL").dwCurrentState, scm::SERVICE_STOPPED);

    // Running services are left alone.
    RunResult again = scmctl({"boot", "--delay", "0"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    // The output names services that were started, so a second boot with nothing to do prints
    // nothing and still returns 0.
    EXPECT_EQ(again.out, "");
}

}  // namespace

namespace {

// Stands for a filter installed earlier. It claims every message and answers 7, a value that the
// tested filter does not use, so the source of a result can be recognized.
bool chainedAnswer(unsigned, long, long* result)
{
    if (result)
        *result = 7;
    return true;
}

// Checks the return value and the result for each row. For a log-off the filter's own 1 wins even
// over a chained filter; other messages go to the chained one, or stay unhandled without it.
TEST(EndSessionFilterTest, SwallowsOnlyTheLogOffEndSession)
{
    struct Row {
        const char* name;
        // Windows numbers: 22 is WM_ENDSESSION and 17 is WM_QUERYENDSESSION.
        unsigned message;
        // For an end of session the bit 0x80000000 marks a log-off; 0 means that the system shuts
        // down.
        long lParam;
        ChainedNativeFilter chained;
        bool handled;
        long result;
    } rows[] = {
        {"LogOff", 22, static_cast<long>(0x80000000L), nullptr, true, 1},
        {"LogOffChained", 22, static_cast<long>(0x80000000L), chainedAnswer, true, 1},
        {"ShutdownEndSession", 22, 0, nullptr, false, 0},
        {"OtherMessageChained", 17, 0, chainedAnswer, true, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts at 0, so the row without a handler also proves that the filter leaves the result
        // alone.
        long result = 0;
        EXPECT_EQ(endSessionFilter(row.message, row.lParam, &result, row.chained), row.handled);
        EXPECT_EQ(result, row.result);
    }
}

}  // namespace
