#include "platform/kobj/linux/LinuxKernelObjects.h"

#include "platform/Environment.h"

#include <cerrno>
#include <chrono>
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

// The folder must be ours (or root's) and closed to others, else another user
// could create or replace our objects.
bool folderIsSafe(const std::string& folder)
{
    if (folder.empty())
        return false;
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && trustedOwner(st.st_uid) && (st.st_mode & 022) == 0;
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
                                                   std::unique_ptr<IHeldObject>& held)
{
    held.reset();
    if (name.empty() || !folderIsSafe(folder_))
        return CreateResult::Failed;
    const std::string path = folder_ + "/" + fileNameFor(name);
    // O_CLOEXEC: a child program must not keep the object alive after we end.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return (errno == EACCES || errno == EPERM) ? CreateResult::AccessDenied : CreateResult::Failed;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return CreateResult::Failed;
    }
    // Every holder keeps a read lock. Whoever can take the write lock is
    // alone, so the object did not exist; the write lock is then turned into
    // a read lock in one step (record locks convert atomically), so two
    // creators can never both see "created".
    if (!lockWhole(fd, F_WRLCK)) {
        const int err = errno;
        ::close(fd);
        return (err == EAGAIN || err == EACCES) ? CreateResult::AlreadyExists : CreateResult::Failed;
    }
    if (!lockWhole(fd, F_RDLCK)) {
        ::close(fd);
        return CreateResult::Failed;
    }
    held.reset(new HeldFile(fd));
    return CreateResult::Created;
}

std::unique_ptr<ISharedBlock> LinuxKernelObjects::openOrCreateBlock(const std::string& name,
                                                                    std::size_t size)
{
    if (name.size() < 2 || name[0] != '/' || name.find('/', 1) != std::string::npos || size == 0)
        return nullptr;
    // A block that is still size 0 is being made by another process (between
    // its create and its ftruncate); give it a moment before refusing it.
    constexpr int kAttempts = 20;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        bool created = false;
        bool writable = true;
        int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            created = true;
            // The umask must not decide who may read the status.
            if (::fchmod(fd, 0644) != 0 || ::ftruncate(fd, off_t(size)) != 0) {
                ::close(fd);
                ::shm_unlink(name.c_str());
                return nullptr;
            }
        } else {
            if (errno != EEXIST)
                return nullptr;
            fd = ::shm_open(name.c_str(), O_RDWR, 0);
            if (fd < 0 && errno == EACCES) {
                fd = ::shm_open(name.c_str(), O_RDONLY, 0);
                writable = false;
            }
            if (fd < 0) {
                if (errno == ENOENT)
                    continue;  // removed between the two opens
                return nullptr;
            }
            struct stat st;
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !trustedOwner(st.st_uid) ||
                (st.st_mode & 022) != 0) {
                ::close(fd);
                return nullptr;
            }
            // Mapping past the end of a shorter object would kill the first
            // writer with SIGBUS.
            if (st.st_size < off_t(size)) {
                ::close(fd);
                if (st.st_size == 0 && attempt + 1 < kAttempts) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                return nullptr;
            }
        }
        void* map = ::mmap(nullptr, size, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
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
            ::munmap(map, size);
            ::close(fd);
            return nullptr;
        }
        return std::unique_ptr<ISharedBlock>(new MappedBlock(fd, map, size, writable, created));
    }
    return nullptr;
}

IKernelObjects& systemKernelObjects()
{
    static LinuxKernelObjects* objects = new LinuxKernelObjects(brenv::kobjDir());
    return *objects;
}

}  // namespace brplatform
