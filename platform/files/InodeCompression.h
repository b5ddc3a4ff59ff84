// Turning a file's compression on or off through its inode flag
// (FS_COMPR_FL), the stand-in of FSCTL_SET_COMPRESSION.
#pragma once

#include <QString>

#include <string>

namespace brplatform {

// Sets (enable) or clears the compression flag of the regular file at path,
// opened as openRegularFileForWriting does; no other flag and no byte of the
// file change. True only when the file system took the change and now
// reports the asked state. Only file systems that compress what the flag
// marks are asked (btrfs, f2fs): ext4 and the file systems over it (overlay)
// store the flag and compress nothing, so there the answer is false and the
// file is left alone. why, when given, receives one line on a failure.
bool setInodeCompression(const QString& path, bool enable, std::string* why = nullptr);

}  // namespace brplatform
