#include "platform/kobj/linux/LinuxKernelObjects.h"

#include "platform/Environment.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brplatform {

namespace {

class HeldFile final : public IHeldObject {
public:
    explicit HeldFile(int fd) : fd_(fd) {}
    ~HeldFile() override { ::close(fd_); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

private:
    int fd_;
};

// Holds the mapping and the descriptor whose read lock marks this holder.
class MappedBlock final : public ISharedBlock {
public:
    MappedBlock(int fd, void* map, std::size_t size, bool writable, bool created)
        : fd_(fd), map_(static_cast<char*>(map)), size_(size), writable_(writable), created_(created)
    {
    }
    ~MappedBlock() override
    {
        ::munmap(map_, size_);
        ::close(fd_);
    }
    MappedBlock(const MappedBlock&) = delete;
    MappedBlock& operator=(const MappedBlock&) = delete;

    char* data() override { return writable_ ? map_ : nullptr; }
    const char* constData() const override { return map_; }
    std::size_t size() const override { return size_; }
    bool created() const override { return created_; }

private:
    int fd_;
    char* map_;
    std::size_t size_;
    bool writable_;
    bool created_;
};

bool trustedOwner(uid_t uid) { return uid == ::geteuid() || uid == 0; }

std::string octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

void say(std::string* reason, const std::string& text)
{
    if (reason)
        *reason = text;
}

// Opens the folder of the named objects, making it (0700) when it is
// missing. It must be a folder of this user's that no one else can enter:
// in one that others can write, they could take a name first; in one they
// can enter, they could open and lock an object.
int openFolder(const std::string& folder, std::string* reason)
{
    if (folder.empty() || folder[0] != '/') {
        say(reason, "the folder of the named objects is not an absolute path: \"" + folder + "\"");
        return -1;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        say(reason, "cannot make the folder of the named objects " + folder + ": " + std::strerror(errno));
        return -1;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st = {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        say(reason, "the folder of the named objects " + folder + " cannot be opened" +
                        (err == ELOOP || err == ENOTDIR ? std::string(" (it is a link or not a folder)")
                                                        : ": " + std::string(std::strerror(err))));
        return -1;
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        say(reason, "the folder of the named objects " + folder + " is not this user's own (owner " +
                        std::to_string(st.st_uid) + ", mode " + octal(st.st_mode) +
                        "; it must belong to user " + std::to_string(::geteuid()) + " with mode 0700)");
        return -1;
    }
    return fd;
}

bool lockWhole(int fd, short type, bool wait = false)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    int rc;
    do
        rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    while (rc != 0 && wait && errno == EINTR);
    return rc == 0;
}

}  // namespace

LinuxKernelObjects::LinuxKernelObjects(std::string folder) : folder_(std::move(folder)) {}

std::string LinuxKernelObjects::fileNameFor(const std::string& name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '_' || c == '-') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

CreateResult LinuxKernelObjects::createNamedObject(const std::string& name,
                                                   std::unique_ptr<IHeldObject>& held,
                                                   std::string* reason)
{
    held.reset();
    if (name.empty()) {
        say(reason, "an object needs a name");
        return CreateResult::Failed;
    }
    const int dirFd = openFolder(folder_, reason);
    if (dirFd < 0)
        return CreateResult::Failed;
    const std::string file = fileNameFor(name);
    // O_CLOEXEC: a child program must not keep the object alive after we end.
    const int fd = ::openat(dirFd, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    const int openError = errno;
    ::close(dirFd);
    const std::string path = folder_ + "/" + file;
    if (fd < 0) {
        say(reason, "the named object " + path + " cannot be opened: " + std::strerror(openError));
        return (openError == EACCES || openError == EPERM) ? CreateResult::AccessDenied : CreateResult::Failed;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
        (st.st_mode & 077) != 0) {
        ::close(fd);
        say(reason, "the named object " + path + " is not this user's own (owner " + std::to_string(st.st_uid) +
                        ", mode " + octal(st.st_mode) + ", " + std::to_string(st.st_nlink) +
                        " links; it must be a file of user " + std::to_string(::geteuid()) +
                        " with mode 0600)");
        return CreateResult::Failed;
    }
    // The holder keeps the write lock: whoever cannot take it meets a live
    // holder. Only a descriptor open for writing can take a write lock, and
    // no other user can open the file, so no other user can fake one.
    if (!lockWhole(fd, F_WRLCK)) {
        const int err = errno;
        ::close(fd);
        if (err == EAGAIN || err == EACCES)
            return CreateResult::AlreadyExists;
        say(reason, "the named object " + path + " cannot be locked: " + std::strerror(err));
        return CreateResult::Failed;
    }
    held.reset(new HeldFile(fd));
    return CreateResult::Created;
}

std::unique_ptr<ISharedBlock> LinuxKernelObjects::openOrCreateBlock(const std::string& name,
                                                                    std::size_t size)
{
    std::string reason;
    return openBlock(name, size, false, reason);
}

std::unique_ptr<ISharedBlock> LinuxKernelObjects::openOrCreateOwnBlock(const std::string& name,
                                                                       std::size_t size,
                                                                       std::string& reason)
{
    return openBlock(name, size, true, reason);
}

namespace {

// Where a block's file lives: POSIX shared memory for a name with a slash
// ("/BR_SHAREMEMERY-0"), a file in the private folder of the named objects
// for any other name. In the folder no other user can create a name, so
// nobody can take the block's name first; a name in /dev/shm anyone can.
class BlockPlace {
public:
    BlockPlace(const std::string& folder, const std::string& name)
        : name_(name), inFolder_(name[0] != '/'),
          shown_(inFolder_ ? folder + "/" + LinuxKernelObjects::fileNameFor(name) : "/dev/shm" + name)
    {
    }
    ~BlockPlace()
    {
        if (dirFd_ >= 0)
            ::close(dirFd_);
    }
    BlockPlace(const BlockPlace&) = delete;
    BlockPlace& operator=(const BlockPlace&) = delete;

    bool ready(const std::string& folder, std::string& reason)
    {
        if (!inFolder_)
            return true;
        dirFd_ = openFolder(folder, &reason);
        return dirFd_ >= 0;
    }
    int open(int flags, mode_t mode) const
    {
        if (!inFolder_)
            return ::shm_open(name_.c_str(), flags, mode);
        return ::openat(dirFd_, LinuxKernelObjects::fileNameFor(name_).c_str(),
                        flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    }
    int unlink() const
    {
        if (!inFolder_)
            return ::shm_unlink(name_.c_str());
        return ::unlinkat(dirFd_, LinuxKernelObjects::fileNameFor(name_).c_str(), 0);
    }
    // Who may read it: anyone for a block in /dev/shm (a shared group's
    // window reads a root installation's), only its user in the folder.
    mode_t mode() const { return inFolder_ ? 0600 : 0644; }
    const std::string& shown() const { return shown_; }

private:
    const std::string name_;
    const bool inFolder_;
    const std::string shown_;
    int dirFd_ = -1;
};

bool validBlockName(const std::string& name)
{
    if (name.empty() || name.find('/', 1) != std::string::npos)
        return false;
    return name[0] != '/' || name.size() >= 2;
}

}  // namespace

std::unique_ptr<ISharedBlock> LinuxKernelObjects::openBlock(const std::string& name, std::size_t size,
                                                            bool owner, std::string& reason)
{
    if (!validBlockName(name) || size == 0) {
        reason = "the status block's name \"" + name + "\" is not a name, with or without one slash before it";
        return nullptr;
    }
    BlockPlace place(folder_, name);
    if (!place.ready(folder_, reason))
        return nullptr;
    const std::string& shown = place.shown();
    // A block that is still size 0 is being made by another process (between
    // its create and its ftruncate); give it a moment before refusing it.
    constexpr int kAttempts = 20;
    bool replaced = false;
    // A replaced block gets two more tries: the new one may be taken by a
    // racing opener of ours between the unlink and the create.
    for (int attempt = 0; attempt < kAttempts + (replaced ? 2 : 0); ++attempt) {
        bool created = false;
        bool writable = true;
        int fd = place.open(O_RDWR | O_CREAT | O_EXCL, place.mode());
        if (fd >= 0) {
            created = true;
            // The umask must not decide who may read the status.
            if (::fchmod(fd, place.mode()) != 0 || ::ftruncate(fd, off_t(size)) != 0) {
                reason = "cannot make the status block " + shown + ": " + std::strerror(errno);
                ::close(fd);
                place.unlink();
                return nullptr;
            }
        } else {
            if (errno != EEXIST) {
                reason = "cannot make the status block " + shown + ": " + std::strerror(errno);
                return nullptr;
            }
            fd = place.open(O_RDWR, 0);
            if (fd < 0 && errno == EACCES && !owner) {
                fd = place.open(O_RDONLY, 0);
                writable = false;
            }
            if (fd < 0 && errno == ENOENT)
                continue;  // removed between the two opens
            struct stat st = {};
            const bool opened = fd >= 0 && ::fstat(fd, &st) == 0;
            const bool ours = opened && S_ISREG(st.st_mode) && (st.st_mode & 022) == 0 &&
                              (owner ? st.st_uid == ::geteuid() : trustedOwner(st.st_uid));
            // Mapping past the end of a shorter object would kill the first
            // writer with SIGBUS.
            const bool bigEnough = ours && st.st_size >= off_t(size);
            if (!bigEnough) {
                if (fd >= 0)
                    ::close(fd);
                if (ours && st.st_size == 0 && attempt + 1 < kAttempts) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                if (!owner || replaced)
                    return nullptr;
                // Readers would take what it holds for the writer's: the
                // writer removes it and makes its own.
                if (place.unlink() != 0 && errno != ENOENT) {
                    reason = "the status block " + shown +
                             " is not this user's own and cannot be replaced: " + std::strerror(errno);
                    return nullptr;
                }
                replaced = true;
                continue;
            }
        }
        void* map = ::mmap(nullptr, size, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            reason = "cannot map the status block " + shown + ": " + std::strerror(errno);
            ::close(fd);
            return nullptr;
        }
        // Every holder keeps a read lock, so the block "exists" only while a
        // process holds it, as a named mapping does. An opener that can take
        // the write lock is alone: the block outlived every process that used
        // it and starts again from zeros. The write lock then turns into a
        // read lock in one step, so no other opener sees the gap.
        if (!created && writable && lockWhole(fd, F_WRLCK)) {
            std::memset(map, 0, size);
            created = true;
        }
        if (!lockWhole(fd, F_RDLCK, true)) {
            reason = "cannot lock the status block " + shown + ": " + std::strerror(errno);
            ::munmap(map, size);
            ::close(fd);
            return nullptr;
        }
        return std::unique_ptr<ISharedBlock>(new MappedBlock(fd, map, size, writable, created));
    }
    reason = "the status block " + shown + " is made and removed again by someone else";
    return nullptr;
}

IKernelObjects& systemKernelObjects()
{
    static LinuxKernelObjects* objects = new LinuxKernelObjects(brenv::kobjDir());
    return *objects;
}

}  // namespace brplatform
