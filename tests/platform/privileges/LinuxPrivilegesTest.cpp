/*
 * Checks that LinuxPrivileges ties the Windows name SeDebugPrivilege to the capability
 * CAP_SYS_PTRACE: enabling works while the process holds it, and fails for an unknown name or in a
 * forked child that has dropped it.
 */
#include "platform/privileges/linux/LinuxPrivileges.h"

#include <gtest/gtest.h>

#include <sys/capability.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace brplatform;

namespace {

bool permitted(cap_value_t cap)
{
    cap_t s = cap_get_proc();
    cap_flag_value_t v = CAP_CLEAR;
    cap_get_flag(s, cap, CAP_PERMITTED, &v);
    cap_free(s);
    return v == CAP_SET;
}

}  // namespace

TEST(LinuxPrivilegesTest, EnablesHeldPrivilegesAndRefusesOthers)
{
    LinuxPrivileges p;
    EXPECT_FALSE(p.enable("SeNoSuchPrivilege", true));
    if (!permitted(CAP_SYS_PTRACE))
        GTEST_SKIP() << "this process does not hold CAP_SYS_PTRACE";
    EXPECT_TRUE(p.enable("SeDebugPrivilege", true));

    // A process that gave the capability up cannot enable the privilege.
    const pid_t pid = ::fork();
    if (pid == 0) {
        cap_t s = cap_get_proc();
        const cap_value_t c = CAP_SYS_PTRACE;
        // Effective is cleared along with permitted, since the kernel rejects a set whose
        // effective capabilities are not all permitted. Exit code 2 tells a failed drop from a
        // wrongly enabled privilege, which is 1.
        cap_set_flag(s, CAP_EFFECTIVE, 1, &c, CAP_CLEAR);
        cap_set_flag(s, CAP_PERMITTED, 1, &c, CAP_CLEAR);
        if (cap_set_proc(s) != 0)
            ::_exit(2);
        ::_exit(LinuxPrivileges().enable("SeDebugPrivilege", true) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
