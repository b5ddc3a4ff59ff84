// Writers differ in the letter case of a compound file's directory names
// ("WORKBOOK", "worddocument", "1TABLE"); the format finds names without
// regard to it, and so must every reader of such files.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "extraction/entry/TextExtractor.h"
#include "tests/support/CerrCapture.h"
#include "tests/support/TempDir.h"

namespace {

uint32_t le32(const std::string& b, size_t at)
{
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
           static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// Walks the directory chain of a small, well-formed file (its FAT sectors
// all named in the header) and changes the case of every ASCII letter of
// every entry name: upper case for even entries, lower for odd ones, so
// that both directions are met. The root entry keeps its name.
std::string recased(std::string image)
{
    const uint32_t sectorSize = 1u << le32(image, 0x1E) % 65536;
    auto fat = [&](uint32_t n) {
        uint32_t perSector = sectorSize / 4;
        uint32_t fatSector = le32(image, 0x4C + 4 * (n / perSector));
        return le32(image, (fatSector + 1) * sectorSize + 4 * (n % perSector));
    };
    uint32_t index = 0;
    // The step bound only keeps a damaged fixture from looping the test.
    for (uint32_t sector = le32(image, 0x30), steps = 0; sector != 0xFFFFFFFEu && steps < 4096;
         sector = fat(sector), ++steps) {
        for (uint32_t at = 0; at < sectorSize; at += 128, ++index) {
            size_t entry = (static_cast<size_t>(sector) + 1) * sectorSize + at;
            for (size_t unit = 0; index > 0 && unit < 64; unit += 2) {
                char& c = image[entry + unit];
                if (image[entry + unit + 1] == 0 && std::isalpha(static_cast<unsigned char>(c)))
                    c = static_cast<char>(index % 2 ? std::tolower(c) : std::toupper(c));
            }
        }
    }
    return image;
}

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string textOf(const std::string& path)
{
    brtest::CerrCapture quiet;
    std::string text;
    EXPECT_EQ(extractFileText(path, text), 0) << path << "\n" << quiet.text();
    return text;
}

TEST(CompoundFileNameCase, ReadersFindTheirStreamsInAnyCase)
{
    brtest::TempDir dir;
    for (const char* fixture : {"xls/workbook.xls", "ppt/slides.ppt", "doc/sample.doc", "doc/plain.doc"}) {
        const std::string original = std::string(BR_TEST_DATA_DIR "/readers/") + fixture;
        const std::string bytes = fileBytes(original);
        const std::string changed = recased(bytes);
        ASSERT_NE(changed, bytes) << fixture;
        const std::string path = dir.path() + "/" + std::string(fixture).substr(std::string(fixture).find('/') + 1);
        std::ofstream(path, std::ios::binary) << changed;
        const std::string expected = textOf(original);
        EXPECT_FALSE(expected.empty()) << fixture;
        EXPECT_EQ(textOf(path), expected) << fixture;
    }
}

}  // namespace
