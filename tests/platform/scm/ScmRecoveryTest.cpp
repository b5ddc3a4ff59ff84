// A killed service and a stop: whenever the stop comes after the kill
// (before the supervisor saw the death, while the restart waits, while the
// restart starts the program), the service ends stopped with neither a
// process nor a supervisor left, so that nothing can start it again.
#include "platform/scm/ScmApi.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <signal.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace scm;
namespace fs = std::filesystem;

constexpr int kWaitMs = 60000;

bool waitFor(const std::function<bool()>& done, int timeoutMs = kWaitMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The main thread of a killed process has ended (it is gone or a zombie);
// its other threads may not have.
bool mainThreadEnded(pid_t pid)
{
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

enum class Point { AtOnce, MainThreadEnded, RestartWaits, RestartStarts };

struct StopCase {
    const char* name;
    Point point;
    const char* restartDelayMs;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopAfterAKillTest : public ::testing::TestWithParam<StopCase> {
protected:
    void SetUp() override
    {
        root_ = dir_.path() + "/scm";
        setenv("BR_SCM_ROOT", root_.c_str(), 1);
        setenv("BR_SCM_RESTART_DELAY_MS", GetParam().restartDelayMs, 1);
        // The supervisor is the scmctl beside the service's program.
        const std::string program = dir_.path() + "/scmtestservice";
        fs::copy_file(BR_BINARY_DIR "/tests/platform/scm/service/scmtestservice", program);
        fs::copy_file(BR_BINARY_DIR "/tools/scmctl", dir_.path() + "/scmctl");
        manager_ = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager_, nullptr) << errorText(GetLastError());
        service_ = CreateService(manager_, "SCMTEST", "Test", SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                 SERVICE_ERROR_NORMAL, ("\"" + program + "\"").c_str(), nullptr,
                                 nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(service_, nullptr) << errorText(GetLastError());
    }

    void TearDown() override
    {
        if (service_) {
            if (const DWORD supervisor = QueryServiceSupervisor(service_))
                kill(pid_t(supervisor), SIGKILL);
            if (const DWORD pid = status().dwProcessId)
                kill(pid_t(pid), SIGKILL);
            CloseServiceHandle(service_);
        }
        if (manager_)
            CloseServiceHandle(manager_);
        unsetenv("BR_SCM_RESTART_DELAY_MS");
    }

    SERVICE_STATUS_PROCESS status()
    {
        SERVICE_STATUS_PROCESS s{};
        EXPECT_TRUE(QueryServiceStatusEx(service_, &s));
        return s;
    }

    std::string statusLog() { return readText(root_ + "/run/SCMTEST/status.log"); }

    // Starts recorded in the status history after the first `from` bytes:
    // each begins with a start pending record that names no process yet.
    int startsAfter(size_t from)
    {
        std::istringstream lines(statusLog().substr(from));
        int starts = 0;
        std::string stamp;
        unsigned long v[8];
        while (lines >> stamp >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6] >> v[7])
            starts += v[1] == SERVICE_START_PENDING && v[7] == 0;
        return starts;
    }

    int restartsAnnounced()
    {
        const std::string log = readText(root_ + "/eventlog/Application.log");
        int count = 0;
        for (size_t at = 0; (at = log.find("corrective action", at)) != std::string::npos; ++at)
            ++count;
        return count;
    }

    // Stopped, with neither its process nor a supervisor left.
    bool gone()
    {
        const SERVICE_STATUS_PROCESS s = status();
        return s.dwCurrentState == SERVICE_STOPPED && s.dwProcessId == 0 &&
               QueryServiceSupervisor(service_) == 0;
    }

    brtest::TempDir dir_;
    std::string root_;
    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
};

TEST_P(StopAfterAKillTest, EndsStoppedWithNothingLeftToStartItAgain)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(StartService(service_, {})) << errorText(GetLastError());
        ASSERT_TRUE(waitFor([&] { return status().dwCurrentState == SERVICE_RUNNING; }));
        ASSERT_NE(QueryServiceSupervisor(service_), 0u);
        const pid_t pid = pid_t(status().dwProcessId);
        const size_t historyBefore = statusLog().size();
        const int announcedBefore = restartsAnnounced();

        ASSERT_EQ(kill(pid, SIGKILL), 0);
        switch (GetParam().point) {
        case Point::AtOnce:
            break;
        case Point::MainThreadEnded:
            ASSERT_TRUE(waitFor([&] { return mainThreadEnded(pid); }));
            break;
        case Point::RestartWaits:
            ASSERT_TRUE(waitFor([&] { return restartsAnnounced() > announcedBefore; }));
            break;
        case Point::RestartStarts:
            ASSERT_TRUE(waitFor([&] { return startsAfter(historyBefore) > 0; }));
            break;
        }
        // Asked for at once, as the window does: no program start between
        // the point and the stop.
        SERVICE_STATUS reply;
        const bool stopped = ControlService(service_, SERVICE_CONTROL_STOP, &reply);
        const DWORD error = GetLastError();
        // A stop that met a service already dead says so, and has ended its
        // recovery by then; one that was taken ends with the process.
        if (!stopped) {
            EXPECT_EQ(error, ERROR_SERVICE_NOT_ACTIVE) << errorText(error);
            EXPECT_TRUE(gone()) << statusLog();
        }
        EXPECT_TRUE(waitFor([&] { return gone(); })) << statusLog();
        if (GetParam().point != Point::RestartStarts) {
            EXPECT_EQ(startsAfter(historyBefore), 0) << statusLog();
        }
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Points, StopAfterAKillTest,
    ::testing::Values(StopCase{"AtOnce", Point::AtOnce, "600000"},
                      StopCase{"AfterItsMainThreadEnded", Point::MainThreadEnded, "600000"},
                      StopCase{"WhileTheRestartWaits", Point::RestartWaits, "600000"},
                      StopCase{"WhileTheRestartStarts", Point::RestartStarts, "0"}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
