// Privileges as capabilities: "SeDebugPrivilege" is CAP_SYS_PTRACE,
// "SeBackupPrivilege" CAP_DAC_READ_SEARCH, "SeRestorePrivilege"
// CAP_DAC_OVERRIDE, CAP_FOWNER and CAP_CHOWN. Enabling sets the effective
// bits of capabilities in the permitted set; it never gains a capability the
// process was not given.
#pragma once

#include "platform/privileges/IPrivileges.h"

#include <vector>

namespace brplatform {

class LinuxPrivileges final : public IPrivileges {
public:
    bool enable(const QString& name, bool on) override;

    // The capabilities behind a privilege name; empty for an unknown name.
    static std::vector<int> capabilitiesOf(const QString& name);
};

}  // namespace brplatform
