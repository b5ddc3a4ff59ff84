// What the enumerator and the watcher hand their files to: the three indexer
// calls they make. CIndexer implements it; tests use a recording fake.
//
// addFile takes a document built with its path, its extension without the
// dot in lower case and its modification time in Unix seconds. It is called
// concurrently by the enumerator's workers; removeFile, removeFolder (a
// folder that left the drive, with whatever lay below it) and renameFile
// (a file, or a folder with everything below it, as the notice said) come
// from the watcher on the index-manager thread, in the order the changes
// happened. Each returns true.
//
// An enumeration pass is framed by passStarted and passFinished (from the
// enumerator's run thread); passFinished names the root folders of the
// drives that the pass listed completely, whose files that were not
// reported since passStarted are gone from the disk.
//
// A file with more than one name (hard links) is noted by its device and
// inode with each name it was found or created under (noteLinked, any
// thread), so that a write through one name reaches the others
// (linkedNames: the names noted for the file, which may be stale). A file
// that had one name when it was listed and gained another since has names
// nobody noted: searchOtherNames says whether they are to be looked for
// now, once per link count the file reaches.
#pragma once

#include "service/PathKind.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

class CDocFile;

class IIndexSink {
public:
    virtual ~IIndexSink() = default;
    virtual bool addFile(std::shared_ptr<CDocFile> file) = 0;
    virtual bool removeFile(const QString& path) = 0;
    virtual bool renameFile(const QString& oldPath, const QString& newPath, PathKind kind) = 0;
    virtual bool removeFolder(const QString& path) = 0;
    virtual void passStarted() {}
    virtual void passFinished(const QStringList& completeRoots) { (void)completeRoots; }
    virtual void noteLinked(const QString& path, uint64_t device, uint64_t inode)
    {
        (void)path, (void)device, (void)inode;
    }
    virtual QStringList linkedNames(uint64_t device, uint64_t inode)
    {
        (void)device, (void)inode;
        return QStringList();
    }
    virtual bool searchOtherNames(uint64_t device, uint64_t inode, uint64_t links)
    {
        (void)device, (void)inode, (void)links;
        return false;
    }
    // A line for log.db about a file the pass found and could not index.
    virtual void logLine(const QString& line) { (void)line; }
};
