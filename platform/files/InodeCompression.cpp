/*
 * Opens the file once and runs each step on that one descriptor: the file system's type first,
 * then a read, a change and a second read of the inode flags. A step that fails ends the run, and
 * the descriptor is closed on either path.
 */
#include "platform/files/InodeCompression.h"

#include "platform/files/RegularFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace brplatform {

namespace {

#ifndef F2FS_SUPER_MAGIC
#define F2FS_SUPER_MAGIC 0xF2F52010
#endif

// Reads errno, so call it straight after the failing call. The constant false lets callers return
// it directly.
bool failWith(std::string* why, const char* what, const QString& path)
{
    if (why)
        *why = std::string(what) + " " + QFile::encodeName(path).toStdString() + ": " +
               std::strerror(errno);
    return false;
}

bool compressesFlaggedFiles(int fd, const QString& path, std::string* why)
{
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0)
        return failWith(why, "cannot tell the file system of", path);
    // Where long has 32 bits, the F2FS number has its top bit set and would read as negative; the
    // cast makes it compare equal.
    const auto type = static_cast<unsigned long>(fs.f_type);
    if (type == BTRFS_SUPER_MAGIC || type == F2FS_SUPER_MAGIC)
        return true;
    if (why)
        *why = "the file system of " + QFile::encodeName(path).toStdString() + " does not compress files";
    return false;
}

bool changeFlag(int fd, bool enable, const QString& path, std::string* why)
{
    // The ioctls take an int, whatever their declared argument says.
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        return failWith(why, "cannot read the flags of", path);
    // Starts from the flags just read, so the write-back changes this one bit and keeps the rest.
    flags = enable ? (flags | FS_COMPR_FL) : (flags & ~FS_COMPR_FL);
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
        return failWith(why, "the file system refused to change the compression of", path);
    // A file system may accept the call and still ignore the bit, so success is judged by reading
    // the flags again.
    int now = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &now) != 0)
        return failWith(why, "cannot read the flags of", path);
    if (((now & FS_COMPR_FL) != 0) != enable) {
        if (why)
            *why = "the file system kept the compression of " + QFile::encodeName(path).toStdString() +
                   " as it was";
        return false;
    }
    return true;
}

}  // namespace

bool setInodeCompression(const QString& path, bool enable, std::string* why)
{
    const int fd = openRegularFileForWriting(path);
    if (fd < 0)
        return failWith(why, "cannot open for writing", path);
    bool done = false;
    if (compressesFlaggedFiles(fd, path, why))
        done = changeFlag(fd, enable, path, why);
    ::close(fd);
    return done;
}

}  // namespace brplatform
