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

// An open folder, closed with its holder.
class Folder {
public:
    Folder() = default;
    explicit Folder(int fd) : fd_(fd) {}
    ~Folder() { reset(-1); }
    Folder(Folder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Folder& operator=(Folder&& other) noexcept
    {
        reset(other.fd_);
        other.fd_ = -1;
        return *this;
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }

private:
    void reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int fd_ = -1;
};

// Opens the folder at path (links followed: the user's own home, or the top
// of a file system).
Folder openFolder(const QString& path)
{
    return Folder(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Opens name below dir as a folder, never through a link: what is opened
// is what the checks look at, so a name swapped for a link between a check
// and a use can send nothing elsewhere. Made (0700) first when missing.
// It must be a folder of this user's.
Folder ownFolderAt(const Folder& dir, const QString& shown, const QByteArray& name, unsigned uid, QString* reason)
{
    if (::mkdirat(dir.fd(), name.constData(), 0700) != 0 && errno != EEXIST) {
        *reason = QStringLiteral("the trash folder %1 could not be made (%2)").arg(shown, errorText(errno));
        return Folder();
    }
    Folder folder(::openat(dir.fd(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!folder.isOpen()) {
        if (errno == ELOOP || errno == ENOTDIR)
            *reason = QStringLiteral("the trash folder %1 is not a folder").arg(shown);
        else
            *reason = QStringLiteral("the trash folder %1 could not be opened (%2)").arg(shown, errorText(errno));
        return Folder();
    }
    if (::fstat(folder.fd(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *reason = QStringLiteral("the trash folder %1 is not a folder").arg(shown);
        return Folder();
    }
    if (st.st_uid != uid) {
        *reason = QStringLiteral("the trash folder %1 belongs to another user").arg(shown);
        return Folder();
    }
    return folder;
}

// A trash folder, opened through its files/ and info/.
struct TrashDir {
    QString path;
    Folder files;
    Folder info;
    bool isOpen() const { return files.isOpen() && info.isOpen(); }
};

// The trash folder name below parent, with its files/ and info/, made as
// far as missing, each opened relative to the one above.
TrashDir trashAt(const Folder& parent, const QString& parentPath, const QString& name, unsigned uid, QString* reason)
{
    TrashDir trash;
    trash.path = (parentPath == QLatin1String("/") ? QString() : parentPath) + QLatin1Char('/') + name;
    const Folder top = ownFolderAt(parent, trash.path, QFile::encodeName(name), uid, reason);
    if (!top.isOpen())
        return trash;
    trash.files = ownFolderAt(top, trash.path + QStringLiteral("/files"), "files", uid, reason);
    if (trash.files.isOpen())
        trash.info = ownFolderAt(top, trash.path + QStringLiteral("/info"), "info", uid, reason);
    return trash;
}

// The home trash, its parents made as needed (a new account has no
// ~/.local/share yet).
TrashDir homeTrash(const QString& trash, unsigned uid, QString* reason)
{
    const QString parent = parentOf(trash);
    const Folder folder = QDir().mkpath(parent) ? openFolder(parent) : Folder();
    if (!folder.isOpen()) {
        *reason = QStringLiteral("the folder %1 could not be made").arg(parent);
        return TrashDir();
    }
    return trashAt(folder, parent, QStringLiteral("Trash"), uid, reason);
}

// The administrator's shared $topdir/.Trash: a sticky folder of root's, not
// a link. One that any other user made is that user's to rearrange (a
// folder of theirs may hold our trash folder under a name they can swap),
// so it is not used.
Folder sharedTrash(const Folder& top)
{
    Folder shared(::openat(top.fd(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!shared.isOpen() || ::fstat(shared.fd(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_ISVTX) ||
        st.st_uid != 0)
        return Folder();
    return shared;
}

// The trash of a file system other than the home's: the shared
// $topdir/.Trash holds one per user; else the user's own $topdir/.Trash-$uid.
TrashDir topTrash(const QString& top, unsigned uid, QString* reason)
{
    const Folder topFolder = openFolder(top);
    if (!topFolder.isOpen()) {
        *reason = QStringLiteral("the folder %1 could not be opened (%2)").arg(top, errorText(errno));
        return TrashDir();
    }
    const Folder shared = sharedTrash(topFolder);
    if (shared.isOpen()) {
        const QString base = top == QLatin1String("/") ? QString() : top;
        QString why;
        TrashDir mine = trashAt(shared, base + QStringLiteral("/.Trash"), QString::number(uid), uid, &why);
        if (mine.isOpen())
            return mine;
    }
    return trashAt(topFolder, top, QStringLiteral(".Trash-%1").arg(uid), uid, reason);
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
int writeInfo(const Folder& info, const QByteArray& file, const QByteArray& text)
{
    const int fd = ::openat(info.fd(), file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    const int error = written ? 0 : (errno ? errno : EIO);
    if (::close(fd) == 0 && written)
        return 0;
    ::unlinkat(info.fd(), file.constData(), 0);
    return error ? error : EIO;
}

// Renames name in from to target in to, never over an existing name: 0 or
// an errno value.
int renameFree(const Folder& from, const QByteArray& name, const Folder& to, const QByteArray& target)
{
    if (::renameat2(from.fd(), name.constData(), to.fd(), target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    // A file system without the no-replace rename: the name is checked
    // first (its .trashinfo reserves it against other trashing programs).
    struct stat st;
    if (::fstatat(to.fd(), target.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(from.fd(), name.constData(), to.fd(), target.constData()) == 0 ? 0 : errno;
}

// Moves name of folder from into trash under the first free name, info
// first, so that no trashed item is ever without its record.
bool moveInto(const TrashDir& trash, const Folder& from, const QString& name, bool isFolder, const QByteArray& info,
              QString* reason)
{
    const QByteArray source = QFile::encodeName(name);
    for (int n = 1; n <= kMaxNames; ++n) {
        const QByteArray target = QFile::encodeName(LinuxFileOperations::candidateName(name, isFolder, n));
        const QByteArray infoFile = target + ".trashinfo";
        const int infoError = writeInfo(trash.info, infoFile, info);
        if (infoError == EEXIST)
            continue;
        if (infoError != 0) {
            *reason = QStringLiteral("its entry in %1/info could not be written (%2)")
                          .arg(trash.path, errorText(infoError));
            return false;
        }
        const int error = renameFree(from, source, trash.files, target);
        if (error == 0)
            return true;
        ::unlinkat(trash.info.fd(), infoFile.constData(), 0);
        if (error == EEXIST)
            continue;
        *reason = QStringLiteral("it could not be moved into %1/files (%2)").arg(trash.path, errorText(error));
        return false;
    }
    *reason = QStringLiteral("%1 holds too many items of that name").arg(trash.path);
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
    if (path == QLatin1String("/")) {
        *out = QStringLiteral("it is the top of its file system");
        return false;
    }
    // The item is moved by its name in its folder as opened now.
    const Folder from = openFolder(parentOf(path));
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    struct stat item;
    if (!from.isOpen() || ::fstatat(from.fd(), QFile::encodeName(name).constData(), &item, AT_SYMLINK_NOFOLLOW) != 0) {
        *out = errno == ENOENT ? QStringLiteral("it does not exist") : errorText(errno);
        return false;
    }
    const dev_t device = item.st_dev;
    // A relative XDG_DATA_HOME counts as unset; without an absolute home
    // there is no home trash at all (a relative one would lie in whatever
    // folder the window happens to run in).
    const QString dataHome = isAbsolute(places.dataHome)
                                 ? QDir::cleanPath(places.dataHome)
                                 : (isAbsolute(places.home) ? QDir::cleanPath(places.home) + QStringLiteral("/.local/share")
                                                            : QString());
    const QString home = dataHome.isEmpty() ? QString() : dataHome + QStringLiteral("/Trash");
    TrashDir trash;
    QString relativeTo;
    if (!home.isEmpty() && deviceOfNearest(home) == device) {
        trash = homeTrash(home, places.uid, out);
    } else {
        struct stat parent;
        if (::fstat(from.fd(), &parent) != 0 || parent.st_dev != device) {
            *out = QStringLiteral("it is the top of its file system");
            return false;
        }
        relativeTo = topDirOf(path, device);
        trash = topTrash(relativeTo, places.uid, out);
    }
    if (!trash.isOpen())
        return false;

    const QByteArray info = "[Trash Info]\nPath=" + infoPath(path, relativeTo) + "\nDeletionDate=" +
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() +
                            "\n";
    return moveInto(trash, from, name, S_ISDIR(item.st_mode), info, out);
}

}  // namespace brplatform
