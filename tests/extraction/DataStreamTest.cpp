/*
 * Checks two byte streams that share one interface, one over a block of memory and one over a
 * file, and pins down where their answers differ. The memory stream can be read without open() and
 * is at its end as soon as the position equals the size. The file stream must be opened first and
 * reports its end after a read has failed. A refused read or seek on the memory stream leaves its
 * position alone. The file tests write their input through the fixture into its temporary
 * directory and hand the path to a new stream.
 */
#include "extraction/DataStream.h"

#include <gtest/gtest.h>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/TempDir.h"

using brisel::BufferStream;
using brisel::DataStream;
using brisel::FileStream;

namespace {

// One seek on a ten-byte block. The position is first set to start, then offset is applied as
// whence says: 0 counts from the beginning, 1 from the current position, 2 from the end.
struct SeekCase {
    const char* name;
    uint32_t start;
    int32_t offset;
    int whence;
    bool ok;
    uint32_t end;  // position afterwards
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class BufferSeek : public ::testing::TestWithParam<SeekCase> {};

TEST_P(BufferSeek, FollowsUnsignedArithmeticAndBounds)
{
    const char data[10] = {};
    BufferStream s(data, sizeof data);
    ASSERT_TRUE(s.open());
    ASSERT_TRUE(s.seek(GetParam().start, 0));
    // In BeforeStart the target is 4 - 5, which wraps to 4294967295 in 32 bits. That is above the
    // size of 10, so the seek is refused and tell() must still give 4.
    EXPECT_EQ(GetParam().ok, s.seek(GetParam().offset, GetParam().whence));
    EXPECT_EQ(GetParam().end, s.tell());
}

INSTANTIATE_TEST_SUITE_P(Cases, BufferSeek, ::testing::Values(
    SeekCase{"ToEnd", 0, 10, 0, true, 10},
    SeekCase{"PastEnd", 0, 11, 0, false, 0},
    SeekCase{"BackFromEnd", 0, -1, 2, true, 9},
    SeekCase{"BeyondEnd", 0, 1, 2, false, 0},
    SeekCase{"BadWhence", 0, 0, 3, false, 0},
    SeekCase{"BackToStart", 4, -4, 1, true, 0},
    SeekCase{"BeforeStart", 4, -5, 1, false, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BufferStream, EmptyBlock)
{
    BufferStream s(nullptr, 0);
    char b[4];
    EXPECT_TRUE(s.open());
    EXPECT_TRUE(s.eof());
    EXPECT_EQ(-1, s.getc());
    // Asking for zero bytes succeeds even at the end of an empty block; asking for one byte fails.
    EXPECT_TRUE(s.read(b, 1, 0));
    EXPECT_FALSE(s.read(b, 1, 1));
    EXPECT_EQ("Memory buffer", s.name());
}

TEST(BufferStream, ReadIsAllOrNothing)
{
    const char data[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    BufferStream s(data, sizeof data);
    char b[12] = {};
    // 4 * 3 = 12 bytes are wanted and 11 are there, so nothing at all may be copied, not even the
    // two whole elements that would fit.
    EXPECT_FALSE(s.read(b, 4, 3));
    EXPECT_EQ(0u, s.tell());
    EXPECT_EQ(0, b[0]);
    // A product that wraps in 32 bits must not pass as a short read.
    EXPECT_FALSE(s.read(b, 0x10000, 0x10000));
    // This works because both refused reads left the position at 0. With the last byte taken,
    // eof() is true at once, without a failing read.
    EXPECT_TRUE(s.read(b, 1, 11));
    EXPECT_TRUE(s.eof());
}

TEST(BufferStream, GetcUnGetcAndClone)
{
    const char data[2] = {'\xFF', 'a'};
    BufferStream s(data, sizeof data);
    EXPECT_FALSE(s.unGetc('x'));
    // The byte 0xFF has to come back as 255. Sign extension would make it -1, which is the answer
    // for the end of the data.
    EXPECT_EQ(255, s.getc());
    EXPECT_EQ('a', s.getc());
    EXPECT_TRUE(s.eof());
    EXPECT_EQ(-1, s.getc());
    // Pushing back -1 succeeds and moves nothing, so a caller may hand back whatever getc() gave
    // without testing for the end first.
    EXPECT_TRUE(s.unGetc(-1));
    EXPECT_EQ(2u, s.tell());
    std::unique_ptr<DataStream> copy(s.clone());
    // A clone begins at position 0, not at the 2 its source has reached, and this one can be read
    // straight away.
    EXPECT_EQ(0u, copy->tell());
    EXPECT_EQ(255, copy->getc());
}

class FileStreamTest : public ::testing::Test {
protected:
    // The temporary ofstream is destroyed at the end of its statement, so the bytes are flushed
    // and the file is closed before the path is returned. A file of the same name is emptied
    // first.
    std::string write(const std::string& name, const std::string& bytes)
    {
        std::string path = dir.path() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    brtest::TempDir dir;
};

TEST_F(FileStreamTest, EofOnlyAfterReadingPastTheEnd)
{
    FileStream s(write("a", "ab\xFF"));
    ASSERT_TRUE(s.open());
    // Opening a stream that is already open reports success.
    EXPECT_TRUE(s.open());
    EXPECT_EQ(3u, s.size());
    EXPECT_EQ('a', s.getc());
    EXPECT_EQ('b', s.getc());
    EXPECT_EQ(255, s.getc());
    // All three bytes are consumed and the position equals the size, yet this is not the end until
    // one more getc() has failed. A loop that tests eof() before reading therefore gets one -1.
    EXPECT_FALSE(s.eof());
    EXPECT_EQ(-1, s.getc());
    EXPECT_TRUE(s.eof());
    EXPECT_TRUE(s.unGetc(-1));
}

TEST_F(FileStreamTest, UnGetcAnswersLikeBufferStream)
{
    FileStream s(write("a", "xyz"));
    ASSERT_TRUE(s.open());
    EXPECT_FALSE(s.unGetc('q'));
    EXPECT_EQ('x', s.getc());
    EXPECT_EQ('y', s.getc());
    // Two characters go back in a row. The C library's ungetc() promises room for one, so this
    // needs more than a plain call to it.
    EXPECT_TRUE(s.unGetc('y'));
    EXPECT_TRUE(s.unGetc('x'));
    EXPECT_EQ(0u, s.tell());
    EXPECT_EQ('x', s.getc());
}

TEST_F(FileStreamTest, ClosedStreamAnswers)
{
    FileStream s(write("a", "xyz"));
    char b[1];
    // A closed stream gives 0 here, not -1. A loop that waits for -1 would not stop; eof() is what
    // tells.
    EXPECT_EQ(0, s.getc());
    EXPECT_TRUE(s.eof());
    EXPECT_EQ(0u, s.size());
    EXPECT_FALSE(s.read(b, 1, 1));
    EXPECT_FALSE(s.seek(0, 0));
    EXPECT_TRUE(s.close());
}

TEST_F(FileStreamTest, CloneStartsClosedWithItsOwnPosition)
{
    FileStream s(write("a", "hello"));
    ASSERT_TRUE(s.open());
    EXPECT_EQ('h', s.getc());
    std::unique_ptr<DataStream> copy(s.clone());
    char b[5];
    // The clone knows the path but is not open, so its reads fail until it has been opened itself.
    EXPECT_FALSE(copy->read(b, 1, 1));
    ASSERT_TRUE(copy->open());
    ASSERT_TRUE(copy->read(b, 1, 5));
    EXPECT_EQ(std::string("hello"), std::string(b, 5));
    // The clone has read all five bytes, and the source still goes on with its own second one.
    EXPECT_EQ('e', s.getc());
}

TEST_F(FileStreamTest, RefusesWhatIsNotARegularFile)
{
    std::string fifo = dir.path() + "/pipe.txt";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    FileStream s(fifo);
    EXPECT_FALSE(s.open());  // and returns at once instead of waiting for a writer
    // On Linux fopen() with a read mode succeeds for a directory, so the refusal has to come from
    // a look at the file type.
    FileStream d(dir.path());
    EXPECT_FALSE(d.open());
    FileStream missing(dir.path() + "/missing");
    EXPECT_FALSE(missing.open());
}

TEST_F(FileStreamTest, SizesUpToTheLastThirtyTwoBitPositionOpen)
{
    // Sparse files: only the last byte is written.
    struct Case {
        off_t size;
        bool opens;
    };
    // 0x7FFFFFFF is the largest size that opens and 0x80000000 is one more. 0x100000005 cut to 32
    // bits would be 5, so the size must be checked before it is narrowed.
    for (const Case c : {Case{off_t(0x7FFFFFFF), true}, Case{off_t(0x80000000), false},
                         Case{off_t(0x100000005), false}}) {
        const std::string path = write("big", "");
        // Growing the file to one byte less than the wanted size puts the appended 'z' at offset
        // size - 1. For the first case that is 0x7FFFFFFE, the offset sought below.
        ASSERT_EQ(0, truncate(path.c_str(), c.size - 1));
        std::ofstream(path, std::ios::binary | std::ios::app) << 'z';
        FileStream s(path);
        ASSERT_EQ(c.opens, s.open()) << c.size;
        if (c.opens) {
            EXPECT_EQ(0x7FFFFFFFu, s.size());
            ASSERT_TRUE(s.seek(0x7FFFFFFE, 0));
            EXPECT_EQ('z', s.getc());
        }
    }
}

TEST_F(FileStreamTest, LongPathsOpen)
{
    // Windows stops at 260 UTF-16 units; Linux paths have no such limit, so a
    // deep non-ASCII path well past it must still open.
    std::string deep = dir.path();
    for (int i = 0; i < 4; ++i) {
        deep += "/" + std::string(40, 'a') + "\xC3\xA9\xC3\xA9";  // 42 units, 44 bytes
        ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
    }
    std::string path = deep + "/" + std::string(100, 'b') + ".txt";
    // The four directories add 4 * 45 = 180 bytes and the file name 105 with its slash, 285
    // together. The temporary directory's own path has to supply at least 16 more.
    ASSERT_GT(path.size(), 300u);
    std::ofstream(path, std::ios::binary) << "long";
    FileStream s(path);
    ASSERT_TRUE(s.open());
    EXPECT_EQ(4u, s.size());
    std::FILE* f = brisel::fopenUtf8(path.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    std::fclose(f);
}

TEST_F(FileStreamTest, ReadWriteModeOpens)
{
    std::string path = write("rw", "abc");
    std::FILE* f = brisel::fopenUtf8(path.c_str(), "r+b");
    ASSERT_NE(nullptr, f);
    // The mode "r+b" writes over the first byte without emptying the file, which then holds "Zbc".
    EXPECT_EQ('Z', std::fputc('Z', f));
    std::fclose(f);
    FileStream s(path);
    ASSERT_TRUE(s.open());
    EXPECT_EQ('Z', s.getc());
}

TEST(FopenUtf8, EmptyPathOrModeOpensNothing)
{
    EXPECT_EQ(nullptr, brisel::fopenUtf8("", "rb"));
    EXPECT_EQ(nullptr, brisel::fopenUtf8("/etc/hostname", ""));
}

}  // namespace
