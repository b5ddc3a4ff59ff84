// Small font programs made in the test, only as far as the encoding readers
// look into them, and the text of packed values: a Type 1 clear-text part, a bare CFF program with a custom
// charset and encoding, and a TrueType table directory with cmap and post.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace brisel {
namespace pdf {
namespace test {

// The bytes of a packed UTF-8 value, most significant first, without its
// leading zero bytes (0 gives nothing).
inline std::string unpacked(uint32_t value)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        if (!out.empty() || (value >> shift & 0xFF)) out += static_cast<char>(value >> shift & 0xFF);
    return out;
}

inline std::string bigEndian(uint32_t value, int bytes)
{
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// A CFF INDEX with offsets of one byte (the elements are small).
inline std::string cffIndex(const std::vector<std::string>& elements)
{
    if (elements.empty()) return bigEndian(0, 2);
    std::string out = bigEndian(static_cast<uint32_t>(elements.size()), 2) + '\x01';
    uint32_t offset = 1;
    std::string data;
    out += static_cast<char>(offset);
    for (const auto& e : elements) {
        offset += static_cast<uint32_t>(e.size());
        out += static_cast<char>(offset);
        data += e;
    }
    return out + data;
}

// A DICT operand in the 5-byte form, so that offsets have a fixed size.
inline std::string cffOperand(uint32_t value)
{
    return '\x1D' + bigEndian(value, 4);
}

// A CFF program of three glyphs: .notdef, "A" (standard string 34) and
// "uni263A" (the first custom string). The encoding puts glyph 1 at 0x41,
// glyph 2 at 0x61, and by a supplement "B" (standard string 35) at 0x42.
inline std::string cffProgram()
{
    const std::string header("\x01\x00\x04\x01", 4);
    const std::string names = cffIndex({"F"});
    const std::string strings = cffIndex({"uni263A"});
    const std::string globalSubrs = cffIndex({});
    const std::string charStrings = cffIndex({"\x0E", "\x0E", "\x0E"});
    const std::string charset = std::string("\x00", 1) + bigEndian(34, 2) + bigEndian(391, 2);
    const std::string encoding = std::string("\x80\x02\x41\x61\x01\x42", 6) + bigEndian(35, 2);
    // The Top DICT has a fixed size: three 5-byte operands and operators.
    const size_t topSize = 3 * 6;
    const size_t topIndexSize = 2 + 1 + 2 + topSize;
    const size_t charStringsAt = header.size() + names.size() + topIndexSize + strings.size() + globalSubrs.size();
    const size_t charsetAt = charStringsAt + charStrings.size();
    const size_t encodingAt = charsetAt + charset.size();
    const std::string top = cffOperand(static_cast<uint32_t>(charsetAt)) + '\x0F' +
                            cffOperand(static_cast<uint32_t>(encodingAt)) + '\x10' +
                            cffOperand(static_cast<uint32_t>(charStringsAt)) + '\x11';
    return header + names + cffIndex({top}) + strings + globalSubrs + charStrings + charset + encoding;
}

// A cmap subtable of format 4 mapping each (code, glyph) pair as a segment
// of its own, plus the closing 0xFFFF segment.
inline std::string cmapFormat4(const std::vector<std::pair<uint32_t, uint32_t>>& pairs)
{
    const uint32_t segments = static_cast<uint32_t>(pairs.size()) + 1;
    std::string ends, starts, deltas, ranges;
    for (const auto& p : pairs) {
        ends += bigEndian(p.first, 2);
        starts += bigEndian(p.first, 2);
        deltas += bigEndian((p.second - p.first) & 0xFFFF, 2);
        ranges += bigEndian(0, 2);
    }
    ends += bigEndian(0xFFFF, 2);
    starts += bigEndian(0xFFFF, 2);
    deltas += bigEndian(1, 2);
    ranges += bigEndian(0, 2);
    std::string body = bigEndian(segments * 2, 2) + bigEndian(0, 2) + bigEndian(0, 2) + bigEndian(0, 2) + ends +
                       bigEndian(0, 2) + starts + deltas + ranges;
    return bigEndian(4, 2) + bigEndian(static_cast<uint32_t>(body.size()) + 6, 2) + bigEndian(0, 2) + body;
}

// A cmap subtable of format 0: code to glyph for the first codes.
inline std::string cmapFormat0(const std::vector<std::pair<uint32_t, uint32_t>>& pairs)
{
    std::string glyphs(256, '\0');
    for (const auto& p : pairs) glyphs[p.first] = static_cast<char>(p.second);
    return bigEndian(0, 2) + bigEndian(262, 2) + bigEndian(0, 2) + glyphs;
}

// A TrueType table directory with a cmap of one subtable of the given
// platform and encoding, and a post table of format 2 whose glyph 1 is "A"
// (standard name 36) and glyph 2 "uni263A" (the first custom name).
inline std::string trueTypeProgram(uint32_t platform, uint32_t encodingId, const std::string& subtable,
                                   bool withPost = true)
{
    const std::string cmap = bigEndian(0, 2) + bigEndian(1, 2) + bigEndian(platform, 2) + bigEndian(encodingId, 2) +
                             bigEndian(12, 4) + subtable;
    std::string post = bigEndian(0x00020000, 4) + std::string(28, '\0') + bigEndian(3, 2) + bigEndian(0, 2) +
                       bigEndian(36, 2) + bigEndian(258, 2) + "\x07uni263A";
    std::vector<std::pair<std::string, std::string>> tables = {{"cmap", cmap}};
    if (withPost) tables.emplace_back("post", post);
    std::string out = bigEndian(0x00010000, 4) + bigEndian(static_cast<uint32_t>(tables.size()), 2) +
                      std::string(6, '\0');
    size_t offset = 12 + 16 * tables.size();
    std::string data;
    for (const auto& t : tables) {
        out += t.first + bigEndian(0, 4) + bigEndian(static_cast<uint32_t>(offset), 4) +
               bigEndian(static_cast<uint32_t>(t.second.size()), 4);
        offset += t.second.size();
        data += t.second;
    }
    return out + data;
}

}  // namespace test
}  // namespace pdf
}  // namespace brisel
