// Free functions shared by both programs: the size text of the window, file
// time conversions, copy and move into a folder, privileges, the watcher's
// temporary-file test, the process's memory, a file's compression, and the
// single-instance check the service runs first. All may be called from any
// thread; none logs or throws, failures show only in the result.
#pragma once

#include "platform/files/IFileOperations.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace brplatform {
class IKernelObjects;
class IPrivileges;
}  // namespace brplatform

// "1.50 KB", "50.00 MB": two decimals and the largest unit (KB to TB) that
// leaves a value below 1024; every size under 1 KiB reads "1.00 KB".
QString formatFileSize(uint64_t size);

// A FILETIME (100-ns units since 1601-01-01 UTC, given as its two 32-bit
// halves or as one count) as Unix seconds, truncated toward zero.
qint64 fileTimeToUnixSeconds(uint32_t lowDateTime, uint32_t highDateTime);
qint64 fileTimeToUnixSeconds(uint64_t fileTime);

// The FILETIME count of a date-time (local times are taken as UTC first).
uint64_t dateTimeToFileTime(const QDateTime& dateTime);

// Copies (FO_COPY, 2) or moves (FO_MOVE, 1) the existing paths of sources
// into destFolder, as IFileOperations::copyOrMove describes. False for any
// other operation and when an item failed (named in failures when given).
bool shellCopyOrMoveFiles(const QStringList& sources, const QString& destFolder, int operation,
                          const brplatform::FileProgress& progress = brplatform::FileProgress(),
                          brplatform::FileFailures* failures = nullptr);
bool shellCopyOrMoveFiles(brplatform::IFileOperations& files, const QStringList& sources,
                          const QString& destFolder, int operation,
                          const brplatform::FileProgress& progress = brplatform::FileProgress(),
                          brplatform::FileFailures* failures = nullptr);

// Enables or disables a privilege ("SeDebugPrivilege", "SeBackupPrivilege",
// "SeRestorePrivilege") for the process; false when the process does not
// hold it or the name is unknown.
bool enablePrivilege(const QString& name, bool enable);

// True when the name starts with "~" or the suffix is "tmp" or "temp" in any
// letter case.
bool isTempFile(const QString& fileName, const QString& suffix);

// Resident bytes of the process; 0 when unknown.
uint64_t workingSetSize();
// Gives free heap memory back to the system.
void trimWorkingSet();

// Asks the file system to compress the regular file at path from now on
// (enable) or no longer: true only when it did. False for a missing path, a
// folder, a link, a file the caller may not write and a file system that
// does not compress (ext4, tmpfs, overlay), with the file's bytes and flags
// as they were; reason, when given, then receives one line.
bool setFileCompression(const QString& path, bool enable, QString* reason = nullptr);

// Makes the named object and keeps it for the life of the process (or until
// releaseInstanceEvent): true for a new object; false when it already exists
// (another instance holds it), access is denied, or it cannot be made at all
// (a folder or object that is not this user's): a check that cannot be made
// never reads as "no other instance". reason, when given, receives one line
// on a failure that is not "already exists".
bool createInstanceEvent(const QByteArray& name);
bool createInstanceEvent(brplatform::IKernelObjects& objects, const QByteArray& name,
                         QString* reason = nullptr);
// Lets go of the named object this process made (nothing when it holds
// none): from then on another process can make it.
void releaseInstanceEvent(const QByteArray& name);

// The name "Global\<executable base name>_BRFS" ("Global\BRService_BRFS").
QString singleInstanceName();

// Enables the debug, backup and restore privileges, then takes the
// single-instance object. True means another instance is running, or that
// the check could not be made (then reason, when given, says why in one line
// and is otherwise left empty).
bool checkSingleInstance(QString* reason = nullptr);
bool checkSingleInstance(brplatform::IKernelObjects& objects, brplatform::IPrivileges& privileges,
                         QString* reason = nullptr);
// Lets go of the single-instance object, so that the service process the
// service manager starts on this process's request can take it.
void releaseSingleInstance();
