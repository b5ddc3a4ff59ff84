/*
 * Runs the compound-file reader against two kinds of input: files written by libgsf, and images
 * from CompoundFileBuilder that a test can damage in a chosen place. A typical test adds entries,
 * calls build(), may overwrite a field in the returned bytes, and opens a CompoundFileStorage on
 * them. Damage has to follow build(), because start sectors are set by the layout. Results are
 * compared through listing() and readStream(), which turn a failure into text with the storage's
 * last error, so the exact wording of the messages is part of what is tested.
 */
#include "extraction/CompoundFileStorage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>

#include "extraction/TextFunctions.h"
#include "extraction/ThreadSafeOLEStreamReader.h"
#include "tests/extraction/ole/CompoundFileBuilder.h"
#include "tests/extraction/ole/GsfFixture.h"
#include "tests/extraction/ole/OleTestSupport.h"
#include "tests/support/TempDir.h"

using brisel::CompoundFileStorage;
using brisel::ThreadSafeOLEStreamReader;
using brtest::CompoundFileBuilder;
using brtest::pattern;
using brtest::readStream;

namespace {

// Turns a failed listing into a single name that carries the error, so a comparison prints the
// reason. The vector starts with a stale name because listDirectory must replace the contents: if
// it appended, "stale" would show up in front of the real names.
std::vector<std::string> listing(CompoundFileStorage& storage)
{
    std::vector<std::string> names{"stale"};
    if (!storage.listDirectory(names))
        return {"<failed: " + storage.getLastError() + ">"};
    return names;
}

// Sorts a copy by byte value, which puts capitals first: "Workbook" comes before "at4095", and
// expected lists have to be written that way.
std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// A libgsf-written file: streams read through the FAT (at and above the
// cutoff), through the mini stream (below it) and in a nested storage.
class GsfFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.path() + "/fixture.doc";
        // The nested paths make the writer create ObjectPool and ObjectPool/deeper. A further root
        // entry here also changes the six names that the first test expects.
        streams = {{"Workbook", pattern(5000)},      {"small", pattern(100, 1)},
                   {"at4096", pattern(4096, 2)},     {"at4095", pattern(4095, 3)},
                   {"empty", ""},                    {"ObjectPool/inner", pattern(10, 4)},
                   {"ObjectPool/deeper/leaf", pattern(700, 5)}};
        ASSERT_TRUE(brtest::writeGsfCompoundFile(path, streams));
    }

    brtest::TempDir dir;
    std::string path;
    std::vector<brtest::GsfStream> streams;
};

TEST_F(GsfFileTest, StreamsReadByteExactFromFileAndFromMemory)
{
    std::string image = brtest::fileBytes(path);
    CompoundFileStorage fromFile(path);
    CompoundFileStorage fromMemory(image.data(), static_cast<uint32_t>(image.size()));
    for (CompoundFileStorage* storage : {&fromFile, &fromMemory}) {
        ASSERT_TRUE(storage->isValid()) << storage->getLastError();
        EXPECT_EQ(sorted(listing(*storage)),
                  (std::vector<std::string>{"ObjectPool", "Workbook", "at4095", "at4096", "empty", "small"}));
        for (const char* name : {"Workbook", "small", "at4096", "at4095"}) {
            // The result is dereferenced unchecked, so a name in the loop above must be one of the
            // root streams from SetUp. "empty" is left out, since a stream without data yields no
            // reader.
            auto it = std::find_if(streams.begin(), streams.end(),
                                   [&](const brtest::GsfStream& s) { return s.first == name; });
            EXPECT_EQ(readStream(*storage, name), it->second) << name;
        }
        ASSERT_TRUE(storage->enterDirectory("ObjectPool"));
        EXPECT_EQ(storage->currentDirectoryName(), "ObjectPool");
        EXPECT_EQ(sorted(listing(*storage)), (std::vector<std::string>{"deeper", "inner"}));
        EXPECT_EQ(readStream(*storage, "inner"), pattern(10, 4));
        ASSERT_TRUE(storage->enterDirectory("deeper"));
        EXPECT_EQ(readStream(*storage, "leaf"), pattern(700, 5));
        // Workbook sits in the root, two levels up: a lookup stays in the current directory and
        // does not fall back to its parents.
        EXPECT_EQ(readStream(*storage, "Workbook"), "<none: Specified stream does not exist>");
        ASSERT_TRUE(storage->leaveDirectory());
        ASSERT_TRUE(storage->leaveDirectory());
        EXPECT_EQ(sorted(listing(*storage)).size(), 6u);
        EXPECT_EQ(readStream(*storage, "small"), pattern(100, 1));
    }
    EXPECT_EQ(fromFile.name(), path);
    EXPECT_EQ(fromMemory.name(), "Memory buffer");
}

TEST_F(GsfFileTest, FailuresKeepTheStorageValidWithTheirMessage)
{
    CompoundFileStorage storage(path);
    ASSERT_TRUE(storage.isValid());
    struct Row {
        const char* what;
        std::function<bool()> call;
        const char* message;
    } rows[] = {
        {"a longer name is another name", [&] { return storage.createStreamReader("Workbook1") != nullptr; },
         "Specified stream does not exist"},
        {"a storage is no stream", [&] { return storage.createStreamReader("ObjectPool") != nullptr; },
         "Specified object is not a stream"},
        {"an empty stream", [&] { return storage.createStreamReader("empty") != nullptr; }, "Stream is empty"},
        {"a stream is no directory", [&] { return storage.enterDirectory("small"); },
         "Specified object is not directory"},
        {"a missing directory", [&] { return storage.enterDirectory("Nothing"); },
         "Specified directory does not exist"},
        {"above the root", [&] { return storage.leaveDirectory(); }, "Already in root directory"},
    };
    // The rows share one storage, which makes the last row depend on the ones before: had a
    // refused enterDirectory still moved the current directory, leaveDirectory would find a parent
    // and succeed. Each failure must also replace the message of the previous one.
    for (const Row& row : rows) {
        EXPECT_FALSE(row.call()) << row.what;
        EXPECT_EQ(storage.getLastError(), row.message) << row.what;
        EXPECT_TRUE(storage.isValid()) << row.what;
    }
    EXPECT_EQ(readStream(storage, "small"), pattern(100, 1));
}

TEST_F(GsfFileTest, TwoReadersOfOneStorageReadOnTwoThreadsAtOnce)
{
    CompoundFileStorage storage(path);
    ASSERT_TRUE(storage.isValid());
    // One reader goes through the FAT, the other through the mini stream. Both are declared after
    // the storage, so they are destroyed before it.
    std::unique_ptr<ThreadSafeOLEStreamReader> big(storage.createStreamReader("Workbook"));
    std::unique_ptr<ThreadSafeOLEStreamReader> small(storage.createStreamReader("at4095"));
    ASSERT_TRUE(big && small);
    // Many small reads, so that the two threads' seeks interleave.
    auto drain = [](ThreadSafeOLEStreamReader* reader, std::string* out) {
        for (int round = 0; round < 50; ++round) {
            reader->seek(0, 0);
            out->assign(reader->size(), '\0');
            // Seven does not divide 5000: 714 reads cover 4998 bytes and the last one asks for 2,
            // so the request never runs past the buffer. For 4095 bytes, 585 reads of 7 fit
            // exactly.
            for (uint32_t at = 0; at < reader->size(); at += 7)
                reader->read(reinterpret_cast<uint8_t*>(&(*out)[at]), std::min<uint32_t>(7, reader->size() - at));
        }
    };
    std::string a, b;
    std::thread first(drain, big.get(), &a);
    std::thread second(drain, small.get(), &b);
    first.join();
    second.join();
    EXPECT_EQ(a, pattern(5000));
    EXPECT_EQ(b, pattern(4095, 3));
}

TEST(CompoundFileStorageTest, FilesThatAreNoCompoundFiles)
{
    brtest::TempDir dir;
    std::string shortFile = dir.path() + "/short";
    std::string wrongFile = dir.path() + "/wrong";
    std::string missing = dir.path() + "/none";
    brtest::writeFile(shortFile, "\xD0\xCF\x11\xE0\xA1\xB1\x1A");
    brtest::writeFile(wrongFile, std::string(1024, 'x'));
    struct Row {
        std::string path;
        std::string message;
    } rows[] = {{shortFile, "Header is invalid: no OLE signature"},
                {wrongFile, "Header is invalid: no OLE signature"},
                {missing, "File " + missing + " cannot be open"}};
    for (const Row& row : rows) {
        CompoundFileStorage storage(row.path);
        EXPECT_FALSE(storage.isValid()) << row.path;
        EXPECT_EQ(storage.getLastError(), row.message);
        // A failed listing has to empty the vector too, not leave the caller's old names in it.
        std::vector<std::string> names{"stale"};
        EXPECT_FALSE(storage.listDirectory(names));
        EXPECT_TRUE(names.empty());
        EXPECT_EQ(storage.createStreamReader("x"), nullptr);
        EXPECT_EQ(storage.currentDirectoryName(), "");
        EXPECT_EQ(storage.getLastError(), row.message) << "later calls keep the first error";
    }
}

TEST(CompoundFileStorageTest, StreamsAroundTheCutoffInBothVersions)
{
    // Shift 9 gives sectors of 512 bytes and shift 12 sectors of 4096. The third row lowers the
    // cutoff, so 100 bytes go through the FAT while 99 still take two mini sectors.
    struct Row {
        const char* name;
        uint16_t version, shift;
        uint32_t cutoff;
    } rows[] = {{"version 3", 3, 9, 4096}, {"version 4", 4, 12, 4096}, {"cutoff 100", 3, 9, 100}};
    for (const Row& row : rows) {
        CompoundFileBuilder b;
        b.majorVersion = row.version;
        b.sectorShift = row.shift;
        b.cutoff = row.cutoff;
        std::vector<std::pair<std::string, std::string>> streams;
        // The sizes stand on both sides of each boundary: 64 is one mini sector, 100 and 4096 are
        // the cutoffs, and 9000 bytes take 18 sectors of 512 or 3 of 4096. Eleven streams plus the
        // root make 12 directory entries of 128 bytes, which fill three 512-byte sectors, so in
        // version 3 the directory is itself read along a chain.
        for (size_t n : {1u, 63u, 64u, 65u, 99u, 100u, 101u, 4095u, 4096u, 4097u, 9000u})
            streams.emplace_back("s" + std::to_string(n), pattern(n, static_cast<unsigned>(n)));
        for (auto& s : streams)
            b.addStream(0, s.first, s.second);
        std::string image = b.build();
        CompoundFileStorage storage(image.data(), static_cast<uint32_t>(image.size()));
        ASSERT_TRUE(storage.isValid()) << row.name << ": " << storage.getLastError();
        for (auto& s : streams)
            EXPECT_EQ(readStream(storage, s.first), s.second) << row.name << " " << s.first;
    }
}

TEST(CompoundFileStorageTest, VersionThreeIgnoresTheUpperHalfOfAStreamSize)
{
    CompoundFileBuilder b;
    uint32_t index = b.addStream(0, "Workbook", pattern(5000));
    std::string image = b.build();
    // The size is a 64-bit little-endian field, so 4 bytes in is its upper half. Read whole, it
    // would claim 7 * 2^32 + 5000 bytes; in version 3, the builder's default, the lower half alone
    // counts.
    CompoundFileBuilder::put32(image, b.directoryEntryOffset(index) + CompoundFileBuilder::kEntrySize + 4, 7);
    CompoundFileStorage storage(image.data(), static_cast<uint32_t>(image.size()));
    ASSERT_TRUE(storage.isValid());
    EXPECT_EQ(readStream(storage, "Workbook"), pattern(5000));
}

TEST(CompoundFileStorageTest, ListingWalksTheSiblingTreeBreadthFirst)
{
    // Under the root stands R with L on its left and S on its right, and M to the left of L. Level
    // by level this gives R, L, S, M; going down the left side first would give R, L, M, S, so the
    // expected order tells the two walks apart.
    CompoundFileBuilder b;
    uint32_t r = b.addStream(0, "R", "r");
    uint32_t l = b.addStream(0, "L", "l");
    uint32_t s = b.addStream(0, "S", "s");
    uint32_t m = b.addStream(0, "M", "m");
    uint32_t hidden = b.addStream(0, "Hidden", "h");  // no sibling link reaches it
    // setLinks replaces the automatic chain of right siblings, so entries that link to nothing are
    // set as well; a leftover link could make Hidden reachable.
    b.setLinks(0, CompoundFileBuilder::kNone, CompoundFileBuilder::kNone, r);
    b.setLinks(r, l, s, CompoundFileBuilder::kNone);
    b.setLinks(l, m, CompoundFileBuilder::kNone, CompoundFileBuilder::kNone);
    b.setLinks(s, CompoundFileBuilder::kNone, r, CompoundFileBuilder::kNone);  // back to R: listed once
    b.setLinks(m, CompoundFileBuilder::kNone, CompoundFileBuilder::kNone, CompoundFileBuilder::kNone);
    b.setLinks(hidden, CompoundFileBuilder::kNone, CompoundFileBuilder::kNone, CompoundFileBuilder::kNone);
    std::string image = b.build();
    {
        CompoundFileStorage storage(image.data(), static_cast<uint32_t>(image.size()));
        EXPECT_EQ(listing(storage), (std::vector<std::string>{"R", "L", "S", "M"}));
        EXPECT_EQ(readStream(storage, "Hidden"), "<none: Specified stream does not exist>");
    }
    // There are six entries, 0 to 5, so 999 points at none. M is visited last, yet its bad link
    // fails the whole listing.
    CompoundFileBuilder::put32(image, b.directoryEntryOffset(m) + CompoundFileBuilder::kEntryRight, 999);
    CompoundFileStorage storage(image.data(), static_cast<uint32_t>(image.size()));
    EXPECT_EQ(listing(storage), (std::vector<std::string>{"<failed: Index of directory entry is outside the vector>"}));
    EXPECT_TRUE(storage.isValid());
}

TEST(CompoundFileStorageTest, AStorageWithoutChildrenListsNothing)
{
    CompoundFileBuilder b;
    b.addStorage(0, "Empty");
    std::string image = b.build();
    CompoundFileStorage storage(image.data(), static_cast<uint32_t>(image.size()));
    ASSERT_TRUE(storage.enterDirectory("Empty"));
    std::vector<std::string> names{"stale"};
    EXPECT_TRUE(storage.listDirectory(names));
    EXPECT_TRUE(names.empty());
    // The root's own name is not an entry of this directory, and the refused enter must not move:
    // the one leaveDirectory below has to bring the storage back to the root.
    EXPECT_FALSE(storage.enterDirectory("Root Entry"));
    ASSERT_TRUE(storage.leaveDirectory());
    EXPECT_EQ(listing(storage), (std::vector<std::string>{"Empty"}));
}

TEST(CompoundFileStorageTest, EntryNamesBecomeUtf8)
{
    // The last two rows fill the whole name field of 32 units and leave no room for a closing
    // zero, so the reader must stop at the field's end. A high surrogate in the last unit has no
    // partner and is dropped, which leaves 31 letters. In the first row, U+1F600 is stored as the
    // units D83D DE00 and becomes four bytes; the literal is split before "b" because the letter
    // would otherwise be read as part of the hex escape.
    struct Row {
        const char* what;
        std::u16string units;
        std::string name;
    } rows[] = {
        {"surrogate pair", u"a\U0001F600b", "a\xF0\x9F\x98\x80" "b"},
        {"two-byte and three-byte forms", u"\u00e9\u20ac", "\xC3\xA9\xE2\x82\xAC"},
        {"32 units without a zero", std::u16string(32, u'x'), std::string(32, 'x')},
        {"high surrogate in the last unit", std::u16string(31, u'y') + u'\xD83D', std::string(31, 'y')},
    };
    for (const Row& row : rows) {
        CompoundFileBuilder b;
        b.addStream(0, row.units, "data");
        std::string image = b.build();
        CompoundFileStorage storage(image.data(), static_cast<uint32_t>(image.size()));
        EXPECT_EQ(listing(storage), std::vector<std::string>{row.name}) << row.what;
        EXPECT_EQ(readStream(storage, row.name), "data") << row.what;
    }
}

// Names are found as the format compares them: equal length in UTF-16
// units, then each unit upper-cased. Streams and storages alike.
TEST(CompoundFileStorageTest, NamesAreFoundWithoutRegardToCase)
{
    // asked is UTF-8 and stored is UTF-16, so lengths can be compared only after conversion: "A"
    // with the emoji is five bytes but three units, the same as the stored name.
    struct Row {
        const char* what;
        std::u16string stored;
        std::string asked;
        bool found;
    } rows[] = {
        {"upper-cased", u"Workbook", "WORKBOOK", true},
        {"lower-cased", u"WordDocument", "worddocument", true},
        {"digit and letters", u"1TABLE", "1Table", true},
        {"beyond ASCII", u"\u00c9t\u00e9", "\xC3\xA9T\xC3\x89", true},
        {"surrogate pair kept", u"a\U0001F600", "A\xF0\x9F\x98\x80", true},
        {"one unit more", u"Book", "Books", false},
        {"one unit less", u"Book", "Boo", false},
        {"another letter", u"Book", "Boot", false},
    };
    for (const Row& row : rows) {
        CompoundFileBuilder b;
        b.addStream(0, row.stored, "data");
        uint32_t dir = b.addStorage(0, row.stored + u"Dir");
        b.addStream(dir, u"inner", "deep");
        std::string image = b.build();
        CompoundFileStorage storage(image.data(), static_cast<uint32_t>(image.size()));
        ASSERT_TRUE(storage.isValid()) << row.what;
        EXPECT_EQ(readStream(storage, row.asked), row.found ? "data" : "<none: Specified stream does not exist>")
            << row.what;
        EXPECT_EQ(storage.enterDirectory(row.asked + "dir"), row.found) << row.what;
        if (row.found) {
            EXPECT_EQ(readStream(storage, "INNER"), "deep") << row.what;
        }
        std::string listed = brisel::ustringToUtf8(wvWare::UString(row.stored));
        EXPECT_EQ(CompoundFileStorage::sameName(listed, row.asked), row.found) << row.what;
    }
}

// One crafted change to a well-formed image per row: the storage must come
// back at once, invalid, with the row's message.
TEST(CompoundFileStorageTest, HostileImagesLeaveTheStorageInvalid)
{
    using B = CompoundFileBuilder;
    // damage gets the finished image and the builder that knows its offsets. The count 0x40000001
    // wraps in 32 bits: times 512 it leaves 512, and times 4 it leaves 4, so a 32-bit product
    // would look small enough for the file. The row that cuts the directory short keeps 70 bytes
    // of entry 1; the left sibling field spans bytes 68 to 71, so the read breaks in the middle of
    // it.
    struct Row {
        const char* what;
        std::function<void(B&, std::string&)> damage;
        const char* message;
    } rows[] = {
        {"directory chain loops", [](B& b, std::string& i) {
             // The sector's FAT entry names the sector itself, so the chain never reaches an end
             // mark and a limit on its length has to stop the walk.
             B::put32(i, b.fatEntryOffset(b.firstDirectorySector()), b.firstDirectorySector());
         }, "Sector chain is too long"},
        {"directory chain leaves the FAT", [](B& b, std::string& i) {
             B::put32(i, b.fatEntryOffset(b.firstDirectorySector()), 100000);
         }, "Position of sector is outside of the file!"},
        {"FAT sector count 0xFFFFFFFF", [](B&, std::string& i) { B::put32(i, B::kFatSectorCount, 0xFFFFFFFF); },
         "Header is invalid: sector counts exceed file size"},
        {"FAT count overflowing 32 bits", [](B&, std::string& i) { B::put32(i, B::kFatSectorCount, 0x40000001); },
         "Header is invalid: sector counts exceed file size"},
        {"mini-FAT count huge", [](B&, std::string& i) { B::put32(i, B::kMiniFatSectorCount, 0x10000000); },
         "Header is invalid: sector counts exceed file size"},
        {"DIFAT count huge", [](B&, std::string& i) { B::put32(i, B::kDifatSectorCount, 0xFFFFFFF0); },
         "Header is invalid: sector counts exceed file size"},
        {"mini shift above the sector shift", [](B&, std::string& i) { B::put16(i, B::kMiniSectorShift, 13); },
         "Header is invalid: sector size"},
        {"sector shift 20", [](B&, std::string& i) { B::put16(i, B::kSectorShift, 20); },
         "Header is invalid: sector size"},
        {"sector shift 16", [](B&, std::string& i) { B::put16(i, B::kSectorShift, 16); },
         "Header is invalid: sector size"},
        {"sector shift 6", [](B&, std::string& i) {
             B::put16(i, B::kSectorShift, 6);
             B::put16(i, B::kMiniSectorShift, 6);
         }, "Header is invalid: sector size"},
        {"DIFAT chain outside the file", [](B&, std::string& i) {
             // A count of 1 is small enough to pass the check against the file size and sends the
             // reader to the first DIFAT sector, which lies outside the image.
             B::put32(i, B::kDifatSectorCount, 1);
             B::put32(i, B::kFirstDifatSector, 0x7FFFFFF0);
         }, "Position of sector is outside of the file!"},
        {"FAT sector outside the file", [](B&, std::string& i) { B::put32(i, B::kDifat, 0x00FFFFFF); },
         "Position of sector is outside of the file!"},
        {"mini-FAT chain leaves the FAT", [](B&, std::string& i) {
             // A readable sector whose number has no FAT entry (the FAT has 128).
             i.resize(202 * 512);
             // Sector 200 starts at byte 201 * 512 and ends at 202 * 512, exactly the new size, so
             // it can be read. Its number is past the 128 entries that one 512-byte FAT sector
             // holds, so the step to the next sector is what fails.
             B::put32(i, B::kFirstMiniFatSector, 200);
         }, "Mini sector location is outside of the sector chain"},
        {"object type 3", [](B& b, std::string& i) { i[b.directoryEntryOffset(1) + B::kEntryType] = 3; },
         "Invalid type of object"},
        {"colour 2", [](B& b, std::string& i) { i[b.directoryEntryOffset(0) + B::kEntryColour] = 2; },
         "Invalid color flag"},
        {"directory cut short", [](B& b, std::string& i) { i.resize(b.directoryEntryOffset(1) + 70); },
         "Error in reading left sibling"},
        {"no directory at all", [](B&, std::string& i) {
             B::put32(i, B::kFirstDirectorySector, B::kEnd);
         }, "Root directory does not exist"},
    };
    for (const Row& row : rows) {
        // Builder and image are made anew for each row, so damage does not pile up. The order of
        // adding fixes the indices that damage uses: Workbook is entry 1.
        CompoundFileBuilder b;
        b.addStream(0, "Workbook", pattern(5000));
        b.addStream(0, "small", pattern(300));
        b.addStream(0, "tiny", pattern(10));
        std::string image = b.build();
        row.damage(b, image);
        CompoundFileStorage storage(image.data(), static_cast<uint32_t>(image.size()));
        EXPECT_FALSE(storage.isValid()) << row.what;
        EXPECT_EQ(storage.getLastError(), row.message) << row.what;
        EXPECT_EQ(storage.createStreamReader("Workbook"), nullptr) << row.what;
    }
}

// A sector beyond the end of a file: the file's seek succeeds and the read
// fails; a memory block refuses the seek itself.
TEST(CompoundFileStorageTest, ASectorBeyondTheEndFailsByStreamKind)
{
    CompoundFileBuilder b;
    b.addStream(0, "Workbook", pattern(600));
    std::string image = b.build();
    // Sector 500 would start at byte 501 * 512 = 256512, far past the image. File and memory block
    // get the same bytes, so the messages differ by the kind of source alone.
    CompoundFileBuilder::put32(image, CompoundFileBuilder::kFirstDirectorySector, 500);
    brtest::TempDir dir;
    std::string path = dir.path() + "/beyond";
    brtest::writeFile(path, image);
    CompoundFileStorage fromFile(path);
    CompoundFileStorage fromMemory(image.data(), static_cast<uint32_t>(image.size()));
    EXPECT_EQ(fromFile.getLastError(), "Error in reading directory name");
    EXPECT_EQ(fromMemory.getLastError(), "Position of sector is outside of the file!");
}

// Chains of single streams that loop or leave their table: the storage stays
// valid and only that stream cannot be read.
TEST(CompoundFileStorageTest, HostileStreamChainsFailTheReaderOnly)
{
    using B = CompoundFileBuilder;
    // Entry 1 is Workbook with ten 512-byte sectors, entry 2 is small with five mini sectors, and
    // entry 0 is the root, whose start is the first sector of the mini stream. The indices follow
    // from the order of the addStream calls below.
    struct Row {
        const char* what;
        const char* stream;
        std::function<void(B&, std::string&)> damage;
        const char* message;
    } rows[] = {
        {"FAT chain loops", "Workbook", [](B& b, std::string& i) {
             uint32_t start = b.entries()[1].start;
             // The second sector leads back to the first, so the walk goes start, start + 1, start
             // and on without end. This counts on a stream's sectors lying one after another.
             B::put32(i, b.fatEntryOffset(start + 1), start);
         }, "Stream sector chain is too long"},
        {"FAT chain leaves the FAT", "Workbook", [](B& b, std::string& i) {
             B::put32(i, b.fatEntryOffset(b.entries()[1].start), 0x00FFFFFF);
         }, "Stream is empty"},
        {"mini chain loops", "small", [](B& b, std::string& i) {
             uint32_t start = b.entries()[2].start;
             B::put32(i, b.miniFatEntryOffset(start + 2), start);
         }, "Stream sector chain is too long"},
        {"mini chain leaves the mini-FAT", "small", [](B& b, std::string& i) {
             B::put32(i, b.miniFatEntryOffset(b.entries()[2].start), 0x00FFFFFF);
         }, "Stream is empty"},
        {"mini stream's own chain loops", "small", [](B& b, std::string& i) {
             uint32_t start = b.entries()[0].start;
             B::put32(i, b.fatEntryOffset(start), start);
         }, "Stream sector chain is too long"},
        {"mini sector beyond the mini stream", "small", [](B& b, std::string& i) {
             // Mini sector 100 still has an entry in a mini-FAT sector of 128, but would start at
             // byte 6400, far past the six mini sectors in use.
             B::put32(i, b.miniFatEntryOffset(b.entries()[2].start), 100);
         }, "Stream is empty"},
    };
    for (const Row& row : rows) {
        CompoundFileBuilder b;
        b.addStream(0, "Workbook", pattern(5000));
        b.addStream(0, "small", pattern(300));
        b.addStream(0, "tiny", pattern(10));
        std::string image = b.build();
        row.damage(b, image);
        CompoundFileStorage storage(image.data(), static_cast<uint32_t>(image.size()));
        ASSERT_TRUE(storage.isValid()) << row.what << ": " << storage.getLastError();
        EXPECT_EQ(storage.createStreamReader(row.stream), nullptr) << row.what;
        EXPECT_EQ(storage.getLastError(), row.message) << row.what;
        // The other rows spoil the chain of one stream, so tiny must still read. This row breaks
        // the mini stream that tiny lives in too, so Workbook, read through the FAT, is checked
        // instead. The row is picked by its text: changing that text in the table alone would send
        // it down the other branch.
        if (std::string(row.what) != "mini stream's own chain loops")
            EXPECT_EQ(readStream(storage, "tiny"), pattern(10)) << row.what;
        else
            EXPECT_EQ(readStream(storage, "Workbook"), pattern(5000));
    }
}

TEST(CompoundFileStorageTest, MembersNoReaderNeeds)
{
    CompoundFileBuilder b;
    b.addStream(0, "Workbook", pattern(600));
    std::string image = b.build();
    CompoundFileStorage storage(image.data(), static_cast<uint32_t>(image.size()));
    EXPECT_TRUE(storage.open(0));
    EXPECT_FALSE(storage.open(1));
    EXPECT_EQ(storage.currentDirectoryName(), "Root Entry");
    uint8_t bytes[8];
    ASSERT_TRUE(storage.readAt(bytes, 8, 0));
    EXPECT_EQ(bytes[0], 0xD0);
    // An offset past the end fails in the seek. Four bytes before the end the seek succeeds, but 8
    // bytes are asked for and 4 are left, so the second call fails in the read and gives the other
    // message.
    EXPECT_FALSE(storage.readAt(bytes, 8, static_cast<uint32_t>(image.size()) + 1));
    EXPECT_EQ(storage.getLastError(), "Cant seek to the selected position");
    EXPECT_FALSE(storage.readAt(bytes, 8, static_cast<uint32_t>(image.size()) - 4));
    EXPECT_EQ(storage.getLastError(), "Cant read from file");
    storage.close();
    EXPECT_FALSE(storage.isValid());
    EXPECT_EQ(storage.createStreamReader("Workbook"), nullptr);
}

}  // namespace
