/*
 * Opens a path and judges the inode behind the descriptor with fstat, not the name, so a name
 * swapped in between cannot change the verdict. The read-only call opens first and checks after;
 * the writing call checks an O_PATH descriptor, which gives no access to the contents, and then
 * reopens that same inode.
 */
#include "platform/files/RegularFile.h"

#include <QFile>

#include <cerrno>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brplatform {

int openRegularFileNoFollow(const QString& path)
{
    if (path.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after close, which may itself change errno.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

int openRegularFileForWriting(const QString& path)
{
    if (path.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    const int pathFd = ::open(QFile::encodeName(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (pathFd < 0)
        return -1;
    struct stat st;
    int error = 0;
    if (::fstat(pathFd, &st) != 0)
        error = errno;
    else if (S_ISLNK(st.st_mode))
        error = ELOOP;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    int fd = -1;
    if (error == 0) {
        // Reopening the descriptor checks write permission on the inode
        // found above, not on whatever the name points to by now.
        const std::string self = "/proc/self/fd/" + std::to_string(pathFd);
        // O_NOFOLLOW must be absent here: the /proc entry is itself a link, and following it is
        // what reaches the inode.
        fd = ::open(self.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            error = errno;
    }
    ::close(pathFd);
    // Restores the cause after close may have changed errno; it is 0 on success.
    errno = error;
    return fd;
}

}  // namespace brplatform
