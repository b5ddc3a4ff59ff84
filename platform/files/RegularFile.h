// The one way the system opens a file that a user may have placed: never
// through a symbolic link, never blocking (a named pipe or a device called
// "x.txt" must not hang a worker), and only when it is a regular file.
#pragma once

#include <QString>

namespace brplatform {

// Opens path (UTF-8 on disk) read-only with O_NOFOLLOW | O_NONBLOCK |
// O_CLOEXEC and checks that it is a regular file. Returns the descriptor,
// which the caller closes, or -1 with errno set (ELOOP for a symbolic link,
// EINVAL for anything that is not a regular file).
int openRegularFileNoFollow(const QString& path);

// Opens path read-write with the caller's own rights, under the same rules:
// the last component is looked at through O_PATH first, so a link, a folder
// (EISDIR), a device or a pipe is refused before anything opens it for
// writing, and the regular file it found is the one reopened. Returns the
// descriptor or -1 with errno set.
int openRegularFileForWriting(const QString& path);

}  // namespace brplatform
