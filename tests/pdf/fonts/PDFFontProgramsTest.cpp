// The built-in encodings of embedded font programs made in the test, and
// the readers' bounds on damaged programs.
#include "pdf/PDFFontPrograms.h"

#include <gtest/gtest.h>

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

TEST(PDFFontProgramsTest, DamagedProgramsStayInsideTheirData)
{
    // Every cut of each program, and each with one byte changed at every
    // position, is read in a buffer of exactly its size: the sanitizers
    // catch any read outside it.
    const auto anyTrueType = [](const char* d, size_t n, uint32_t* t) { return trueType(d, n, t, true); };
    const std::vector<std::pair<Reader, std::string>> programs = {
        {cff, test::cffProgram()},
        {anyTrueType, test::trueTypeProgram(3, 0, test::cmapFormat4({{0xF041, 1}, {0xF042, 2}}))},
        {anyTrueType, test::trueTypeProgram(1, 0, test::cmapFormat0({{0x30, 1}}))},
        {type1, "/Encoding 256 array\ndup 65 /B put\ndup 300 /C put\ndup 8#777 /D put\ndup 36#Z /E put"},
    };
    for (const auto& program : programs) {
        std::vector<std::string> variants;
        for (size_t n = 0; n < program.second.size(); ++n) variants.push_back(program.second.substr(0, n));
        for (size_t i = 0; i < program.second.size(); ++i) {
            for (char value : {'\x00', '\xFF', '\x7F'}) {
                std::string changed = program.second;
                changed[i] = value;
                variants.push_back(changed);
            }
        }
        for (const std::string& variant : variants) {
            std::unique_ptr<char[]> exact(new char[variant.size()]);
            std::copy(variant.begin(), variant.end(), exact.get());
            uint32_t table[256];
            program.first(exact.get(), variant.size(), table);
        }
    }
}

}  // namespace
}  // namespace pdf
}  // namespace brisel
