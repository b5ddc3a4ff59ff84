// The input as the main entry of an iWork archive: it is stored, uncompressed,
// as index.xml in a ZIP made here, so that every mutation reaches the
// tokenizer and the element handlers instead of breaking the archive.
#include <cstdint>
#include <string>

#include "readers/iwork/IWorkParser.h"
#include "tests/fuzz/ReaderFuzzing.h"

namespace {

uint32_t crc32(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put16(std::string& out, uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// One stored entry, as the ZIP application note (section 4.3) lays it out.
std::string storedZip(const uint8_t* data, size_t size)
{
    const std::string name = "index.xml";
    const uint32_t crc = crc32(data, size);
    const uint32_t length = static_cast<uint32_t>(size);
    std::string zip;
    put32(zip, 0x04034b50);
    put16(zip, 20);
    put16(zip, 0);
    put16(zip, 0);  // stored
    put32(zip, 0);  // time and date
    put32(zip, crc);
    put32(zip, length);
    put32(zip, length);
    put16(zip, static_cast<uint32_t>(name.size()));
    put16(zip, 0);
    zip += name;
    zip.append(reinterpret_cast<const char*>(data), size);
    const uint32_t directory = static_cast<uint32_t>(zip.size());
    put32(zip, 0x02014b50);
    put16(zip, 20);
    put16(zip, 20);
    put16(zip, 0);
    put16(zip, 0);
    put32(zip, 0);
    put32(zip, crc);
    put32(zip, length);
    put32(zip, length);
    put16(zip, static_cast<uint32_t>(name.size()));
    put32(zip, 0);  // extra and comment lengths
    put32(zip, 0);  // disk and internal attributes
    put32(zip, 0);  // external attributes
    put32(zip, 0);  // local header offset
    zip += name;
    const uint32_t directory_size = static_cast<uint32_t>(zip.size()) - directory;
    put32(zip, 0x06054b50);
    put32(zip, 0);
    put16(zip, 1);
    put16(zip, 1);
    put32(zip, directory_size);
    put32(zip, directory);
    put16(zip, 0);
    return zip;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Larger inputs only repeat what smaller ones reach.
    if (size > (1u << 20))
        return 0;
    const std::string zip = storedZip(data, size);
    return brfuzz::fuzzReader<brisel::IWorkParser>(reinterpret_cast<const uint8_t*>(zip.data()),
                                                   zip.size());
}
