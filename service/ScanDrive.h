// The drives as the enumerator and the watcher take them: the platform's
// drive list entries (letter, root folder, device, file-system type).
#pragma once

#include "platform/drives/DriveList.h"

#include <vector>

using ScanDrive = brplatform::DriveInfo;
using ScanDriveList = std::vector<brplatform::DriveInfo>;

// The drives of the running system (BR_DRIVES, the saved roots, else the
// mount table), read again at each call.
ScanDriveList systemDrives();
