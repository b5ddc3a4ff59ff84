#include "platform/threads/IdlePriority.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// From linux/ioprio.h, which older kernel headers do not ship for user space.
constexpr int kIoprioWhoProcess = 1;  // with id 0: the calling thread
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassBestEffort = 2;
constexpr int kIoprioClassIdle = 3;
constexpr int kIdleNice = 19;
constexpr int kIdleIoLevel = 7;

pid_t threadId() { return pid_t(::syscall(SYS_gettid)); }

}  // namespace

namespace brplatform {

bool setCurrentThreadIdlePriority()
{
    // PRIO_PROCESS with a thread id changes only that thread on Linux.
    const bool cpu = ::setpriority(PRIO_PROCESS, id_t(threadId()), kIdleNice) == 0;
    const int io = (kIoprioClassBestEffort << kIoprioClassShift) | kIdleIoLevel;
    const bool disk = ::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, io) == 0;
    return cpu && disk;
}

bool setCurrentThreadIdleIo()
{
    const bool cpu = ::setpriority(PRIO_PROCESS, id_t(threadId()), kIdleNice) == 0;
    const bool disk = ::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioClassIdle << kIoprioClassShift) == 0;
    return cpu && disk;
}

int currentThreadNice()
{
    errno = 0;
    return ::getpriority(PRIO_PROCESS, id_t(threadId()));
}

int currentThreadIoPriority()
{
    const long value = ::syscall(SYS_ioprio_get, kIoprioWhoProcess, 0);
    return value < 0 ? -1 : int(value);
}

}  // namespace brplatform
