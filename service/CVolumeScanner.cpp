#include "service/CVolumeScanner.h"

#include "platform/volume/NtfsVolume.h"
#include "service/ScanRules.h"
#include "support/Limits.h"

#include <QDebug>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kAttrStandardInformation = 0x10;
constexpr uint32_t kAttrFileName = 0x30;
constexpr uint32_t kAttrData = 0x80;
constexpr uint32_t kAttrEnd = 0xFFFFFFFF;
constexpr uint32_t kFileAttributeDirectory = 0x10;
// One enumeration block: an 8-byte start number and 256 KiB of records.
constexpr size_t kUsnBlockBytes = 262152;
// A file record read fits this buffer (records are 1 KiB or 4 KiB).
constexpr size_t kRecordBufferBytes = 65536;
constexpr size_t kUsnHeaderSize = 60;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32); }

// A name from the volume becomes one path component, or nothing: a damaged
// volume must not steer a path into another folder.
bool acceptableName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool isNtfsType(const QString& fsType)
{
    return fsType == QLatin1String("ntfs") || fsType == QLatin1String("ntfs3") ||
           fsType == QLatin1String("fuseblk");
}

// ASCII case-insensitive suffix test on raw name bytes.
bool endsWithNoCase(const char* name, size_t len, const QByteArray& lowerSuffix)
{
    size_t n = size_t(lowerSuffix.size());
    if (len < n)
        return false;
    const char* tail = name + len - n;
    for (size_t i = 0; i < n; ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != lowerSuffix[int(i)])
            return false;
    }
    return true;
}

// The path as a person reads it: the bytes that are not UTF-8 written as
// \xNN, everything else as its characters.
QString escapeInvalidUtf8(const QByteArray& bytes)
{
    QString out;
    for (int i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const int length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                                                                  : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (length > 0 && i + length <= bytes.size()) {
            // A sequence that decodes and encodes back to itself (no
            // overlong form, no surrogate, no replacement character).
            const QByteArray sequence = bytes.mid(i, length);
            const QString decoded = QString::fromUtf8(sequence);
            if (decoded.toUtf8() == sequence) {
                out += decoded;
                i += length;
                continue;
            }
        }
        out += QStringLiteral("\\x") + QString::number(c, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        ++i;
    }
    return out;
}

// The path as text, or a null string when its bytes are not UTF-8.
QString decodePath(const std::string& bytes)
{
    bool ascii = true;
    for (unsigned char c : bytes) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return QString::fromLatin1(bytes.data(), int(bytes.size()));
    QString s = QString::fromUtf8(bytes.data(), int(bytes.size()));
    if (s.toUtf8() != QByteArray(bytes.data(), int(bytes.size())))
        return QString();
    return s;
}

// The directory pass, for all extensions of a run at once. Folders are
// handed out to a few threads, since most of the time goes into the
// kernel's per-file status lookups, which run in parallel well; the
// callback is thread-safe by contract. An empty extension list reports
// every file, with an empty extension.
class DirectoryWalk {
public:
    DirectoryWalk(const QStringList& exts, const struct stat& rootStat, const QSet<QByteArray>& otherRoots,
                  IFileSearchCallback* callback)
        : exts_(exts), device_(rootStat.st_dev), otherRoots_(otherRoots), callback_(callback)
    {
        for (const QString& ext : exts_) {
            bares_.append(ext.mid(1));
            suffixes_.push_back(ext.toUtf8().toLower());
            for (char c : suffixes_.back())
                if (uchar(c) >= 0x80)
                    asciiSuffix_ = false;
        }
        visited_.insert(rootStat.st_ino);
    }

    // False when the walk may have missed files: a stop, or a folder that
    // could not be listed for a passing reason (not a missing folder or a
    // refused permission, which the next walk would meet the same way).
    bool run(const std::string& root)
    {
        pending_.push_back(root);
        unsigned n = std::thread::hardware_concurrency();
        n = n < 2 ? 1 : (n > kWalkThreads ? kWalkThreads : n);
        std::vector<std::thread> helpers;
        for (unsigned i = 1; i < n; ++i)
            helpers.emplace_back([this] { work(); });
        work();
        for (std::thread& t : helpers)
            t.join();
        return complete_;
    }

private:
    // Status lookups scale with threads up to about the core count of a
    // desktop; more only contend.
    static constexpr unsigned kWalkThreads = 8;

    void work()
    {
        // Each thread its own copies of the extension texts: shared ones
        // would have their reference counts bounced between the threads per
        // file.
        // Read through a const view: a non-const begin() would detach the
        // shared list from several threads at once.
        QStringList bares;
        for (const QString& b : std::as_const(bares_))
            bares.append(QString(b.constData(), b.size()));
        std::vector<std::string> found;
        for (;;) {
            std::string dir;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return !pending_.empty() || busy_ == 0; });
                if (pending_.empty())
                    return;  // nothing left and nobody who could add more
                dir = std::move(pending_.back());
                pending_.pop_back();
                ++busy_;
            }
            found.clear();
            walkOne(dir, bares, &found);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (std::string& d : found) {
                    pending_.push_back(std::move(d));
                }
                --busy_;
            }
            wake_.notify_all();
        }
    }

    // A folder seen for the first time (a bind mount of a parent inside its
    // own tree would otherwise be walked for ever).
    bool firstVisit(ino_t inode)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return visited_.insert(inode).second;
    }

    // Whether an ASCII name ends with any extension of the run.
    bool anySuffix(const char* name, size_t len) const
    {
        if (suffixes_.empty())
            return true;
        for (const QByteArray& suffix : suffixes_)
            if (endsWithNoCase(name, len, suffix))
                return true;
        return false;
    }

    // Only a file of a scanned type is told of (with a non-ASCII extension
    // the names were not filtered before).
    void reportNotUtf8(const std::string& full, const char* name, size_t len)
    {
        if (anySuffix(name, len))
            callback_->onNameNotUtf8(QByteArray(full.data(), int(full.size())));
    }

    void missed(int error)
    {
        if (error != ENOENT && error != ENOTDIR && error != EACCES && error != EPERM && error != ELOOP)
            complete_ = false;
    }

    void walkOne(const std::string& dir, const QStringList& bares, std::vector<std::string>* subfolders)
    {
        if (callback_->isStopped()) {
            complete_ = false;
            return;  // the folders still pending drain without being listed
        }
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            missed(errno);
            return;
        }
        DIR* d = fdopendir(fd);
        if (!d) {
            missed(errno);
            ::close(fd);
            return;
        }
        const std::string prefix = dir.back() == '/' ? dir : dir + '/';
        while (struct dirent* e = readdir(d)) {
            const char* name = e->d_name;
            if (name[0] == '.')
                continue;  // hidden entries, "." and ".."
            size_t len = std::strlen(name);
            unsigned char type = e->d_type;
            if (type != DT_DIR && type != DT_REG && type != DT_UNKNOWN)
                continue;  // links, pipes, sockets, devices
            if (type == DT_REG && asciiSuffix_ && !anySuffix(name, len))
                continue;
            struct stat st;
            if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                if (st.st_dev != device_ || !firstVisit(st.st_ino))
                    continue;  // another file system, or walked already
                std::string child = prefix + name;
                if (otherRoots_.contains(QByteArray(child.data(), int(child.size()))))
                    continue;
                subfolders->push_back(std::move(child));
                continue;
            }
            if (!S_ISREG(st.st_mode) || !brscan::sizeInBounds(uint64_t(st.st_size)))
                continue;
            if (asciiSuffix_ && !anySuffix(name, len))
                continue;
            std::string full = prefix + name;
            QString path = decodePath(full);
            if (path.isNull()) {
                reportNotUtf8(full, name, len);
                continue;
            }
            FoundFile f;
            f.modified = brscan::fileTimeFromTimespec(st.st_mtim);
            f.size = int64_t(st.st_size);
            f.path = std::move(path);
            f.linked = st.st_nlink > 1;
            f.device = uint64_t(st.st_dev);
            f.inode = uint64_t(st.st_ino);
            if (exts_.isEmpty()) {
                callback_->onFileFound(f);
                continue;
            }
            // Once for every extension the name ends with (".gz" and
            // ".tar.gz" both count a "a.tar.gz").
            for (int i = 0; i < exts_.size(); ++i) {
                const bool match = asciiSuffix_ ? endsWithNoCase(name, len, suffixes_[size_t(i)])
                                                : f.path.endsWith(exts_[i], Qt::CaseInsensitive);
                if (!match)
                    continue;
                f.ext = bares[i];
                callback_->onFileFound(f);
            }
        }
        closedir(d);
    }

    const QStringList exts_;
    QStringList bares_;
    std::vector<QByteArray> suffixes_;
    bool asciiSuffix_ = true;
    std::atomic<bool> complete_{true};
    const dev_t device_;
    const QSet<QByteArray>& otherRoots_;
    IFileSearchCallback* callback_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> pending_;  // guarded by mutex_
    std::unordered_set<ino_t> visited_;  // guarded by mutex_
    int busy_ = 0;                        // guarded by mutex_
};

}  // namespace

CVolumeScanner::CVolumeScanner(const ScanDrive& drive, const QStringList& otherRoots)
    : driveName(drive.root)
{
    for (const QString& r : otherRoots)
        if (r != drive.root)
            otherRoots_.insert(QFile::encodeName(r));
    isNtfs = open(drive);
}

CVolumeScanner::~CVolumeScanner() = default;

QString CVolumeScanner::notUtf8Line(const QByteArray& path)
{
    return QStringLiteral("Not indexed, its name is not valid UTF-8: %1").arg(escapeInvalidUtf8(path));
}

bool CVolumeScanner::open(const ScanDrive& drive)
{
    if (!isNtfsType(drive.fsType) || drive.device.isEmpty())
        return false;
    std::string error;
    volumeHandle = brvolume::NtfsVolume::open(QFile::encodeName(drive.device).toStdString(), &error);
    if (!volumeHandle)
        return false;
    setRootNumber(volumeHandle->rootReference());
    std::vector<uint8_t> block(kUsnBlockBytes);
    uint64_t start = 0;
    size_t returned = 0;
    while (volumeHandle->enumUsnData(start, block.data(), block.size(), &returned) && returned > 8) {
        addUsnRecords(block.data() + 8, returned - 8);
        uint64_t next = le64(block.data());
        if (next <= start)
            break;  // a reader that does not advance would loop for ever
        start = next;
    }
    recordBuffer_.resize(kRecordBufferBytes);
    return true;
}

void CVolumeScanner::setRootNumber(uint64_t reference)
{
    rootNumber = reference;
    dirNames[rootNumber] = driveName;
}

void CVolumeScanner::addUsnRecords(const uint8_t* data, size_t size)
{
    size_t pos = 0;
    while (pos + kUsnHeaderSize <= size) {
        const uint8_t* r = data + pos;
        uint32_t len = le32(r);
        // A length of 0 (or one shorter than the header) would never move on.
        if (len < kUsnHeaderSize || len > size - pos)
            return;
        uint64_t ref = le64(r + 8);
        uint64_t parent = le64(r + 16);
        uint32_t attributes = le32(r + 52);
        uint16_t nameLen = le16(r + 56);
        uint16_t nameOff = le16(r + 58);
        pos += len;
        if ((nameLen & 1) || nameOff < kUsnHeaderSize || uint32_t(nameOff) + nameLen > len)
            continue;
        QString name(nameLen / 2, Qt::Uninitialized);
        for (int i = 0; i < nameLen / 2; ++i)
            name[i] = QChar(le16(r + nameOff + 2 * i));
        if (!acceptableName(name) || ref == rootNumber)
            continue;
        parents[ref] = parent;
        if (attributes & kFileAttributeDirectory)
            dirNames[ref] = name;
        else
            fileNames[ref] = name;
    }
}

QString CVolumeScanner::buildPath(uint64_t reference) const
{
    // Collect folder names upwards until the root or a folder missing from
    // the table.
    QStringList parts;
    QSet<uint64_t> seen;
    uint64_t cur = reference;
    for (int depth = 0; depth < brisel::limits::kMaxPathDepth; ++depth) {
        uint64_t parent = parents.value(cur, 0);
        if (parent == rootNumber || !dirNames.contains(parent))
            break;
        if (seen.contains(parent)) {
            // A cycle: the levels above are unknown, as for a missing folder.
            parts.clear();
            break;
        }
        seen.insert(parent);
        parts.prepend(dirNames.value(parent));
        cur = parent;
    }
    QString out = driveName;
    for (const QString& p : parts)
        out = brscan::joinPath(out, p);
    return out;
}

bool CVolumeScanner::scan(const QString& ext, IFileSearchCallback* callback)
{
    scanAll(QStringList{ext}, callback);
    return true;
}

bool CVolumeScanner::scanAll(const QStringList& exts, IFileSearchCallback* callback)
{
    if (exts.isEmpty())
        return true;
    if (isNtfs)
        return scanNtfs(exts, callback);
    return scanDirectories(exts, callback);
}

bool CVolumeScanner::scanNtfs(const QStringList& exts, IFileSearchCallback* callback)
{
    QStringList bares;
    for (const QString& ext : exts)
        bares.append(ext.mid(1));
    for (auto it = fileNames.constBegin(); it != fileNames.constEnd(); ++it) {
        if (callback->isStopped())
            return false;
        const QString& name = it.value();
        if (name.startsWith(QLatin1Char('~')))
            continue;
        QList<int> matching;
        for (int i = 0; i < exts.size(); ++i)
            if (name.endsWith(exts[i], Qt::CaseInsensitive))
                matching.append(i);
        if (matching.isEmpty())
            continue;
        QString path = brscan::joinPath(buildPath(it.key()), name);
        uint64_t modified = 0, size = 0;
        if (!readFileRecord(it.key(), &modified, &size)) {
            // The record changed since the snapshot or is damaged: the file
            // as it is now decides, and only a regular file counts.
            struct stat st;
            if (lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            size = uint64_t(st.st_size);
            modified = brscan::fileTimeFromTimespec(st.st_mtim);
        }
        if (!brscan::sizeInBounds(size))
            continue;
        FoundFile f;
        f.modified = modified;
        f.size = int64_t(size);
        f.path = path;
        for (int i : matching) {
            f.ext = bares[i];
            callback->onFileFound(f);
        }
    }
    return true;
}

bool CVolumeScanner::readFileRecord(uint64_t reference, uint64_t* modified, uint64_t* fileSize)
{
    size_t returned = 0;
    if (!volumeHandle->getFileRecord(reference, recordBuffer_.data(), recordBuffer_.size(), &returned))
        return false;
    return parseFileRecord(recordBuffer_.data(), returned, modified, fileSize);
}

bool CVolumeScanner::parseFileRecord(const uint8_t* data, size_t size, uint64_t* modified, uint64_t* fileSize)
{
    if (size < 12)
        return false;
    uint64_t recLen = le32(data + 8);
    if (recLen > size - 12 || recLen < 24)
        return false;
    const uint8_t* rec = data + 12;
    bool haveTime = false, haveDataSize = false;
    uint64_t time = 0, dataSize = 0, nameSize = 0;
    uint64_t off = le16(rec + 20);
    while (off + 8 <= recLen) {
        const uint8_t* a = rec + off;
        uint32_t type = le32(a);
        if (type == kAttrEnd)
            break;
        uint32_t len = le32(a + 4);
        // Every attribute is at least a resident header long and lies inside
        // the record; a length of 0 would loop for ever.
        if (len < 24 || len > recLen - off)
            break;
        bool resident = a[8] == 0;
        uint32_t vlen = 0;
        const uint8_t* v = nullptr;
        if (resident) {
            vlen = le32(a + 16);
            uint16_t voff = le16(a + 20);
            if (uint64_t(voff) + vlen <= len)
                v = a + voff;
        }
        if (type == kAttrStandardInformation && v && vlen >= 16) {
            time = le64(v + 8);
            haveTime = true;
        } else if (type == kAttrFileName && v && vlen >= 56 && nameSize == 0) {
            // The copy in the file name is often stale (ntfs-3g leaves 0); it
            // counts only when the data attribute gives nothing.
            nameSize = le64(v + 48);
        } else if (type == kAttrData && a[9] == 0 && !haveDataSize) {
            if (!resident && len >= 56) {
                dataSize = le64(a + 48);
                haveDataSize = true;
            } else if (v) {
                dataSize = vlen;
                haveDataSize = true;
            }
        }
        if (haveTime && haveDataSize)
            break;
        off += len;
    }
    if (!haveTime || (!haveDataSize && nameSize == 0))
        return false;
    *modified = time;
    *fileSize = haveDataSize ? dataSize : nameSize;
    return true;
}

void CVolumeScanner::walkFolder(const ScanDrive& drive, const QStringList& otherRoots,
                                const QString& folder, IFileSearchCallback* callback)
{
    const QString root = drive.root;
    const QString below = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (folder != root && !folder.startsWith(below))
        return;
    // The pass enters no dot-named folder and no other drive's root on its
    // way down to this one either.
    const QStringList steps = folder.mid(below.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString at = root;
    for (const QString& step : steps) {
        at = brscan::joinPath(at, step);
        if (step.startsWith(QLatin1Char('.')) || (otherRoots.contains(at) && at != root))
            return;
    }
    struct stat rootStat, folderStat;
    const std::string start = QFile::encodeName(folder).toStdString();
    if (lstat(QFile::encodeName(root).constData(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode) ||
        lstat(start.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode) ||
        folderStat.st_dev != rootStat.st_dev)
        return;
    QSet<QByteArray> others;
    for (const QString& r : otherRoots)
        if (r != root)
            others.insert(QFile::encodeName(r));
    DirectoryWalk walk(QStringList(), folderStat, others, callback);
    walk.run(start);
}

bool CVolumeScanner::scanDirectories(const QStringList& exts, IFileSearchCallback* callback)
{
    const std::string root = QFile::encodeName(driveName).toStdString();
    struct stat rootStat;
    if (lstat(root.c_str(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode))
        return false;
    DirectoryWalk walk(exts, rootStat, otherRoots_, callback);
    return walk.run(root);
}
