// A service test's world: its own service-manager root and kernel-object
// folder in a temporary folder, a copy of the probe service in app/, and
// helpers to run the probe's switches and scmctl. Every service the test
// started is killed (by its recorded pid) when the test ends.
#pragma once

#include "platform/scm/ScmApi.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <grp.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brtest {

struct RunResult {
    int exitCode = -1;  // as the shell shows it (0..255), -1 when it did not run
    std::string out;
    std::string err;
};

inline std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Far above any honest wait for a process or a thread: a busy machine
// makes a test slower, never failed.
constexpr int kDeadlineMs = 60000;

// Polls until done() holds or timeoutMs has passed; returns done().
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = kDeadlineMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        // Other users (the access test) must reach the tools and the root.
        chmod(dir_.path().c_str(), 0755);
        root_ = dir_.path() + "/scm";
        app_ = dir_.path() + "/app";
        std::filesystem::create_directories(app_);
        setenv("BR_SCM_ROOT", root_.c_str(), 1);
        setenv("BR_KOBJ_DIR", (dir_.path() + "/kobj").c_str(), 1);
        // An installation writes the session's autostart entry: into the
        // test's own home, never the user's.
        for (const char* variable : kSessionVariables) {
            const char* value = std::getenv(variable);
            savedSession_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("HOME", (dir_.path() + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_.path() + "/home/.config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir_.path() + "/runtime").c_str(), 1);
        probe_ = app_ + "/brprobe";
        scmctl_ = dir_.path() + "/scmctl";
        std::filesystem::copy_file(BR_BINARY_DIR "/tests/service/probe/brprobe", probe_);
        std::filesystem::copy_file(BR_BINARY_DIR "/tools/scmctl", scmctl_);
    }

    void TearDown() override
    {
        for (const std::string& name : started_)
            killService(name);
        for (pid_t pid : children_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (size_t i = 0; i < savedSession_.size(); ++i) {
            if (savedSession_[i])
                setenv(kSessionVariables[i], savedSession_[i]->c_str(), 1);
            else
                unsetenv(kSessionVariables[i]);
        }
    }

    // Settings of the probe (probe.ini): "flags=5\nstart_gate=go\n".
    void configureProbe(const std::string& settings) { writeText(app_ + "/probe.ini", settings); }

    // Runs a program with arguments (no shell), as another user when uid is
    // not -1; waits for it and collects its output.
    RunResult run(const std::string& program, const std::vector<std::string>& args,
                  uid_t uid = static_cast<uid_t>(-1), gid_t gid = 0)
    {
        static int counter = 0;
        const std::string base = dir_.path() + "/run" + std::to_string(++counter);
        const std::string outPath = base + ".out", errPath = base + ".err";
        std::vector<std::string> argvStrings = {program};
        argvStrings.insert(argvStrings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& s : argvStrings)
            argv.push_back(&s[0]);
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            if (uid != static_cast<uid_t>(-1)) {
                if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
                    _exit(126);
            }
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        RunResult r;
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            r.exitCode = WEXITSTATUS(status);
        r.out = readText(outPath);
        r.err = readText(errPath);
        return r;
    }

    RunResult probe(const std::vector<std::string>& args) { return run(probe_, args); }

    RunResult scmctl(const std::vector<std::string>& args)
    {
        if (args.size() >= 2 && args[0] == "start")
            started_.push_back(args[1]);
        return run(scmctl_, args);
    }

    // Records a service as started by this test, so that TearDown ends it.
    void startedService(const std::string& name) { started_.push_back(name); }

    scm::SERVICE_STATUS_PROCESS status(const std::string& name = "PROBE")
    {
        scm::SERVICE_STATUS_PROCESS s;
        s.dwCurrentState = 0;
        scm::SC_HANDLE manager = scm::OpenSCManager(nullptr, nullptr, scm::SC_MANAGER_CONNECT);
        scm::SC_HANDLE service =
            manager ? scm::OpenService(manager, name.c_str(), scm::SERVICE_QUERY_STATUS) : nullptr;
        if (service)
            scm::QueryServiceStatusEx(service, &s);
        if (service)
            scm::CloseServiceHandle(service);
        if (manager)
            scm::CloseServiceHandle(manager);
        return s;
    }

    bool waitForState(scm::DWORD state, const std::string& name = "PROBE")
    {
        return waitFor([&] { return status(name).dwCurrentState == state; });
    }

    std::string probeLog() { return readText(app_ + "/probe.log"); }
    std::string runFile(const std::string& file, const std::string& name = "PROBE")
    {
        return readText(root_ + "/run/" + name + "/" + file);
    }

    // The process id of the service's supervisor, 0 when none watches it.
    pid_t supervisor(const std::string& name = "PROBE")
    {
        scm::SC_HANDLE manager = scm::OpenSCManager(nullptr, nullptr, scm::SC_MANAGER_CONNECT);
        scm::SC_HANDLE service =
            manager ? scm::OpenService(manager, name.c_str(), scm::SERVICE_QUERY_STATUS) : nullptr;
        const pid_t pid = service ? static_cast<pid_t>(scm::QueryServiceSupervisor(service)) : 0;
        if (service)
            scm::CloseServiceHandle(service);
        if (manager)
            scm::CloseServiceHandle(manager);
        return pid;
    }

    void killService(const std::string& name)
    {
        // Its supervisor first, or it would start the killed service again.
        if (const pid_t watching = supervisor(name))
            kill(watching, SIGKILL);
        waitFor([&] { return supervisor(name) == 0; });
        scm::SERVICE_STATUS_PROCESS s = status(name);
        if (s.dwCurrentState == 0)
            return;  // not registered (any more)
        if (s.dwCurrentState != scm::SERVICE_STOPPED && s.dwCurrentState != 0 && s.dwProcessId > 0)
            kill(static_cast<pid_t>(s.dwProcessId), SIGKILL);
        waitFor([&] { return status(name).dwCurrentState == scm::SERVICE_STOPPED; });
    }

    static constexpr const char* kSessionVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"};
    std::vector<std::optional<std::string>> savedSession_;
    TempDir dir_;
    std::string root_, app_, probe_, scmctl_;
    std::vector<std::string> started_;
    std::vector<pid_t> children_;
};

}  // namespace brtest
