/*
 * Looks up the capabilities behind a privilege name and sets or clears their effective bits in one
 * write, leaving the permitted set as it is.
 */
#include "platform/privileges/linux/LinuxPrivileges.h"

#include <sys/capability.h>

namespace brplatform {

std::vector<int> LinuxPrivileges::capabilitiesOf(const QString& name)
{
    if (name == QLatin1String("SeDebugPrivilege"))
        return {CAP_SYS_PTRACE};
    if (name == QLatin1String("SeBackupPrivilege"))
        return {CAP_DAC_READ_SEARCH};
    if (name == QLatin1String("SeRestorePrivilege"))
        return {CAP_DAC_OVERRIDE, CAP_FOWNER, CAP_CHOWN};
    return {};
}

bool LinuxPrivileges::enable(const QString& name, bool on)
{
    const std::vector<int> caps = capabilitiesOf(name);
    if (caps.empty())
        return false;
    cap_t state = cap_get_proc();
    if (!state)
        return false;
    std::vector<cap_value_t> assignable;
    bool all = true;
    for (int c : caps) {
        cap_flag_value_t permitted = CAP_CLEAR;
        if (cap_get_flag(state, cap_value_t(c), CAP_PERMITTED, &permitted) == 0 && permitted == CAP_SET)
            assignable.push_back(cap_value_t(c));
        else
            all = false;  // as Windows' "not all assigned"
    }
    bool ok = all;
    if (!assignable.empty()) {
        // What is permitted changes even when the rest is missing: with only CAP_CHOWN permitted,
        // "SeRestorePrivilege" switches that one and still returns false. ok stands last in the
        // chain so that a false value does not skip cap_set_proc, which applies the edited copy.
        ok = cap_set_flag(state, CAP_EFFECTIVE, int(assignable.size()), assignable.data(),
                          on ? CAP_SET : CAP_CLEAR) == 0 &&
             cap_set_proc(state) == 0 && ok;
    }
    cap_free(state);
    return ok;
}

IPrivileges& systemPrivileges()
{
    // Never deleted, so the reference stays valid while other statics are destroyed at exit.
    static LinuxPrivileges* privileges = new LinuxPrivileges;
    return *privileges;
}

}  // namespace brplatform
