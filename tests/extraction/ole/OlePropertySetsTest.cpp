/*
 * Checks the three readers of OLE property sets: summary information, slide count and code page.
 * The value helpers encode typed values, propertyStream lays them out as a stream with one set, a
 * row's damage may then overwrite bytes of it, and imageWith puts it into a compound file whose
 * storage the readers get. Damage uses fixed offsets, so it depends on propertyStream's layout: 24
 * holds the number of sets, 48 starts the set and 52 holds its property count. Rows compare the
 * result, the values and the exact log text.
 */
#include "extraction/OlePropertySets.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "extraction/CompoundFileStorage.h"
#include "extraction/DocumentMetadata.h"
#include "tests/extraction/ole/CompoundFileBuilder.h"

using brisel::CompoundFileStorage;
using brisel::DocumentMetadata;
using brtest::CompoundFileBuilder;

namespace {

std::string le16(uint16_t v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string le32(uint32_t v)
{
    return le16(static_cast<uint16_t>(v & 0xFFFF)) + le16(static_cast<uint16_t>(v >> 16));
}

// Typed values as they stand in a property set: type, padding, data.
std::string stringValue(uint32_t length, const std::string& bytes, uint16_t type = 30)
{
    // length is passed apart from bytes, so that a row can state a length that does not fit the
    // data, such as 0x7FFFFFFF before six bytes.
    return le16(type) + le16(0) + le32(length) + bytes;
}
std::string intValue(int32_t v, uint16_t type = 3) { return le16(type) + le16(0) + le32(static_cast<uint32_t>(v)); }
// Two more zero bytes fill the 16-bit number up to four bytes.
std::string shortValue(uint16_t v, uint16_t type = 2) { return le16(type) + le16(0) + le16(v) + le16(0); }
std::string timeValue(uint64_t fileTime)
{
    return le16(64) + le16(0) + le32(static_cast<uint32_t>(fileTime)) + le32(static_cast<uint32_t>(fileTime >> 32));
}
uint64_t fileTimeOf(int64_t unixSeconds)
{
    // A file time counts 100-nanosecond ticks from 1601, so the seconds between 1601 and 1970 are
    // added before scaling by ten million. Dates before 1970 work as well: the 1960 row passes
    // -315619200, which gives 11328854400 seconds, still positive for the cast.
    return static_cast<uint64_t>(unixSeconds + 11644473600LL) * 10000000u;
}

struct Property {
    uint32_t id;
    std::string value;
};

// A property-set stream with one set at offset 48 ([MS-OLEPS] 2.21).
std::string propertyStream(const std::vector<Property>& properties)
{
    // The fields add up to 2 + 2 + 4 + 16 + 4 + 16 + 4 = 48 bytes, the number that the last one
    // states as the set's offset, so a field cannot change its size without that value changing
    // too.
    std::string header = le16(0xFFFE) + le16(0) + le32(0x00020006) + std::string(16, '\0') + le32(1) +
                         std::string(16, '\x11') + le32(48);
    std::string pairs;
    std::string values;
    // Offsets in the pairs count from the start of the set: 8 bytes of size and count, then 8 for
    // each property. With two properties the first value stands at 24, and an integer of 8 bytes
    // puts the second at 32.
    uint32_t valueStart = 8 + 8 * static_cast<uint32_t>(properties.size());
    for (const Property& p : properties) {
        pairs += le32(p.id) + le32(valueStart + static_cast<uint32_t>(values.size()));
        values += p.value;
        // Rounds up to a multiple of four, so that the next value starts aligned: a string with
        // one byte of data takes 9 bytes and is padded to 12.
        values.resize((values.size() + 3) & ~size_t(3), '\0');
    }
    std::string section = le32(static_cast<uint32_t>(8 + pairs.size() + values.size())) +
                          le32(static_cast<uint32_t>(properties.size())) + pairs + values;
    return header + section;
}

const std::u16string kSummary = std::u16string(1, u'\x05') + u"SummaryInformation";
// The leading unit is added separately because in one literal the D after the escape would be read
// as a further hex digit.
const std::u16string kDocumentSummary = std::u16string(1, u'\x05') + u"DocumentSummaryInformation";

// An empty stream means that no entry of that name is made at all, which is how a missing property
// stream is tested.
std::string imageWith(const std::u16string& name, const std::string& stream)
{
    CompoundFileBuilder b;
    b.addStream(0, "Other", "x");
    if (!stream.empty())
        b.addStream(0, name, stream);
    return b.build();
}

void put32(std::string& s, size_t at, uint32_t v)
{
    s.replace(at, 4, le32(v));
}

// damage is called without a check, so a row that needs none passes an empty lambda; check may be
// null.
struct SummaryRow {
    const char* what;
    std::vector<Property> properties;
    std::function<void(std::string&)> damage;
    bool result;
    std::string log;
    std::function<void(const DocumentMetadata&)> check;
};

TEST(OlePropertySetsTest, SummaryInformation)
{
    const int64_t when = 1425470709;  // 2015-03-04 12:05:09 UTC
    auto none = [](std::string&) {};
    // A value of the wrong type or range is logged and skipped, and the parse goes on and returns
    // true. A wrong header or property count, or a value past the end of the stream, makes it
    // return false.
    SummaryRow rows[] = {
        {"all six properties",
         {{4, stringValue(10, std::string("abc\0zzzzzz", 10))},
          {8, stringValue(4, std::string("Bob\0", 4))},
          {12, timeValue(fileTimeOf(when))},
          {13, timeValue(0)},
          {14, intValue(12)},
          {15, intValue(345)},
          {99, intValue(7)}},
         none, true, "",
         [](const DocumentMetadata& m) {
             EXPECT_STREQ(m.author(), "abc");
             EXPECT_STREQ(m.lastModifiedBy(), "Bob");
             // struct tm counts years from 1900 and months from 0, so 115 and 2 mean March 2015.
             EXPECT_EQ(m.creationDate().tm_year, 115);
             EXPECT_EQ(m.creationDate().tm_mon, 2);
             EXPECT_EQ(m.creationDate().tm_mday, 4);
             EXPECT_EQ(m.creationDate().tm_hour, 12);
             EXPECT_EQ(m.creationDate().tm_sec, 9);
             EXPECT_TRUE(m.hasField("last modification date"));
             EXPECT_EQ(m.lastModificationDate().tm_year, 0);
             EXPECT_EQ(m.pageCount(), 12);
             EXPECT_EQ(m.wordCount(), 345);
         }},
        {"author of length 1", {{4, stringValue(1, std::string(1, '\0'))}}, none, true, "",
         [](const DocumentMetadata& m) {
             EXPECT_TRUE(m.hasField("author"));
             EXPECT_STREQ(m.author(), "");
         }},
        {"author as UTF-16", {{4, stringValue(4, std::string("a\0b\0", 4), 31)}, {14, intValue(3)}}, none, true,
         "Incorrect string type.\n",
         [](const DocumentMetadata& m) {
             EXPECT_FALSE(m.hasField("author"));
             EXPECT_EQ(m.pageCount(), 3);
         }},
        {"last save in 1960", {{13, timeValue(fileTimeOf(-315619200))}, {15, intValue(5)}}, none, true,
         "Incorrect time value.\n",
         [](const DocumentMetadata& m) {
             EXPECT_FALSE(m.hasField("last modification date"));
             EXPECT_EQ(m.wordCount(), 5);
         }},
        {"creation after 3000", {{12, timeValue(fileTimeOf(32535216000LL))}}, none, true, "Incorrect time value.\n",
         [](const DocumentMetadata& m) { EXPECT_FALSE(m.hasField("creation date")); }},
        {"page count as a string", {{14, stringValue(2, std::string("7\0", 2))}}, none, true,
         "Incorrect value type.\n", [](const DocumentMetadata& m) { EXPECT_EQ(m.pageCount(), -1); }},
        {"time of the wrong type", {{12, intValue(1)}}, none, true, "Incorrect variable type.\n",
         [](const DocumentMetadata& m) { EXPECT_FALSE(m.hasField("creation date")); }},
        {"an id twice: the later wins", {{4, stringValue(2, "a")}, {4, stringValue(2, "b")}}, none, true, "",
         [](const DocumentMetadata& m) { EXPECT_STREQ(m.author(), "b"); }},
        {"byte order", {{14, intValue(1)}}, [](std::string& s) { s[0] = 0; }, false, "Incorrect ByteOrder value.\n",
         nullptr},
        {"version 1", {{14, intValue(1)}}, [](std::string& s) { s[2] = 1; }, false, "Incorrect Version value.\n",
         [](const DocumentMetadata& m) { EXPECT_EQ(m.pageCount(), -1); }},
        {"class id", {{14, intValue(1)}}, [](std::string& s) { s[20] = 1; }, false, "Incorrect CLSID value.\n",
         nullptr},
        {"three property sets", {{14, intValue(1)}}, [](std::string& s) { put32(s, 24, 3); }, false,
         "Incorrect number of property sets.\n", nullptr},
        {"property count 0xFFFFFFFF", {{14, intValue(1)}}, [](std::string& s) { put32(s, 52, 0xFFFFFFFF); },
         false, "Incorrect number of properties.\n",
         [](const DocumentMetadata& m) { EXPECT_EQ(m.pageCount(), -1); }},
        {"string length 0x7FFFFFFF ends with the stream", {{4, stringValue(0x7FFFFFFF, "abcdef")}},
         none, true, "", [](const DocumentMetadata& m) { EXPECT_STREQ(m.author(), "abcdef"); }},
        {"value beyond the stream's sectors", {{14, intValue(1)}, {15, intValue(2)}},
         [](std::string& s) {
             // The stream is 88 bytes long, a 48-byte header and a set of 40, and grows to 128 so
             // that its last mini sector has no spare bytes. Byte 60 is the offset field of the
             // first pair; 80 counted from 48 gives 128, the exact end, so nothing is left to read
             // there.
             s.resize(128, '\0');  // two full mini sectors
             put32(s, 48 + 12, 80);  // page count's value at the stream's end
         },
         false, "Incorrect value type.\nRead past EOF\n",
         [](const DocumentMetadata& m) { EXPECT_EQ(m.wordCount(), -1); }},
    };
    for (const SummaryRow& row : rows) {
        std::string stream = propertyStream(row.properties);
        row.damage(stream);
        std::string image = imageWith(kSummary, stream);
        CompoundFileStorage storage(image.data(), static_cast<uint32_t>(image.size()));
        ASSERT_TRUE(storage.isValid()) << row.what;
        std::ostringstream log;
        DocumentMetadata metadata;
        EXPECT_EQ(brisel::parseOleSummaryInformation(storage, log, metadata), row.result) << row.what;
        EXPECT_EQ(log.str(), "Extracting metadata.\n" + row.log) << row.what;
        if (row.check)
            row.check(metadata);
    }
}

TEST(OlePropertySetsTest, StorageOrStreamMissing)
{
    std::string image = imageWith(kSummary, "");
    CompoundFileStorage storage(image.data(), static_cast<uint32_t>(image.size()));
    // Two bytes cannot hold the signature, so this storage is invalid, and the readers must log
    // that instead of a missing stream.
    CompoundFileStorage broken("\x01\x02", 2);
    struct Row {
        const char* what;
        CompoundFileStorage* storage;
        std::string summaryLog, slideLog, codePageLog;
    } rows[] = {
        {"no property streams", &storage, "Error opening SummaryInformation stream.\n",
         "Error opening DocumentSummaryInformation stream.\n", "Error opening DocumentSummaryInformation stream.\n"},
        {"no compound file", &broken, "Error opening Memory buffer as OLE file.\n",
         "Error opening Memory buffer as OLE file.\n", "Error opening Memory buffer as OLE file.\n"},
    };
    for (const Row& row : rows) {
        std::ostringstream summary, slides, codePage;
        DocumentMetadata metadata;
        int count = 5;
        std::string charset = "unchanged";
        EXPECT_FALSE(brisel::parseOleSummaryInformation(*row.storage, summary, metadata));
        EXPECT_FALSE(brisel::readOleSlideCount(*row.storage, slides, count));
        EXPECT_FALSE(brisel::readOleCodePage(*row.storage, codePage, charset));
        EXPECT_EQ(summary.str(), "Extracting metadata.\n" + row.summaryLog) << row.what;
        EXPECT_EQ(slides.str(), "Extracting additional metadata.\n" + row.slideLog) << row.what;
        EXPECT_EQ(codePage.str(), row.codePageLog) << row.what;
        EXPECT_EQ(charset, "unchanged");
    }
}

TEST(OlePropertySetsTest, SlideCountAndCodePage)
{
    // slides starts at 5, which keeps the outcomes apart: -1 means the stream was read and held no
    // slide count, 5 means the read failed and left the variable alone. Code page 65001 does not
    // fit a signed 16-bit number, so it must be taken as unsigned to give cp65001.
    struct Row {
        const char* what;
        std::vector<Property> properties;
        std::function<void(std::string&)> damage;
        bool slideResult;
        int slides;
        std::string slideLog;
        bool codePageResult;
        std::string charset, codePageLog;
    } rows[] = {
        {"both", {{1, shortValue(1251)}, {7, intValue(42)}}, nullptr, true, 42, "", true, "cp1251", ""},
        {"neither", {{2, intValue(1)}}, nullptr, true, -1, "", false, "unchanged", ""},
        {"UTF-8 code page", {{1, shortValue(65001)}}, nullptr, true, -1, "", true, "cp65001", ""},
        {"a second slide count reads again", {{7, intValue(3)}, {7, intValue(9)}}, nullptr, true, 9, "", false,
         "unchanged", ""},
        {"wrong types", {{1, intValue(1251)}, {7, shortValue(4)}}, nullptr, false, 5, "Incorrect value type.\n",
         false, "unchanged", "Incorrect value type.\n"},
        {"property count 0xFFFFFFFF", {{1, shortValue(1251)}}, [](std::string& s) { put32(s, 52, 0xFFFFFFFF); },
         false, 5, "Incorrect number of properties.\n", false, "unchanged", "Incorrect number of properties.\n"},
        {"version 1", {{1, shortValue(1251)}}, [](std::string& s) { s[2] = 1; }, false, 5,
         "Incorrect Version value.\n", false, "unchanged", "Incorrect Version value.\n"},
    };
    for (const Row& row : rows) {
        std::string stream = propertyStream(row.properties);
        // Unlike in the SummaryInformation test, damage may be null here.
        if (row.damage)
            row.damage(stream);
        std::string image = imageWith(kDocumentSummary, stream);
        CompoundFileStorage storage(image.data(), static_cast<uint32_t>(image.size()));
        std::ostringstream slideLog, codePageLog;
        int slides = 5;
        std::string charset = "unchanged";
        // Both readers run on one storage, so the code page must be readable after the slide count
        // was read or refused.
        EXPECT_EQ(brisel::readOleSlideCount(storage, slideLog, slides), row.slideResult) << row.what;
        EXPECT_EQ(slides, row.slides) << row.what;
        EXPECT_EQ(slideLog.str(), "Extracting additional metadata.\n" + row.slideLog) << row.what;
        EXPECT_EQ(brisel::readOleCodePage(storage, codePageLog, charset), row.codePageResult) << row.what;
        EXPECT_EQ(charset, row.charset) << row.what;
        EXPECT_EQ(codePageLog.str(), row.codePageLog) << row.what;
    }
}

}  // namespace
