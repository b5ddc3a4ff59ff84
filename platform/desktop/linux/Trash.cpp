#include "platform/desktop/Trash.h"

#include "platform/files/linux/LinuxFileOperations.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brplatform {

namespace {

// Past this many taken names the item fails rather than probing for ever.
constexpr int kMaxNames = 10000;

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool isAbsolute(const QString& path) { return path.startsWith(QLatin1Char('/')); }

QString parentOf(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool deviceOf(const QString& path, dev_t* device)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    *device = st.st_dev;
    return true;
}

// The device of path, or of its nearest folder that exists: a home trash
// not made yet lies where its first existing parent lies.
dev_t deviceOfNearest(QString path)
{
    dev_t device = 0;
    while (!deviceOf(path, &device) && path != QLatin1String("/"))
        path = parentOf(path);
    return device;
}

// The folder at the top of the file system that holds path: the last
// folder upwards on the same device.
QString topDirOf(const QString& path, dev_t device)
{
    QString top = parentOf(path);
    while (top != QLatin1String("/")) {
        dev_t up = 0;
        if (!deviceOf(parentOf(top), &up) || up != device)
            break;
        top = parentOf(top);
    }
    return top;
}

// Makes folder (0700) when it is missing; it must then be a real folder of
// this user's, not a link someone planted.
bool ownFolder(const QString& folder, unsigned uid, QString* reason)
{
    const QByteArray name = QFile::encodeName(folder);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        *reason = QStringLiteral("the trash folder %1 could not be made (%2)").arg(folder, errorText(errno));
        return false;
    }
    struct stat st;
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *reason = QStringLiteral("the trash folder %1 is not a folder").arg(folder);
        return false;
    }
    if (st.st_uid != uid) {
        *reason = QStringLiteral("the trash folder %1 belongs to another user").arg(folder);
        return false;
    }
    return true;
}

// A trash folder with its files/ and info/, made as far as missing.
bool trashFolder(const QString& trash, unsigned uid, QString* reason)
{
    return ownFolder(trash, uid, reason) && ownFolder(trash + QStringLiteral("/files"), uid, reason) &&
           ownFolder(trash + QStringLiteral("/info"), uid, reason);
}

// The home trash, its parents made as needed (a new account has no
// ~/.local/share yet).
bool homeTrash(const QString& trash, unsigned uid, QString* reason)
{
    const QString parent = parentOf(trash);
    if (!QDir().mkpath(parent)) {
        *reason = QStringLiteral("the folder %1 could not be made").arg(parent);
        return false;
    }
    return trashFolder(trash, uid, reason);
}

// The trash of a file system other than the home's: the administrator's
// shared $topdir/.Trash (a sticky folder, not a link) holds one per user;
// else the user's own $topdir/.Trash-$uid.
QString topTrash(const QString& top, unsigned uid, QString* reason)
{
    const QString base = top == QLatin1String("/") ? QString() : top;
    const QString shared = base + QStringLiteral("/.Trash");
    struct stat st;
    if (::lstat(QFile::encodeName(shared).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & S_ISVTX)) {
        const QString mine = shared + QLatin1Char('/') + QString::number(uid);
        QString why;
        if (trashFolder(mine, uid, &why))
            return mine;
    }
    const QString own = base + QStringLiteral("/.Trash-%1").arg(uid);
    return trashFolder(own, uid, reason) ? own : QString();
}

// The info file's Path: the item's path as URL-escaped bytes, relative to
// the top folder for a trash there.
QByteArray infoPath(const QString& path, const QString& relativeTo)
{
    QString shown = path;
    if (!relativeTo.isEmpty())
        shown = relativeTo == QLatin1String("/") ? path.mid(1) : path.mid(relativeTo.size() + 1);
    return QFile::encodeName(shown).toPercentEncoding("/");
}

// Writes the .trashinfo of name in info/, made exclusively, so that two
// trashing programs never take one name: 0 when written, else an errno
// value (EEXIST: the name is taken).
int writeInfo(const QString& trash, const QString& name, const QByteArray& info)
{
    const QByteArray file = QFile::encodeName(trash + QStringLiteral("/info/") + name + ".trashinfo");
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    const bool written = ::write(fd, info.constData(), size_t(info.size())) == info.size();
    const int error = written ? 0 : (errno ? errno : EIO);
    if (::close(fd) == 0 && written)
        return 0;
    ::unlink(file.constData());
    return error ? error : EIO;
}

// Renames path to target, never over an existing name: 0 or an errno value.
int renameFree(const QByteArray& path, const QByteArray& target)
{
    if (::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    // A file system without the no-replace rename: the name is checked
    // first (its .trashinfo reserves it against other trashing programs).
    struct stat st;
    if (::lstat(target.constData(), &st) == 0)
        return EEXIST;
    return ::rename(path.constData(), target.constData()) == 0 ? 0 : errno;
}

// Moves path into trash under the first free name, info first, so that no
// trashed item is ever without its record.
bool moveInto(const QString& trash, const QString& path, const QByteArray& info, QString* reason)
{
    const QFileInfo item(path);
    const bool isFolder = item.isDir() && !item.isSymLink();
    for (int n = 1; n <= kMaxNames; ++n) {
        const QString name = LinuxFileOperations::candidateName(item.fileName(), isFolder, n);
        const int infoError = writeInfo(trash, name, info);
        if (infoError == EEXIST)
            continue;
        if (infoError != 0) {
            *reason = QStringLiteral("its entry in %1/info could not be written (%2)").arg(trash, errorText(infoError));
            return false;
        }
        const int error = renameFree(QFile::encodeName(path), QFile::encodeName(trash + QStringLiteral("/files/") + name));
        if (error == 0)
            return true;
        ::unlink(QFile::encodeName(trash + QStringLiteral("/info/") + name + ".trashinfo").constData());
        if (error == EEXIST)
            continue;
        *reason = QStringLiteral("it could not be moved into %1/files (%2)").arg(trash, errorText(error));
        return false;
    }
    *reason = QStringLiteral("%1 holds too many items of that name").arg(trash);
    return false;
}

}  // namespace

TrashPlaces TrashPlaces::fromEnvironment()
{
    return {QFile::decodeName(qgetenv("XDG_DATA_HOME")), QFile::decodeName(qgetenv("HOME")), unsigned(::getuid())};
}

bool moveToTrash(const QString& givenPath, QString* reason, const TrashPlaces& places)
{
    QString why;
    QString* out = reason ? reason : &why;
    const QString path = QDir::cleanPath(QFileInfo(givenPath).absoluteFilePath());
    dev_t device = 0;
    if (!deviceOf(path, &device)) {
        *out = errno == ENOENT ? QStringLiteral("it does not exist") : errorText(errno);
        return false;
    }
    // A relative XDG_DATA_HOME counts as unset; without an absolute home
    // there is no home trash at all (a relative one would lie in whatever
    // folder the window happens to run in).
    const QString dataHome = isAbsolute(places.dataHome)
                                 ? QDir::cleanPath(places.dataHome)
                                 : (isAbsolute(places.home) ? QDir::cleanPath(places.home) + QStringLiteral("/.local/share")
                                                            : QString());
    const QString home = dataHome.isEmpty() ? QString() : dataHome + QStringLiteral("/Trash");
    QString trash, relativeTo;
    if (!home.isEmpty() && deviceOfNearest(home) == device) {
        if (!homeTrash(home, places.uid, out))
            return false;
        trash = home;
    } else {
        dev_t parent = 0;
        if (path == QLatin1String("/") || !deviceOf(parentOf(path), &parent) || parent != device) {
            *out = QStringLiteral("it is the top of its file system");
            return false;
        }
        relativeTo = topDirOf(path, device);
        trash = topTrash(relativeTo, places.uid, out);
        if (trash.isEmpty())
            return false;
    }

    const QByteArray info = "[Trash Info]\nPath=" + infoPath(path, relativeTo) + "\nDeletionDate=" +
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() +
                            "\n";
    return moveInto(trash, path, info, out);
}

}  // namespace brplatform
