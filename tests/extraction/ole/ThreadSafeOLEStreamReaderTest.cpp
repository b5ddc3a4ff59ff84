/*
 * Checks reading and seeking in streams of a compound file, including streams whose directory
 * entry claims too much. Most tests go through a fixture that builds a small file image in memory;
 * a test may patch that image and then opens a reader on it. Expected bytes are computed again
 * with pattern() from the length and seed the stream was built with. The last two tests work
 * without the fixture: one uses a real file on disk, the other hands descriptors straight to the
 * reader.
 */
#include "extraction/ThreadSafeOLEStreamReader.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "extraction/CompoundFileStorage.h"
#include "tests/extraction/ole/CompoundFileBuilder.h"
#include "tests/extraction/ole/OleTestSupport.h"
#include "tests/support/TempDir.h"

using brisel::CompoundFileStorage;
using brisel::ThreadSafeOLEStreamReader;
using brtest::CompoundFileBuilder;
using brtest::pattern;

namespace {

// Streams of 100 and 128 bytes in 64-byte mini sectors, and one of 1000
// bytes in 512-byte sectors.
class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The ids of these two streams are kept because later tests use them to find and overwrite
        // the size in the directory entry.
        hundred = builder.addStream(0, "hundred", pattern(100, 1));
        builder.addStream(0, "full", pattern(128, 2));
        big = builder.addStream(0, "big", pattern(1000, 3));
        // At a cutoff equal to its length, the 1000-byte stream still counts as large and lands in
        // 512-byte sectors. This has to be set before build().
        builder.cutoff = 1000;
        image = builder.build();
    }

    // The storage is made from the image at the moment of the call, so a test must patch the image
    // first. A second call replaces the storage behind an earlier reader.
    std::unique_ptr<ThreadSafeOLEStreamReader> open(const char* name)
    {
        storage.reset(new CompoundFileStorage(image.data(), static_cast<uint32_t>(image.size())));
        return std::unique_ptr<ThreadSafeOLEStreamReader>(storage->createStreamReader(name));
    }

    CompoundFileBuilder builder;
    uint32_t hundred = 0;
    uint32_t big = 0;
    std::string image;
    // Declared after image, so it is destroyed first, while the bytes it was given still exist.
    std::unique_ptr<CompoundFileStorage> storage;
};

TEST_F(ReaderTest, ReadsAcrossSectorsAndStopsAtTheEnd)
{
    auto reader = open("hundred");
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->size(), 100u);
    std::string bytes(100, '\0');
    ASSERT_TRUE(reader->read(reinterpret_cast<uint8_t*>(&bytes[0]), 100));
    EXPECT_EQ(bytes, pattern(100, 1));
    EXPECT_EQ(reader->tell(), 100u);
    EXPECT_EQ(reader->getLastError(), "");
    // At the end of the stream a read still returns true but writes nothing. Only the marker byte,
    // the position and the error text show that no byte arrived.
    uint8_t untouched = 0x5A;
    EXPECT_TRUE(reader->read(&untouched, 1));
    EXPECT_EQ(untouched, 0x5A);
    EXPECT_EQ(reader->getLastError(), "Requested size to read is too big");
    EXPECT_TRUE(reader->isValid());

    // A read past the end delivers the rest.
    ASSERT_TRUE(reader->seek(90, 0));
    // Ten bytes remain after position 90, so the last ten dashes must survive: a short read does
    // not pad the buffer.
    std::string tail(20, '-');
    EXPECT_TRUE(reader->read(reinterpret_cast<uint8_t*>(&tail[0]), 20));
    EXPECT_EQ(tail, pattern(100, 1).substr(90) + std::string(10, '-'));
}

TEST_F(ReaderTest, SeekRules)
{
    auto reader = open("hundred");
    ASSERT_TRUE(reader);
    // The rows share one reader, so each starts at the position and error text the previous one
    // left. Whence 2 counts back from the end (100 - 10 = 90) and whence 1 adds to the position
    // (90 - 5 = 85). A refused seek leaves the position alone, and a successful one does not clear
    // the old error text.
    struct Row {
        int32_t offset;
        int whence;
        bool result;
        uint32_t position;  // after the call
        const char* error;
    } rows[] = {
        {100, 0, true, 100, ""},
        {101, 0, false, 100, "New position is beyond stream size"},
        {-1, 0, false, 100, "New position is beyond stream size"},
        {0, 3, false, 100, "Wrong seek type"},
        {10, 2, true, 90, "Wrong seek type"},
        {-5, 1, true, 85, "Wrong seek type"},
        {20, 1, false, 85, "New position is beyond stream size"},
        {-86, 1, false, 85, "New position is beyond stream size"},
        {64, 0, true, 64, "New position is beyond stream size"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(reader->seek(row.offset, row.whence), row.result) << row.offset << "," << row.whence;
        EXPECT_EQ(reader->tell(), row.position) << row.offset << "," << row.whence;
        EXPECT_EQ(reader->getLastError(), row.error) << row.offset << "," << row.whence;
        EXPECT_TRUE(reader->isValid());
    }
    // Offset 64 is the first byte of the second mini sector, (448 + 1 + 1) & 0xFF = 194, so this
    // shows that the seek changed sector as well as position.
    EXPECT_EQ(reader->readU8(), static_cast<uint8_t>(pattern(100, 1)[64]));
}

// 128 bytes fill two mini sectors exactly, so the end lies in no sector. The 100-byte stream ends
// inside its second sector, which is why seeking to its end works. The failure is final: even a
// seek back to 0 is refused afterwards.
TEST_F(ReaderTest, SeekToTheEndOfAFullLastSectorInvalidatesTheReader)
{
    auto reader = open("full");
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->seek(128, 0));
    EXPECT_FALSE(reader->isValid());
    EXPECT_EQ(reader->getLastError(), "Read past EOF");
    uint8_t byte = 0;
    EXPECT_FALSE(reader->read(&byte, 1));
    EXPECT_FALSE(reader->seek(0, 0));
    EXPECT_EQ(reader->readU32(), 0u);
}

TEST_F(ReaderTest, TypedReadsAreLittleEndian)
{
    auto reader = open("big");
    ASSERT_TRUE(reader);
    std::string p = pattern(1000, 3);
    auto u8 = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(p[i])); };
    ASSERT_TRUE(reader->seek(510, 0));  // across the sector boundary
    EXPECT_EQ(reader->readU32(), u8(510) | u8(511) << 8 | u8(512) << 16 | u8(513) << 24);
    ASSERT_TRUE(reader->seek(0, 0));
    // From here each read starts where the last one stopped, at offsets 0, 1, 3 and 5, so a wrong
    // width would spoil the reads that follow.
    EXPECT_EQ(reader->readS8(), static_cast<int8_t>(p[0]));
    EXPECT_EQ(reader->readU16(), static_cast<uint16_t>(u8(1) | u8(2) << 8));
    int16_t s16 = 0;
    EXPECT_TRUE(reader->readS16(s16));
    EXPECT_EQ(s16, static_cast<int16_t>(u8(3) | u8(4) << 8));
    int32_t s32 = 0;
    EXPECT_TRUE(reader->readS32(s32));
    EXPECT_EQ(s32, static_cast<int32_t>(u8(5) | u8(6) << 8 | u8(7) << 16 | u8(8) << 24));

    // At size - 1 the value form gets the last byte and a zero high byte.
    ASSERT_TRUE(reader->seek(1, 2));
    EXPECT_EQ(reader->readU16(), u8(999));
    ASSERT_TRUE(reader->seek(1, 2));
    uint16_t u16 = 0;
    EXPECT_TRUE(reader->readU16(u16));
    EXPECT_EQ(u16, u8(999));
}

// The size a directory entry claims is cut to what the stream's sectors
// hold, so that no reader sizes a buffer by a claim the file cannot back: a
// read of the claimed size gives the listed bytes only.
TEST_F(ReaderTest, ASectorListShorterThanTheSizeGivesTheListedBytesOnly)
{
    // A size of 300 would need five mini sectors, but the stream's chain still has two.
    CompoundFileBuilder::put32(image, builder.directoryEntryOffset(hundred) + CompoundFileBuilder::kEntrySize, 300);
    auto reader = open("hundred");
    ASSERT_TRUE(reader);
    // Two mini sectors of 64 bytes hold the hundred bytes.
    EXPECT_EQ(reader->size(), 128u);
    std::string bytes(300, '-');
    EXPECT_TRUE(reader->read(reinterpret_cast<uint8_t*>(&bytes[0]), 300));
    EXPECT_EQ(reader->getLastError(), "Requested size to read is too big");
    EXPECT_EQ(reader->tell(), 128u);
    // Bytes 100 to 127 lie in the last sector behind the stream's own data, so their value is not
    // checked.
    EXPECT_EQ(bytes.substr(0, 100), pattern(100, 1));
    EXPECT_EQ(bytes.substr(128), std::string(300 - 128, '-'));
}

// A claim of gigabytes on a small file: the size is the file's at most.
TEST_F(ReaderTest, AClaimOfGigabytesIsCutToTheStream)
{
    CompoundFileBuilder::put32(image, builder.directoryEntryOffset(big) + CompoundFileBuilder::kEntrySize,
                               0xFFFFFFF0u);
    auto reader = open("big");
    ASSERT_TRUE(reader);
    // Two sectors of 512 bytes.
    EXPECT_EQ(reader->size(), 1024u);
}

TEST(ThreadSafeOLEStreamReaderTest, AFileRemovedAfterOpeningGivesNoReader)
{
    CompoundFileBuilder b;
    b.addStream(0, "Workbook", pattern(600));
    brtest::TempDir dir;
    std::string path = dir.path() + "/gone";
    brtest::writeFile(path, b.build());
    CompoundFileStorage storage(path);
    ASSERT_TRUE(storage.isValid());
    // The storage was valid while the file existed; the failure must come from createStreamReader.
    // With no reader to ask, the message is read from the storage.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_EQ(storage.createStreamReader("Workbook"), nullptr);
    EXPECT_EQ(storage.getLastError(), "Empty file");
}

TEST(ThreadSafeOLEStreamReaderTest, DescriptorsTheStorageNeverMakes)
{
    std::string block = pattern(64);
    // The offset 0x100000000 would become 0 if cut to 32 bits, which is a valid place in the
    // block, so that row catches a silent truncation.
    struct Row {
        const char* what;
        std::vector<uint64_t> offsets;
        uint32_t sectorSize;
        const char* error;
    } rows[] = {
        {"no sectors", {}, 64, "Stream is empty"},
        {"sector size 0", {0}, 0, "Stream is empty"},
        {"first sector beyond the block", {100}, 64, "Cant seek to the first sector"},
        {"first sector beyond 32-bit offsets", {0x100000000ull}, 64, "Cant seek to the first sector"},
    };
    for (const Row& row : rows) {
        brisel::OLEStreamDescriptor d;
        d.size = 64;
        d.sectorOffsets = row.offsets;
        d.sectorSize = row.sectorSize;
        d.stream.reset(new brisel::BufferStream(block.data(), static_cast<uint32_t>(block.size())));
        ThreadSafeOLEStreamReader reader(nullptr, d);
        // The constructor takes the stream out of the descriptor even when it rejects the
        // descriptor.
        EXPECT_FALSE(d.stream) << row.what;
        EXPECT_FALSE(reader.isValid()) << row.what;
        EXPECT_EQ(reader.getLastError(), row.error) << row.what;
    }
}

}  // namespace
