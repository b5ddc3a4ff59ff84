/*
 * Turns a glyph name that only carries a number into UTF-8 text in two independent steps. The
 * first parses the name into a code from 0 to 255 or -1; the second checks the range again and
 * picks one of two encodings, so a -1 passed straight on gives an empty string. Each encoding
 * reads the low codes from a table and the exceptions to ASCII from a switch.
 */
#include "pdf/PDFTeXEncodings.h"

#include "pdf/PDFConversions.h"

namespace brisel {
namespace pdf {

namespace {

// Codes 0 to 31 and the codes in which OT1 differs from ASCII.
constexpr uint32_t kOt1Low[32] = {0x393, 0x394, 0x398, 0x39B, 0x39E, 0x3A0, 0x3A3, 0x3A5, 0x3A6, 0x3A8, 0x3A9,
                                  0,     0,     0,     0,     0,     0x131, 0x237, 0x60,  0xB4,  0x2C7, 0x2D8,
                                  0xAF,  0x2DA, 0xB8,  0xDF,  0xE6,  0x153, 0xF8,  0xC6,  0x152, 0xD8};
// Shared by both encodings, which hold these five in the same order: OT1 from 0x0B, T1 from 0x1B.
// OT1 code 0x0E gives index 3, "ffi".
const char* const kOt1Ligatures[5] = {"ff", "fi", "fl", "ffi", "ffl"};

// Zeros at 0x17 and 0x18 mean no text; those from 0x1B on are never read, as the ligatures are
// tested first.
constexpr uint32_t kT1Low[32] = {0x60,   0xB4,   0x2C6,  0x2DC, 0xA8, 0x2DD, 0x2DA, 0x2C7, 0x2D8, 0xAF,  0x2D9,
                                 0xB8,   0x2DB,  0x201A, 0x2039, 0x203A, 0x201C, 0x201D, 0x201E, 0xAB, 0xBB,
                                 0x2013, 0x2014, 0,      0,     0x131, 0x237, 0,     0,     0,     0,     0};
// Codes 128 to 191 of T1: the letters of central and eastern European
// languages, then ¡ ¿ £.
constexpr uint32_t kT1High[64] = {
    0x102, 0x104, 0x106, 0x10C, 0x10E, 0x11A, 0x118, 0x11E, 0x139, 0x13D, 0x141, 0x143, 0x147, 0x14A, 0x150, 0x154,
    0x158, 0x15A, 0x160, 0x15E, 0x164, 0x162, 0x170, 0x16E, 0x178, 0x179, 0x17D, 0x17B, 0x132, 0x130, 0x111, 0xA7,
    0x103, 0x105, 0x107, 0x10D, 0x10F, 0x11B, 0x119, 0x11F, 0x13A, 0x13E, 0x142, 0x144, 0x148, 0x14B, 0x151, 0x155,
    0x159, 0x15B, 0x161, 0x15F, 0x165, 0x163, 0x171, 0x16F, 0xFF,  0x17A, 0x17E, 0x17C, 0x133, 0xA1,  0xBF,  0xA3};

std::string ot1Character(int code)
{
    if (code >= 0x0B && code <= 0x0F) return kOt1Ligatures[code - 0x0B];
    // Must follow the ligature test: the table holds 0 for 0x0B to 0x0F.
    if (code < 32) return codepointToUtf8String(kOt1Low[code]);
    switch (code) {
    case 0x20: return std::string();
    case 0x22: return "\xE2\x80\x9D";
    case 0x3C: return "\xC2\xA1";
    case 0x3E: return "\xC2\xBF";
    case 0x5C: return "\xE2\x80\x9C";
    case 0x5E: return "\xCB\x86";
    case 0x5F: return "\xCB\x99";
    case 0x60: return "\xE2\x80\x98";
    case 0x7B: return "\xE2\x80\x93";
    case 0x7C: return "\xE2\x80\x94";
    case 0x7D: return "\xCB\x9D";
    case 0x7E: return "\xCB\x9C";
    case 0x7F: return "\xC2\xA8";
    default: return code < 128 ? std::string(1, static_cast<char>(code)) : std::string();
    }
}

std::string t1Character(int code)
{
    if (code >= 0x1B && code <= 0x1F) return kOt1Ligatures[code - 0x1B];
    if (code < 32) return kT1Low[code] ? codepointToUtf8String(kT1Low[code]) : std::string();
    if (code >= 128 && code < 192) return codepointToUtf8String(kT1High[code - 128]);
    switch (code) {
    case 0x20: return "\xE2\x90\xA3";
    case 0x27: return "\xE2\x80\x99";
    case 0x60: return "\xE2\x80\x98";
    case 0x7F: return "-";
    case 0xD7: return "\xC5\x92";
    case 0xDF: return "SS";
    case 0xF7: return "\xC5\x93";
    case 0xFF: return "\xC3\x9F";
    // From 192 up, codes not listed above equal their Unicode code points: 0xE9 gives é.
    default: return code < 128 ? std::string(1, static_cast<char>(code)) : codepointToUtf8String(code);
    }
}

}  // namespace

int numberedGlyphCode(const std::string& name)
{
    size_t letters = 0;
    // Counting as far as three is enough to tell a name with too many letters.
    while (letters < name.size() && letters < 3 &&
           ((name[letters] >= 'a' && name[letters] <= 'z') || (name[letters] >= 'A' && name[letters] <= 'Z')))
        ++letters;
    // At most three digits may follow, so the sum below stays within 999 and cannot overflow.
    if (letters == 0 || letters > 2 || name.size() == letters || name.size() > letters + 3) return -1;
    int code = 0;
    for (size_t i = letters; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        code = code * 10 + (name[i] - '0');
    }
    // "a255" gives 255, "a256" gives -1.
    return code < 256 ? code : -1;
}

std::string texFontCharacter(int code, bool cork)
{
    if (code < 0 || code > 255) return std::string();
    return cork ? t1Character(code) : ot1Character(code);
}

}  // namespace pdf
}  // namespace brisel
