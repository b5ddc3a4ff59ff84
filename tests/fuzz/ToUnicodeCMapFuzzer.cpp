// Reads the fuzz input as a ToUnicode CMap into a trie, then decodes hex
// text made from the input through both lookups, the way the glyph decoder
// walks a shown string: a hostile CMap must never crash or hang the reader.
#include <cstdint>
#include <string>

#include "extraction/Exception.h"
#include "pdf/CMapTrie.h"
#include "pdf/PDFStreamIterator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    std::string buffer = "[" + std::string(reinterpret_cast<const char*>(data), size) + "]";
    buffer.push_back('\0');
    brisel::pdf::PDFStreamIterator iterator;
    iterator.init(&buffer[0], static_cast<uint32_t>(buffer.size() - 1));
    brisel::pdf::CMapTrie trie;
    try {
        brisel::pdf::parseToUnicodeCMap(iterator, trie);
    } catch (const brisel::Exception&) {
    }
    trie.next = std::make_unique<brisel::pdf::CMapTrie>();
    trie.next->addRange("00", "FF", 1, "", false);

    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (size_t i = 0; i < size && i < 4096; ++i) {
        hex += kDigits[data[i] >> 4];
        hex += kDigits[data[i] & 0xF];
    }
    std::string out;
    const char* cursor = hex.data();
    uint32_t remaining = static_cast<uint32_t>(hex.size());
    while (remaining > 0) {
        uint32_t consumed = 0, code = 0;
        if (!trie.lookupUnicode(cursor, remaining, consumed, out, code) || consumed == 0) consumed = 1;
        if (consumed > remaining) consumed = remaining;
        cursor += consumed;
        remaining -= consumed;
    }
    trie.convertToCIDs(hex.data(), static_cast<uint32_t>(hex.size()), out);
    return 0;
}
