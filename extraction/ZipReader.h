// ZipReader gives the container readers (OpenDocument, OOXML, XLSB, iWork)
// the entries of a ZIP archive that is a file named by a UTF-8 path or a
// caller-owned memory block. It is a thin layer over minizip's unzip
// interface and writes no messages: every failure is a false result.
//
// A reader is used by one thread at a time. Several readers may share one
// memory block, which is only read. Entry names are compared byte for byte,
// letter case included; they never become file-system paths.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace brisel {

class ZipReader {
public:
    // An empty reader: no archive named yet, file mode.
    ZipReader();
    // A reader over the archive file named by a UTF-8 path.
    explicit ZipReader(const std::string& archive_file_name);
    // A reader over a memory block (name "Memory buffer"). The block is not
    // copied. REQUIRES: it stays alive and unchanged while the archive is open.
    ZipReader(const char* data, uint32_t size);
    // Closes the archive when it is still open.
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Names the archive file; the mode (file or memory) stays as it was.
    void setArchiveFile(const std::string& archive_file_name);
    // Switches to memory mode over the block (same REQUIRES as above).
    void setBuffer(const char* data, uint32_t size);
    // The stream stays the caller's; no operation writes to it.
    void setLogOutput(std::ostream* log);

    // Opens the archive; false when it is not a readable ZIP archive.
    bool open();
    // Closes the archive; does nothing when none is open. The directory
    // cache stays.
    void close();

    // True when the archive holds an entry of exactly this name. Does not
    // consult the directory cache; makes that entry the current one.
    bool exists(const std::string& entry_name);

    // Fills the directory cache with every entry's position, so that later
    // look-ups need no search of the archive. A later duplicate name
    // replaces an earlier one. While the cache is not empty, a name missing
    // from it is not found. A false result may leave the cache partly filled.
    bool loadDirectory();

    // The entry's uncompressed size as its header states it.
    bool getFileSize(const std::string& entry_name, uint32_t& size);

    // Replaces text with the entry's bytes, NUL bytes included: all of them
    // when limit is below 1, else at most limit bytes. An entry that
    // decompresses to more than limits::kMaxZipEntrySize fails (text empty),
    // so that a ZIP bomb cannot exhaust memory. False when the entry is
    // missing or cannot be opened, or a read fails.
    bool read(const std::string& entry_name, std::string& text, int32_t limit = 0);

    // The next piece of an entry. The first call for an entry opens it; while
    // it is open the name is not looked at. Reads up to length bytes into
    // buffer, sets count and writes a NUL at buffer[count].
    // REQUIRES: buffer holds at least length + 1 bytes.
    // A piece shorter than length (0 bytes included) closes the entry, so the
    // next call starts a new entry. A read error closes the entry and returns
    // false; later calls fail until resetChunkReading().
    bool readChunk(const std::string& entry_name, char* buffer, int32_t length,
                   int32_t& count);
    // readChunk into a temporary buffer; text becomes exactly the bytes read.
    bool readChunkToString(const std::string& entry_name, std::string& text,
                           int32_t length);
    // Forgets that an entry is open for piecewise reading (it is not closed).
    void resetChunkReading();

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
