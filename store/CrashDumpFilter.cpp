#include "store/CrashDumpFilter.h"

#include "support/Limits.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using brisel::limits::kCrashPathBytes;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr char kDumpSuffix[] = ".dmp";
// The main thread's alternate signal stack; the handler and the writer keep
// their large buffers static, so this is plenty.
constexpr size_t kAltStackBytes = 64 * 1024;

// Resolved once at install time: dlopen is not safe inside a signal handler.
std::atomic<MiniDumpWriteFn> gWriter{nullptr};
std::atomic<bool> gEntered{false};
alignas(16) char gAltStack[kAltStackBytes];

// The program's path, "" when it cannot be read whole into size bytes.
bool executablePath(char* path, size_t size)
{
    const ssize_t n = readlink("/proc/self/exe", path, size);
    if (n <= 0 || static_cast<size_t>(n) >= size)
        return false;
    path[n] = 0;
    return true;
}

void loadWriter()
{
    char path[kCrashPathBytes + sizeof brplatform::kMiniDumpLibrary];
    char exe[kCrashPathBytes];
    if (!executablePath(exe, sizeof exe))
        return;
    char* slash = std::strrchr(exe, '/');
    if (!slash)
        return;
    slash[1] = 0;
    std::strcpy(path, exe);
    std::strcat(path, brplatform::kMiniDumpLibrary);
    // An absolute path: the library is looked for beside the program only,
    // never along a search path that the environment could change.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return;
    gWriter.store(reinterpret_cast<MiniDumpWriteFn>(dlsym(library, brplatform::kMiniDumpEntry)));
}

void onFatalSignal(int signalNumber, siginfo_t* info, void* context)
{
    // One dump per process; a second thread that crashes meanwhile waits
    // here until the first one's signal ends the process.
    if (gEntered.exchange(true)) {
        for (;;)
            pause();
    }
    brplatform::CrashPointers pointers;
    pointers.signalNumber = signalNumber;
    pointers.signalInfo = info;
    pointers.context = static_cast<const ucontext_t*>(context);
    if (writeCrashDump(pointers) == 1) {
        // The dump stands in for the system's own crash report.
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
    }
    // Die by the same signal: with the default action restored, the signal
    // sent to this thread is delivered as soon as the handler returns (a
    // fault would also recur at the faulting instruction).
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signalNumber, &fallback, nullptr);
    syscall(SYS_tgkill, getpid(), static_cast<pid_t>(syscall(SYS_gettid)), signalNumber);
}

}  // namespace

int writeCrashDump(const brplatform::CrashPointers& pointers)
{
    const MiniDumpWriteFn writer = gWriter.load();
    if (!writer)
        return 0;
    char path[kCrashPathBytes];
    if (!executablePath(path, sizeof path))
        return 0;
    const size_t length = std::strlen(path);
    if (length + sizeof kDumpSuffix > sizeof path)
        return 0;
    std::memcpy(path + length, kDumpSuffix, sizeof kDumpSuffix);

    // Never through a link, never blocking on a planted pipe, and never into
    // a file that is not a plain file of ours with one name: the dump holds
    // stack memory and is for the program's owner only.
    const int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        st.st_nlink != 1) {
        close(fd);
        return 0;
    }
    // Another process writing its dump to the same file holds this lock;
    // the file is truncated only once it is ours, never under the writer.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0 || fchmod(fd, 0600) != 0) {
        close(fd);
        return 0;
    }
    brplatform::CrashExceptionInformation exception;
    exception.threadId = static_cast<uint32_t>(syscall(SYS_gettid));
    exception.pointers = &pointers;
    exception.clientPointers = false;
    const int written = writer(getpid(), fd, brplatform::kMiniDumpNormal, &exception);
    close(fd);
    return written == 1 ? 1 : 0;
}

void installCrashDumpFilter()
{
    loadWriter();

    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t stack;
        stack.ss_sp = gAltStack;
        stack.ss_size = sizeof gAltStack;
        stack.ss_flags = 0;
        sigaltstack(&stack, nullptr);
    }

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kFatalSignals)
        sigaction(signalNumber, &action, nullptr);
}
