// Opens the input as a ZIP archive in memory and reads every entry: by name,
// through the directory cache, and in chunks.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <minizip/unzip.h>

#include "extraction/ZipReader.h"

namespace {

// Entry names listed by minizip directly, over its own memory callbacks, so
// that the walk does not depend on the class under test.
struct Block {
    const uint8_t* data;
    uLong size;
    // Stays between 0 and size; blockRead subtracts it from size unsigned and would wrap if it
    // were larger.
    uLong pos;
};

// The Block itself serves as the stream handle, so a non-null result tells minizip that the open
// succeeded.
voidpf ZCALLBACK blockOpen(voidpf opaque, const char*, int) { return opaque; }
// Cuts the request to what is left: with 10 bytes remaining, a request for 64 gives 10, and at the
// end it gives 0.
uLong ZCALLBACK blockRead(voidpf opaque, voidpf, void* buf, uLong n)
{
    Block* b = static_cast<Block*>(opaque);
    n = std::min(n, b->size - b->pos);
    std::memcpy(buf, b->data + b->pos, n);
    b->pos += n;
    return n;
}
uLong ZCALLBACK blockWrite(voidpf, voidpf, const void*, uLong) { return 0; }
long ZCALLBACK blockTell(voidpf opaque, voidpf) { return static_cast<long>(static_cast<Block*>(opaque)->pos); }
long ZCALLBACK blockSeek(voidpf opaque, voidpf, uLong off, int origin)
{
    Block* b = static_cast<Block*>(opaque);
    uLong base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0
               : origin == ZLIB_FILEFUNC_SEEK_CUR ? b->pos : b->size;
    uLong target = origin == ZLIB_FILEFUNC_SEEK_END ? (off > base ? 0 : base - off) : base + off;
    // A refused seek leaves pos untouched. A target equal to size is allowed and makes the next
    // read return 0.
    if (target > b->size)
        return -1;
    b->pos = target;
    return 0;
}
int ZCALLBACK blockClose(voidpf, voidpf) { return 0; }
int ZCALLBACK blockError(voidpf, voidpf) { return 0; }

std::vector<std::string> entryNames(const uint8_t* data, size_t size)
{
    std::vector<std::string> names;
    // The callbacks reach this local through the opaque pointer, so it has to outlive unzClose.
    Block block{data, size, 0};
    zlib_filefunc_def f{blockOpen, blockRead, blockWrite, blockTell, blockSeek,
                        blockClose, blockError, &block};
    unzFile zip = unzOpen2("fuzz", &f);
    if (!zip)
        return names;
    if (unzGoToFirstFile(zip) == UNZ_OK) {
        do {
            char name[1024];
            unz_file_info info;
            if (unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
                UNZ_OK)
                break;
            // minizip writes no terminator when the stored name fills the buffer, so a longer name
            // is cut to 1023 characters here.
            name[sizeof name - 1] = '\0';
            names.push_back(name);
        } while (names.size() < 64 && unzGoToNextFile(zip) == UNZ_OK);
    }
    unzClose(zip);
    return names;
}

// Bounded reads keep a highly compressed input from spending the fuzzer's
// time on inflating.
constexpr int32_t kReadLimit = 1 << 16;

void readAll(brisel::ZipReader& zip, const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        std::string text;
        zip.read(name, text, kReadLimit);
        uint32_t entry_size = 0;
        zip.getFileSize(name, entry_size);
        zip.exists(name);
        char buffer[257];
        int32_t count = 0;
        // At most 65536 / 256 = 256 chunks are read per entry. A failed read or a chunk shorter
        // than 256 bytes ends the loop early.
        for (int i = 0; i < kReadLimit / 256; ++i)
            if (!zip.readChunk(name, buffer, 256, count) || count < 256)
                break;
        // Chunked reading keeps its place between calls, so it is ended before the next name is
        // read.
        zip.resetChunkReading();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Keeps the cast of the size to 32 bits below lossless.
    if (size > 0x7FFFFFFF)
        return 0;
    const std::vector<std::string> names = entryNames(data, size);
    brisel::ZipReader zip(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
    if (!zip.open())
        return 0;
    // The same names are read twice, before and after loadDirectory, so that lookups both without
    // and with the loaded directory meet the same input.
    readAll(zip, names);
    zip.loadDirectory();
    readAll(zip, names);
    zip.close();
    return 0;
}
