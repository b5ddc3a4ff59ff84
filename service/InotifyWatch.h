// One drive's inotify watch, as the parts of the inotify implementation
// (its notices, its folder table and check, its rescans) share it.
#pragma once

#include "service/WatchCore.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <vector>

namespace FW {

struct FileSeen {
    int64_t mtimeNs = 0;
    int64_t size = 0;
};

// A watched folder: where the notices put it, what it is on the disk, and
// the watched folders directly inside it (the tree as the watches know it).
struct WatchedFolder {
    QByteArray rel;
    ino_t inode = 0;
    int parent = -1;  // the watch of the folder holding it; -1 for the root
    int children = 0;
};

struct InotifyWatch final : WatchEntry {
    std::unique_ptr<QTimer> pairTimer;
    bool limitReported = false;
    // False once a folder of the tree could not be watched.
    bool complete = true;
    // The folders that could not be watched (each with all below it), their
    // files as the last rescan saw them, and the rescan under way.
    QSet<QByteArray> unwatched;
    QHash<QByteArray, FileSeen> seen;
    std::unique_ptr<QTimer> rescanTimer;
    std::vector<QByteArray> rescanPending;  // folders left to visit in this pass
    QSet<QByteArray> rescanFound;           // files found in this pass
    QElapsedTimer sincePass;                // since the last pass began
    bool baseline = true;                   // the first pass reports nothing
    QHash<int, WatchedFolder> folders;      // watch descriptor -> folder
    QHash<ino_t, int> byInode;              // a watched folder's inode -> its watch descriptor
    // The folders whose subfolders changed since the last check (by watch,
    // so that renames read meanwhile are followed), and the check's timer.
    QSet<int> touched;
    std::unique_ptr<QTimer> checkTimer;
    int checkRounds = 0;  // checks put off or repeated in a row
    // The first half of a move, until its second half arrives.
    bool hasPendingMove = false;
    uint32_t pendingCookie = 0;
    QByteArray pendingFrom;
    bool pendingIsDir = false;
};

}  // namespace FW
