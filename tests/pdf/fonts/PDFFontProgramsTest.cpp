// The built-in encodings of embedded font programs made in the test, and
// the readers' bounds on damaged programs.
#include "pdf/PDFFontPrograms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/pdf/fonts/FontProgramBuilder.h"

namespace brisel {
namespace pdf {
namespace {

const char kSmiley[] = "\xE2\x98\xBA";

using test::unpacked;

using Reader = std::function<bool(const char*, size_t, uint32_t*)>;

bool type1(const char* data, size_t size, uint32_t* table)
{
    return readType1Encoding(data, size, table);
}

bool cff(const char* data, size_t size, uint32_t* table)
{
    return readCffEncoding(reinterpret_cast<const unsigned char*>(data), size, table);
}

bool trueType(const char* data, size_t size, uint32_t* table, bool symbolic)
{
    return readTrueTypeEncoding(reinterpret_cast<const unsigned char*>(data), size, symbolic, table);
}

struct ProgramCase {
    const char* name;
    Reader read;
    std::string program;
    bool found;
    std::vector<std::pair<int, std::string>> codes;
};

TEST(PDFFontProgramsTest, BuiltInEncodings)
{
    const auto symbolicTrueType = [](const char* d, size_t n, uint32_t* t) { return trueType(d, n, t, true); };
    const auto plainTrueType = [](const char* d, size_t n, uint32_t* t) { return trueType(d, n, t, false); };
    const std::string customType1 =
        "%!PS-AdobeFont-1.0: CMR10\n/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
        "dup 65 /B put\ndup 8#102 /fi put % the radix form\ndup 27 /ff put\nreadonly def\n"
        "currentfile eexec\ndup 67 /Z put\n";
    const ProgramCase cases[] = {
        {"Type1Standard", type1, "%!FontType1\n/Encoding StandardEncoding def\ncurrentfile eexec", true,
         {{0x27, "\xE2\x80\x99"}, {0x41, "A"}}},
        {"Type1Custom", type1, customType1, true, {{65, "B"}, {66, "fi"}, {27, "ff"}, {67, ""}, {97, ""}}},
        {"Type1WithoutEncoding", type1, "%!FontType1\n/FontName /X def\ncurrentfile eexec", false, {}},
        {"Type1EncodingOnlyAfterEexec", type1, "currentfile eexec\n/Encoding StandardEncoding def", false, {}},
        {"Cff", cff, test::cffProgram(), true, {{0x41, "A"}, {0x61, kSmiley}, {0x42, "B"}, {0x43, ""}}},
        {"TrueTypeSymbolicCmap", symbolicTrueType,
         test::trueTypeProgram(3, 0, test::cmapFormat4({{0xF041, 1}, {0xF042, 2}})), true,
         {{0x41, "A"}, {0x42, kSmiley}, {0x43, ""}}},
        {"TrueTypeMacCmap", symbolicTrueType, test::trueTypeProgram(1, 0, test::cmapFormat0({{0x30, 1}, {0x31, 2}})),
         true, {{0x30, "A"}, {0x31, kSmiley}}},
        // Without post names the (3,1) cmap says what a glyph is; codes it
        // leaves open keep StandardEncoding in a non-symbolic font.
        {"TrueTypeUnicodeCmapOnly", plainTrueType,
         test::trueTypeProgram(3, 1, test::cmapFormat4({{0x41, 5}}), false), true, {{0x41, "A"}, {0x27, "\xE2\x80\x99"}}},
        {"TrueTypeWithoutCmap", plainTrueType, std::string("\x00\x01\x00\x00\x00\x00", 6) + std::string(6, '\0'), false,
         {}},
    };
    for (const ProgramCase& c : cases) {
        uint32_t table[256];
        ASSERT_EQ(c.read(c.program.data(), c.program.size(), table), c.found) << c.name;
        for (const auto& code : c.codes) EXPECT_EQ(unpacked(table[code.first]), code.second) << c.name << " " << code.first;
    }
}

// Whole UTF-8 characters only: what a packed table entry may hold.
bool wholeUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const unsigned char lead = static_cast<unsigned char>(s[i]);
        const size_t extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2
                           : (lead & 0xF8) == 0xF0 ? 3 : 4;
        if (extra == 4 || i + extra >= s.size())
            return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

struct Reading {
    bool found = false;
    std::vector<uint32_t> table;
};

// One read of size bytes at data into a table filled beforehand with a
// value no reader writes, so that an entry a found table leaves unset
// shows.
Reading readAt(const Reader& read, const char* data, size_t size)
{
    Reading r;
    r.table.assign(256, 0xFFFFFFFFu);
    r.found = read(data, size, r.table.data());
    if (!r.found) r.table.clear();
    return r;
}

TEST(PDFFontProgramsTest, DamagedProgramsStayInsideTheirData)
{
    // Every cut of each program, and each with one byte changed at every
    // position, is read twice: from a buffer of exactly its size, where the
    // sanitizers catch any read outside it, and followed by the rest of the
    // whole program, which a read past its end would take in and so give
    // another answer. A table found is complete and holds characters only.
    const auto anyTrueType = [](const char* d, size_t n, uint32_t* t) { return trueType(d, n, t, true); };
    const struct {
        const char* name;
        Reader read;
        std::string program;
    } programs[] = {
        {"Cff", cff, test::cffProgram()},
        {"TrueTypeSymbolicCmap", anyTrueType, test::trueTypeProgram(3, 0, test::cmapFormat4({{0xF041, 1}, {0xF042, 2}}))},
        {"TrueTypeMacCmap", anyTrueType, test::trueTypeProgram(1, 0, test::cmapFormat0({{0x30, 1}}))},
        {"Type1", type1, "/Encoding 256 array\ndup 65 /B put\ndup 300 /C put\ndup 8#777 /D put\ndup 36#Z /E put"},
    };
    for (const auto& program : programs) {
        const std::string& whole = program.program;
        ASSERT_TRUE(readAt(program.read, whole.data(), whole.size()).found) << program.name;
        std::vector<std::string> variants;
        for (size_t n = 0; n < whole.size(); ++n) variants.push_back(whole.substr(0, n));
        for (size_t i = 0; i < whole.size(); ++i) {
            for (char value : {'\x00', '\xFF', '\x7F'}) {
                std::string changed = whole;
                changed[i] = value;
                variants.push_back(changed);
            }
        }
        for (size_t v = 0; v < variants.size(); ++v) {
            const std::string& variant = variants[v];
            std::unique_ptr<char[]> exact(new char[variant.size()]);
            std::copy(variant.begin(), variant.end(), exact.get());
            const Reading alone = readAt(program.read, exact.get(), variant.size());
            const std::string followed = variant + (variant.size() < whole.size() ? whole.substr(variant.size()) : whole);
            const Reading padded = readAt(program.read, followed.data(), variant.size());
            EXPECT_EQ(padded.found, alone.found) << program.name << " variant " << v;
            EXPECT_EQ(padded.table, alone.table) << program.name << " variant " << v;
            for (size_t code = 0; code < alone.table.size(); ++code)
                EXPECT_TRUE(wholeUtf8(unpacked(alone.table[code])))
                    << program.name << " variant " << v << " code " << code;
        }
    }
}

}  // namespace
}  // namespace pdf
}  // namespace brisel
