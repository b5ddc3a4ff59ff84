/*
 * Checks the NTFS reader against a real volume image loaded into memory. Image tests write the
 * bytes, intact or with one field damaged, to a temporary file and open it through
 * NtfsVolume::open, then list names, fetch records or expect a refusal with a message. The
 * geometry parsed from the intact image tells the damage functions where the file table starts.
 * Run-list decoding is tested apart, on short byte rows that need no image.
 */
#include "platform/volume/NtfsVolume.h"

#include "tests/support/NtfsFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

using namespace brvolume;

namespace {

// Bytes are combined by shifting, so the result does not depend on the host's byte order or on
// alignment. The caller must have 2, 4 or 8 readable bytes at p.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return uint32_t(le16(p)) | (uint32_t(le16(p + 2)) << 16); }
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32); }

// Collects names over repeated calls. A returned block holds an 8-byte start value for the next
// call, then records of varying length. The set folds a name that is reported twice into one
// entry.
std::set<std::u16string> enumerateNames(NtfsVolume& v)
{
    std::set<std::u16string> names;
    std::vector<uint8_t> block(4096);  // small, so that several blocks are needed
    uint64_t start = 0;
    size_t got = 0;
    int guard = 0;
    // A block of 8 bytes or fewer has the start value but no record, which ends the listing. The
    // guard allows at most 9999 rounds, so a reader that keeps returning the same start fails the
    // test instead of hanging it.
    while (v.enumUsnData(start, block.data(), block.size(), &got) && got > 8 && ++guard < 10000) {
        size_t pos = 8;
        // The last fixed field read here, the name offset at 58, ends at byte 60, so a shorter
        // remainder holds no readable record.
        while (pos + 60 <= got) {
            const uint8_t* r = block.data() + pos;
            uint32_t len = le32(r);
            // The name length is in bytes, hence the division by 2 for UTF-16 units; the name
            // offset counts from the start of the record.
            uint16_t nl = le16(r + 56), no = le16(r + 58);
            std::u16string n;
            for (int i = 0; i < nl / 2; ++i)
                n.push_back(char16_t(le16(r + no + 2 * i)));
            names.insert(n);
            pos += len;
        }
        // Read before the next call overwrites the block.
        start = le64(block.data());
    }
    return names;
}

class NtfsImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        bytes = brtest::ntfsFixtureBytes();
        ASSERT_GT(bytes.size(), 1u << 20);
        // Parsed from the intact bytes, so the offset of the file table stays right for tests that
        // later damage the boot sector.
        ASSERT_TRUE(parseBootSector(bytes.data(), bytes.size(), &geo));
    }
    std::unique_ptr<NtfsVolume> openBytes(const std::vector<uint8_t>& b, std::string* error = nullptr)
    {
        std::string path = dir.path() + "/img";
        EXPECT_TRUE(brtest::writeBytes(path, b));
        return NtfsVolume::open(path, error);
    }
    uint64_t mftOffset() const { return geo.mftCluster * geo.bytesPerCluster; }

    brtest::TempDir dir;
    std::vector<uint8_t> bytes;
    NtfsGeometry geo;
};

TEST_F(NtfsImage, ListsTheNamesOfTheTreeAndFindsTheRoot)
{
    auto v = openBytes(bytes);
    ASSERT_TRUE(v);
    // The top 16 bits of a file reference are the sequence number and the low 48 bits the record
    // number: here record 5 with sequence 5.
    EXPECT_EQ(v->rootReference(), 0x0005000000000005ull);
    auto names = enumerateNames(*v);
    for (const char16_t* n : {u"Docs", u"Sub", u"b.pdf", u"REPORT.PDF", u"four.txt", u"folder.pdf",
                              u"~$x.txt", u"limit.txt", u"nonres.txt"})
        EXPECT_EQ(names.count(n), 1u) << std::string(n, n + std::char_traits<char16_t>::length(n));
    // The volume's own files are not user files.
    EXPECT_EQ(names.count(u"$MFT"), 0u);
}

TEST_F(NtfsImage, FileRecordChecksTheSequenceNumber)
{
    auto v = openBytes(bytes);
    ASSERT_TRUE(v);
    std::vector<uint8_t> out(65536);
    size_t got = 0;
    ASSERT_TRUE(v->getFileRecord(v->rootReference(), out.data(), out.size(), &got));
    // The output is a 12-byte header followed by the whole record, so the record's "FILE" magic is
    // at offset 12.
    EXPECT_EQ(got, 12 + geo.recordSize);
    EXPECT_EQ(std::memcmp(out.data() + 12, "FILE", 4), 0);
    // The same record under another sequence number is another (gone) file.
    EXPECT_FALSE(v->getFileRecord(0x0007000000000005ull, out.data(), out.size(), &got));
    // Sequence 0 and a record number of 48 one bits, far past the end of the table.
    EXPECT_FALSE(v->getFileRecord(0x0000FFFFFFFFFFFFull, out.data(), out.size(), &got));
    // 100 bytes cannot hold header and record, and the call must fail rather than deliver a part.
    EXPECT_FALSE(v->getFileRecord(v->rootReference(), out.data(), 100, &got));
}

// One way to spoil a good image. The name becomes part of the test's name, so it must be unique
// and made of letters, digits or underscores.
struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&, uint64_t mft, const NtfsGeometry&)> apply;
};

class DamagedImage : public NtfsImage, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedImage, FailsToOpenCleanly)
{
    // The edit goes to a copy; the offset and geometry passed along still describe the intact
    // image.
    std::vector<uint8_t> b = bytes;
    GetParam().apply(b, mftOffset(), geo);
    std::string error;
    EXPECT_FALSE(openBytes(b, &error));
    EXPECT_FALSE(error.empty());
}

// The first attribute offset of record 0 (the $MFT record itself).
uint64_t firstAttr(const std::vector<uint8_t>& b, uint64_t mft) { return mft + le16(&b[mft + 20]); }

// Rows with fixed offsets edit the boot sector; those relative to mft edit record 0. For example,
// 0xB8 and 0x0B give 0x0BB8, 3000 bytes per sector, which is no power of two. 0x9C is -100 as a
// signed byte, a shift of 100. Byte 510 is in the last two bytes of the first 512-byte sector,
// which the update sequence protects.
INSTANTIATE_TEST_SUITE_P(
    Rows, DamagedImage,
    ::testing::Values(
        Damage{"OemId", [](auto& b, uint64_t, const auto&) { b[3] = 'X'; }},
        Damage{"BytesPerSectorZero", [](auto& b, uint64_t, const auto&) { b[11] = 0; b[12] = 0; }},
        Damage{"BytesPerSectorOdd", [](auto& b, uint64_t, const auto&) { b[11] = 0xB8; b[12] = 0x0B; }},
        Damage{"SectorsPerClusterNotPowerOfTwo", [](auto& b, uint64_t, const auto&) { b[13] = 3; }},
        Damage{"SectorsPerClusterShiftTooLarge", [](auto& b, uint64_t, const auto&) { b[13] = 0x9C; }},
        Damage{"RecordSizeCodeZero", [](auto& b, uint64_t, const auto&) { b[64] = 0; }},
        Damage{"MftBeyondTheVolume", [](auto& b, uint64_t, const auto&) { b[48 + 6] = 0x10; }},
        Damage{"MftMagic", [](auto& b, uint64_t mft, const auto&) { b[mft] = 'X'; }},
        Damage{"TornSector", [](auto& b, uint64_t mft, const auto&) { b[mft + 510] ^= 0xFF; }},
        Damage{"UpdateSequenceCount", [](auto& b, uint64_t mft, const auto&) { b[mft + 6] = 9; }},
        Damage{"UpdateSequenceOffsetOutside", [](auto& b, uint64_t mft, const auto&) { b[mft + 4] = 0xF0; b[mft + 5] = 0x03; }},
        Damage{"FirstAttributeLengthZero",
               [](auto& b, uint64_t mft, const auto&) {
                   uint64_t a = firstAttr(b, mft);
                   // The length is at offset 4 of an attribute. With zero there, a walk from
                   // attribute to attribute would stay on the spot.
                   std::memset(&b[a + 4], 0, 4);
               }},
        Damage{"FirstAttributeOffsetOutside", [](auto& b, uint64_t mft, const auto&) { b[mft + 20] = 0xF8; b[mft + 21] = 0x03; }},
        Damage{"RunListOutsideTheVolume",
               [](auto& b, uint64_t mft, const auto& g) {
                   // Walk to the $DATA attribute (0x80) and point its first run far away.
                   uint64_t a = firstAttr(b, mft);
                   // Type at offset 0, length at offset 4. The loop ends because record 0 of the
                   // intact fixture has this attribute.
                   while (le32(&b[a]) != 0x80)
                       a += le32(&b[a + 4]);
                   uint64_t runs = a + le16(&b[a + 32]);
                   uint8_t header = b[runs];
                   // The low half of the header byte counts the length bytes, the high half the
                   // offset bytes that follow them. 0x7F in each offset byte keeps the sign bit
                   // clear, so the run moves forward.
                   size_t lenBytes = header & 15, offBytes = header >> 4;
                   for (size_t i = 0; i < offBytes; ++i)
                       b[runs + 1 + lenBytes + i] = 0x7F;
                   (void)g;
               }}),
    [](const auto& info) { return std::string(info.param.name); });

// The clusters field is the size of the volume that the runs must fit in. The extents field
// matters only for rows that decode.
struct RunRow {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t clusters;
    bool ok;
    size_t extents;
};

class RunLists : public ::testing::TestWithParam<RunRow> {};

TEST_P(RunLists, Decode)
{
    std::vector<NtfsExtent> out;
    const RunRow& r = GetParam();
    EXPECT_EQ(decodeRunList(r.bytes.data(), r.bytes.size(), r.clusters, &out), r.ok);
    if (r.ok) {
        EXPECT_EQ(out.size(), r.extents);
    }
}

// 0x11 means one length byte and one offset byte: 11 04 10 is 4 clusters at 16. Offsets are signed
// and relative to the previous run: 0x40 then 0xF0 gives 64 - 16 = 48, while 0x10 then 0xE0 gives
// 16 - 32, below zero. 0x62 is 98, and 98 + 4 passes 100. A header of 0x01 has no offset bytes and
// makes a sparse run, which still counts as an extent.
INSTANTIATE_TEST_SUITE_P(
    Rows, RunLists,
    ::testing::Values(
        RunRow{"OneRun", {0x11, 0x04, 0x10, 0x00}, 100, true, 1},
        RunRow{"NegativeDelta", {0x11, 0x04, 0x40, 0x11, 0x02, 0xF0, 0x00}, 100, true, 2},
        RunRow{"Sparse", {0x11, 0x04, 0x10, 0x01, 0x04, 0x00}, 100, true, 2},
        RunRow{"NoEndMarker", {0x11, 0x04, 0x10}, 100, false, 0},
        RunRow{"BeforeClusterZero", {0x11, 0x04, 0x10, 0x11, 0x02, 0xE0, 0x00}, 100, false, 0},
        RunRow{"PastTheVolume", {0x11, 0x04, 0x62, 0x00}, 100, false, 0},
        RunRow{"LengthZero", {0x11, 0x00, 0x10, 0x00}, 100, false, 0},
        RunRow{"NineByteLength", {0x19, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0x00}, 100, false, 0},
        RunRow{"TruncatedOffset", {0x31, 0x04, 0x10}, 100, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
