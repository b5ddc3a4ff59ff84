// What the index remembers of a file besides its text: the modification time
// and the size it had when it was read (size -1: not known, as for rows
// written before sizes were kept). A file reported with another time, or
// with another known size, is read again.
#pragma once

#include <QHash>
#include <QtGlobal>

struct FileStamp {
    qint64 time = 0;
    qint64 size = -1;
};

// Stamps by file key.
using FileStamps = QHash<qint64, FileStamp>;
