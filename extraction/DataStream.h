// DataStream is the one byte-source interface of the extraction layer, so that
// every reader has a single code path for files (FileStream) and for memory
// blocks handed in by a caller (BufferStream).
//
// A stream is used by one thread at a time. Clones are independent objects
// with their own position, so clones of one stream may be read on different
// threads at once. No operation writes a message or throws, except on
// allocation failure: failures are false, 0 or -1 results and the stream stays
// usable. Positions and sizes are 32-bit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace brisel {

class DataStream {
public:
    virtual ~DataStream() = default;

    virtual bool open() = 0;
    virtual bool close() = 0;
    // Reads count items of size bytes; true only when all of them arrived.
    virtual bool read(void* buffer, uint32_t size, uint32_t count) = 0;
    // whence: 0 from the start, 1 from the current position, 2 from the end.
    virtual bool seek(int32_t offset, int whence) = 0;
    virtual bool eof() = 0;
    // The next byte as 0..255, or -1 at the end.
    virtual int getc() = 0;
    // Steps back over the byte that getc() returned last (ch); -1 is a no-op.
    virtual bool unGetc(int ch) = 0;
    virtual uint32_t size() = 0;
    virtual uint32_t tell() = 0;
    virtual std::string name() = 0;
    // A new stream over the same source, owned by the caller.
    virtual DataStream* clone() = 0;
};

// A stream over a file named by a UTF-8 path. The file is opened by open(),
// not by the constructor; a clone starts closed and gets its own handle once
// opened. Only regular files below 2 GiB are opened, and opening never blocks
// (a named pipe is refused, not waited on).
class FileStream : public DataStream {
public:
    explicit FileStream(const std::string& file_name);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    bool open() override;
    bool close() override;
    bool read(void* buffer, uint32_t size, uint32_t count) override;
    bool seek(int32_t offset, int whence) override;
    bool eof() override;
    int getc() override;
    bool unGetc(int ch) override;
    uint32_t size() override;
    uint32_t tell() override;
    std::string name() override;
    DataStream* clone() override;

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

// A stream over a caller-owned memory block, which is neither copied nor
// freed. REQUIRES: the block outlives the stream and all its clones.
class BufferStream : public DataStream {
public:
    BufferStream(const char* data, uint32_t size);
    ~BufferStream() override;
    BufferStream(const BufferStream&) = delete;
    BufferStream& operator=(const BufferStream&) = delete;

    bool open() override;
    bool close() override;
    bool read(void* buffer, uint32_t size, uint32_t count) override;
    bool seek(int32_t offset, int whence) override;
    bool eof() override;
    int getc() override;
    bool unGetc(int ch) override;
    uint32_t size() override;
    uint32_t tell() override;
    std::string name() override;
    DataStream* clone() override;

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

// Opens a standard file stream by a UTF-8 path for reading ("r" modes) or
// writing. An empty path or mode opens nothing. Read modes open only regular
// files and never block on a named pipe or a device, and refuse a final
// symbolic link when the path is the one a NoFollowScope on the calling
// thread names. Returns nullptr on failure; the caller owns and closes the
// result.
std::FILE* fopenUtf8(const char* path, const char* mode);

// While it lives, read-mode opens of exactly this path through fopenUtf8
// (FileStream, the archive reader and the readers' own format checks) on
// this thread do not follow a final symbolic link. The readers open a
// document by its name several times; a caller that checked the file itself
// sets one so that a file swapped for a link after its check is not read
// through the link. Other paths keep following links: the PDF reader's CMap
// resources are links into a package. Scopes nest.
class NoFollowScope {
public:
    explicit NoFollowScope(std::string path);
    ~NoFollowScope();
    NoFollowScope(const NoFollowScope&) = delete;
    NoFollowScope& operator=(const NoFollowScope&) = delete;

private:
    std::string path_;
    const NoFollowScope* previous_;

    friend std::FILE* fopenUtf8(const char* path, const char* mode);
};

}  // namespace brisel
