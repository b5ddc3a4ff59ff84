// The service process's side: the dispatcher, the control handler and the
// status reports.
//
// StartServiceCtrlDispatcher runs the service main function on a thread of
// its own and serves control requests on the calling thread, one at a time:
// the handler is called on that thread and the caller's ControlService
// returns only after the handler has returned. The state rules are applied
// here, before the handler is called, so that nothing can race them.
//
// Connections are multiplexed, never read to the end one after another: a
// peer that is refused gets its refusal at once, one that says nothing is
// dropped after a short deadline, and each user has only a few connections
// waiting, so no local user can hold up the requests of others.
#include "platform/scm/linux/ScmState.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace scm {

struct StatusHandle {
    int unused;
};

namespace {

using namespace state;

constexpr DWORD kMaxArgs = 256;
constexpr DWORD kMaxArgBytes = 65536;
constexpr int kArgsTimeoutMs = 30000;
// How long a connected peer has to send its request. The request follows
// the connect at once, but a busy machine can keep a client at a low
// priority from running in between for seconds: a second refused stops and
// reloads there. Only root and the service's own user get this far, each
// with a few connections, so a longer wait blocks nobody else.
constexpr int kRequestDeadlineMs = 30000;
// Connections waiting for their request: per peer user, and in all.
constexpr size_t kMaxWaitingPerUser = 4;
constexpr size_t kMaxWaiting = 64;
// At most this many connections are taken from the queue in one round, so
// that a peer reconnecting in a loop cannot keep the loop from the others.
constexpr int kAcceptsPerRound = 256;
// How often the output log's size is looked at.
constexpr int kOutputCheckMs = 1000;

using Clock = std::chrono::steady_clock;

// The one service this process runs. Guarded by mutex, except name and the
// descriptors, which are set before the service main function starts. It is
// never destroyed, so a late status report finds it inactive, not freed.
struct Dispatcher {
    std::mutex mutex;
    bool active = false;  // guarded by mutex
    std::string name;
    LPHANDLER_FUNCTION handler = nullptr;  // guarded by mutex
    StatusHandle statusHandle{0};
    SERVICE_STATUS status;  // guarded by mutex
    bool stopped = false;   // guarded by mutex
    int wakeRead = -1, wakeWrite = -1;
};

Dispatcher g_dispatcher;
int g_signalPipe = -1;

void onTerminate(int)
{
    int saved = errno;
    char c = 'T';
    ssize_t ignored = write(g_signalPipe, &c, 1);
    (void)ignored;
    errno = saved;
}

bool makePipe(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    return true;
}

bool readArgs(int fd, std::vector<std::string>* args)
{
    DWORD count;
    if (!readFull(fd, &count, sizeof count, kArgsTimeoutMs) || count == 0 || count > kMaxArgs)
        return false;
    for (DWORD i = 0; i < count; ++i) {
        DWORD length;
        if (!readFull(fd, &length, sizeof length, kArgsTimeoutMs) || length > kMaxArgBytes)
            return false;
        std::string arg(length, '\0');
        if (length && !readFull(fd, &arg[0], length, kArgsTimeoutMs))
            return false;
        args->push_back(arg);
    }
    return true;
}

DWORD acceptedBit(DWORD control)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
        return SERVICE_ACCEPT_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
        return SERVICE_ACCEPT_PAUSE_CONTINUE;
    case SERVICE_CONTROL_SHUTDOWN:
        return SERVICE_ACCEPT_SHUTDOWN;
    default:
        return 0;
    }
}

// Applies the state rules and calls the handler; returns the error to reply.
DWORD deliver(Dispatcher& d, DWORD control)
{
    LPHANDLER_FUNCTION handler;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (control == SERVICE_CONTROL_INTERROGATE)
            return ERROR_SUCCESS;
        const DWORD state = d.status.dwCurrentState;
        // Refused while starting, stopping or stopped, so that no handler can
        // wait on a service that is about to free its state.
        if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
            state == SERVICE_STOPPED || d.stopped)
            return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        const DWORD bit = acceptedBit(control);
        if (bit && !(d.status.dwControlsAccepted & bit))
            return ERROR_INVALID_SERVICE_CONTROL;
        if (!bit && !(control >= 128 && control <= 255))
            return ERROR_INVALID_SERVICE_CONTROL;
        handler = d.handler;
    }
    if (!handler)
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    handler(control);
    return ERROR_SUCCESS;
}

// A connection of an allowed peer that has not sent its whole request yet.
struct Waiting {
    int fd;
    uid_t uid;
    Clock::time_point deadline;
    ControlRequest request;
    size_t received;
};

void reply(Dispatcher& d, int fd, DWORD error)
{
    ControlReply answer{};
    answer.error = error;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        answer.status = d.status;
    }
    answer.pid = static_cast<DWORD>(getpid());
    // The peer's socket buffer is empty: the reply fits, and a peer that
    // never reads it cannot block the dispatcher.
    ssize_t ignored = send(fd, &answer, sizeof answer, MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)ignored;
}

class ControlServer {
public:
    ControlServer(Dispatcher& d, int listenFd) : d_(d), listenFd_(listenFd) {}
    ~ControlServer()
    {
        for (const Waiting& w : waiting_)
            close(w.fd);
    }
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // The descriptors to poll after the first `first` ones.
    void addPollFds(std::vector<struct pollfd>* fds) const
    {
        for (const Waiting& w : waiting_)
            fds->push_back({w.fd, POLLIN, 0});
    }

    // Milliseconds until the nearest deadline, at most limitMs.
    int timeoutMs(int limitMs) const
    {
        const Clock::time_point now = Clock::now();
        long timeout = limitMs;
        for (const Waiting& w : waiting_) {
            const long left = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(w.deadline - now).count());
            timeout = std::min(timeout, std::max(0L, left + 1));
        }
        return static_cast<int>(timeout);
    }

    void acceptPeers()
    {
        for (int i = 0; i < kAcceptsPerRound; ++i) {
            int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                return;
            struct ucred peer;
            socklen_t length = sizeof peer;
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
                close(fd);
                continue;
            }
            if (peer.uid != 0 && peer.uid != geteuid()) {
                reply(d_, fd, ERROR_ACCESS_DENIED);
                close(fd);
                continue;
            }
            size_t ofUser = 0;
            for (const Waiting& w : waiting_)
                ofUser += w.uid == peer.uid ? 1 : 0;
            if (ofUser >= kMaxWaitingPerUser || waiting_.size() >= kMaxWaiting) {
                close(fd);
                continue;
            }
            waiting_.push_back({fd, peer.uid, Clock::now() + std::chrono::milliseconds(kRequestDeadlineMs),
                                ControlRequest{}, 0});
        }
    }

    // Reads what the polled connections sent (revents as polled, in the
    // order of addPollFds); answers each complete request, one at a time,
    // and drops connections that ended or passed their deadline.
    void serve(const struct pollfd* polled, size_t count)
    {
        std::vector<Waiting> ready, kept;
        for (size_t i = 0; i < waiting_.size(); ++i) {
            Waiting& w = waiting_[i];
            bool drop = false;
            if (i < count && polled[i].revents) {
                char* into = reinterpret_cast<char*>(&w.request) + w.received;
                ssize_t n = read(w.fd, into, sizeof w.request - w.received);
                if (n > 0)
                    w.received += static_cast<size_t>(n);
                else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    drop = true;
            }
            if (!drop && w.received == sizeof w.request)
                ready.push_back(w);
            else if (drop || Clock::now() >= w.deadline)
                close(w.fd);
            else
                kept.push_back(w);
        }
        waiting_.swap(kept);
        for (const Waiting& w : ready) {
            reply(d_, w.fd, deliver(d_, w.request.control));
            close(w.fd);
        }
    }

private:
    Dispatcher& d_;
    int listenFd_;
    std::vector<Waiting> waiting_;
};

// Keeps the output log below its limit while the service runs: once it is
// over, it becomes the older copy and the output goes on in a new file.
// Only when standard output is that file (a program started by hand keeps
// its own).
void limitOutput(int runDirFd)
{
    struct stat out, named;
    if (fstat(1, &out) != 0 || !S_ISREG(out.st_mode) || out.st_size < kOutputLogLimit)
        return;
    if (fstatat(runDirFd, "output.log", &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != out.st_dev || named.st_ino != out.st_ino)
        return;
    if (!rotateOutputLog(runDirFd))
        return;
    int fd = openat(runDirFd, "output.log",
                    O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    fchmod(fd, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
}

// SIGTERM is the system's shutdown: delivered as the shutdown control when
// the service accepts it, otherwise the process ends as it would without a
// handler.
void onShutdownSignal(Dispatcher& d)
{
    DWORD state, accepted;
    LPHANDLER_FUNCTION handler;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        state = d.status.dwCurrentState;
        accepted = d.status.dwControlsAccepted;
        handler = d.handler;
    }
    if (state == SERVICE_STOP_PENDING || state == SERVICE_STOPPED)
        return;
    if (handler && (accepted & SERVICE_ACCEPT_SHUTDOWN) && state != SERVICE_START_PENDING) {
        handler(SERVICE_CONTROL_SHUTDOWN);
        return;
    }
    signal(SIGTERM, SIG_DFL);
    raise(SIGTERM);
}

bool environmentFd(const char* variable, int* fd)
{
    const char* value = std::getenv(variable);
    if (!value)
        return false;
    char* end = nullptr;
    long v = std::strtol(value, &end, 10);
    *fd = (end && *end == '\0' && v >= 0 && v < 1 << 20) ? static_cast<int>(v) : -1;
    return true;
}

}  // namespace

bool StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table)
{
    int startFd, lockFd = -1;
    if (!environmentFd("BR_SCM_START_FD", &startFd))
        return fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    environmentFd("BR_SCM_LOCK_FD", &lockFd);
    const char* nameValue = std::getenv("BR_SCM_SERVICE");
    std::string name = nameValue ? nameValue : "";
    unsetenv("BR_SCM_START_FD");
    unsetenv("BR_SCM_LOCK_FD");
    unsetenv("BR_SCM_SERVICE");
    Dispatcher& d = g_dispatcher;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (startFd < 0 || fcntl(startFd, F_GETFD) < 0 || d.active)
            return fail(ERROR_INVALID_HANDLE);
    }
    // Neither may leak into programs the service starts: the lock would keep
    // a crashed service "running".
    fcntl(startFd, F_SETFD, FD_CLOEXEC);
    if (lockFd >= 0)
        fcntl(lockFd, F_SETFD, FD_CLOEXEC);

    LPSERVICE_MAIN_FUNCTION serviceMain = nullptr;
    for (const SERVICE_TABLE_ENTRY* e = table; e && e->lpServiceName; ++e) {
        if (name == e->lpServiceName || !serviceMain)
            serviceMain = e->lpServiceProc;
    }
    if (!serviceMain || !validName(name)) {
        close(startFd);
        return fail(ERROR_SERVICE_DOES_NOT_EXIST);
    }
    std::vector<std::string> args;
    if (!readArgs(startFd, &args)) {
        close(startFd);
        return fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    }

    int dirFd = open(runDir(name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_un address;
    socklen_t addressLength = dirFd >= 0 ? controlAddress(dirFd, &address) : 0;
    if (dirFd >= 0)
        unlinkat(dirFd, "control", 0);
    // Only root and the service's own user may send controls, so only they
    // may connect; the peer check below stays for a socket reached anyway.
    if (dirFd < 0 || listenFd < 0 ||
        bind(listenFd, reinterpret_cast<struct sockaddr*>(&address), addressLength) != 0 ||
        fchmodat(dirFd, "control", 0600, 0) != 0 || listen(listenFd, SOMAXCONN) != 0) {
        DWORD error = errorFromErrno(errno);
        if (listenFd >= 0)
            close(listenFd);
        if (dirFd >= 0)
            close(dirFd);
        close(startFd);
        return fail(error);
    }

    int wake[2], signals[2];
    if (!makePipe(wake) || !makePipe(signals)) {
        close(listenFd);
        close(dirFd);
        close(startFd);
        return fail(ERROR_SERVICE_NO_THREAD);
    }
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.active = true;
        d.stopped = false;
        d.handler = nullptr;
        d.name = name;
        d.status = SERVICE_STATUS();
        d.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        d.status.dwCurrentState = SERVICE_START_PENDING;
        d.wakeRead = wake[0];
        d.wakeWrite = wake[1];
    }
    g_signalPipe = signals[1];
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onTerminate;
    sigaction(SIGTERM, &sa, nullptr);
    // The service lives in its own session; a closing terminal does not end it.
    signal(SIGHUP, SIG_IGN);

    char dispatched = 'D';
    writeFull(startFd, &dispatched, 1);
    close(startFd);

    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::thread mainThread(serviceMain, static_cast<DWORD>(args.size()), argv.data());

    {
        ControlServer server(d, listenFd);
        Clock::time_point nextOutputCheck = Clock::now();
        std::vector<struct pollfd> fds;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(d.mutex);
                if (d.stopped)
                    break;
            }
            if (Clock::now() >= nextOutputCheck) {
                limitOutput(dirFd);
                nextOutputCheck = Clock::now() + std::chrono::milliseconds(kOutputCheckMs);
            }
            fds = {{listenFd, POLLIN, 0}, {signals[0], POLLIN, 0}, {wake[0], POLLIN, 0}};
            server.addPollFds(&fds);
            if (poll(fds.data(), fds.size(), server.timeoutMs(kOutputCheckMs)) < 0 && errno != EINTR)
                continue;
            char drain[16];
            if (fds[2].revents)
                while (read(wake[0], drain, sizeof drain) > 0) {
                }
            if (fds[1].revents) {
                while (read(signals[0], drain, sizeof drain) > 0) {
                }
                onShutdownSignal(d);
            }
            // Requests already waiting first, then the new connections.
            server.serve(fds.data() + 3, fds.size() - 3);
            if (fds[0].revents)
                server.acceptPeers();
        }
    }

    unlinkat(dirFd, "control", 0);
    close(listenFd);
    close(dirFd);
    mainThread.join();
    signal(SIGTERM, SIG_DFL);
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.active = false;
        d.handler = nullptr;
    }
    close(signals[0]);
    close(signals[1]);
    close(wake[0]);
    close(wake[1]);
    return succeed();
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* name, LPHANDLER_FUNCTION handler)
{
    Dispatcher& d = g_dispatcher;
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.active)
        return failNull<StatusHandle>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    if (!name || d.name != name)
        return failNull<StatusHandle>(ERROR_SERVICE_DOES_NOT_EXIST);
    d.handler = handler;
    succeed();
    return &d.statusHandle;
}

bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status)
{
    Dispatcher& d = g_dispatcher;
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.active || handle != &d.statusHandle || !status)
        return fail(ERROR_INVALID_HANDLE);
    d.status = *status;
    StoredStatus stored;
    stored.status = *status;
    stored.pid = static_cast<DWORD>(getpid());
    bool ok = writeStoredStatus(d.name, stored);
    if (status->dwCurrentState == SERVICE_STOPPED) {
        d.stopped = true;
        char c = 'S';
        ssize_t ignored = write(d.wakeWrite, &c, 1);
        (void)ignored;
    }
    return ok ? succeed() : false;
}

}  // namespace scm
