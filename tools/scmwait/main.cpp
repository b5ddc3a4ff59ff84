// scmwait PID FD: the process that every service start leaves as the
// service's parent (not for use by hand). It waits for its child PID, the
// service process, and writes how that ended (its wait status) to the
// descriptor FD, run/<name>/exit, which nobody else could learn. A program
// of its own, so that it holds none of the memory of the program that
// started the service.
#include "platform/scm/linux/ScmState.h"

#include <cerrno>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const pid_t service = static_cast<pid_t>(std::strtol(argv[1], nullptr, 10));
    const int record = static_cast<int>(std::strtol(argv[2], nullptr, 10));
    int status = 0;
    pid_t got;
    while ((got = waitpid(service, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got != service || service <= 0)
        return 1;
    if (record >= 0) {
        const scm::state::ExitRecord exit{scm::state::kExitMagic, int32_t(service), int32_t(status)};
        if (pwrite(record, &exit, sizeof exit, 0) != ssize_t(sizeof exit))
            return 1;
    }
    return 0;
}
