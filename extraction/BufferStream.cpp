/*
 * Reads a memory block that it borrows, so the block must outlive the stream and its clones. One
 * position drives reading, seeking and pushing back; a read or seek that fails leaves it
 * unchanged.
 */
#include "extraction/DataStream.h"

#include <cstring>

namespace brisel {

struct BufferStream::Implementation {
    const char* data = nullptr;
    uint32_t size = 0;
    uint32_t position = 0;  // always between 0 and size
};

BufferStream::BufferStream(const char* data, uint32_t size) : impl(new Implementation)
{
    impl->data = data;
    impl->size = size;
}

BufferStream::~BufferStream() = default;

bool BufferStream::open()
{
    impl->position = 0;
    return true;
}

bool BufferStream::close()
{
    return true;
}

bool BufferStream::read(void* buffer, uint32_t size, uint32_t count)
{
    // In 64 bits: a wrapped 32-bit product would "succeed" with fewer bytes
    // than the caller's buffer expects.
    uint64_t n = static_cast<uint64_t>(size) * count;
    // The subtraction cannot wrap, as position never passes size. With size 10 and position 8, a
    // request for 2 * 2 bytes fails whole.
    if (n > impl->size - impl->position)
        return false;
    if (n > 0)
        std::memcpy(buffer, impl->data + impl->position, n);
    impl->position += static_cast<uint32_t>(n);
    return true;
}

bool BufferStream::seek(int32_t offset, int whence)
{
    int64_t target;
    switch (whence) {
    case 0: target = offset; break;
    case 1: target = static_cast<int64_t>(impl->position) + offset; break;
    case 2: target = static_cast<int64_t>(impl->size) + offset; break;
    default: return false;
    }
    // Landing exactly on size is allowed and means end of data.
    if (target < 0 || target > impl->size)
        return false;
    impl->position = static_cast<uint32_t>(target);
    return true;
}

bool BufferStream::eof()
{
    return impl->position == impl->size;
}

int BufferStream::getc()
{
    if (impl->position == impl->size)
        return -1;
    // The cast keeps byte 0xFF as 255, distinct from the -1 for the end.
    return static_cast<unsigned char>(impl->data[impl->position++]);
}

bool BufferStream::unGetc(int ch)
{
    if (ch == -1)
        return true;
    if (impl->position == 0)
        return false;
    // ch is not stored: the next getc returns the buffer's own byte again.
    --impl->position;
    return true;
}

uint32_t BufferStream::size()
{
    return impl->size;
}

uint32_t BufferStream::tell()
{
    return impl->position;
}

std::string BufferStream::name()
{
    return "Memory buffer";
}

DataStream* BufferStream::clone()
{
    // The clone starts at position 0, and the caller owns it.
    return new BufferStream(impl->data, impl->size);
}

}  // namespace brisel
