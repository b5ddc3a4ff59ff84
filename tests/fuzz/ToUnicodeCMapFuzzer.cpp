// Reads the fuzz input as a ToUnicode CMap into a trie, then decodes hex
// text made from the input through both lookups, the way the glyph decoder
// walks a shown string; then again with the input's second half read as a
// collection map over the first (a font with a ToUnicode stream and a
// predefined CMap): a hostile CMap must never crash or hang the reader.
#include <cstdint>
#include <memory>
#include <string>

#include "extraction/Exception.h"
#include "pdf/CMapTrie.h"
#include "pdf/PDFStreamIterator.h"

namespace {

void parse(const uint8_t* data, size_t size, brisel::pdf::CMapTrie& trie)
{
    std::string buffer = "[" + std::string(reinterpret_cast<const char*>(data), size) + "]";
    buffer.push_back('\0');
    brisel::pdf::PDFStreamIterator iterator;
    iterator.init(&buffer[0], static_cast<uint32_t>(buffer.size() - 1));
    try {
        brisel::pdf::parseToUnicodeCMap(iterator, trie);
    } catch (const brisel::Exception&) {
    }
}

void decode(const brisel::pdf::CMapTrie& trie, const std::string& hex)
{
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    brisel::pdf::CMapTrie trie;
    parse(data, size, trie);
    trie.next = std::make_unique<brisel::pdf::CMapTrie>();
    trie.next->addRange("00", "FF", 1, "", false);

    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (size_t i = 0; i < size && i < 4096; ++i) {
        hex += kDigits[data[i] >> 4];
        hex += kDigits[data[i] & 0xF];
    }
    decode(trie, hex);
    std::string cids;
    trie.convertToCIDs(hex.data(), static_cast<uint32_t>(hex.size()), cids);

    auto overlay = std::make_shared<brisel::pdf::CMapTrie>();
    parse(data + size / 2, size - size / 2, *overlay);
    trie.overlay = overlay;
    decode(trie, hex);
    return 0;
}
