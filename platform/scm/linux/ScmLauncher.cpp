// StartService: runs a registered program as a service process.
//
// The caller may be a multi-threaded Qt program, so everything the child
// needs (argv, environment, groups, folders, descriptors) is prepared before
// fork, and only async-signal-safe calls run between fork and exec. The
// child forks a waiter inside its own session and ends, so the service
// outlives the caller's terminal and session; the waiter starts the service
// as its own child and keeps how it ended (its exit status or the signal
// that killed it) in run/<name>/exit, which no one else could learn. The
// waiter is scmwait (found as scmctl is) where there is one, else the fork
// itself.
#include "platform/scm/linux/ScmState.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace scm {

namespace {

using namespace state;

// How long the started program has to hand its arguments to its dispatcher.
constexpr int kStartTimeoutMs = 30000;

// Start-channel records: the grandchild's pid (from the intermediate child),
// an exec failure (errno), and "dispatcher took the arguments".
constexpr char kPidRecord = 'P';
constexpr char kFailRecord = 'X';
constexpr char kDispatchedRecord = 'D';

// Limits on what the service reads from the channel, so a broken starter
// cannot make it allocate without bound.
constexpr DWORD kMaxArgs = 256;

struct ChildPlan {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* workDir;
    bool switchUser;
    uid_t uid;
    gid_t gid;
    const gid_t* groups;
    int groupCount;
    int channel, lock, output, null;
    int exitRecord;      // run/<name>/exit, written by the waiter
    const char* waiter;  // the waiter's own program; empty when there is none
};

// The decimal digits of a number, into text (room for 12). Async-signal-safe.
void decimal(long value, char* text)
{
    char digits[12];
    int n = 0;
    const bool negative = value < 0;
    unsigned long v = negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v && n < 10);
    if (negative)
        *text++ = '-';
    while (n > 0)
        *text++ = digits[--n];
    *text = '\0';
}

// Closes every descriptor but the count given. Async-signal-safe.
void closeAllBut(const int* keep, int count)
{
    int sorted[8];
    int n = 0;
    for (int i = 0; i < count && n < 8; ++i) {
        int j = n++;
        for (; j > 0 && sorted[j - 1] > keep[i]; --j)
            sorted[j] = sorted[j - 1];
        sorted[j] = keep[i];
    }
    unsigned from = 0;
    for (int i = 0; i < n; ++i) {
        if (sorted[i] < 0 || unsigned(sorted[i]) < from)
            continue;
        if (unsigned(sorted[i]) > from)
            syscall(SYS_close_range, from, unsigned(sorted[i]) - 1, 0u);
        from = unsigned(sorted[i]) + 1;
    }
    syscall(SYS_close_range, from, ~0u, 0u);
}

// The waiter, after the service's fork: it holds nothing of the service's
// (the liveness lock must drop when the service ends, the start channel
// must close) and keeps the service's end. Async-signal-safe calls only.
[[noreturn]] void waitForService(const ChildPlan& p, pid_t service)
{
    const int kept[] = {p.exitRecord};
    closeAllBut(kept, 1);
    if (chdir("/") != 0) {
    }
    // Its own program where there is one: a fork of the caller would keep a
    // copy of the caller's memory (the window's, say) for as long as the
    // service runs. The service stays its child across the exec.
    if (p.waiter[0] != '\0') {
        char pidText[12], fdText[12];
        decimal(service, pidText);
        decimal(p.exitRecord, fdText);
        if (p.exitRecord >= 0)
            fcntl(p.exitRecord, F_SETFD, 0);
        char* const argv[] = {const_cast<char*>(p.waiter), pidText, fdText, nullptr};
        char* const envp[] = {nullptr};
        execve(p.waiter, argv, envp);
    }
    int status = 0;
    pid_t got;
    while ((got = waitpid(service, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got == service) {
        const ExitRecord record{kExitMagic, int32_t(service), int32_t(status)};
        ssize_t ignored = pwrite(p.exitRecord, &record, sizeof record, 0);
        (void)ignored;
    }
    _exit(0);
}

// Async-signal-safe: write() and _exit() only.
[[noreturn]] void childFail(int fd, int err)
{
    char record[1 + sizeof(int)];
    record[0] = kFailRecord;
    std::memcpy(record + 1, &err, sizeof err);
    ssize_t ignored = write(fd, record, sizeof record);
    (void)ignored;
    _exit(127);
}

// Runs in the child after fork; nothing here allocates, locks or touches
// C++ or Qt state.
[[noreturn]] void runChild(const ChildPlan& p)
{
    if (setsid() < 0)
        childFail(p.channel, errno);
    const pid_t waiter = fork();
    if (waiter < 0)
        childFail(p.channel, errno);
    if (waiter > 0)
        _exit(0);
    // The waiter lives as long as the service and never execs, so it would
    // otherwise keep every descriptor of the caller it was forked from (its
    // sockets, database files, and the locks held through them) open for
    // that long: it keeps only what the service and its own record need.
    const int needed[] = {p.channel, p.lock, p.output, p.null, p.exitRecord};
    closeAllBut(needed, 5);
    // The waiter reaps the service itself, not whatever handler of the
    // caller's it inherited.
    struct sigaction dflChild;
    std::memset(&dflChild, 0, sizeof dflChild);
    dflChild.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &dflChild, nullptr);
    pid_t grandchild = fork();
    if (grandchild < 0)
        childFail(p.channel, errno);
    if (grandchild > 0) {
        char record[1 + sizeof(pid_t)];
        record[0] = kPidRecord;
        std::memcpy(record + 1, &grandchild, sizeof grandchild);
        ssize_t ignored = write(p.channel, record, sizeof record);
        (void)ignored;
        waitForService(p, grandchild);
    }

    // Move the four descriptors out of the way first, so that placing one at
    // 0..4 never overwrites another.
    int channel = fcntl(p.channel, F_DUPFD, 10);
    int lock = fcntl(p.lock, F_DUPFD, 10);
    int output = fcntl(p.output, F_DUPFD, 10);
    int null = fcntl(p.null, F_DUPFD, 10);
    if (channel < 0 || lock < 0 || output < 0 || null < 0)
        childFail(p.channel, errno);
    if (dup2(null, 0) < 0 || dup2(output, 1) < 0 || dup2(output, 2) < 0 || dup2(channel, 3) < 0 ||
        dup2(lock, 4) < 0)
        childFail(channel, errno);
    syscall(SYS_close_range, 5u, ~0u, 0u);

    if (chdir(p.workDir) != 0)
        childFail(3, errno);
    umask(022);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &dfl, nullptr);
    if (p.switchUser) {
        if (setgroups(static_cast<size_t>(p.groupCount), p.groups) != 0 || setgid(p.gid) != 0 ||
            setuid(p.uid) != 0)
            childFail(3, errno);
    }
    execve(p.program, p.argv, p.envp);
    childFail(3, errno);
}

// The service's environment: a fixed PATH and locale, the account's home,
// and the project's BR_* overrides; nothing else of the caller's (no
// LD_PRELOAD, DISPLAY or session bus). A service of the caller's own user
// keeps the caller's runtime folder, where its kernel objects live by
// default, so that it meets the same ones as a console run.
std::vector<std::string> cleanEnvironment(const std::string& name, const std::string& home,
                                          const std::string& user, bool callersOwnUser)
{
    std::vector<std::string> env = {
        "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
        "LANG=C.UTF-8",
        "HOME=" + home,
        "USER=" + user,
        "LOGNAME=" + user,
    };
    for (char** e = environ; e && *e; ++e) {
        if (callersOwnUser && std::strncmp(*e, "XDG_RUNTIME_DIR=/", 17) == 0)
            env.push_back(*e);
        if (std::strncmp(*e, "BR_", 3) == 0 && std::strncmp(*e, "BR_SCM_START_FD=", 16) != 0 &&
            std::strncmp(*e, "BR_SCM_LOCK_FD=", 15) != 0 &&
            std::strncmp(*e, "BR_SCM_SERVICE=", 15) != 0)
            env.push_back(*e);
    }
    env.push_back("BR_SCM_START_FD=3");
    env.push_back("BR_SCM_LOCK_FD=4");
    env.push_back("BR_SCM_SERVICE=" + name);
    return env;
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

void recordStopped(const std::string& name, const Record& record, DWORD exitCode)
{
    StoredStatus s;
    s.status.dwServiceType = record.serviceType;
    s.status.dwCurrentState = SERVICE_STOPPED;
    s.status.dwWin32ExitCode = exitCode;
    writeStoredStatus(name, s);
}

}  // namespace

bool StartService(SC_HANDLE service, const std::vector<std::string>& args)
{
    return startService(service, args, true);
}

bool state::startService(SC_HANDLE service, const std::vector<std::string>& args, bool supervise)
{
    if (!service || service->kind != HandleKind::Service)
        return fail(ERROR_INVALID_HANDLE);
    if (!(service->access & SERVICE_START))
        return fail(ERROR_ACCESS_DENIED);
    Record record;
    if (!readRecord(service->name, &record))
        return false;
    if (record.markedForDelete)
        return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    const std::string& name = record.name;

    uid_t uid;
    gid_t gid;
    std::string home, user;
    if (!resolveAccount(record.account, &uid, &gid, &home, &user))
        return false;
    const bool switchUser = uid != geteuid();
    if (switchUser && geteuid() != 0)
        return fail(1069);
    std::vector<gid_t> groups(64);
    int groupCount = static_cast<int>(groups.size());
    if (switchUser) {
        if (getgrouplist(user.c_str(), gid, groups.data(), &groupCount) < 0) {
            groups.resize(static_cast<size_t>(groupCount));
            getgrouplist(user.c_str(), gid, groups.data(), &groupCount);
        }
    }

    std::vector<std::string> argv = splitCommandLine(record.binaryPath);
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/')
        return fail(ERROR_FILE_NOT_FOUND);
    const std::string program = argv[0];
    if (access(program.c_str(), X_OK) != 0)
        return fail(errorFromErrno(errno));
    std::string workDir = program.substr(0, program.rfind('/'));
    if (workDir.empty())
        workDir = "/";

    // The run folder belongs to the service's user, who writes its status
    // and binds its control socket there; nobody else may write it.
    const std::string dir = runDir(name);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return fail(errorFromErrno(errno));
    Fd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dirFd.get() < 0)
        return fail(ERROR_ACCESS_DENIED);
    if (geteuid() == 0 && fchown(dirFd.get(), uid, gid) != 0)
        return fail(errorFromErrno(errno));
    fchmod(dirFd.get(), 0755);

    // One start at a time, serialised on a file no other user can open (so
    // none can hold its lock); a running instance holds the liveness lock.
    Fd starting(lockStarts(dirFd.get(), 0));
    if (starting.get() < 0)
        return fail(errno == EWOULDBLOCK ? ERROR_SERVICE_ALREADY_RUNNING : errorFromErrno(errno));
    if (lockHeld(name))
        return fail(ERROR_SERVICE_ALREADY_RUNNING);
    // A supervisor's restart gives way to a stop asked for since the death
    // (stops of a dead service are recorded under the same lock).
    if (!supervise && stoppedByRequest(name))
        return fail(ERROR_SERVICE_NOT_ACTIVE);
    Fd lock(createLivenessLock(dirFd.get()));
    if (lock.get() < 0)
        return fail(errorFromErrno(errno));

    // The status history is the service's own: owner-only, and handed to the
    // service's user, who appends to it. An older file is tightened.
    {
        Fd history(openPrivateAt(dirFd.get(), "status.log", O_WRONLY | O_APPEND));
        if (history.get() >= 0 && geteuid() == 0)
            fchown(history.get(), uid, gid);
    }
    StoredStatus pending;
    pending.status.dwServiceType = record.serviceType;
    pending.status.dwCurrentState = SERVICE_START_PENDING;
    writeStoredStatus(name, pending);

    // The output names the files the service works on: owner-only. One that
    // is too big, or that others could open (an older layout; a reader
    // that has it open keeps it, so it is moved aside rather than changed),
    // becomes the older copy.
    struct stat outputStat;
    if (fstatat(dirFd.get(), "output.log", &outputStat, AT_SYMLINK_NOFOLLOW) == 0 &&
        (outputStat.st_size >= kOutputLogLimit || (outputStat.st_mode & 077) != 0))
        rotateOutputLog(dirFd.get());
    Fd output(openPrivateAt(dirFd.get(), "output.log", O_WRONLY | O_APPEND));
    // How the last process ended, readable like its status; emptied here,
    // so that it never speaks of an earlier process.
    Fd exitRecord(openRegularAt(dirFd.get(), "exit", O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (exitRecord.get() >= 0)
        fchmod(exitRecord.get(), 0644);
    Fd null(open("/dev/null", O_RDONLY | O_CLOEXEC));
    int pair[2];
    if (output.get() < 0 || null.get() < 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        DWORD error = errorFromErrno(errno);
        recordStopped(name, record, error);
        return fail(error);
    }
    Fd channel(pair[0]);
    Fd childEnd(pair[1]);

    std::vector<std::string> envStrings = cleanEnvironment(name, home, user, !switchUser);
    std::vector<char*> envp = pointers(envStrings);
    std::vector<char*> argp = pointers(argv);
    const std::string waiter = standInProgram("scmwait", program);
    ChildPlan plan{program.c_str(), argp.data(), envp.data(), workDir.c_str(), switchUser,
                   uid, gid, groups.data(), groupCount, childEnd.get(), lock.get(),
                   output.get(), null.get(), exitRecord.get(), waiter.c_str()};

    pid_t child = fork();
    if (child < 0) {
        recordStopped(name, record, ERROR_SERVICE_NO_THREAD);
        return fail(ERROR_SERVICE_NO_THREAD);
    }
    if (child == 0)
        runChild(plan);

    // The service process now holds the lock through its own descriptor.
    childEnd.reset();
    lock.reset();
    output.reset();
    null.reset();
    exitRecord.reset();
    int waitStatus;
    while (waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {
    }

    pid_t servicePid = 0;
    auto readRecordTag = [&](char* tag, int* err) {
        if (!readFull(channel.get(), tag, 1, kStartTimeoutMs))
            return false;
        if (*tag == kPidRecord)
            return readFull(channel.get(), &servicePid, sizeof servicePid, kStartTimeoutMs);
        if (*tag == kFailRecord)
            return readFull(channel.get(), err, sizeof *err, kStartTimeoutMs);
        return *tag == kDispatchedRecord;
    };
    char tag = 0;
    int childErr = 0;
    auto failStart = [&](DWORD error) {
        recordStopped(name, record, error);
        return fail(error);
    };
    if (!readRecordTag(&tag, &childErr))
        return failStart(ERROR_SERVICE_REQUEST_TIMEOUT);
    if (tag == kFailRecord)
        return failStart(errorFromErrno(childErr));

    pending.pid = static_cast<DWORD>(servicePid);
    writeStoredStatus(name, pending);

    // The service's own argv: its name first, as the Win32 dispatcher passes it.
    std::vector<std::string> serviceArgs;
    serviceArgs.push_back(name);
    for (const std::string& a : args)
        serviceArgs.push_back(a);
    if (serviceArgs.size() > kMaxArgs)
        serviceArgs.resize(kMaxArgs);
    std::string message;
    DWORD count = static_cast<DWORD>(serviceArgs.size());
    message.append(reinterpret_cast<const char*>(&count), sizeof count);
    for (const std::string& a : serviceArgs) {
        DWORD length = static_cast<DWORD>(a.size());
        message.append(reinterpret_cast<const char*>(&length), sizeof length);
        message += a;
    }
    writeFull(channel.get(), message.data(), message.size());

    if (!readRecordTag(&tag, &childErr)) {
        // A program that never connects is ended, as the service manager
        // does after its start time-out; one that already exited is gone.
        if (errno == ETIMEDOUT && servicePid > 0)
            kill(servicePid, SIGKILL);
        if (errno == ETIMEDOUT)
            recordStopped(name, record, ERROR_SERVICE_REQUEST_TIMEOUT);
        return fail(ERROR_SERVICE_REQUEST_TIMEOUT);
    }
    if (tag == kFailRecord)
        return failStart(errorFromErrno(childErr));
    if (supervise)
        leaveSupervisor(name, program, args);
    return succeed();
}

namespace state {

bool readExitRecord(const std::string& name, DWORD pid, int* waitStatus)
{
    const int fd = openRegularAt(AT_FDCWD, (runDir(name) + "/exit").c_str(), O_RDONLY, 0);
    if (fd < 0)
        return false;
    ExitRecord record;
    const bool read = pread(fd, &record, sizeof record, 0) == ssize_t(sizeof record);
    close(fd);
    if (!read || record.magic != kExitMagic || pid == 0 || DWORD(record.pid) != pid)
        return false;
    *waitStatus = record.status;
    return true;
}

}  // namespace state

}  // namespace scm
