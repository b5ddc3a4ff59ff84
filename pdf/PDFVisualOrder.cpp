#include "pdf/PDFVisualOrder.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pdf/PDFAccents.h"
#include "pdf/PDFConversions.h"

namespace brisel {
namespace pdf {

namespace {

enum class Direction { RightToLeft, LeftToRight, Digit, Neutral };

bool isRightToLeft(uint32_t c)
{
    // Hebrew, Arabic, Syriac, Thaana, NKo and their supplements, the
    // presentation forms, and the right-to-left scripts beyond the BMP.
    if (c >= 0x660 && c <= 0x669) return false;
    if (c >= 0x6F0 && c <= 0x6F9) return false;
    return (c >= 0x590 && c <= 0x8FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
           (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

Direction directionOf(uint32_t c)
{
    if (isRightToLeft(c)) return Direction::RightToLeft;
    if ((c >= '0' && c <= '9') || (c >= 0x660 && c <= 0x669) || (c >= 0x6F0 && c <= 0x6F9)) return Direction::Digit;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return Direction::LeftToRight;
    // Letters of the other scripts; punctuation, symbols, spaces and marks
    // are neutral.
    if (c >= 0xC0 && c != 0xD7 && c != 0xF7 && !(c >= 0x2000 && c <= 0x2BFF) && !(c >= 0x3000 && c <= 0x303F) &&
        !(c >= 0x300 && c <= 0x36F) && !(c >= 0xFE00 && c <= 0xFE0F))
        return Direction::LeftToRight;
    return Direction::Neutral;
}

uint32_t mirrored(uint32_t c)
{
    switch (c) {
    case '(': return ')';
    case ')': return '(';
    case '[': return ']';
    case ']': return '[';
    case '{': return '}';
    case '}': return '{';
    case '<': return '>';
    case '>': return '<';
    default: return c;
    }
}

std::vector<uint32_t> decode(const std::string& text, size_t from)
{
    std::vector<uint32_t> out;
    for (size_t i = from; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (i + length > text.size()) length = text.size() - i;
        uint32_t cp = singleCharacter(text.substr(i, length));
        // A byte that starts no character stays what it was.
        out.push_back(cp ? cp : 0x80000000u | lead);
        if (!cp) length = 1;
        i += length;
    }
    return out;
}

void encode(const std::vector<uint32_t>& characters, std::string& text, size_t from)
{
    text.resize(from);
    for (uint32_t c : characters) {
        if (c & 0x80000000u)
            text += static_cast<char>(c & 0xFF);
        else
            text += codepointToUtf8String(c);
    }
}

// Reverses characters[begin, end) and puts each run of digits (with the
// separators between digits) back into its own order.
void reverseStretch(std::vector<uint32_t>& characters, size_t begin, size_t end)
{
    std::reverse(characters.begin() + begin, characters.begin() + end);
    for (size_t i = begin; i < end; ++i) {
        characters[i] = mirrored(characters[i]);
        if (directionOf(characters[i]) != Direction::Digit) continue;
        size_t j = i;
        while (j + 1 < end && (directionOf(characters[j + 1]) == Direction::Digit ||
                               ((characters[j + 1] == '.' || characters[j + 1] == ',' || characters[j + 1] == ':') &&
                                j + 2 < end && directionOf(characters[j + 2]) == Direction::Digit)))
            ++j;
        std::reverse(characters.begin() + i, characters.begin() + j + 1);
        i = j;
    }
}

}  // namespace

void displayToReadingOrder(std::string& text, size_t from)
{
    // Right-to-left letters start with the bytes D6 to DF (U+0590 to
    // U+07FF), E0 A0 to E0 A3, EF AC to EF BB, or F0 90 A0 and beyond.
    bool any = false;
    for (size_t i = from; i < text.size() && !any; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        any = (c >= 0xD6 && c <= 0xDF) || c == 0xE0 || c == 0xEF || c == 0xF0;
    }
    if (!any) return;
    std::vector<uint32_t> characters = decode(text, from);
    bool changed = false;
    size_t i = 0;
    while (i < characters.size()) {
        if (directionOf(characters[i]) != Direction::RightToLeft) {
            ++i;
            continue;
        }
        size_t last = i;
        size_t j = i + 1;
        for (; j < characters.size(); ++j) {
            const Direction d = directionOf(characters[j]);
            if (d == Direction::LeftToRight) break;
            if (d == Direction::RightToLeft) last = j;
        }
        if (last > i) {
            reverseStretch(characters, i, last + 1);
            changed = true;
        }
        i = last + 1;
    }
    if (changed) encode(characters, text, from);
}

}  // namespace pdf
}  // namespace brisel
