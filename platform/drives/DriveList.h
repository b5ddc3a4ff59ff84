// The local drives of the machine, as letters with root folders. It stands in
// for the drive letters of the original system: each drive gets its own index
// database (IndexPath + "/" + letter + ".db"), so a letter must keep its root
// for as long as the database exists.
//
// Where the list comes from, first match wins: the BR_DRIVES override
// ("C=/;D=/mnt/data"), the saved assignment (the Setting `DriveRoots`, same
// syntax), else the local block-device file systems of the mount table, the
// one mounted on "/" as C, the others D, E, ... in mount-point order. The
// caller that owns config.db saves an automatic assignment (see
// store/DriveRoots.h).
//
// A DriveList is a value; its const functions may be called from any thread.
#pragma once

#include "platform/drives/IMountTable.h"

#include <QChar>
#include <QString>
#include <vector>

namespace brplatform {

struct DriveInfo {
    QChar letter;        // 'C' ... 'Z'
    QString root;        // absolute, cleaned, no trailing "/" except for "/" itself
    QString device;      // source of the mount holding the root ("" when unknown)
    QString fsType;      // type of that mount ("" when unknown)
    bool readable = false;  // the root can be listed
    bool fixed = false;     // not on a removable device
};

enum class DriveSource { Environment, Saved, Automatic };

class DriveList {
public:
    DriveList() = default;

    // Builds the list from the first non-empty source. envSpec and savedSpec
    // use the "C=/;D=/mnt/data" syntax; entries that are not a letter and an
    // absolute path, and repeated letters or roots, are skipped with a warning.
    static DriveList resolve(const QString& envSpec, const QString& savedSpec,
                             const IMountTable& mounts);

    // The automatic assignment from the mount table: file systems of the
    // types in kLocalFsTypes backed by a device under /dev, without bind
    // duplicates, without anything below another file system's pseudo mounts.
    static std::vector<DriveInfo> automatic(const IMountTable& mounts);

    // Parses a "C=/;D=/mnt/data" text and fills in device, type, readable and
    // fixed from the mount table.
    static std::vector<DriveInfo> parseSpec(const QString& spec, const IMountTable& mounts);

    // The "C=/;D=/mnt/data" text of a list (what DriveRoots stores).
    static QString formatSpec(const std::vector<DriveInfo>& drives);

    const std::vector<DriveInfo>& drives() const { return drives_; }
    DriveSource source() const { return source_; }

    // The drive whose root is the longest whole-component prefix of path
    // ("/data" holds "/data" and "/data/x", never "/database/x"); null when
    // no root holds the path. Paths are compared exactly (case-sensitive).
    const DriveInfo* driveOf(const QString& path) const;

    // The drive with this letter, or null.
    const DriveInfo* drive(QChar letter) const;

private:
    std::vector<DriveInfo> drives_;
    DriveSource source_ = DriveSource::Automatic;
};

// True when root is path itself or a whole-component prefix of it.
bool rootHoldsPath(const QString& root, const QString& path);

}  // namespace brplatform
