// Lists the files of one drive for the enumerator's own scan. On an NTFS
// volume it reads the names and parent links of every file record once, at
// construction, through the platform's read-only NTFS reader, and answers
// the extensions from memory; any other volume (or one that cannot be read
// as NTFS) is walked folder by folder, once for all extensions of a run.
//
// The walk never follows a symbolic link, never leaves the root's file
// system, never enters another drive's root and reports only regular files.
//
// One scanner is used by one worker at a time; different scanners run at once.
// The walk hands folders to a few threads of its own, so the callback's
// onFileFound is called concurrently.
#pragma once

#include "service/IFileSearchCallback.h"
#include "service/ScanDrive.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

namespace brvolume {
class NtfsVolume;
}

class CVolumeScanner {
public:
    // otherRoots: the root folders of the other drives, which the walk does
    // not enter.
    CVolumeScanner(const ScanDrive& drive, const QStringList& otherRoots = QStringList());
    ~CVolumeScanner();
    CVolumeScanner(const CVolumeScanner&) = delete;
    CVolumeScanner& operator=(const CVolumeScanner&) = delete;

    // The log.db line of a file whose path is not UTF-8 (onNameNotUtf8).
    static QString notUtf8Line(const QByteArray& path);

    // Reports every file whose name ends with ext (".pdf", compared without
    // regard to case) and whose size is 5 to 52428800 bytes. Returns true.
    bool scan(const QString& ext, IFileSearchCallback* callback);
    // The same for several extensions in one pass over the drive: a file is
    // reported once for every extension its name ends with. True when the
    // pass listed the whole drive (not stopped, the root readable, no
    // folder that failed for a passing reason).
    bool scanAll(const QStringList& exts, IFileSearchCallback* callback);

    bool ntfs() const { return isNtfs; }

    // Walks one folder of the drive by the rules of the directory pass
    // (nothing named with a leading dot, no link, no other file system than
    // the root's, no other drive's root, only regular files within the size
    // bounds, names that are not UTF-8 skipped) and reports every file of any
    // extension, with FoundFile::ext left empty. A folder that the pass
    // itself would never reach (below a dot-named folder, on another file
    // system) reports nothing. Works without opening the volume.
    static void walkFolder(const ScanDrive& drive, const QStringList& otherRoots,
                           const QString& folder, IFileSearchCallback* callback);

    // Parses the output of a file-record read (8-byte reference, 4-byte
    // record length, the fixed-up record) for the last modification time
    // ($STANDARD_INFORMATION) and the size (the unnamed $DATA attribute, else
    // a non-zero $FILE_NAME data size). False when either is missing or a
    // value does not fit the returned bytes.
    static bool parseFileRecord(const uint8_t* data, size_t size, uint64_t* modified, uint64_t* fileSize);

    // Adds the USN-enumeration records of one block (after its 8-byte next
    // start number) to the tables; stops at the first record that does not
    // fit the block.
    void addUsnRecords(const uint8_t* data, size_t size);

    // The folder path of a reference number (the drive root for a file in
    // the root); exposed for tests.
    QString buildPath(uint64_t reference) const;
    void setRootNumber(uint64_t reference);

private:
    bool open(const ScanDrive& drive);
    bool scanNtfs(const QStringList& exts, IFileSearchCallback* callback);
    bool scanDirectories(const QStringList& exts, IFileSearchCallback* callback);
    bool readFileRecord(uint64_t reference, uint64_t* modified, uint64_t* fileSize);

    bool isNtfs = false;
    QString driveName;  // the drive's root folder
    std::unique_ptr<brvolume::NtfsVolume> volumeHandle;
    uint64_t rootNumber = 0;
    QHash<uint64_t, QString> dirNames;
    QHash<uint64_t, QString> fileNames;
    QHash<uint64_t, uint64_t> parents;
    QSet<QByteArray> otherRoots_;
    std::vector<uint8_t> recordBuffer_;
};
