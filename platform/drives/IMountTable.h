// What the drive list needs to know about the machine's file systems: the
// mount table, whether a block device is removable and whether a folder can
// be listed. The Linux implementation reads /proc/self/mountinfo and /sys;
// tests hand in a fake table.
#pragma once

#include <QString>
#include <vector>

namespace brplatform {

// One line of the mount table.
struct MountEntry {
    unsigned major = 0;      // device number of the mounted file system
    unsigned minor = 0;
    QString fsRoot;          // the folder of the file system that is mounted ("/" for all of it)
    QString mountPoint;      // where it is mounted, absolute
    QString fsType;          // "ext4", "vfat", ...
    QString source;          // the device, for example "/dev/sda1"
};

// Implementations are safe to call from any thread.
class IMountTable {
public:
    virtual ~IMountTable() = default;

    // The mounts in the kernel's order; empty when the table cannot be read.
    virtual std::vector<MountEntry> mounts() const = 0;

    // True when the block device major:minor is removable (a USB stick, a card).
    virtual bool isRemovable(unsigned major, unsigned minor) const = 0;

    // True when the folder can be listed by this process.
    virtual bool isListable(const QString& folder) const = 0;
};

}  // namespace brplatform
