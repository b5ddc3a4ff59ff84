/*
 * Presents a stream whose sectors lie scattered in a compound file as one continuous run of bytes.
 * The constructor takes over the byte stream and the sector offsets; seek turns a position into a
 * sector and an offset in it, and read walks the sector list, moving the byte stream at each
 * sector change. The integer readers all go through read and assemble little-endian values. A
 * failure of the byte stream or the sector list makes the reader invalid for good, after which
 * seek and read refuse to work.
 */
#include "extraction/ThreadSafeOLEStreamReader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace brisel {

// While valid is true, between calls, position equals sectorIndex * sectorSize + offsetInSector,
// and the byte stream stands at that place in the current sector. read relies on this and does not
// seek before its first piece.
struct ThreadSafeOLEStreamReader::Implementation {
    std::unique_ptr<DataStream> stream;
    uint64_t size = 0;
    uint64_t position = 0;         // 0..size
    uint64_t offsetInSector = 0;   // 0..sectorSize
    std::vector<uint64_t> sectorOffsets;
    uint32_t sectorSize = 0;
    uint32_t sectorIndex = 0;
    std::string lastError;
    bool valid = true;

    // For errors that end the reader's use: nothing sets valid back to true. Errors that leave it
    // usable write lastError directly. Returning false lets callers fail and return in one
    // statement.
    bool fail(const char* message)
    {
        lastError = message;
        valid = false;
        return false;
    }

    // The byte stream takes 32-bit signed offsets; a sector offset beyond
    // them cannot be in any file the streams open.
    bool seekStream(uint64_t offset)
    {
        if (offset > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            return false;
        return stream->seek(static_cast<int32_t>(offset), 0);
    }
};

ThreadSafeOLEStreamReader::ThreadSafeOLEStreamReader(CompoundFileStorage* /*storage*/,
                                                     OLEStreamDescriptor& descriptor)
    : impl(new Implementation)
{
    // Ownership moves here and leaves the descriptor without a stream, so a second reader made
    // from the same descriptor fails with "Empty file".
    impl->stream = std::move(descriptor.stream);
    impl->size = descriptor.size;
    impl->sectorSize = descriptor.sectorSize;
    impl->sectorOffsets = descriptor.sectorOffsets;
    if (!impl->stream || !impl->stream->open()) {
        impl->fail("Empty file");
        return;
    }
    // A sector size of 0 cannot come from a storage; refusing it keeps the
    // position arithmetic free of a division by zero.
    if (impl->sectorOffsets.empty() || impl->sectorSize == 0) {
        impl->fail("Stream is empty");
        return;
    }
    // The size is the directory entry's claim: a stream holds no more than
    // its sector chain and the file do, and readers size buffers by it.
    const uint64_t chain = static_cast<uint64_t>(impl->sectorOffsets.size()) * impl->sectorSize;
    // A claimed size of 5000 over four sectors of 512 bytes becomes 2048, if the file is at least
    // that long.
    impl->size = std::min({impl->size, chain, static_cast<uint64_t>(impl->stream->size())});
    if (!impl->seekStream(impl->sectorOffsets[0]))
        impl->fail("Cant seek to the first sector");
}

ThreadSafeOLEStreamReader::~ThreadSafeOLEStreamReader()
{
    if (impl->stream)
        impl->stream->close();
}

bool ThreadSafeOLEStreamReader::isValid() const
{
    return impl->valid;
}

bool ThreadSafeOLEStreamReader::seek(int32_t offset, int whence)
{
    Implementation& d = *impl;
    if (!d.valid)
        return false;
    // Unsigned 64-bit arithmetic: a negative target wraps above any size.
    uint64_t target;
    switch (whence) {
    case 0: target = static_cast<uint64_t>(static_cast<int64_t>(offset)); break;
    // A step back works by wrapping: position 100 with offset -30 gives 70.
    case 1: target = d.position + static_cast<uint64_t>(static_cast<int64_t>(offset)); break;
    // The offset counts back from the end: 10 gives size - 10, and a negative one lands beyond the
    // size and is refused below.
    case 2: target = d.size - static_cast<uint64_t>(static_cast<int64_t>(offset)); break;
    default:
        d.lastError = "Wrong seek type";
        return false;
    }
    if (target > d.size) {
        d.lastError = "New position is beyond stream size";
        return false;
    }
    d.position = target;
    // With sectors of 512 bytes, target 1300 gives index 2 and offset 276. The position is already
    // changed here, so the failures below must invalidate the reader.
    uint64_t index = target / d.sectorSize;
    d.offsetInSector = target - index * d.sectorSize;
    if (index >= d.sectorOffsets.size())
        return d.fail("Read past EOF");
    d.sectorIndex = static_cast<uint32_t>(index);
    if (!d.seekStream(d.sectorOffsets[index] + d.offsetInSector))
        return d.fail("Cant seek to the selected position");
    return true;
}

uint32_t ThreadSafeOLEStreamReader::tell() const
{
    return static_cast<uint32_t>(impl->position);
}

uint32_t ThreadSafeOLEStreamReader::size() const
{
    return static_cast<uint32_t>(impl->size);
}

bool ThreadSafeOLEStreamReader::read(uint8_t* buffer, uint32_t length)
{
    Implementation& d = *impl;
    if (!d.valid)
        return false;
    uint64_t left = length;
    // The subtraction cannot wrap, because seek and read keep position at or below size. A request
    // beyond the end is cut to the bytes left and still returns true; the rest of buffer stays
    // untouched.
    if (left > d.size - d.position) {
        d.lastError = "Requested size to read is too big";
        left = d.size - d.position;
    }
    uint64_t delivered = 0;
    while (left > 0) {
        // room is 0 when the last read ended exactly on a sector's end. Moving on is put off until
        // more bytes are wanted, so reading up to the end of the last sector does not fail for
        // want of a next one. With 512-byte sectors, 20 bytes from offset 500 are read as 12 and
        // 8.
        uint64_t room = d.sectorSize - d.offsetInSector;
        if (left <= room) {
            if (!d.stream->read(buffer + delivered, static_cast<uint32_t>(left), 1))
                return d.fail("Read past EOF");
            d.position += left;
            d.offsetInSector += left;
            return true;
        }
        if (room > 0) {
            if (!d.stream->read(buffer + delivered, static_cast<uint32_t>(room), 1))
                return d.fail("Read past EOF");
            delivered += room;
            left -= room;
            d.position += room;
        }
        ++d.sectorIndex;
        if (d.sectorIndex >= d.sectorOffsets.size())
            return d.fail("Read past EOF");
        if (!d.seekStream(d.sectorOffsets[d.sectorIndex]))
            return d.fail("Cant seek to the next sector");
        d.offsetInSector = 0;
    }
    return true;
}

std::string ThreadSafeOLEStreamReader::getLastError() const
{
    return impl->lastError;
}

namespace {

// One read of sizeof(T) bytes into value's little-endian bytes: a read that
// stops at the end of the stream replaces only the low bytes.
template <typename T>
bool readLittleEndian(ThreadSafeOLEStreamReader& reader, T& value)
{
    using U = typename std::make_unsigned<T>::type;
    uint8_t bytes[sizeof(T)];
    // The old value is laid out first so that a short read keeps its high bytes: 0x11223344 with
    // only AA BB left in the stream becomes 0x1122BBAA.
    U bits = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    bool ok = reader.read(bytes, sizeof(T));
    bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        bits = static_cast<U>(bits | static_cast<U>(static_cast<U>(bytes[i]) << (8 * i)));
    value = static_cast<T>(bits);
    return ok;
}

// Starts from 0, so bytes missing at the end of the stream count as 0: a lone 34 read as 16 bits
// gives 0x0034. A failed read also gives 0, which only isValid tells from a stored 0.
template <typename T>
T readValue(ThreadSafeOLEStreamReader& reader)
{
    T value = 0;
    if (!readLittleEndian(reader, value))
        return 0;
    return value;
}

}  // namespace

int32_t ThreadSafeOLEStreamReader::readS32() { return readValue<int32_t>(*this); }
uint32_t ThreadSafeOLEStreamReader::readU32() { return readValue<uint32_t>(*this); }
int16_t ThreadSafeOLEStreamReader::readS16() { return readValue<int16_t>(*this); }
uint16_t ThreadSafeOLEStreamReader::readU16() { return readValue<uint16_t>(*this); }
int8_t ThreadSafeOLEStreamReader::readS8() { return readValue<int8_t>(*this); }
uint8_t ThreadSafeOLEStreamReader::readU8() { return readValue<uint8_t>(*this); }
// These forms report failure directly, but a read cut short by the end of the stream still returns
// true.
bool ThreadSafeOLEStreamReader::readS32(int32_t& value) { return readLittleEndian(*this, value); }
bool ThreadSafeOLEStreamReader::readU32(uint32_t& value) { return readLittleEndian(*this, value); }
bool ThreadSafeOLEStreamReader::readS16(int16_t& value) { return readLittleEndian(*this, value); }
bool ThreadSafeOLEStreamReader::readU16(uint16_t& value) { return readLittleEndian(*this, value); }
bool ThreadSafeOLEStreamReader::readS8(int8_t& value) { return readLittleEndian(*this, value); }
bool ThreadSafeOLEStreamReader::readU8(uint8_t& value) { return readLittleEndian(*this, value); }

}  // namespace brisel
