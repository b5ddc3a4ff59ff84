/*
 * Converts sizes and times, and passes file, privilege, memory and compression requests on to the
 * platform layer. The single-instance check derives a name from the executable, makes a named
 * object and keeps it in a process-wide list behind a mutex; a release finds it there by the same
 * name. Overloads that take an interface hold the logic, and those without one supply the
 * system's.
 */
#include "store/Utilities.h"

#include "platform/ApplicationFolder.h"
#include "platform/files/InodeCompression.h"
#include "platform/files/linux/LinuxFileOperations.h"
#include "platform/kobj/IKernelObjects.h"
#include "platform/memory/IProcessMemory.h"
#include "platform/privileges/IPrivileges.h"

#include <QFileInfo>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

}  // namespace

QString formatFileSize(uint64_t size)
{
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    double value = 1.0;
    int unit = 0;
    if (size >= 1024) {
        value = double(size);
        // Starts one below KB because the first division already yields KB: 1536 becomes 1.5 with
        // unit 0. The bound on unit stops at TB, so 2 PiB reads "2048.00 TB".
        unit = -1;
        while (value >= 1024.0 && unit + 1 < 4) {
            ++unit;
            value /= 1024.0;
        }
    }
    QString text;
    text.setNum(value, 'f', 2);
    return text + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

qint64 fileTimeToUnixSeconds(uint64_t fileTime)
{
    // The cast to signed comes before the subtraction, so a time before 1970 gives a negative
    // difference and not a huge unsigned one. Half a second before 1970 is -5000000 / 10000000,
    // which is 0.
    return (int64_t(fileTime) - kUnixEpochAsFileTime) / 10000000;
}

qint64 fileTimeToUnixSeconds(uint32_t lowDateTime, uint32_t highDateTime)
{
    // The high half is widened first; shifting a 32-bit value by 32 would be undefined.
    return fileTimeToUnixSeconds((uint64_t(highDateTime) << 32) | lowDateTime);
}

uint64_t dateTimeToFileTime(const QDateTime& dateTime)
{
    static const QDateTime kEpoch(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
    // A millisecond is 10000 units of 100 ns: 1970-01-01 UTC lies 11644473600000 ms after the
    // epoch and gives 116444736000000000. An invalid date-time gives 0, as msecsTo does.
    return uint64_t(kEpoch.msecsTo(dateTime)) * 10000u;
}

bool shellCopyOrMoveFiles(brplatform::IFileOperations& files, const QStringList& sources,
                          const QString& destFolder, int operation,
                          const brplatform::FileProgress& progress, brplatform::FileFailures* failures)
{
    return files.copyOrMove(sources, destFolder, operation, progress, failures);
}

bool shellCopyOrMoveFiles(const QStringList& sources, const QString& destFolder, int operation,
                          const brplatform::FileProgress& progress, brplatform::FileFailures* failures)
{
    brplatform::LinuxFileOperations files;
    return shellCopyOrMoveFiles(files, sources, destFolder, operation, progress, failures);
}

bool enablePrivilege(const QString& name, bool enable)
{
    return brplatform::systemPrivileges().enable(name, enable);
}

bool isTempFile(const QString& fileName, const QString& suffix)
{
    if (fileName.startsWith(QLatin1Char('~')))
        return true;
    return suffix.compare(QLatin1String("tmp"), Qt::CaseInsensitive) == 0 ||
           suffix.compare(QLatin1String("temp"), Qt::CaseInsensitive) == 0;
}

uint64_t workingSetSize() { return brplatform::systemProcessMemory().residentBytes(); }

void trimWorkingSet() { brplatform::systemProcessMemory().trim(); }

bool setFileCompression(const QString& path, bool enable, QString* reason)
{
    std::string why;
    if (brplatform::setInodeCompression(path, enable, &why))
        return true;
    if (reason)
        *reason = QString::fromLocal8Bit(why.c_str());
    return false;
}

namespace {

// The instance objects this process made, by name. Held until the process
// ends (that is what later instances see) or until released by name.
struct HeldInstanceObjects {
    std::mutex lock;
    std::vector<std::pair<QByteArray, std::unique_ptr<brplatform::IHeldObject>>> objects;
};

HeldInstanceObjects& heldInstanceObjects()
{
    // Allocated once and never deleted, so no static destructor closes the objects or destroys the
    // mutex at exit while another thread may still use them.
    static auto* held = new HeldInstanceObjects;
    return *held;
}

}  // namespace

bool createInstanceEvent(brplatform::IKernelObjects& objects, const QByteArray& name, QString* reason)
{
    std::unique_ptr<brplatform::IHeldObject> object;
    std::string why;
    switch (objects.createNamedObject(name.toStdString(), object, &why)) {
    case brplatform::CreateResult::Created: {
        HeldInstanceObjects& held = heldInstanceObjects();
        std::lock_guard<std::mutex> g(held.lock);
        held.objects.emplace_back(name, std::move(object));
        return true;
    }
    case brplatform::CreateResult::AlreadyExists:
        return false;
    case brplatform::CreateResult::AccessDenied:
    case brplatform::CreateResult::Failed:
        break;
    }
    if (reason)
        *reason = QString::fromLocal8Bit(why.c_str());
    return false;
}

bool createInstanceEvent(const QByteArray& name)
{
    return createInstanceEvent(brplatform::systemKernelObjects(), name);
}

void releaseInstanceEvent(const QByteArray& name)
{
    HeldInstanceObjects& held = heldInstanceObjects();
    // Closed once the lock is given back.
    std::vector<std::unique_ptr<brplatform::IHeldObject>> released;
    {
        std::lock_guard<std::mutex> g(held.lock);
        auto& objects = held.objects;
        for (auto it = objects.begin(); it != objects.end();) {
            if (it->first == name) {
                // Moved out before the erase, which would otherwise destroy the object while the
                // lock is held. The loop goes on after a match, so every entry of that name leaves
                // the list.
                released.push_back(std::move(it->second));
                it = objects.erase(it);
            } else {
                ++it;
            }
        }
    }
}

QString singleInstanceName()
{
    QString base = QFileInfo(brplatform::executablePath()).fileName();
    // Cuts at the first dot, not the last: "a.b.c" gives "a". A name without a dot stays whole.
    const int dot = base.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        base.truncate(dot);
    return QStringLiteral("Global\\%1_%2").arg(base, QStringLiteral("BRFS"));
}

bool checkSingleInstance(brplatform::IKernelObjects& objects, brplatform::IPrivileges& privileges,
                         QString* reason)
{
    // The results are ignored: a privilege the process cannot get does not stop the instance
    // check.
    privileges.enable(QStringLiteral("SeDebugPrivilege"), true);
    privileges.enable(QStringLiteral("SeBackupPrivilege"), true);
    privileges.enable(QStringLiteral("SeRestorePrivilege"), true);
    return !createInstanceEvent(objects, singleInstanceName().toLocal8Bit(), reason);
}

bool checkSingleInstance(QString* reason)
{
    return checkSingleInstance(brplatform::systemKernelObjects(), brplatform::systemPrivileges(), reason);
}

// Must encode the name just as checkSingleInstance does, because the list is searched for
// identical bytes.
void releaseSingleInstance() { releaseInstanceEvent(singleInstanceName().toLocal8Bit()); }
