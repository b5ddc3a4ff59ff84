// Turning a named privilege of the process on or off: the stand-in for the
// Windows token privileges. On Linux a privilege is a set of capabilities.
#pragma once

#include <QString>

namespace brplatform {

class IPrivileges {
public:
    virtual ~IPrivileges() = default;

    // Enables (or disables) the privilege for the whole process. True only
    // when every capability behind it was changed: false for an unknown
    // name and for a privilege the process does not hold (not permitted).
    virtual bool enable(const QString& name, bool on) = 0;
};

// The process's own capabilities.
IPrivileges& systemPrivileges();

}  // namespace brplatform
