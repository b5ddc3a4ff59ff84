/*
 * Gives an installation's files and folders modes that shut out other users, or let one share
 * group read. setShareGroup stores the group id in one atomic that the mode functions,
 * makePrivate, renewPrivate and makePrivateFolder read on each call, so a file handled before it
 * is set does not get the group. Files and folders are checked and changed through one open
 * descriptor, so both steps concern the same object. whyOthersMayChange changes nothing: it walks
 * a path from the root and returns the first reason found.
 */
#include "platform/PrivateFiles.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brplatform {

namespace {

// The share group's id, or -1 for none.
std::atomic<long long> gShareGroup{-1};

bool mayGiveTo(gid_t gid)
{
    // Root may give a file to any group, another user only to one it is in. getgroups may leave
    // out the effective group, hence the separate getegid test.
    if (::geteuid() == 0 || ::getegid() == gid)
        return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[size_t(i)] == gid)
            return true;
    return false;
}

bool shared() { return gShareGroup.load() >= 0; }

bool trusted(uid_t uid, uid_t owner) { return uid == 0 || uid == ::geteuid() || uid == owner; }

bool othersMayWrite(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

std::string failedCheck(const std::string& path)
{
    return "cannot check " + path + ": " + std::strerror(errno);
}

// The folders from the root down to path, as named (links not resolved):
// whoever may write in a folder on the way may rename the next name and
// put their own in its place, unless the folder is sticky and that name
// is not theirs.
std::string whyOthersMayChangeAlong(const std::string& path, uid_t owner)
{
    std::string current = "/";
    struct stat folder;
    if (::stat(current.c_str(), &folder) != 0)
        return failedCheck(current);
    if (!trusted(folder.st_uid, owner))
        return "/ belongs to another user";
    size_t at = 0;
    while (at < path.size()) {
        // For /srv//data the parts are srv, an empty one that is skipped, and data; at the last
        // part find gives npos, which min cuts to the path's length.
        const size_t end = std::min(path.find('/', at), path.size());
        const std::string name = path.substr(at, end - at);
        at = end + 1;
        if (name.empty() || name == ".")
            continue;
        const std::string next = (current == "/" ? current : current + "/") + name;
        struct stat entry, target;
        if (::lstat(next.c_str(), &entry) != 0)
            return failedCheck(next);
        // entry is the name itself, perhaps a link, and folder is what holds it. A folder of mode
        // 1777 passes only if the name's owner is trusted, since the sticky bit stops others from
        // renaming it; 0777 fails whoever owns the name.
        if (othersMayWrite(folder) && (!(folder.st_mode & S_ISVTX) || !trusted(entry.st_uid, owner)))
            return "others may write in " + current + ", so " + next + " could be replaced";
        if (::stat(next.c_str(), &target) != 0)
            return failedCheck(next);
        if (!S_ISDIR(target.st_mode))
            return next + " is not a folder";
        if (!trusted(target.st_uid, owner))
            return next + " belongs to another user";
        current = next;
        folder = target;
    }
    // Sticky or not: a name planted here first (a journal that is a link)
    // is one the service would have to use.
    if (othersMayWrite(folder))
        return "others may write in " + current;
    return std::string();
}

}  // namespace

bool setShareGroup(const std::string& group, std::string* reason)
{
    if (group.empty()) {
        gShareGroup = -1;
        return true;
    }
    struct group gr;
    struct group* found = nullptr;
    std::vector<char> buf(16384);
    if (::getgrnam_r(group.c_str(), &gr, buf.data(), buf.size(), &found) != 0 || !found) {
        gShareGroup = -1;
        if (reason)
            *reason = "there is no group \"" + group + "\" to share the index with";
        return false;
    }
    if (!mayGiveTo(gr.gr_gid)) {
        gShareGroup = -1;
        if (reason)
            *reason = "this user is not in the group \"" + group + "\" and cannot share the index with it";
        return false;
    }
    gShareGroup = static_cast<long long>(gr.gr_gid);
    return true;
}

mode_t privateFileMode() { return shared() ? 0640 : 0600; }
mode_t privateFolderMode() { return shared() ? 0750 : 0700; }
// A umask only takes bits away: a file asked for as 0666 becomes 0600 under 077 and 0640 under
// 027.
mode_t privateUmask() { return shared() ? 027 : 077; }

bool makePrivate(int fd)
{
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    const long long group = gShareGroup.load();
    // uid_t(-1) leaves the owner as it is. The group changes before the mode, since setting 0640
    // first would let the file's old group read it for a moment.
    if (group >= 0 && st.st_gid != gid_t(group) && ::fchown(fd, uid_t(-1), gid_t(group)) != 0)
        return false;
    return (st.st_mode & 07777) == privateFileMode() || ::fchmod(fd, privateFileMode()) == 0;
}

bool makePrivate(const std::string& path)
{
    // O_NOFOLLOW refuses a link as the last name, and O_NONBLOCK keeps the open from waiting on a
    // FIFO, which the descriptor version then turns down as not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    const bool done = makePrivate(fd);
    ::close(fd);
    return done;
}

namespace {

bool othersCouldOpen(const struct stat& st)
{
    const long long group = gShareGroup.load();
    if (st.st_mode & 007)
        return true;
    // Mode 0640 counts as closed when the file's group is the share group, and as open for any
    // other group.
    return (st.st_mode & 070) && !(group >= 0 && st.st_gid == gid_t(group));
}

bool copyAll(int from, int to)
{
    for (;;) {
        // Null offsets make the call move both file positions, so the read and write loop below
        // can take over midway without losing or repeating bytes.
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (n == 0)
            return true;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return false;
        // Where the kernel cannot copy between these files: by hand.
        char buf[65536];
        for (;;) {
            const ssize_t got = ::read(from, buf, sizeof buf);
            if (got == 0)
                return true;
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return false;
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = ::write(to, buf + done, size_t(got - done));
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0)
                    return false;
                done += put;
            }
        }
    }
}

}  // namespace

bool renewPrivate(const std::string& path, std::string* warning)
{
    const int from = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (from < 0)
        return errno == ENOENT;
    struct stat st;
    if (::fstat(from, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
        !othersCouldOpen(st)) {
        const bool done = makePrivate(from);
        ::close(from);
        return done;
    }
    const std::string fresh = path + ".private";
    ::unlink(fresh.c_str());
    // O_EXCL makes this fail if something took the name again after the unlink, and 0600 keeps the
    // copy closed until makePrivate sets the final group and mode.
    const int to = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Group and mode are set before any content goes in. fsync comes before the rename, so that a
    // crash does not leave the name on a copy whose data never reached the disk.
    bool renewed = to >= 0 && makePrivate(to) && copyAll(from, to) && ::fsync(to) == 0;
    if (to >= 0)
        ::close(to);
    renewed = renewed && ::rename(fresh.c_str(), path.c_str()) == 0;
    if (!renewed) {
        // Saved first, because the calls below may overwrite errno before the warning is built.
        const int err = errno;
        ::unlink(fresh.c_str());
        makePrivate(from);
        if (warning)
            *warning = "cannot replace " + path + " by a private copy (" + std::strerror(err) +
                       "): who opened it before keeps it open";
    }
    ::close(from);
    return renewed;
}

bool makePrivateFolder(const std::string& path, std::string* warning)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (warning)
            *warning = "cannot open the folder " + path + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    bool done = false;
    if (st.st_uid != ::geteuid()) {
        if (warning)
            *warning = "the folder " + path + " is not this user's: others may see its file names";
    } else if (st.st_mode & S_ISVTX) {
        if (warning)
            *warning = "the folder " + path + " is shared by everyone (sticky): left as it is";
    } else {
        const long long group = gShareGroup.load();
        // The group again goes before the mode, and a group or mode that is already right is not
        // set again.
        done = (group < 0 || st.st_gid == gid_t(group) || ::fchown(fd, uid_t(-1), gid_t(group)) == 0) &&
               ((st.st_mode & 07777) == privateFolderMode() || ::fchmod(fd, privateFolderMode()) == 0);
        if (!done && warning)
            *warning = "cannot close the folder " + path + " to others: " + std::strerror(errno);
    }
    ::close(fd);
    return done;
}

std::string whyOthersMayChange(const std::string& folder, uid_t owner)
{
    if (folder.empty() || folder[0] != '/')
        return folder + " is not an absolute path";
    std::string why = whyOthersMayChangeAlong(folder, owner);
    if (!why.empty())
        return why;
    // The folders a link on the way leads through were not walked yet.
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real)
        return failedCheck(folder);
    const std::string resolved(real);
    std::free(real);
    // If /srv/a is a link to /data/b, the first walk judges /, srv, a and the folder b, but not
    // /data; this second one walks /data/b. When the resolved path is the same, one walk is
    // enough.
    return resolved == folder ? std::string() : whyOthersMayChangeAlong(resolved, owner);
}

}  // namespace brplatform
