/*
 * Carries a list of items into one folder, one after another. copyOrMove checks the whole list
 * before it changes anything, then passes each item to transferOne, which tries candidate names:
 * by rename for a move, and by copyItem for a copy or where the rename is not possible. The cause
 * of a failure travels back through reason_, which is cleared before each item and read after it.
 */
#include "platform/files/linux/LinuxFileOperations.h"

#include "platform/drives/DriveList.h"
#include "platform/files/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brplatform {

namespace {

// Enough for any folder a user fills by hand; past it the item fails rather
// than probing names for ever.
constexpr int kMaxCandidates = 10000;

// Works on the text of the path and resolves no links, so a link given as a source stays the link.
// "/a/b/../c/" becomes "/a/c"; with the trailing slash left on, transferOne would find an empty
// file name.
QString absoluteClean(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The root already ends in a slash: "/" and "a" give "/a", not "//a".
QByteArray join(const QByteArray& folder, const QByteArray& name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// Removes a file, a link or a whole folder without following links.
bool removeTree(const QByteArray& path)
{
    struct stat st;
    // A path that is already gone counts as removed.
    if (::lstat(path.constData(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.constData()) == 0;
    DIR* d = ::opendir(path.constData());
    if (!d)
        return false;
    // The names are collected and the folder closed before descending, so a deep tree does not
    // keep one descriptor open per level and nothing is deleted under a running readdir.
    std::vector<QByteArray> names;
    while (dirent* e = ::readdir(d)) {
        const QByteArray n(e->d_name);
        if (n != "." && n != "..")
            names.push_back(n);
    }
    ::closedir(d);
    bool ok = true;
    // The recursive call stands before "&& ok", so one entry that cannot be removed does not keep
    // the others from being tried.
    for (const QByteArray& n : names)
        ok = removeTree(join(path, n)) && ok;
    return ::rmdir(path.constData()) == 0 && ok;
}

}  // namespace

QString LinuxFileOperations::candidateName(const QString& name, bool isFolder, int n)
{
    if (n <= 1)
        return name;
    const QString tag = QStringLiteral(" (%1)").arg(n);
    // Only the last dot starts the suffix: "a.tar.gz" with n = 2 gives "a.tar (2).gz". A dot at
    // position 0 starts none, so ".profile" gives ".profile (2)".
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (isFolder || dot <= 0)
        return name + tag;
    return name.left(dot) + tag + name.mid(dot);
}

// The kernel checks the name and renames in one step, so a file that appears under the new name at
// the last moment is not overwritten, as it could be with a separate existence test.
int LinuxFileOperations::renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0
               ? 0
               : errno;
}

bool LinuxFileOperations::copyFileData(int in, int out)
{
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write may take fewer bytes than it was given, so the loop goes on from the first byte
        // not yet written.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            done += w;
        }
    }
}

bool LinuxFileOperations::fail(const char* why)
{
    if (reason_.isEmpty())
        reason_ = QString::fromLocal8Bit(why ? why : std::strerror(errno));
    return false;
}

LinuxFileOperations::CopyResult LinuxFileOperations::failed(const char* why)
{
    fail(why);
    return CopyResult::Failed;
}

LinuxFileOperations::CopyResult LinuxFileOperations::copyItem(const QByteArray& from,
                                                              const QByteArray& to)
{
    struct stat st;
    if (::lstat(from.constData(), &st) != 0)
        return failed();
    if (S_ISLNK(st.st_mode)) {
        // One byte more than the length lstat reported, to notice a target that has grown: for
        // length 5 the buffer has 6 bytes, 5 read is complete, and 6 read means the text may be
        // cut off, so the item fails. Some links, such as those in /proc, report length 0 and get
        // 4096 bytes.
        QByteArray target(int(st.st_size) + 1 > 1 ? int(st.st_size) + 1 : 4096, '\0');
        const ssize_t n = ::readlink(from.constData(), target.data(), size_t(target.size()));
        if (n < 0 || n >= target.size())
            return failed();
        target.truncate(int(n));
        if (::symlink(target.constData(), to.constData()) != 0)
            return errno == EEXIST ? CopyResult::Exists : failed();
        return CopyResult::Ok;
    }
    if (S_ISDIR(st.st_mode)) {
        // Owner-only while it is being filled: entries can be added even when the source folder is
        // read-only, and other users cannot look into a half-made copy. The source's own mode is
        // set after the last entry.
        if (::mkdir(to.constData(), 0700) != 0)
            return errno == EEXIST ? CopyResult::Exists : failed();
        DIR* d = ::opendir(from.constData());
        if (!d)
            return failed();
        std::vector<QByteArray> names;
        while (dirent* e = ::readdir(d)) {
            const QByteArray n(e->d_name);
            if (n != "." && n != "..")
                names.push_back(n);
        }
        ::closedir(d);
        // Exists matters only for the top-level name, where another candidate can be tried; inside
        // a folder made just now it counts as a failure.
        for (const QByteArray& n : names)
            if (copyItem(join(from, n), join(to, n)) != CopyResult::Ok)
                return failed();
        ::chmod(to.constData(), st.st_mode & 07777);
        return CopyResult::Ok;
    }
    if (!S_ISREG(st.st_mode))
        return failed("devices, pipes and sockets are not copied");
    // The name is opened anew after lstat, so a file swapped for a link or a pipe in the meantime
    // is refused here.
    const int in = openRegularFileNoFollow(QFile::decodeName(from));
    if (in < 0)
        return failed();
    // O_EXCL claims the name and fails if anything has it, a dangling link included, so nothing is
    // overwritten.
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           st.st_mode & 0777);
    if (out < 0) {
        // Saved because close may change errno, from which failed() takes its text.
        const int err = errno;
        ::close(in);
        if (err == EEXIST)
            return CopyResult::Exists;
        errno = err;
        return failed();
    }
    bool ok = copyFileData(in, out) || fail();
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    // Some file systems report a failed write only at close, so its result counts; a move would
    // otherwise remove the source of an incomplete copy.
    ok = (::close(out) == 0 || fail()) && ok;
    ::close(in);
    return ok ? CopyResult::Ok : CopyResult::Failed;
}

bool LinuxFileOperations::transferOne(const QString& source, const QString& destFolder, bool move)
{
    const QFileInfo info(source);
    const QString name = info.fileName();
    if (name.isEmpty())
        return fail("it has no name");
    // isDir follows links, so a link to a folder must be ruled out: it travels as a link and is
    // named like a file.
    const bool isFolder = info.isDir() && !info.isSymLink();
    const QByteArray from = QFile::encodeName(source);
    const QByteArray folder = QFile::encodeName(destFolder);

    // Moving an item into the folder it is already in leaves it where it is.
    if (move && QDir::cleanPath(info.absolutePath()) == destFolder)
        return true;

    // True sends the item to the copy loop below. A copy starts that way and skips the renames; a
    // move gets there only when rename cannot do the job.
    bool crossDevice = !move;
    for (int n = 1; move && n <= kMaxCandidates; ++n) {
        const QByteArray to = join(folder, QFile::encodeName(candidateName(name, isFolder, n)));
        const int err = renameNoReplace(from, to);
        if (err == 0)
            return true;
        if (err == EEXIST)
            continue;
        if (err == EXDEV || err == EINVAL) {  // EINVAL: the file system has no no-replace rename
            crossDevice = true;
            break;
        }
        errno = err;
        return fail();
    }
    if (!crossDevice)
        return fail("every name tried for it in the folder is taken");

    for (int n = 1; n <= kMaxCandidates; ++n) {
        const QByteArray to = join(folder, QFile::encodeName(candidateName(name, isFolder, n)));
        const CopyResult r = copyItem(from, to);
        // copyItem reports Exists before it has made anything, so the next number can be tried
        // with nothing to clean up.
        if (r == CopyResult::Exists)
            continue;
        if (r == CopyResult::Failed) {
            removeTree(to);  // only what this call made: the name was free
            return false;
        }
        // The copy is complete; only now may the source go.
        return !move || removeTree(from) || fail("it was copied but could not be removed from its folder");
    }
    return fail("every name tried for it in the folder is taken");
}

bool LinuxFileOperations::copyOrMove(const QStringList& sources, const QString& destFolder,
                                     int operation, const FileProgress& progress, FileFailures* failures)
{
    if (operation != FO_MOVE && operation != FO_COPY)
        return false;
    if (destFolder.isEmpty())
        return false;
    const QString dest = absoluteClean(destFolder);

    // The whole list is checked before the destination is made or an item is touched, so a refusal
    // leaves the disk as it was.
    QStringList existing;
    for (const QString& s : sources) {
        if (s.isEmpty())
            continue;
        // lstat, so that a link whose target is missing still counts as existing and is
        // transferred.
        struct stat st;
        const QString path = absoluteClean(s);
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        // Copying a folder into itself would never end.
        if (S_ISDIR(st.st_mode) && rootHoldsPath(path, dest)) {
            if (failures)
                failures->append({path, QStringLiteral("the folder %1 lies inside it").arg(dest)});
            return false;
        }
        existing << path;
    }

    if (!QDir().mkpath(dest) || !QFileInfo(dest).isDir()) {
        for (const QString& path : qAsConst(existing))
            if (failures)
                failures->append({path, QStringLiteral("the folder %1 could not be made").arg(dest)});
        return false;
    }

    bool ok = true;
    // Cancelling leaves ok as it stands: the run returns true unless an earlier item had already
    // failed.
    for (int i = 0; i < existing.size(); ++i) {
        if (progress && !progress(i, existing.size(), existing[i]))
            break;
        // fail() keeps the first text it is given, so the previous item's reason has to go first.
        reason_.clear();
        if (transferOne(existing[i], dest, operation == FO_MOVE))
            continue;
        ok = false;
        if (failures)
            failures->append({existing[i], reason_.isEmpty() ? QStringLiteral("it failed") : reason_});
    }
    return ok;
}

}  // namespace brplatform
