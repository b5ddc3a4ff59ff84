#include "service/ScanDrive.h"

#include "store/DriveRoots.h"

ScanDriveList systemDrives()
{
    // The service saved an automatic assignment when it opened the databases.
    return loadDriveList(false).drives();
}
