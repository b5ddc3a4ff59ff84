/*
 * Turns a list of pending writes into a checksummed byte string and back, and stores that string
 * as a file. Saving encodes the list into a temporary file, syncs it and renames it into place; an
 * empty list removes the file instead. Loading checks the opened file's type, owner, mode and size
 * before decoding a byte of it. Decoding verifies the hash first and then walks the records
 * through Reader, leaving the caller's list empty on failure.
 */
#include "store/KeptWritesFile.h"

#include "platform/PrivateFiles.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brstore {

namespace {

// Stored on disk: a new layout gets a new magic.
const char kMagic[8] = {'B', 'R', 'K', 'E', 'P', 'T', '\x01', '\n'};
constexpr int kHashSize = 32;  // SHA-256
// Far above what the queue's bounds let it keep; what is larger was not
// written by it.
constexpr qint64 kMaxFileSize = 64 << 20;
constexpr quint32 kMaxTextSize = 1 << 20;
// Derived from the queue's own bounds, so raising those raises what decoding accepts; a count
// equal to the limit still passes.
constexpr quint32 kMaxWrites =
    ConfigWriteQueue::kMaxKeptLogs * 2 + 1 + ConfigWriteQueue::kMaxKeptSettings;

// Most significant byte first, whatever the machine's order: 300 becomes 00 00 01 2C. Reader::u32
// is the inverse, and the two must change together.
void appendU32(QByteArray& out, quint32 v)
{
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(bytes, 4);
}

// A cursor over bytes that checks what is left before each read. A failed read neither moves pos_
// nor touches the output, so pos_ stays between 0 and the size.
class Reader {
public:
    explicit Reader(QByteArray bytes) : bytes_(std::move(bytes)) {}
    bool u32(quint32& v)
    {
        if (bytes_.size() - pos_ < 4)
            return false;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes_.constData() + pos_);
        v = quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
        pos_ += 4;
        return true;
    }
    bool byte(unsigned char& v)
    {
        if (bytes_.size() - pos_ < 1)
            return false;
        v = static_cast<unsigned char>(bytes_[pos_++]);
        return true;
    }
    bool text(quint32 size, QByteArray& v)
    {
        // The difference cannot be negative, so the cast keeps its value; comparing unsigned also
        // stops a huge size from turning into a negative int.
        if (quint32(bytes_.size() - pos_) < size)
            return false;
        v = bytes_.mid(pos_, int(size));
        pos_ += int(size);
        return true;
    }
    bool atEnd() const { return pos_ == bytes_.size(); }

private:
    const QByteArray bytes_;
    int pos_ = 0;
};

// A range test, so it holds only while Log is the lowest kind and LogsDropped the highest; a kind
// added outside them would be refused on load.
bool knownKind(unsigned char kind)
{
    return kind >= static_cast<unsigned char>(KeptWrite::Kind::Log) &&
           kind <= static_cast<unsigned char>(KeptWrite::Kind::LogsDropped);
}

// Reads errno, so it must run before another system call can overwrite it.
QString systemError(const char* what) { return QStringLiteral("%1: %2").arg(what, strerror(errno)); }

// write may take only part of the bytes or be interrupted by a signal, so the loop goes on from
// where the last call stopped.
bool writeAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

// A rename or removal is durable only once its folder is synced.
bool syncFolderOf(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? path.left(slash) : QByteArray(".");
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

}  // namespace

// Layout: magic, count, then per write one kind byte, value, text size and text, and last the
// hash. One write with a 5-byte text takes 8 + 4 + (1 + 4 + 4 + 5) + 32 = 58 bytes.
QByteArray encodeKeptWrites(const std::vector<KeptWrite>& writes)
{
    QByteArray out(kMagic, sizeof kMagic);
    appendU32(out, quint32(writes.size()));
    for (const KeptWrite& w : writes) {
        out.append(char(w.kind));
        appendU32(out, quint32(w.value));
        appendU32(out, quint32(w.text.size()));
        out.append(w.text);
    }
    // The hash covers everything before it, magic and count included, so it has to be appended
    // last.
    out.append(QCryptographicHash::hash(out, QCryptographicHash::Sha256));
    return out;
}

bool decodeKeptWrites(const QByteArray& bytes, std::vector<KeptWrite>& writes, QString* why)
{
    writes.clear();
    auto fail = [&](const char* reason) {
        writes.clear();
        if (why)
            *why = QString::fromLatin1(reason);
        return false;
    };
    // The shortest valid file is an empty list: 8 + 4 + 32 = 44 bytes.
    if (bytes.size() < int(sizeof kMagic) + 4 + kHashSize || !bytes.startsWith(QByteArray(kMagic, sizeof kMagic)))
        return fail("not a file of kept writes");
    const QByteArray body = bytes.left(bytes.size() - kHashSize);
    if (QCryptographicHash::hash(body, QCryptographicHash::Sha256) != bytes.right(kHashSize))
        return fail("cut short or changed");
    // Magic and hash are both left out, so atEnd below means the last write ended exactly where
    // the hash begins.
    Reader in(body.mid(sizeof kMagic));
    quint32 count = 0;
    if (!in.u32(count) || count > kMaxWrites)
        return fail("more writes than were ever kept");
    writes.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        unsigned char kind = 0;
        quint32 value = 0, size = 0;
        KeptWrite w;
        // The order is the file's field order, as each read moves the cursor; size is checked
        // before text copies that many bytes.
        if (!in.byte(kind) || !knownKind(kind) || !in.u32(value) || !in.u32(size) || size > kMaxTextSize ||
            !in.text(size, w.text))
            return fail("a write that cannot be read");
        w.kind = static_cast<KeptWrite::Kind>(kind);
        // Undoes the quint32 cast made when encoding: -1 is stored as FF FF FF FF and comes back
        // as -1.
        w.value = int(value);
        writes.push_back(std::move(w));
    }
    if (!in.atEnd())
        return fail("bytes after the last write");
    return true;
}

bool saveKeptWrites(const QString& path, const std::vector<KeptWrite>& writes, QString* why)
{
    const QByteArray name = QFile::encodeName(path);
    if (writes.empty()) {
        // A file that is already absent counts as removed.
        if (::unlink(name.constData()) != 0 && errno != ENOENT) {
            if (why)
                *why = systemError("cannot remove it");
            return false;
        }
        syncFolderOf(name);
        return true;
    }
    const QByteArray temporary = name + ".new";
    ::unlink(temporary.constData());  // one a crash left behind
    // Never through a link, never a file someone else made first.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (why)
            *why = systemError("cannot create it");
        return false;
    }
    brplatform::makePrivate(fd);
    QString failure;
    // The fsync must come before the rename, or a crash could leave the final name on incomplete
    // content. The error text is taken before close can change errno.
    if (!writeAll(fd, encodeKeptWrites(writes)) || ::fsync(fd) != 0)
        failure = systemError("cannot write it");
    ::close(fd);
    // Skipped after a failed write, which leaves the old list in place.
    if (failure.isEmpty() && ::rename(temporary.constData(), name.constData()) != 0)
        failure = systemError("cannot put it in place");
    if (!failure.isEmpty()) {
        ::unlink(temporary.constData());
        if (why)
            *why = failure;
        return false;
    }
    // A failed folder sync does not change the result, since the new file already has its name.
    syncFolderOf(name);
    return true;
}

bool loadKeptWrites(const QString& path, std::vector<KeptWrite>& writes, QString* why)
{
    writes.clear();
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO; O_NOFOLLOW makes
    // it fail on a link.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        if (why)
            *why = systemError("cannot open it");
        return false;
    }
    struct stat st;
    QString refusal;
    // Checked on the descriptor, so the answers concern the very file read below even if the path
    // is replaced meanwhile. Mode 0640 passes; 0660 does not, as its group may write.
    if (::fstat(fd, &st) != 0)
        refusal = systemError("cannot read it");
    else if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
        refusal = QStringLiteral("not a plain file");
    else if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
        refusal = QStringLiteral("another user could have written it");
    else if (st.st_size > kMaxFileSize)
        refusal = QStringLiteral("larger than any list of kept writes");
    QByteArray bytes;
    if (refusal.isEmpty()) {
        QFile file;
        // DontCloseHandle leaves fd to the close below. The read stops one byte past the limit,
        // which bounds it even if the file grows after the size check.
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            refusal = QStringLiteral("cannot read it");
        else
            bytes = file.read(kMaxFileSize + 1);
    }
    ::close(fd);
    // The decoder puts its reason into refusal, which alone decides the result from here on.
    if (refusal.isEmpty() && !decodeKeptWrites(bytes, writes, &refusal))
        writes.clear();
    if (refusal.isEmpty())
        return true;
    if (why)
        *why = refusal;
    return false;
}

}  // namespace brstore
