/*
 * Checks the built-in encoding tables and the glyph-name lookups against expected characters
 * written as code points or UTF-8 text. The tables hold a character as its UTF-8 bytes packed into
 * one uint32_t, with 0 for no character, so packed() converts the expected code point by its own
 * arithmetic before the comparison. isPackedCharacter() then goes over the whole contents of the
 * tables, to catch a malformed value that the sample cases miss. Results of unicodeOfGlyphName()
 * are compared as text through unpacked(), because one name can stand for several characters.
 */
#include "pdf/PDFEncodings.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/pdf/fonts/FontProgramBuilder.h"

namespace brisel {
namespace pdf {
namespace {

// The packed UTF-8 value of a code point, computed independently of the
// tables.
uint32_t packed(uint32_t cp)
{
    // Code point 0 stays 0, which is also the tables' value for no character, so a case with
    // codepoint 0 needs no branch of its own.
    if (cp < 0x80) return cp;
    // Two bytes: 0xE9 gives the lead 0xC0 | 3 = 0xC3 and the continuation 0x80 | 0x29 = 0xA9,
    // packed as 0xC3A9.
    if (cp < 0x800) return (0xC0 | cp >> 6) << 8 | (0x80 | (cp & 0x3F));
    // Three bytes: 0x20AC splits into 2, 0x02 and 0x2C and gives 0xE282AC.
    if (cp < 0x10000) return (0xE0 | cp >> 12) << 16 | (0x80 | (cp >> 6 & 0x3F)) << 8 | (0x80 | (cp & 0x3F));
    return (0xF0u | cp >> 18) << 24 | (0x80 | (cp >> 12 & 0x3F)) << 16 | (0x80 | (cp >> 6 & 0x3F)) << 8 |
           (0x80 | (cp & 0x3F));
}

struct CodeCase {
    const char* encoding;
    // Used as a table index without a check, so it must stay within 0..255.
    int code;
    uint32_t codepoint;  // 0: no character
};

TEST(PDFEncodingsTest, NamedTablesGiveThePublishedCharacters)
{
    // The cases favour codes where the tables differ from ASCII or Latin-1 or have a gap. In
    // StandardEncoding 0x27 is the curly quote 0x2019, and in PdfDocEncoding both 0x16 and 0x17
    // give 0x17.
    const CodeCase cases[] = {
        {"StandardEncoding", 0x41, 0x41}, {"StandardEncoding", 0x27, 0x2019},
        {"StandardEncoding", 0x60, 0x2018}, {"StandardEncoding", 0xC1, 0x60},
        {"StandardEncoding", 0xE1, 0xC6}, {"StandardEncoding", 0xFB, 0xDF},
        {"StandardEncoding", 0x1F, 0}, {"StandardEncoding", 0x7F, 0}, {"StandardEncoding", 0xA0, 0},
        {"WinAnsiEncoding", 0x80, 0x20AC}, {"WinAnsiEncoding", 0x81, 0}, {"WinAnsiEncoding", 0x8D, 0},
        {"WinAnsiEncoding", 0x8F, 0}, {"WinAnsiEncoding", 0x90, 0}, {"WinAnsiEncoding", 0x9D, 0},
        {"WinAnsiEncoding", 0x92, 0x2019}, {"WinAnsiEncoding", 0x01, 0x01}, {"WinAnsiEncoding", 0x7F, 0x7F},
        {"WinAnsiEncoding", 0xA0, 0xA0}, {"WinAnsiEncoding", 0xAD, 0xAD}, {"WinAnsiEncoding", 0xE9, 0xE9},
        {"MacRomanEncoding", 0xDB, 0x20AC}, {"MacRomanEncoding", 0xBD, 0x3A9},
        {"MacRomanEncoding", 0xCA, 0xA0}, {"MacRomanEncoding", 0xF0, 0xF8FF},
        {"MacRomanEncoding", 0x1F, 0x1F}, {"MacRomanEncoding", 0x7F, 0x7F}, {"MacRomanEncoding", 0x8E, 0xE9},
        {"MacExpertEncoding", 0x21, 0xF721}, {"MacExpertEncoding", 0x30, 0xF730},
        {"MacExpertEncoding", 0x61, 0xF761}, {"MacExpertEncoding", 0x56, 0xFB00},
        {"MacExpertEncoding", 0x2F, 0x2044}, {"MacExpertEncoding", 0x1F, 0}, {"MacExpertEncoding", 0x20, 0x20},
        {"SymbolEncoding", 0x44, 0x394}, {"SymbolEncoding", 0x57, 0x3A9}, {"SymbolEncoding", 0x6D, 0x3BC},
        {"SymbolEncoding", 0x2D, 0x2212}, {"SymbolEncoding", 0xA0, 0x20AC}, {"SymbolEncoding", 0x60, 0xF8E5},
        {"SymbolEncoding", 0xBD, 0xF8E6}, {"SymbolEncoding", 0x61, 0x3B1}, {"SymbolEncoding", 0x1F, 0},
        {"ZapfDingbatsEncoding", 0x21, 0x2701}, {"ZapfDingbatsEncoding", 0x48, 0x2605},
        {"ZapfDingbatsEncoding", 0x80, 0xF8D7}, {"ZapfDingbatsEncoding", 0x8D, 0xF8E4},
        {"ZapfDingbatsEncoding", 0x8E, 0}, {"ZapfDingbatsEncoding", 0xA1, 0x2761}, {"ZapfDingbatsEncoding", 0x1F, 0},
        {"PdfDocEncoding", 0x16, 0x17}, {"PdfDocEncoding", 0x15, 0x15}, {"PdfDocEncoding", 0x17, 0x17},
        {"PdfDocEncoding", 0x18, 0x2D8}, {"PdfDocEncoding", 0x19, 0x2C7}, {"PdfDocEncoding", 0x1A, 0x2C6},
        {"PdfDocEncoding", 0x1B, 0x2D9}, {"PdfDocEncoding", 0x1C, 0x2DD}, {"PdfDocEncoding", 0x1D, 0x2DB},
        {"PdfDocEncoding", 0x1E, 0x2DA}, {"PdfDocEncoding", 0x1F, 0x2DC}, {"PdfDocEncoding", 0x80, 0x2022},
        {"PdfDocEncoding", 0x9E, 0x17E}, {"PdfDocEncoding", 0x9F, 0}, {"PdfDocEncoding", 0x7F, 0},
        {"PdfDocEncoding", 0xA0, 0x20AC}, {"PdfDocEncoding", 0xAD, 0}, {"PdfDocEncoding", 0xFF, 0xFF},
    };
    const auto& tables = namedEncodings();
    EXPECT_EQ(tables.size(), 7u);
    for (const CodeCase& c : cases) {
        auto it = tables.find(c.encoding);
        // Must be an ASSERT, since the next line dereferences the iterator.
        ASSERT_NE(it, tables.end()) << c.encoding;
        EXPECT_EQ(it->second[c.code], packed(c.codepoint)) << c.encoding << " code 0x" << std::hex << c.code;
    }
    // Code 0 is empty even in tables that map other control codes to themselves, as
    // WinAnsiEncoding does with 0x01.
    for (const auto& entry : tables) EXPECT_EQ(entry.second[0], 0u) << entry.first;
}

// Every value of every table must be one well-formed UTF-8 character, so
// that the decoder never writes a broken sequence from a built-in table.
bool isPackedCharacter(uint32_t value)
{
    unsigned char bytes[4];
    int count = 0;
    // Only leading zero bytes are dropped. A zero after the first byte is kept, so 0x4100 counts
    // as two bytes and fails against the length 1 that its lead 0x41 announces.
    for (int shift = 24; shift >= 0; shift -= 8)
        if (count > 0 || (value >> shift & 0xFF) != 0) bytes[count++] = value >> shift & 0xFF;
    // Without this return, bytes[0] would be read uninitialised for the value 0.
    if (count == 0) return false;
    // A continuation byte (0x80 to 0xBF) or the overlong leads 0xC0 and 0xC1 give 0, which never
    // equals a count of at least one.
    int expected = bytes[0] < 0x80 ? 1 : bytes[0] >= 0xF0 ? 4 : bytes[0] >= 0xE0 ? 3 : bytes[0] >= 0xC2 ? 2 : 0;
    if (expected != count) return false;
    for (int i = 1; i < count; ++i)
        if ((bytes[i] & 0xC0) != 0x80) return false;
    return true;
}

TEST(PDFEncodingsTest, EveryTableValueIsOneCharacter)
{
    for (const auto& entry : namedEncodings()) {
        for (int code = 0; code < 256; ++code) {
            // Zero marks a code without a character, which isPackedCharacter would reject.
            if (entry.second[code] != 0) {
                EXPECT_TRUE(isPackedCharacter(entry.second[code])) << entry.first << " " << code;
            }
        }
    }
    for (const auto& entry : glyphNames()) {
        // .notdef is in the map with the value 0, so it is left out for the same reason.
        if (entry.first != ".notdef") {
            EXPECT_TRUE(isPackedCharacter(entry.second)) << entry.first;
        }
    }
}

TEST(PDFEncodingsTest, GlyphNamesFollowTheGlyphList)
{
    // These values are single code points: "fi" is the ligature 0xFB01 here, while
    // unicodeOfGlyphName gives the two letters.
    const struct {
        const char* name;
        uint32_t codepoint;
    } cases[] = {
        {".notdef", 0}, {"Euro", 0x20AC}, {"minus", 0x2212}, {"fraction", 0x2044}, {"quoteleft", 0x2018},
        {"asciicircum", 0x5E}, {"circumflex", 0x2C6}, {"asciitilde", 0x7E}, {"tilde", 0x2DC},
        {"Thorn", 0xDE}, {"thorn", 0xFE}, {"Zdot", 0x17B}, {"zdot", 0x17C}, {"mu", 0xB5},
        {"fi", 0xFB01}, {"space", 0x20}, {"A", 0x41}, {"onesuperior", 0xB9},
    };
    const auto& names = glyphNames();
    EXPECT_EQ(names.size(), 244u);
    for (const auto& c : cases) {
        auto it = names.find(c.name);
        ASSERT_NE(it, names.end()) << c.name;
        EXPECT_EQ(it->second, packed(c.codepoint)) << c.name;
    }
    // Lookup is exact and case-sensitive. Names such as "uni0041" and "alpha" are resolved by
    // unicodeOfGlyphName, not by this map.
    for (const char* absent : {"uni0041", "a1", "Asmall", "alpha", "euro", "SPACE"})
        EXPECT_EQ(names.count(absent), 0u) << absent;
}

using test::unpacked;

TEST(PDFEncodingsTest, GlyphNamesOfEveryForm)
{
    // An empty text means that the name gives 0. The result has room for four bytes, so
    // "a_b_c_eacute" keeps three letters and drops the two-byte last character whole. A suffix
    // after a dot is ignored, and surrogates, values above 0x10FFFF and wrong digit counts give
    // nothing.
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"A", "A"},
        {"alpha", "\xCE\xB1"},
        {"Gamma", "\xCE\x93"},
        {"uni0041", "A"},
        {"uni00410042", "AB"},
        {"uni00e9", "\xC3\xA9"},
        {"u1F600", "\xF0\x9F\x98\x80"},
        {"u00E9", "\xC3\xA9"},
        {"ff", "ff"},
        {"fi", "fi"},
        {"fl", "fl"},
        {"ffi", "ffi"},
        {"ffl", "ffl"},
        {"f_f_i", "ffi"},
        {"a.sc", "a"},
        {"one.oldstyle", "1"},
        {"T_h.liga", "Th"},
        // Whole characters only, at most four bytes.
        {"a_b_c_d_e", "abcd"},
        {"a_b_c_eacute", "abc"},
        {".notdef", ""},
        {"", ""},
        {"gobbledygook", ""},
        {"uniD800", ""},
        {"uni004", ""},
        {"uniGGGG", ""},
        {"u110000", ""},
        {"u12345678", ""},
        {"g123", ""},
        // Thai fonts name glyphs by the characters' Unicode names, with
        // suffixes for shifted forms and "_" for a hyphen.
        {"ThaiCharacterKoKai", "\xE0\xB8\x81"},
        {"ThaiCharacterMaiEkLowLeft", "\xE0\xB9\x88"},
        {"ThaiCharacterThoThanDescless", "\xE0\xB8\x90"},
        {"ThaiCharacterMaiHan_akat", "\xE0\xB8\xB1"},
        {"ThaiCharacterTemp1", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(unpacked(unicodeOfGlyphName(c.name)), c.text) << c.name;
}

}  // namespace
}  // namespace pdf
}  // namespace brisel
