// One drive as the enumerator and the watcher see it: its letter, its root
// folder, the device behind it and its file-system type. Filled from the
// platform drive list.
#pragma once

#include <QChar>
#include <QString>
#include <QVector>

struct ScanDrive {
    QChar letter;
    QString root;    // absolute, no trailing "/" except for "/" itself
    QString device;  // block device or image file; empty when unknown
    QString fsType;  // as in /proc/self/mountinfo ("ntfs", "ext4", ...)
    bool readable = true;
};

using ScanDriveList = QVector<ScanDrive>;
