/*
 * Resolves the drive list from the environment, the saved setting and the mount table, and on
 * request stores an automatic result for later calls to read back.
 */
#include "store/DriveRoots.h"

#include "platform/Environment.h"
#include "platform/drives/linux/LinuxMountTable.h"
#include "store/CConfigDB.h"

namespace {
const char kDriveRootsKey[] = "DriveRoots";
}

brplatform::DriveList loadDriveList(const brplatform::IMountTable& mounts, bool saveAutomatic)
{
    QString saved;
    if (configStore())
        settingValue(QLatin1String(kDriveRootsKey), saved);
    const brplatform::DriveList list =
        brplatform::DriveList::resolve(QString::fromStdString(brenv::drives()), saved, mounts);
    // An empty list is not stored, so a run that finds no drives leaves the setting untouched.
    if (saveAutomatic && configStore() && list.source() == brplatform::DriveSource::Automatic &&
        !list.drives().empty())
        addSetting(QLatin1String(kDriveRootsKey), brplatform::DriveList::formatSpec(list.drives()));
    return list;
}

brplatform::DriveList loadDriveList(bool saveAutomatic)
{
    brplatform::LinuxMountTable mounts;
    return loadDriveList(mounts, saveAutomatic);
}
