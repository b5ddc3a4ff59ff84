/*
 * Runs ZipReader over archives built on the spot. Each test of ZipReaderModes runs twice, once on
 * a file and once on its bytes in memory: SetUp writes the archive, reads it back and opens the
 * reader, TearDown closes it. The plain tests after it use input of their own: junk, a folder, an
 * entry too large, a header with a false size. A reader must be opened before it can read, and
 * loadDirectory is an extra step that lets it find overlong names.
 */
#include "extraction/ZipReader.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <memory>

#include "support/Limits.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

using brisel::ZipReader;

namespace {

// Gives n bytes of a to z over and over. 26 does not divide 1024, so pieces of that size differ
// and a repeated or swapped one shows: the second starts with k, as 1024 % 26 is 10.
std::string pattern(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}

// Read 1024 bytes at a time it ends in a short piece: 1024, 1024, 952.
const std::string kContent = pattern(3000);
// The length is given because the literal alone would end at its first NUL.
const std::string kBin("A\0B\0C", 5);
const std::string kExact = pattern(2048);
const std::string kLongName = "long/" + std::string(1500, 'n') + ".xml";

std::vector<brtest::ZipEntry> fixtureEntries()
{
    return {{"content.xml", kContent}, {"Bin", kBin},          {"empty", ""},
            {"exact", kExact},         {"dir/Name.txt", "nm"}, {kLongName, "long"}};
}

// Every behaviour is checked over a file and over the same bytes in memory.
class ZipReaderModes : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        path = dir.path() + "/z.zip";
        ASSERT_TRUE(brtest::writeZip(path, fixtureEntries()));
        bytes = brtest::readFile(path);
        if (GetParam())
            zip.reset(new ZipReader(bytes.data(), static_cast<uint32_t>(bytes.size())));
        else
            zip.reset(new ZipReader(path));
        ASSERT_TRUE(zip->open());
    }
    void TearDown() override { zip->close(); }

    brtest::TempDir dir;
    std::string path;
    std::string bytes;
    // Declared last and so destroyed first, while the bytes or the file it was given still exist.
    std::unique_ptr<ZipReader> zip;
};

std::string modeName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "Memory" : "File";
}

struct ReadCase {
    const char* name;
    const char* entry;
    // Zero or less reads the whole entry; above that, the most bytes to return.
    int32_t limit;
    std::string expected;
};

TEST_P(ZipReaderModes, ReadsEntriesWholeOrUpToTheLimit)
{
    const ReadCase cases[] = {
        {"limit 0 reads all", "content.xml", 0, kContent},
        {"limit -1 reads all", "content.xml", -1, kContent},
        {"limit 100 in 100-byte pieces", "content.xml", 100, kContent.substr(0, 100)},
        {"limit 1500 cut from 1024-byte pieces", "content.xml", 1500, kContent.substr(0, 1500)},
        {"limit above the size", "content.xml", 5000, kContent},
        {"NUL bytes kept", "Bin", 0, kBin},
        {"empty entry", "empty", 0, ""},
    };
    for (const ReadCase& c : cases) {
        // Old text shows whether read replaces the string, even when the entry is empty.
        std::string text = "old";
        EXPECT_TRUE(zip->read(c.entry, text, c.limit)) << c.name;
        EXPECT_EQ(c.expected, text) << c.name;
    }
}

TEST_P(ZipReaderModes, NamesCompareExactly)
{
    std::string text;
    EXPECT_TRUE(zip->exists("dir/Name.txt"));
    EXPECT_FALSE(zip->exists("dir/name.txt"));
    EXPECT_FALSE(zip->read("dir/name.txt", text));
    EXPECT_FALSE(zip->read("missing", text));
    uint32_t size = 0;
    EXPECT_FALSE(zip->getFileSize("DIR/Name.txt", size));
    EXPECT_TRUE(zip->getFileSize("content.xml", size));
    EXPECT_EQ(3000u, size);
}

// minizip's own search refuses names of 256 bytes or more; the cache holds
// every name whole, so such entries are found through it.
TEST_P(ZipReaderModes, DirectoryCacheFindsEveryEntry)
{
    std::string long_entry;
    // Without the cache minizip's search is used, and it fails on this name of 1509 bytes.
    EXPECT_FALSE(zip->read(kLongName, long_entry));
    ASSERT_TRUE(zip->loadDirectory());
    for (const brtest::ZipEntry& e : fixtureEntries()) {
        std::string text;
        EXPECT_TRUE(zip->read(e.name, text)) << e.name.substr(0, 20);
        EXPECT_EQ(e.data, text);
    }
    std::string text;
    EXPECT_FALSE(zip->read("dir/name.txt", text));
    uint32_t size = 0;
    EXPECT_TRUE(zip->getFileSize("exact", size));
    EXPECT_EQ(2048u, size);
}

TEST_P(ZipReaderModes, ChunksOfAnExactMultipleEndWithAnEmptyPiece)
{
    // One byte more than a piece, for the NUL that readChunk puts behind the data.
    char buffer[1025];
    int32_t count = -1;
    std::string joined;
    ASSERT_TRUE(zip->readChunk("exact", buffer, 1024, count));
    EXPECT_EQ(1024, count);
    EXPECT_EQ('\0', buffer[1024]);
    joined.append(buffer, count);
    // While an entry is open the name is not looked at.
    ASSERT_TRUE(zip->readChunk("content.xml", buffer, 1024, count));
    EXPECT_EQ(1024, count);
    joined.append(buffer, count);
    ASSERT_TRUE(zip->readChunk("exact", buffer, 1024, count));
    // A full piece does not tell that the entry is at its end, so 2048 bytes take three calls:
    // 1024, 1024 and 0. The last still returns true.
    EXPECT_EQ(0, count);
    EXPECT_EQ(kExact, joined);
    // The short piece closed the entry: the next call starts again.
    ASSERT_TRUE(zip->readChunk("exact", buffer, 1024, count));
    EXPECT_EQ(1024, count);
    EXPECT_EQ(kExact.substr(0, 1024), std::string(buffer, count));
}

TEST_P(ZipReaderModes, ChunksToStringKeepNulBytesAndReset)
{
    std::string text;
    ASSERT_TRUE(zip->readChunkToString("content.xml", text, 10));
    EXPECT_EQ(kContent.substr(0, 10), text);
    // content.xml is still open after ten bytes; without the reset the next call would go on
    // reading it, whatever the name.
    zip->resetChunkReading();
    ASSERT_TRUE(zip->readChunkToString("Bin", text, 100));
    EXPECT_EQ(kBin, text);
    // Bin ended with a short piece and was closed, so this name really is looked up.
    EXPECT_FALSE(zip->readChunkToString("missing", text, 100));
}

TEST_P(ZipReaderModes, CloseIsIdempotentAndReopenWorks)
{
    zip->close();
    zip->close();
    std::string text;
    EXPECT_FALSE(zip->read("Bin", text));
    ASSERT_TRUE(zip->open());
    EXPECT_TRUE(zip->read("Bin", text));
    EXPECT_EQ(kBin, text);
}

INSTANTIATE_TEST_SUITE_P(Both, ZipReaderModes, ::testing::Bool(), modeName);

TEST(ZipReader, RefusesWhatIsNoArchive)
{
    brtest::TempDir dir;
    // Starts with the signature of a zip entry but has no central directory, so the first bytes
    // alone must not be believed.
    const std::string junk = "PK\x03\x04 not really a zip archive at all";
    ZipReader memory(junk.data(), static_cast<uint32_t>(junk.size()));
    EXPECT_FALSE(memory.open());
    ZipReader empty(nullptr, 0);
    EXPECT_FALSE(empty.open());
    ZipReader missing(dir.path() + "/none.zip");
    EXPECT_FALSE(missing.open());
    // A folder is no archive, and opening it must not block or crash.
    ZipReader folder(dir.path());
    EXPECT_FALSE(folder.open());
    ZipReader nothing;
    EXPECT_FALSE(nothing.open());
    std::string text;
    EXPECT_FALSE(nothing.read("x", text));
    EXPECT_FALSE(nothing.exists("x"));
    EXPECT_FALSE(nothing.loadDirectory());
}

TEST(ZipReader, SetBufferSwitchesToMemory)
{
    const std::string bytes = brtest::zipBytes({{"a", "1"}});
    ZipReader zip("/nonexistent/file.zip");
    zip.setBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_TRUE(zip.open());
    std::string text;
    EXPECT_TRUE(zip.read("a", text));
    EXPECT_EQ("1", text);
    zip.close();
}

// The count includes . and .. and the descriptor opendir holds itself. These are the same in each
// call, so compare two counts; one alone says little.
int openFileCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

TEST(ZipReader, DestructorReleasesAnOpenArchive)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/z.zip";
    ASSERT_TRUE(brtest::writeZip(path, {{"a", "1"}}));
    const int before = openFileCount();
    // Each reader is destroyed still open; one descriptor lost per round would raise the count by
    // 200.
    for (int i = 0; i < 200; ++i) {
        ZipReader zip(path);
        ASSERT_TRUE(zip.open());
    }
    EXPECT_EQ(before, openFileCount());
}

// An entry that inflates beyond the shared limit is refused instead of being
// held in memory; a bounded read of it still works.
TEST(ZipReader, EntryBeyondTheLimitFails)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/bomb.zip";
    zipFile out = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_TRUE(out);
    zip_fileinfo info = {};
    ASSERT_EQ(ZIP_OK, zipOpenNewFileInZip(out, "bomb", &info, nullptr, 0, nullptr, 0, nullptr,
                                          Z_DEFLATED, 1));
    const std::string block(1 << 20, '\0');
    // Ends only once written is above the limit, so the entry is too large by up to one block.
    for (uint64_t written = 0; written <= brisel::limits::kMaxZipEntrySize;
         written += block.size())
        ASSERT_EQ(ZIP_OK, zipWriteInFileInZip(out, block.data(), block.size()));
    ASSERT_EQ(ZIP_OK, zipCloseFileInZip(out));
    ASSERT_EQ(ZIP_OK, zipClose(out, nullptr));

    ZipReader zip(path);
    ASSERT_TRUE(zip.open());
    // A refused read must leave nothing behind, not even the old text.
    std::string text = "x";
    EXPECT_FALSE(zip.read("bomb", text));
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(zip.read("bomb", text, 100));
    EXPECT_EQ(std::string(100, '\0'), text);
    zip.close();
}

// A header may state any size: the room made for an entry is no more than
// its compressed bytes can inflate to, and the entry still reads whole.
TEST(ZipReader, RoomForAnEntryIsWhatItsBytesCanHold)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/stated.zip";
    const std::string text = pattern(5000);
    const std::string deflated = brtest::repeatedDeflate(text, "", 0, "");
    ASSERT_TRUE(brtest::writeZipWithDeflated(path, {}, "part", deflated, 200u << 20));
    ZipReader zip(path);
    ASSERT_TRUE(zip.open());
    std::string read;
    EXPECT_TRUE(zip.read("part", read));
    EXPECT_EQ(text, read);
    // Checks capacity, as the size is 5000 either way. Deflate gives at most 1032 bytes for one:
    // 50 compressed bytes would allow 51 * 1032 + 1 = 52633, against the 200 MiB stated.
    EXPECT_LE(read.capacity(), (deflated.size() + 1) * 1032 + 1);
}

}  // namespace
