// Privileges held in a set: enable succeeds for the names the test grants.
#pragma once

#include "platform/privileges/IPrivileges.h"

#include <QSet>

namespace brplatform {

class FakePrivileges final : public IPrivileges {
public:
    QSet<QString> granted;
    QSet<QString> enabled;

    bool enable(const QString& name, bool on) override
    {
        if (!granted.contains(name))
            return false;
        if (on)
            enabled.insert(name);
        else
            enabled.remove(name);
        return true;
    }
};

}  // namespace brplatform
