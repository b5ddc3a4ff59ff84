// ThreadSafeOLEStreamReader reads the bytes of one stream of an OLE2 compound
// file (MS-CFB) along the stream's sector list, through its own clone of the
// storage's byte stream. Every reader thus has its own file handle and
// position: readers made by one storage may be read on different threads at
// once without a lock. One reader is used by one thread at a time.
//
// Failures are false results (0 for the typed value readers) and a last-error
// text; nothing is logged or thrown except on allocation failure. Once the
// reader is invalid, seek and read fail at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extraction/DataStream.h"

namespace brisel {

class CompoundFileStorage;

// What CompoundFileStorage::createStreamReader hands to a new reader.
struct OLEStreamDescriptor {
    uint64_t size = 0;                     // the stream's size in bytes
    // Absolute byte offset of each sector of the stream, in chain order. Kept
    // in 64 bits so that a crafted sector number cannot wrap onto another
    // part of the file; offsets beyond the byte stream's reach fail the seek.
    std::vector<uint64_t> sectorOffsets;
    uint32_t sectorSize = 0;               // bytes per sector (or mini sector)
    std::unique_ptr<DataStream> stream;    // a clone; the reader takes it over
};

class ThreadSafeOLEStreamReader {
public:
    // Takes over descriptor.stream (left empty, also when construction throws)
    // and opens it. The outcome is read with isValid and getLastError.
    // REQUIRES: sectorSize > 0. storage is the storage that made the reader;
    // the reader reads nothing through it.
    ThreadSafeOLEStreamReader(CompoundFileStorage* storage, OLEStreamDescriptor& descriptor);
    ~ThreadSafeOLEStreamReader();
    ThreadSafeOLEStreamReader(const ThreadSafeOLEStreamReader&) = delete;
    ThreadSafeOLEStreamReader& operator=(const ThreadSafeOLEStreamReader&) = delete;

    bool isValid() const;

    // whence: 0 from the start, 1 from the current position, 2 counted back
    // from the end (size - offset). A target above the size fails and leaves
    // the reader valid; a target in no listed sector makes it invalid.
    bool seek(int32_t offset, int whence);

    // The position and the size, as 32-bit numbers.
    uint32_t tell() const;
    uint32_t size() const;

    // Reads length bytes into buffer. A request longer than the rest of the
    // stream delivers the rest, leaves the remainder of the buffer untouched,
    // sets "Requested size to read is too big" and still returns true.
    bool read(uint8_t* buffer, uint32_t length);

    std::string getLastError() const;

    // Little-endian typed reads. The value forms return 0 when the read fails
    // (and the low bytes alone when it ran into the end of the stream); the
    // out-parameter forms return the read's result.
    int32_t readS32();
    uint32_t readU32();
    int16_t readS16();
    uint16_t readU16();
    int8_t readS8();
    uint8_t readU8();
    bool readS32(int32_t& value);
    bool readU32(uint32_t& value);
    bool readS16(int16_t& value);
    bool readU16(uint16_t& value);
    bool readS8(int8_t& value);
    bool readU8(uint8_t& value);

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
