#include "extraction/ZipReader.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <vector>

#include <minizip/unzip.h>

#include "extraction/DataStream.h"
#include "extraction/DocumentBudget.h"
#include "support/Limits.h"

#include <sys/stat.h>

namespace brisel {

namespace {

// minizip's end-of-list result of unzGoToNextFile.
constexpr int kEndOfList = UNZ_END_OF_LIST_OF_FILE;
// Piece size of read(): large enough to keep the loop short, small enough
// for a stack buffer.
constexpr int32_t kReadPiece = 1024;

// The most a deflate stream gives per byte: a 258-byte match coded in two
// bits.
constexpr uint64_t kMaxDeflateRatio = 1032;

// The memory block an open archive reads from. Owned by the open archive:
// minizip's close callback frees it.
struct MemorySource {
    uint32_t size;
    const char* data;
    uint32_t position;
};

voidpf ZCALLBACK memoryOpen(voidpf, const char*, int)
{
    // Any non-null value; minizip passes the opaque record to the others.
    return reinterpret_cast<voidpf>(1);
}

uLong ZCALLBACK memoryRead(voidpf opaque, voidpf, void* buf, uLong size)
{
    MemorySource* source = static_cast<MemorySource*>(opaque);
    uLong left = source->size - source->position;
    uLong count = std::min(size, left);
    if (count > 0)
        std::copy(source->data + source->position,
                  source->data + source->position + count, static_cast<char*>(buf));
    source->position += static_cast<uint32_t>(count);
    return count;
}

uLong ZCALLBACK memoryWrite(voidpf, voidpf, const void*, uLong)
{
    return 0;
}

long ZCALLBACK memoryTell(voidpf opaque, voidpf)
{
    return static_cast<MemorySource*>(opaque)->position;
}

long ZCALLBACK memorySeek(voidpf opaque, voidpf, uLong offset, int origin)
{
    MemorySource* source = static_cast<MemorySource*>(opaque);
    // In 64 bits so that no offset can wrap around past the block's end;
    // the result is clamped to the size below anyway.
    uint64_t target;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        target = offset;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        target = static_cast<uint64_t>(source->position) + offset;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        target = offset > source->size ? 0 : source->size - offset;
        break;
    default:
        return -1;
    }
    source->position = static_cast<uint32_t>(std::min<uint64_t>(target, source->size));
    return 0;
}

int ZCALLBACK memoryClose(voidpf opaque, voidpf)
{
    delete static_cast<MemorySource*>(opaque);
    return 0;
}

int ZCALLBACK memoryError(voidpf, voidpf)
{
    return 0;
}

// Archive files are opened the way every other file of the layer is, so a
// named pipe or a device never blocks the reader.
voidpf ZCALLBACK fileOpen(voidpf, const void* filename, int mode)
{
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
        return nullptr;
    return fopenUtf8(static_cast<const char*>(filename), "rb");
}

}  // namespace

struct ZipReader::Implementation {
    std::string archive_name;
    std::ostream* log = &std::cerr;
    unzFile archive = nullptr;
    std::map<std::string, unz_file_pos> directory;
    bool piecewise_open = false;
    bool memory_mode = false;
    const char* data = nullptr;
    uint32_t size = 0;
    // The open archive's size: what the document budget measures the
    // inflated bytes against.
    uint64_t archive_bytes = 0;

    // The current entry's size as its header states it, but no more than
    // its bytes can give: a stored entry gives what it stores, a deflated
    // one at most the deflate ratio of its compressed bytes, and neither is
    // larger than the archive. The header is the file's word.
    bool holdableSize(uint64_t& size)
    {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return false;
        const uint64_t stored = std::min<uint64_t>(info.compressed_size, archive_bytes);
        const uint64_t most = info.compression_method == 0 ? stored : (stored + 1) * kMaxDeflateRatio;
        size = std::min<uint64_t>(info.uncompressed_size, most);
        return true;
    }

    // Room for the current entry as it can hold, up to what may be read of
    // it, so that a large part is not copied again and again as it grows
    // (each copy would hold the old and the new buffer at once).
    void reserveFor(std::string& text, int32_t limit)
    {
        uint64_t holdable = 0;
        if (!holdableSize(holdable))
            return;
        uint64_t room = std::min<uint64_t>(holdable, limits::kMaxZipEntrySize);
        if (limit >= 1)
            room = std::min<uint64_t>(room, static_cast<uint64_t>(limit));
        if (DocumentBudget* budget = DocumentBudget::current())
            room = std::min(room, budget->inflateLeft(archive_bytes));
        text.reserve(static_cast<size_t>(room) + 1);
    }

    // Counts a piece inflated for the document being read; false once its
    // budget is spent, so the entry ends there.
    bool charge(uint64_t bytes)
    {
        DocumentBudget* budget = DocumentBudget::current();
        return !budget || budget->chargeInflated(bytes, archive_bytes);
    }

    // Makes the entry current: through the cache when it is filled, else by
    // minizip's search of the central directory.
    bool locate(const std::string& entry_name)
    {
        if (!archive)
            return false;
        if (!directory.empty()) {
            auto it = directory.find(entry_name);
            if (it == directory.end())
                return false;
            return unzGoToFilePos(archive, &it->second) == UNZ_OK;
        }
        return unzLocateFile(archive, entry_name.c_str(), 1) == UNZ_OK;
    }
};

ZipReader::ZipReader() : impl(new Implementation) {}

ZipReader::ZipReader(const std::string& archive_file_name) : impl(new Implementation)
{
    impl->archive_name = archive_file_name;
}

ZipReader::ZipReader(const char* data, uint32_t size) : impl(new Implementation)
{
    setBuffer(data, size);
}

ZipReader::~ZipReader()
{
    // Readers leave on many error paths; an archive left open would leak a
    // file handle (or the memory record) per document in a long-running
    // service.
    close();
}

void ZipReader::setArchiveFile(const std::string& archive_file_name)
{
    impl->archive_name = archive_file_name;
}

void ZipReader::setBuffer(const char* data, uint32_t size)
{
    impl->data = data;
    impl->size = size;
    impl->memory_mode = true;
    impl->archive_name = "Memory buffer";
}

void ZipReader::setLogOutput(std::ostream* log)
{
    impl->log = log;
}

bool ZipReader::open()
{
    close();
    if (impl->memory_mode) {
        zlib_filefunc_def functions;
        functions.zopen_file = memoryOpen;
        functions.zread_file = memoryRead;
        functions.zwrite_file = memoryWrite;
        functions.ztell_file = memoryTell;
        functions.zseek_file = memorySeek;
        functions.zclose_file = memoryClose;
        functions.zerror_file = memoryError;
        // A failed open has already freed the record through memoryClose.
        functions.opaque = new MemorySource{impl->size, impl->data, 0};
        impl->archive = unzOpen2(impl->archive_name.c_str(), &functions);
    } else {
        zlib_filefunc64_def functions;
        fill_fopen64_filefunc(&functions);
        functions.zopen64_file = fileOpen;
        impl->archive = unzOpen2_64(impl->archive_name.c_str(), &functions);
    }
    impl->archive_bytes = impl->size;
    struct stat st;
    if (!impl->memory_mode && impl->archive && ::stat(impl->archive_name.c_str(), &st) == 0)
        impl->archive_bytes = static_cast<uint64_t>(st.st_size);
    return impl->archive != nullptr;
}

void ZipReader::close()
{
    if (!impl->archive)
        return;
    unzClose(impl->archive);
    impl->archive = nullptr;
    impl->piecewise_open = false;
}

bool ZipReader::exists(const std::string& entry_name)
{
    if (!impl->archive)
        return false;
    return unzLocateFile(impl->archive, entry_name.c_str(), 1) == UNZ_OK;
}

bool ZipReader::loadDirectory()
{
    impl->directory.clear();
    if (!impl->archive || unzGoToFirstFile(impl->archive) != UNZ_OK)
        return false;
    std::vector<char> name;
    for (;;) {
        unz_file_info info;
        if (unzGetCurrentFileInfo(impl->archive, &info, nullptr, 0, nullptr, 0,
                                  nullptr, 0) != UNZ_OK)
            return false;
        // The stored name length is a 16-bit field: the buffer fits any name
        // whole, so none is cut and none can overrun it.
        name.assign(info.size_filename + 1, '\0');
        unz_file_pos position;
        if (unzGetCurrentFileInfo(impl->archive, &info, name.data(), name.size(),
                                  nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzGetFilePos(impl->archive, &position) != UNZ_OK)
            return false;
        impl->directory[std::string(name.data())] = position;
        int result = unzGoToNextFile(impl->archive);
        if (result == kEndOfList)
            return true;
        if (result != UNZ_OK)
            return false;
    }
}

bool ZipReader::getFileSize(const std::string& entry_name, uint32_t& size)
{
    if (!impl->locate(entry_name))
        return false;
    unz_file_info info;
    if (unzGetCurrentFileInfo(impl->archive, &info, nullptr, 0, nullptr, 0,
                              nullptr, 0) != UNZ_OK)
        return false;
    size = static_cast<uint32_t>(info.uncompressed_size);
    return true;
}

bool ZipReader::read(const std::string& entry_name, std::string& text, int32_t limit)
{
    if (!impl->locate(entry_name) || unzOpenCurrentFile(impl->archive) != UNZ_OK)
        return false;
    text.clear();
    impl->reserveFor(text, limit);
    const int32_t piece = (limit >= 1 && limit < kReadPiece) ? limit : kReadPiece;
    char buffer[kReadPiece];
    int result;
    bool too_large = false;
    for (;;) {
        result = unzReadCurrentFile(impl->archive, buffer, static_cast<unsigned>(piece));
        if (result < 1)
            break;
        text.append(buffer, static_cast<size_t>(result));
        // Past the document's budget the entry ends here, as a body longer
        // than its limit does: the text up to there is kept.
        if (!impl->charge(static_cast<uint64_t>(result)))
            break;
        if (limit >= 1 && text.size() >= static_cast<size_t>(limit)) {
            text.resize(static_cast<size_t>(limit));
            break;
        }
        // Stated sizes can lie, so the bound is applied to what really comes
        // out: an entry this large (or a ZIP bomb) is refused rather than
        // held in memory.
        if (text.size() > limits::kMaxZipEntrySize) {
            too_large = true;
            break;
        }
    }
    // The close result (a CRC mismatch) is deliberately not looked at: a
    // damaged checksum is no reason to lose text that decompressed.
    unzCloseCurrentFile(impl->archive);
    if (too_large) {
        std::string().swap(text);
        return false;
    }
    return result >= 0;
}

bool ZipReader::readChunk(const std::string& entry_name, char* buffer, int32_t length,
                          int32_t& count)
{
    if (length < 0 || !impl->archive)
        return false;
    if (!impl->piecewise_open) {
        if (!impl->locate(entry_name) || unzOpenCurrentFile(impl->archive) != UNZ_OK)
            return false;
        impl->piecewise_open = true;
    }
    // Past the document's budget the entry ends here.
    if (!DocumentBudget::currentMayInflate()) {
        count = 0;
        buffer[0] = '\0';
        unzCloseCurrentFile(impl->archive);
        impl->piecewise_open = false;
        return true;
    }
    count = unzReadCurrentFile(impl->archive, buffer, static_cast<unsigned>(length));
    if (count < 0) {
        unzCloseCurrentFile(impl->archive);
        return false;
    }
    if (count > 0)
        impl->charge(static_cast<uint64_t>(count));
    buffer[count] = '\0';
    if (count < length) {
        unzCloseCurrentFile(impl->archive);
        impl->piecewise_open = false;
    }
    return true;
}

bool ZipReader::readChunkToString(const std::string& entry_name, std::string& text,
                                  int32_t length)
{
    if (length < 0)
        return false;
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    int32_t count = 0;
    if (!readChunk(entry_name, buffer.data(), length, count))
        return false;
    text.assign(buffer.data(), static_cast<size_t>(count));
    return true;
}

void ZipReader::resetChunkReading()
{
    impl->piecewise_open = false;
}

}  // namespace brisel
