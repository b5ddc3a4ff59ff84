// The drive list of the running system, with the saved assignment from
// config.db. Kept in the store layer because the saved roots (the Setting
// `DriveRoots`) live in config.db.
#pragma once

#include "platform/drives/DriveList.h"

// The drives: BR_DRIVES, else the saved `DriveRoots`, else the automatic
// assignment from the mount table. With saveAutomatic (the service), an
// automatic assignment is saved into `DriveRoots`, so that a letter, and its
// index database, never moves to another root. Needs initConfigStore for the
// saved roots; without the store only BR_DRIVES and the mount table count.
brplatform::DriveList loadDriveList(const brplatform::IMountTable& mounts, bool saveAutomatic);
brplatform::DriveList loadDriveList(bool saveAutomatic);
