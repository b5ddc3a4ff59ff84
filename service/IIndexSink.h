// What the enumerator and the watcher hand their files to: the three indexer
// calls they use. CIndexer provides them (addFile builds nothing itself here:
// the caller passes what a CDocFile is made of, path, extension without its
// dot in lower case and modification time in Unix seconds), and tests use a
// recording fake.
//
// addFile is called concurrently by the enumerator's workers; removeFile and
// renameFile come from the watcher on the index-manager thread.
#pragma once

#include <QString>
#include <cstdint>

class IIndexSink {
public:
    virtual ~IIndexSink() = default;
    virtual void addFile(const QString& path, const QString& ext, int64_t modifiedUnixSeconds) = 0;
    virtual void removeFile(const QString& path) = 0;
    virtual void renameFile(const QString& oldPath, const QString& newPath) = 0;
};
