// The volume scanner's report interface and record: the enumerator implements
// the callback, the scanners call it from the enumerator's workers.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// One file that passed the scanner's filters.
struct FoundFile {
    uint64_t modified = 0;  // last modification, as a Windows FILETIME count
    int64_t size = -1;      // bytes, -1 when the scanner does not know
    QString path;           // full native path
    QString ext;            // the scanned extension without its dot
    // Set when the file has more than one name (hard links): its identity.
    uint64_t device = 0, inode = 0;
    bool linked = false;
};

// Called concurrently from several workers (one per scanner); an
// implementation makes both calls thread-safe.
class IFileSearchCallback {
public:
    virtual void onFileFound(const FoundFile& file) = 0;
    virtual bool isStopped() = 0;
    // A file that passed the filters but whose path (its bytes) is not
    // UTF-8: the index stores every path as text, so it is not reported.
    virtual void onNameNotUtf8(const QByteArray& path) { (void)path; }

protected:
    ~IFileSearchCallback() = default;
};
