/*
 * Reads a file from disk through a C FILE handle, with sizes and positions given in 32 bits. A
 * stream starts closed, knowing only its name; open() must succeed before the calls that use the
 * handle do real work, and the destructor closes it. Opening goes through fopenUtf8(), which for
 * read modes accepts only regular files. It also walks the calling thread's chain of NoFollowScope
 * objects and refuses a symbolic link as the last part of a path one of them names.
 */
#include "extraction/DataStream.h"
#include "extraction/DocumentInHand.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "support/Limits.h"

namespace brisel {

struct FileStream::Implementation {
    std::FILE* file = nullptr;
    std::string name;
    // True exactly while file holds an open handle; the methods that use the handle test this
    // flag, not the pointer.
    bool opened = false;
};

FileStream::FileStream(const std::string& file_name) : impl(new Implementation)
{
    impl->name = file_name;
}

FileStream::~FileStream()
{
    close();
}

bool FileStream::open()
{
    if (impl->opened)
        return true;
    impl->file = fopenUtf8(impl->name.c_str(), "rb");
    if (!impl->file)
        return false;
    // The positions are 32-bit: a file of 2 GiB or more would be read
    // truncated or wrapped, so it is refused rather than half indexed.
    struct stat st;
    if (fstat(fileno(impl->file), &st) != 0 ||
        static_cast<uint64_t>(st.st_size) > limits::kMaxStreamFileSize) {
        std::fclose(impl->file);
        impl->file = nullptr;
        return false;
    }
    impl->opened = true;
    return true;
}

bool FileStream::close()
{
    if (!impl->opened)
        return true;
    std::fclose(impl->file);
    impl->file = nullptr;
    impl->opened = false;
    return true;
}

bool FileStream::read(void* buffer, uint32_t size, uint32_t count)
{
    if (!impl->opened)
        return false;
    // The product is taken in 64 bits: 65536 items of 65536 bytes would wrap to 0 in 32 bits and
    // pass as an empty read.
    if (static_cast<uint64_t>(size) * count == 0)
        return true;
    return std::fread(buffer, size, count, impl->file) == count;
}

bool FileStream::seek(int32_t offset, int whence)
{
    if (!impl->opened)
        return false;
    int origin;
    switch (whence) {
    case 0: origin = SEEK_SET; break;
    case 1: origin = SEEK_CUR; break;
    case 2: origin = SEEK_END; break;
    default: return false;
    }
    return fseeko(impl->file, offset, origin) == 0;
}

bool FileStream::eof()
{
    if (!impl->opened)
        return true;
    // Becomes true only after a read has run into the end; standing exactly at the end is not
    // enough.
    return std::feof(impl->file) != 0;
}

int FileStream::getc()
{
    if (!impl->opened)
        return 0;
    return std::fgetc(impl->file);
}

bool FileStream::unGetc(int ch)
{
    if (!impl->opened)
        return false;
    if (ch == EOF)
        return true;
    // The C library would push back a byte even at the start of the file;
    // a memory block cannot, and readers rely on both kinds answering alike.
    if (ftello(impl->file) <= 0)
        return false;
    return std::ungetc(ch, impl->file) == ch;
}

uint32_t FileStream::size()
{
    if (!impl->opened)
        return 0;
    off_t here = ftello(impl->file);
    if (here < 0 || fseeko(impl->file, 0, SEEK_END) != 0)
        return 0;
    off_t end = ftello(impl->file);
    // Puts the reader back where it was; the seeks also clear the end-of-file flag, so eof() is
    // false until a read meets the end again.
    fseeko(impl->file, here, SEEK_SET);
    if (end < 0 || static_cast<uint64_t>(end) > limits::kMaxStreamFileSize)
        return 0;
    return static_cast<uint32_t>(end);
}

uint32_t FileStream::tell()
{
    if (!impl->opened)
        return 0;
    off_t here = ftello(impl->file);
    return here < 0 ? 0 : static_cast<uint32_t>(here);
}

std::string FileStream::name()
{
    return impl->name;
}

DataStream* FileStream::clone()
{
    // The new stream shares no handle or position: it starts closed, and the caller owns it.
    return new FileStream(impl->name);
}

namespace {

// The innermost scope of this thread; previous_ links lead outwards, so scopes must end in reverse
// order of creation, on the thread that made them.
thread_local const NoFollowScope* t_noFollow = nullptr;
thread_local const std::string* t_document = nullptr;

}  // namespace

NoFollowScope::NoFollowScope(std::string path) : path_(std::move(path)), previous_(t_noFollow)
{
    t_noFollow = this;
    t_document = &path_;
}

NoFollowScope::~NoFollowScope()
{
    t_noFollow = previous_;
    t_document = previous_ ? &previous_->path_ : nullptr;
}

const std::string* documentInHand() { return t_document; }

std::FILE* fopenUtf8(const char* path, const char* mode)
{
    if (!path || !mode || !*path || !*mode)
        return nullptr;
    if (mode[0] != 'r')
        return std::fopen(path, mode);
    // Open without blocking and check for a regular file first: a named pipe
    // opened the plain way would wait for a writer for ever.
    int access = std::strchr(mode, '+') ? O_RDWR : O_RDONLY;
    for (const NoFollowScope* scope = t_noFollow; scope; scope = scope->previous_) {
        if (scope->path_ == path) {
            access |= O_NOFOLLOW;
            break;
        }
    }
    int fd = ::open(path, access | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    // On success the FILE owns fd and fclose() closes both; on failure fd is still ours to close.
    std::FILE* file = fdopen(fd, mode);
    if (!file)
        ::close(fd);
    return file;
}

}  // namespace brisel
