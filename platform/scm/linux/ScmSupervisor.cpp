// Recovery of a service whose process died: what a service manager's
// recovery actions do, without a daemon.
//
// Every start by request leaves a supervisor behind: scmctl, run as
// "scmctl supervise NAME [ARGS...]" in a session of its own with the
// service's clean environment. It waits on the service's liveness lock (the
// kernel drops that lock when the process ends, however it ends); a service
// whose last report was not "stopped" died, and is started again after a
// short delay, with the same arguments. A service that dies again soon after
// each start is started at most kMaxRestarts times, then left stopped with
// exit code 1067. One supervisor per service: it holds a lock on
// run/<name>/supervisor (owner only), which also names its process.
#include "platform/scm/linux/ScmState.h"

#include "platform/Environment.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace scm {

namespace {

using namespace state;
using Clock = std::chrono::steady_clock;

// Starts after deaths that came each within kShortRun of its start.
constexpr int kMaxRestarts = 3;
constexpr std::chrono::minutes kShortRun(10);
constexpr int kSliceMs = 100;
// How long a start waits for its supervisor to take its lock.
constexpr int kReadyWaitMs = 10000;
// How long a stop waits for a supervisor to give up a restart.
constexpr int kCancelWaitMs = 10000;
// How long a stop or a restart waits for a start in progress (which may
// wait twice on the program's start time-out).
constexpr int kStartsWaitMs = 65000;
// How long the program may take to put its data back after the last death.
constexpr int kRecoverWaitMs = 60000;

std::string supervisorFile(const std::string& name) { return runDir(name) + "/supervisor"; }
std::string recoveryFile(const std::string& name) { return runDir(name) + "/recovery"; }


bool setLock(int fd, short type, bool wait)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    int rc;
    while ((rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

// Blocks until no process holds the service's liveness lock.
void waitForDeath(const std::string& name)
{
    int fd = openRegularAt(AT_FDCWD, (runDir(name) + "/lock").c_str(), O_RDONLY, 0);
    if (fd < 0)
        return;
    if (setLock(fd, F_RDLCK, true))
        setLock(fd, F_UNLCK, false);
    close(fd);
}

void report(DWORD type, const std::string& message)
{
    if (HANDLE source = RegisterEventSource(nullptr, "Service Control Manager")) {
        ReportEvent(source, type, 0, 7031, {message}, std::string());
        DeregisterEventSource(source);
    }
}

// Waits the restart delay; false when the wait ended the recovery (a stop
// was asked for meanwhile, or the registration is gone).
bool waitToRestart(const std::string& name)
{
    const auto until = Clock::now() + std::chrono::milliseconds(brenv::scmRestartDelayMs());
    while (Clock::now() < until) {
        Record record;
        if (!readRecord(name, &record) || record.markedForDelete || stoppedByRequest(name))
            return false;
        if (lockHeld(name))
            return true;  // started by someone else: watch that process
        std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    }
    return true;
}

// A service that died inside a write may leave files only it can put back
// (its index's hot journal), which its readers meet for as long as it is
// stopped: its program is run once with "-recover", as the service's
// account, and given a minute to put them back before it is killed.
void recoverData(const Record& record)
{
    const std::vector<std::string> command = splitCommandLine(record.binaryPath);
    uid_t uid;
    gid_t gid;
    std::string home, user;
    if (command.empty() || command[0].empty() || command[0][0] != '/' ||
        !resolveAccount(record.account, &uid, &gid, &home, &user))
        return;
    std::vector<std::string> argv = {command[0], "-recover"};
    std::vector<char*> argp = pointers(argv);
    const bool switchUser = uid != geteuid();
    const pid_t child = fork();
    if (child == 0) {
        if (switchUser && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(127);
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0)
            _exit(127);
        syscall(SYS_close_range, 3u, ~0u, 0u);
        execve(argp[0], argp.data(), environ);
        _exit(127);
    }
    if (child < 0)
        return;
    for (int waited = 0;; waited += kSliceMs) {
        const pid_t done = waitpid(child, nullptr, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR))
            return;
        if (waited >= kRecoverWaitMs) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    }
}

bool startOnce(const std::string& name, const std::vector<std::string>& args)
{
    SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenService(manager, name.c_str(), SERVICE_START) : nullptr;
    const bool ok = service && startService(service, args, false);
    const DWORD error = GetLastError();
    if (service)
        CloseServiceHandle(service);
    if (manager)
        CloseServiceHandle(manager);
    SetLastError(error);
    return ok;
}

// True when the service runs again, by this start or another one. A start
// or a stop that holds the start lock meanwhile is waited for: the stop
// ends the recovery, the start is then the process to watch.
bool restart(const std::string& name, const std::vector<std::string>& args)
{
    for (int waited = 0;; waited += kSliceMs) {
        if (lockHeld(name))
            return true;
        if (startOnce(name, args))
            return true;
        if (GetLastError() != ERROR_SERVICE_ALREADY_RUNNING || stoppedByRequest(name) ||
            waited >= kStartsWaitMs)
            return lockHeld(name);
        std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    }
}

// A restart, with a lock on run/<name>/recovery held until its process left
// start pending (or ended), so that a stop meanwhile waits for the process
// it can stop.
void restartAndRun(const std::string& name, const std::vector<std::string>& args)
{
    const int fd = openPrivateAt(AT_FDCWD, recoveryFile(name).c_str(), O_RDWR);
    if (fd >= 0)
        setLock(fd, F_WRLCK, false);
    if (restart(name, args))
        for (int waited = 0; startPending(name) && lockHeld(name) && waited < kStartsWaitMs; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fd >= 0)
        close(fd);
}

}  // namespace

namespace state {

std::string standInProgram(const char* tool, const std::string& serviceProgram)
{
    std::vector<std::string> folders;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    if (n > 0) {
        const std::string exe(self, size_t(n));
        folders.push_back(exe.substr(0, exe.rfind('/')));
    }
    folders.push_back(serviceProgram.substr(0, serviceProgram.rfind('/')));
    const std::string path = brenv::value("PATH");
    for (size_t from = 0; from <= path.size();) {
        const size_t to = std::min(path.find(':', from), path.size());
        if (to > from && path[from] == '/')
            folders.push_back(path.substr(from, to - from));
        from = to + 1;
    }
    for (const std::string& folder : folders) {
        const std::string candidate = folder + "/" + tool;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

void leaveSupervisor(const std::string& name, const std::string& serviceProgram,
                     const std::vector<std::string>& args)
{
    const std::string program = standInProgram("scmctl", serviceProgram);
    if (program.empty()) {
        report(EVENTLOG_WARNING_TYPE,
               "The " + name + " service is not recovered if it terminates: scmctl was not found.");
        return;
    }
    std::vector<std::string> argv = {program, "supervise", name};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                    "LANG=C.UTF-8"};
    // The project's overrides (the same root, folders and drives), not the
    // hand-over variables of a service process.
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "BR_", 3) == 0 && std::strncmp(*e, "BR_SCM_START_FD=", 16) != 0 &&
            std::strncmp(*e, "BR_SCM_LOCK_FD=", 15) != 0 && std::strncmp(*e, "BR_SCM_SERVICE=", 15) != 0)
            env.push_back(*e);
    std::vector<char*> argp = pointers(argv), envp = pointers(env);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0)
        return;
    // As the service itself: nobody's child, in a session of its own; only
    // async-signal-safe calls between fork and exec.
    const pid_t child = fork();
    if (child == 0) {
        if (setsid() < 0 || fork() != 0)
            _exit(0);
        if (dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0)
            _exit(127);
        syscall(SYS_close_range, 3u, ~0u, 0u);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    close(null);
    if (child <= 0)
        return;
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The start returns with the supervisor in place, so that a death (or a
    // kill) right after it is never missed.
    for (int waited = 0; supervisorPid(name) == 0 && waited < kReadyWaitMs; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool supervised(const std::string& name) { return writeLocked(supervisorFile(name)); }

bool recovering(const std::string& name) { return writeLocked(recoveryFile(name)); }

DWORD supervisorPid(const std::string& name)
{
    if (!supervised(name))
        return 0;
    const int fd = openRegularAt(AT_FDCWD, supervisorFile(name).c_str(), O_RDONLY, 0);
    if (fd < 0)
        return 0;
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    close(fd);
    return n > 0 ? DWORD(std::strtoul(text, nullptr, 10)) : 0;
}

bool cancelRecovery(const std::string& name, const Record& record)
{
    // Recorded whether or not a supervisor is seen yet: one that takes its
    // lock only now still finds the stop. The start lock keeps a restart
    // from starting the service between this check and the record.
    const int dirFd = open(runDir(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int starts = dirFd >= 0 ? lockStarts(dirFd, kStartsWaitMs) : -1;
    if (dirFd >= 0)
        close(dirFd);
    const bool running = lockHeld(name);
    StoredStatus last;
    if (!running && readStoredStatus(name, &last) && last.status.dwCurrentState != SERVICE_STOPPED) {
        StoredStatus s;
        s.status.dwServiceType = record.serviceType;
        s.status.dwCurrentState = SERVICE_STOPPED;
        s.status.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
        // How that process ended stays readable.
        s.pid = last.pid;
        writeStoredStatus(name, s);
    }
    if (starts >= 0)
        close(starts);
    if (running)
        return false;
    for (int waited = 0; supervised(name) && waited < kCancelWaitMs; waited += kSliceMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    return true;
}

}  // namespace state

bool SuperviseService(const std::string& name, const std::vector<std::string>& args)
{
    const std::string dir = runDir(name);
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return fail(errorFromErrno(errno));
    int fd = openPrivateAt(dirFd, "supervisor", O_RDWR);
    close(dirFd);
    if (fd < 0)
        return fail(errorFromErrno(errno));
    if (!setLock(fd, F_WRLCK, false)) {
        close(fd);
        return succeed();  // another supervisor watches it
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != ssize_t(pid.size())) {
        close(fd);
        return fail(errorFromErrno(errno));
    }
    int deaths = 0;
    for (auto started = Clock::now();;) {
        waitForDeath(name);
        Record record;
        if (!readRecord(name, &record) || record.markedForDelete || stoppedByRequest(name))
            break;
        if (lockHeld(name))
            continue;  // stopped and started again by request meanwhile: watch that one
        deaths = Clock::now() - started < kShortRun ? deaths + 1 : 1;
        if (deaths > kMaxRestarts) {
            report(EVENTLOG_ERROR_TYPE,
                   "The " + name + " service terminated unexpectedly. It has done this " +
                       std::to_string(deaths) + " time(s). It is left stopped.");
            recoverData(record);
            break;
        }
        report(EVENTLOG_ERROR_TYPE,
               "The " + name + " service terminated unexpectedly. It has done this " +
                   std::to_string(deaths) + " time(s). The following corrective action will be taken in " +
                   std::to_string(brenv::scmRestartDelayMs()) + " milliseconds: Restart the service.");
        if (!waitToRestart(name))
            break;
        started = Clock::now();
        // A start that fails counts as one more death at the next turn.
        restartAndRun(name, args);
    }
    close(fd);
    return succeed();
}

}  // namespace scm
