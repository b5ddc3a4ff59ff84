// The mount table of this process (/proc/self/mountinfo) and the removable
// flags of block devices (/sys/dev/block/M:m).
#pragma once

#include "platform/drives/IMountTable.h"

#include <QByteArray>

namespace brplatform {

class LinuxMountTable final : public IMountTable {
public:
    std::vector<MountEntry> mounts() const override;
    bool isRemovable(unsigned major, unsigned minor) const override;
    bool isListable(const QString& folder) const override;

    // Parses mountinfo text (proc(5)); malformed lines are skipped. Exposed
    // for tests.
    static std::vector<MountEntry> parseMountInfo(const QByteArray& text);
};

}  // namespace brplatform
