/*
 * Folds a glyph name to a lower-case key without separators, strips the shift suffixes and looks
 * the rest, prefix included, up in the sorted name table by binary search.
 */
#include <algorithm>
#include <cstring>

#include "pdf/PDFThaiNames.h"

namespace brisel {
namespace pdf {

uint32_t thaiCharacterOfGlyphName(const std::string& name)
{
    static const char kPrefix[] = "thaicharacter";
    std::string key;
    for (char c : name) {
        if (c == '_' || c == '-') continue;
        key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (key.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return 0;
    // The shifted forms (moved left over a tall letter, lowered, without
    // the descender) are the same character.
    for (const char* suffix : {"left", "low", "descless"}) {
        // Each suffix is tried once, so the order matters: "thaicharactermaieklowleft" loses
        // "left", then "low", and ends as "thaicharactermaiek".
        const size_t length = std::strlen(suffix);
        if (key.size() > length && key.compare(key.size() - length, length, suffix) == 0) key.resize(key.size() - length);
    }
    const thainames::ThaiName* begin = thainames::kThaiNames;
    const thainames::ThaiName* end = begin + thainames::kThaiNameCount;
    const auto* found = std::lower_bound(begin, end, key, [](const thainames::ThaiName& entry, const std::string& k) {
        return std::strcmp(entry.name, k.c_str()) < 0;
    });
    // The search gives the first entry not below the key, which may be another name or the end,
    // hence both tests.
    return found != end && key == found->name ? found->codepoint : 0;
}

}  // namespace pdf
}  // namespace brisel
