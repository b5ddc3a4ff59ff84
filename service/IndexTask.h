// One unit of indexing work, copied by value into and out of the task
// queues: a file to extract or write (new or changed), a removed file, or a
// file or folder whose path changed.
#pragma once

#include "service/PathKind.h"

#include <QChar>
#include <QString>
#include <cstdint>
#include <memory>

class CDocFile;

struct IndexTask {
    enum Type : int32_t {
        kNewFile = 1,      // insert
        kChangedFile = 2,  // update
        kRemovedFile = 3,
        kMovedFile = 4,    // a file or folder whose path changed
        kSweep = 5,        // the end of an enumeration pass: rows of unseen files go
        kRemovedFolder = 6,  // a folder gone from the drive: rows of the files below it go
    };

    // An extraction task's share of its queue's capacity.
    static constexpr uint32_t kExtractionWeight = 40;
    // Removals and path changes carry no text; any small fixed weight serves.
    static constexpr uint32_t kPathTaskWeight = 1;

    QChar drive;                     // the letter of the drive holding the file
    int32_t type = 0;
    uint32_t weight = 0;             // extraction: 40; write: text length in UTF-16 units
    std::shared_ptr<CDocFile> doc;   // types 1 and 2
    qint64 crc = 0;                  // type 3: the removed file's key
    QString path;                    // types 3, 4 (the old one) and 6: the full path;
                                     // 1 and 2: the path the file was reported under
    QString newPath;                 // type 4: the new full path
    PathKind kind = PathKind::kFile; // type 4: what moved, as its notice said
    uint64_t moveMark = 0;           // types 1 and 2: the moves seen when queued;
                                     // 4: the move's number
    bool deferred = false;           // types 1 and 2: a long text already let the
                                     // writes queued behind it go first
    bool longText = false;           // types 1 and 2: holds the indexer's one place
                                     // for a long text on its way to the writer
};

// A queue's worker hands each task to its callback: true when the task is
// finished, false when it must be tried again later.
using TaskCallback = bool (*)(IndexTask* task, void* userData);
