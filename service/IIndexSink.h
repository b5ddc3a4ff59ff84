// What the enumerator and the watcher hand their files to: the three indexer
// calls they make. CIndexer implements it; tests use a recording fake.
//
// addFile takes a document built with its path, its extension without the
// dot in lower case and its modification time in Unix seconds. It is called
// concurrently by the enumerator's workers; removeFile and renameFile come
// from the watcher on the index-manager thread. Each returns true.
#pragma once

#include <QString>
#include <memory>

class CDocFile;

class IIndexSink {
public:
    virtual ~IIndexSink() = default;
    virtual bool addFile(std::shared_ptr<CDocFile> file) = 0;
    virtual bool removeFile(const QString& path) = 0;
    virtual bool renameFile(const QString& oldPath, const QString& newPath) = 0;
};
