// A mount table made by a test: mounts, removable devices and listable
// folders are whatever the test puts in.
#pragma once

#include "platform/drives/IMountTable.h"

#include <QSet>
#include <utility>

namespace brplatform {

class FakeMountTable final : public IMountTable {
public:
    std::vector<MountEntry> table;
    QSet<QPair<unsigned, unsigned>> removable;
    QSet<QString> unlistable;  // every other folder counts as listable

    void add(unsigned major, unsigned minor, const QString& mountPoint, const QString& fsType,
             const QString& source, const QString& fsRoot = QStringLiteral("/"))
    {
        MountEntry m;
        m.major = major;
        m.minor = minor;
        m.fsRoot = fsRoot;
        m.mountPoint = mountPoint;
        m.fsType = fsType;
        m.source = source;
        table.push_back(m);
    }

    std::vector<MountEntry> mounts() const override { return table; }
    bool isRemovable(unsigned major, unsigned minor) const override
    {
        return removable.contains(qMakePair(major, minor));
    }
    bool isListable(const QString& folder) const override { return !unlistable.contains(folder); }
};

}  // namespace brplatform
