// The XLSB reader over workbooks assembled here from records as the XLSB
// format describes them (no tool on this system writes XLSB): cell placement,
// values, shared strings, the sheet loop, damaged and hostile records, and
// the document properties.
#include "readers/xlsb/XLSBParser.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extraction/DocumentBudget.h"
#include "extraction/TextFunctions.h"
#include "support/Limits.h"
#include "tests/support/CerrCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"
#include "tests/support/Utf8Check.h"

namespace brisel {
namespace {

// Record writers.

std::string varNumber(uint32_t value, int maxBytes)
{
    // Seven bits go in each byte, lowest bits first, and a set high bit says that another byte
    // follows. Type 159 (0x9F) comes out as 0x9F 0x01: its low seven bits are 0x1F with 0x80
    // added, and the shift leaves 1 for the second byte.
    std::string out;
    for (int i = 0; i < maxBytes; ++i) {
        const uint32_t bits = value & 0x7F;
        value >>= 7;
        // The test comes after the shift, so zero still writes one byte. At maxBytes the loop ends
        // even if bits are left over, and those are dropped: types must stay below 16384 and sizes
        // below 268435456.
        if (value == 0 || i + 1 == maxBytes) {
            out += static_cast<char>(bits);
            break;
        }
        out += static_cast<char>(bits | 0x80);
    }
    return out;
}

std::string record(uint32_t type, const std::string& body)
{
    return varNumber(type, 2) + varNumber(static_cast<uint32_t>(body.size()), 4) + body;
}

std::string u32(uint32_t value)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(value >> (8 * i) & 0xFF);
    return out;
}

std::string xnum(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    std::string out;
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>(bits >> (8 * i) & 0xFF);
    return out;
}

std::string wide(const std::u16string& units)
{
    // The length in front counts UTF-16 units, not bytes or characters: u"x" gives 01 00 00 00 78
    // 00, and a surrogate pair counts as two.
    std::string out = u32(static_cast<uint32_t>(units.size()));
    for (char16_t unit : units) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

std::string row(uint32_t index)
{
    // Rows count from zero, and a cell belongs to the row record before it: row(3) followed by a
    // cell gives three line ends and then the cell's text.
    return record(0, u32(index) + std::string(8, '\0'));
}

std::string cellHeader(uint32_t column)
{
    return u32(column) + u32(0);
}

std::string sharedCell(uint32_t column, uint32_t index)
{
    return record(7, cellHeader(column) + u32(index));
}

std::string stringCell(uint32_t column, const std::u16string& value)
{
    return record(6, cellHeader(column) + wide(value));
}

std::string rkCell(uint32_t column, uint32_t rk)
{
    // The two low bits of rk choose its form: bit 1 marks a signed integer in the upper thirty
    // bits, and bit 0 asks for division by 100. Without bit 1 the upper thirty bits are the top of
    // a double. So 150 << 2 | 3 is 150 / 100 = 1.5, 0xFFFFFFFE is -1, 0x3FE00000 is 0.5, and
    // 0x40590001 is 100.0 / 100 = 1.
    return record(2, cellHeader(column) + u32(rk));
}

std::string realCell(uint32_t column, double value)
{
    return record(5, cellHeader(column) + xnum(value));
}

std::string sharedStrings(const std::vector<std::u16string>& strings)
{
    std::string part =
        record(159, u32(static_cast<uint32_t>(strings.size())) +
                        u32(static_cast<uint32_t>(strings.size())));
    for (const auto& s : strings)
        part += record(19, std::string(1, '\0') + wide(s));
    return part + record(160, "");
}

// Sheet records the reader skips: begin sheet (two-byte type) and a long
// unknown record (two-byte size).
std::string sheet(const std::string& cells)
{
    // The cells go in as raw bytes, so a caller can pass damaged records and still have a proper
    // opening and closing around them. Cases in which the part ends in the middle of a record do
    // without this helper.
    return record(129, "") + record(148, u32(0) + u32(9) + u32(0) + u32(3)) +
           record(0x26, std::string(200, 'z')) + cells + record(130, "");
}

// The workbook part opens and closes without listing a sheet. The reader still finds the sheets
// below, because it goes by the numbers in the part names.
const std::string kWorkbook = record(131, "") + record(132, "");

std::string workbook(const std::vector<brtest::ZipEntry>& parts)
{
    std::vector<brtest::ZipEntry> entries{{"[Content_Types].xml", "<Types/>"},
                                          {"xl/workbook.bin", kWorkbook}};
    entries.insert(entries.end(), parts.begin(), parts.end());
    return brtest::zipBytes(entries);
}

std::string oneSheet(const std::string& cells, const std::vector<std::u16string>& strings = {})
{
    // Without strings the package has no shared-string part at all, rather than an empty one. That
    // is ordinary input: the reader raises no error and mentions it only when verbose.
    std::vector<brtest::ZipEntry> parts{{"xl/worksheets/sheet1.bin", sheet(cells)}};
    if (!strings.empty())
        parts.push_back({"xl/sharedStrings.bin", sharedStrings(strings)});
    return workbook(parts);
}

// A workbook whose shared-string part, deflated, states statedSize as its
// size.
std::string statedSharedStrings(const std::string& table, uint64_t statedSize,
                                const std::string& cells)
{
    // The helper that can state a false size writes to a path, so the package passes through a
    // file and comes back as bytes. A failed write returns an empty package, which cannot give the
    // log its case expects, so the case fails.
    brtest::TempDir dir;
    const std::string path = dir.path() + "/stated.xlsb";
    if (!brtest::writeZipWithDeflated(
            path, {{"xl/workbook.bin", kWorkbook}, {"xl/worksheets/sheet1.bin", sheet(cells)}},
            "xl/sharedStrings.bin", brtest::repeatedDeflate(table, "", 0, ""), statedSize))
        return std::string();
    return brtest::readFile(path);
}

// One reader over a memory block, with its log captured.
struct Reader {
    explicit Reader(const std::string& bytes, bool verbose = false)
        : data(bytes), parser(data.data(), data.size())
    {
        parser.setLogOutput(&log);
        parser.setVerbose(verbose);
    }
    std::string text()
    {
        std::string text = parser.extractText(OutputStyle());
        EXPECT_TRUE(brtest::isWellFormedUtf8(text));
        return text;
    }

    // The order of these members matters. They are built from top to bottom and parser receives a
    // pointer into data, so data must come first; they are destroyed from the bottom up, so data
    // and log outlive the parser that points to them.
    std::string data;
    std::ostringstream log;
    XLSBParser parser;
};

struct TextCase {
    const char* name;
    std::string package;
    std::string text;
    std::string log;
    bool error;
};

class XlsbTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(XlsbTextTest, Text)
{
    const TextCase& c = GetParam();
    Reader reader(c.package);
    // text() has to run first: the log and the error flag compared below are filled by the
    // extraction.
    EXPECT_EQ(c.text, reader.text());
    EXPECT_EQ(c.log, reader.log.str());
    EXPECT_EQ(c.error, reader.parser.hasError());
}

const std::vector<std::u16string> kAbc{u"a", u"b", u"c"};
const char kSheet1[] = "xl/worksheets/sheet1.bin";

// Columns are parted by tabs, rows by line ends, and a sheet closes with two line ends. In
// EmptyRowBetween the step from row 0 to row 2 gives two line ends, then one tab leads to column
// 1. Sheet numbers are tried from 1 until one is missing, so sheet3 after a gap is not read. An
// unknown error code such as 0x63 leaves its cell empty, and a boolean of 2 reads as 1.
INSTANTIATE_TEST_SUITE_P(
    Cells, XlsbTextTest,
    testing::Values(
        TextCase{"Grid",
                 oneSheet(row(0) + sharedCell(0, 0) + sharedCell(1, 1) + row(1) +
                              sharedCell(0, 2),
                          kAbc),
                 "a\tb\nc\n\n", "", false},
        TextCase{"FirstCellInColumnD", oneSheet(row(0) + stringCell(3, u"x")), "\t\t\tx\n\n",
                 "", false},
        TextCase{"EmptyRowBetween",
                 oneSheet(row(0) + stringCell(0, u"x") + row(2) + stringCell(1, u"y")),
                 "x\n\n\ty\n\n", "", false},
        // Blank cells separate; a cell left of the last one gets one tab.
        TextCase{"BlankAndBackwardCells",
                 oneSheet(row(0) + record(1, cellHeader(0)) + stringCell(2, u"x") +
                          stringCell(0, u"y")),
                 "\t\tx\ty\n\n", "", false},
        TextCase{"SecondSheetStartsAtRowZero",
                 workbook({{kSheet1, sheet(row(3) + stringCell(0, u"one"))},
                           {"xl/worksheets/sheet2.bin", sheet(row(0) + stringCell(0, u"two"))}}),
                 "\n\n\none\n\ntwo\n\n", "", false},
        TextCase{"GapInTheSheetNumbers",
                 workbook({{kSheet1, sheet(row(0) + stringCell(0, u"one"))},
                           {"xl/worksheets/sheet3.bin", sheet(row(0) + stringCell(0, u"three"))}}),
                 "one\n\n", "", false},
        TextCase{"NoSheets", workbook({}), "", "", false},
        TextCase{"RkNumbers",
                 oneSheet(row(0) + rkCell(0, 5u << 2 | 2) + rkCell(1, 0xFFFFFFFEu) +
                          rkCell(2, 150u << 2 | 3) + rkCell(3, 0x3FE00000u) +
                          rkCell(4, 0x40590001u)),
                 "5\t-1\t1.5\t0.5\t1\n\n", "", false},
        // Numbers keep the digits that find them as typed.
        TextCase{"RealNumbers",
                 oneSheet(row(0) + realCell(0, 1234567.0) + realCell(1, 3.25) +
                          realCell(2, 0.1) + realCell(3, -1e20) +
                          record(9, cellHeader(4) + xnum(12.5) + "formula")),
                 "1234567\t3.25\t0.1\t-1e+20\t12.5\n\n", "", false},
        TextCase{"ErrorsAndBooleans",
                 oneSheet(row(0) + record(3, cellHeader(0) + "\x07") +
                          record(3, cellHeader(1) + "\x63") + record(4, cellHeader(2) + "\x02") +
                          record(4, cellHeader(3) + std::string(1, '\0')) +
                          record(10, cellHeader(4) + "\x01") +
                          record(11, cellHeader(5) + "\x2a")),
                 "#DIV/0!\t\t1\t0\t1\t#N/A\n\n", "", false},
        TextCase{"FormulaString",
                 oneSheet(row(0) + record(8, cellHeader(0) + wide(u"result") + "formula")),
                 "result\n\n", "", false},
        TextCase{"MissingSharedString", oneSheet(row(0) + sharedCell(0, 5) + sharedCell(1, 2), kAbc),
                 "\tc\n\n", "Warning: Detected reference to string that does not exist\n", false},
        // U+1F600 as a surrogate pair; a zero unit is dropped.
        TextCase{"SurrogatePairAndZeroUnit",
                 oneSheet(row(0) + stringCell(0, std::u16string(u"\xD83D\xDE00 a\0b", 6))),
                 "\xF0\x9F\x98\x80 ab\n\n", "", false}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// A bad record ends the text where it stands, without the two line ends that close a sheet. In
// CutRecord 22 bytes are cut to 9: two for type and size, then 7 of the 20 that the body claims.
// In HugeRecordSize the size bytes ff ff ff 7f carry 28 set bits, a claim of 268435455 bytes.
// Shared strings are read before the sheets, so EmptySharedStringItem never reaches the x in its
// sheet.
INSTANTIATE_TEST_SUITE_P(
    Damaged, XlsbTextTest,
    testing::Values(
        TextCase{"NotAZip", "PK\x03\x04 not really", "",
                 "Cannot unzip file.\nThis file is not proper xlsb file.\n", true},
        TextCase{"NoWorkbookPart", brtest::zipBytes({{"xl/workbook.xml", "<w/>"}}), "",
                 "Cannot find xl/woorkbook.bin.\nThis file is not proper xlsb file.\n", true},
        // The text up to the bad record is kept.
        TextCase{"CutRecord",
                 workbook({{kSheet1, row(0) + stringCell(0, u"kept") +
                                         record(6, cellHeader(1) + wide(u"lost")).substr(0, 9)}}),
                 "kept", "Read past EOF during reading xl/worksheets/sheet1.bin\n", true},
        TextCase{"StringLongerThanItsRecord",
                 oneSheet(row(0) + record(6, cellHeader(0) + u32(50) + "ab")), "",
                 "XLWideString is bigger than size of the record\n", true},
        TextCase{"HighSurrogateAtTheEnd", oneSheet(row(0) + stringCell(0, u"a\xD83D")), "",
                 "Unexpected end of buffer.\n", true},
        TextCase{"ShortRkCell", oneSheet(row(0) + record(2, cellHeader(0) + "ab")), "",
                 "Unexpected end of buffer\n", true},
        TextCase{"ShortCellHeader", oneSheet(row(0) + record(6, "ab")), "",
                 "Unexpected end of buffer\n", true},
        TextCase{"EmptySharedStringItem",
                 workbook({{"xl/sharedStrings.bin", record(159, u32(1) + u32(1)) + record(19, "")},
                           {kSheet1, sheet(row(0) + stringCell(0, u"x"))}}),
                 "", "Unexpected end of buffer\n", true},
        // A record claiming more bytes than the part holds fails before
        // anything is allocated for it.
        TextCase{"HugeRecordSize",
                 workbook({{kSheet1, row(0) + stringCell(0, u"x") + "\x06\xff\xff\xff\x7f"}}), "x",
                 "Read past EOF during reading xl/worksheets/sheet1.bin\n", true},
        TextCase{"HugeSharedStringCount",
                 workbook({{"xl/sharedStrings.bin", record(159, u32(1) + u32(0xFFFFFFFFu)) +
                                                        record(19, std::string(1, '\0') + wide(u"s"))},
                           {kSheet1, sheet(row(0) + sharedCell(0, 0))}}),
                 "s\n\n", "", false},
        // Billions of strings in a part stated at gigabytes: no room is made
        // for them before they come, and the part ends where its bytes do.
        TextCase{"HugeSharedStringCountInAPartStatedHuge",
                 statedSharedStrings(record(159, u32(1) + u32(0xFFFFFFFFu)) +
                                         record(19, std::string(1, '\0') + wide(u"s")),
                                     0xFFFFFFF0u, row(0) + sharedCell(0, 0)),
                 "", "Read past EOF during reading xl/sharedStrings.bin\n", true}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST(XLSBParser, MissingSharedStringsIsSaidWhenVerbose)
{
    Reader reader(oneSheet(row(0) + stringCell(0, u"x")), true);
    EXPECT_EQ("x\n\n", reader.text());
    EXPECT_FALSE(reader.parser.hasError());
    EXPECT_EQ("File: xl/sharedStrings.bin does not exist\n", reader.log.str());
}

// Row and column numbers far beyond the format's limits are clamped, and
// gaps that a sheet asks for again and again stop growing the text once the
// padding budget is spent; every value still comes out.
TEST(XLSBParser, HostileRowsAndColumnsAreBounded)
{
    // 4000000000 fits in the 32 bits of the record but not in a signed 32-bit integer, where it
    // would turn negative. The expected text has one line end or tab fewer than each limit,
    // because counting from zero makes limit - 1 the last row or column.
    Reader far(oneSheet(row(4000000000u) + stringCell(4000000000u, u"v")));
    const std::string text = far.text();
    EXPECT_FALSE(far.parser.hasError());
    EXPECT_EQ(std::string(limits::kMaxSheetRows - 1, '\n') +
                  std::string(limits::kMaxSheetColumns - 1, '\t') + "v\n\n",
              text);

    std::string cells = row(0);
    const int kPairs = 3000;
    // Each round goes back to row 0, crosses to the last column and jumps far down again, so it
    // asks for a full row of tabs and a long run of line ends. Padding every gap in full would
    // make the text grow with kPairs.
    for (int i = 0; i < kPairs; ++i)
        cells += row(0) + stringCell(limits::kMaxSheetColumns - 1, u"w") + row(1000000) +
                 stringCell(0, u"w");
    Reader backAndForth(oneSheet(cells));
    const std::string padded = backAndForth.text();
    EXPECT_FALSE(backAndForth.parser.hasError());
    // The ten bytes per pair leave room for the two values and for separators that come on top of
    // the padding budget. The count below, 2 * 3000 = 6000, shows that cutting the padding loses
    // no value.
    EXPECT_LE(padded.size(), limits::kMaxSheetPaddingBytes + 10u * kPairs);
    EXPECT_EQ(2u * kPairs, static_cast<size_t>(std::count(padded.begin(), padded.end(), 'w')));
}

// Each shared string held costs its string object, some four times the
// seven bytes of an empty item: the table counts against the document's
// budget (here one of 256 KiB, which its 210 KB of records alone would
// not spend), so a table of empty strings ends where the budget does
// instead of holding them all; the sheet after it is then not inflated.
TEST(XLSBParser, SharedStringsCountAgainstTheBudget)
{
    std::string table = record(159, u32(30000) + u32(30000));
    for (int i = 0; i < 30000; ++i)
        table += record(19, std::string(1, '\0') + wide(u""));
    const std::string package = workbook({{"xl/sharedStrings.bin", table}, {kSheet1, sheet(row(0) + sharedCell(0, 0))}});
    const uint64_t kBytes = 256 * 1024;
    // The package is complete before the scope opens, so the budget measures the reader alone. An
    // hour of time keeps the clock from being the limit met first, and the scope is declared
    // before the reader so that it covers the reader's whole life.
    DocumentBudget budget({std::chrono::hours(1), kBytes, 1, kBytes, kBytes});
    const DocumentBudget::Scope scope(budget);
    Reader reader(package);
    // A finished sheet would end in two line ends even with its one cell empty, so an empty text
    // shows that the sheet was not read.
    EXPECT_EQ("", reader.text());
    EXPECT_EQ(DocumentBudget::Limit::kInflated, budget.limitMet());
}

TEST(XLSBParser, CheckFormatNeverSetsTheErrorFlag)
{
    brtest::TempDir dir;
    // missing is given no log output, so its message goes to standard error, and the capture has
    // to be in place before it. good logs to its own stream, which must stay empty.
    brtest::CerrCapture capture;
    XLSBParser missing(dir.path() + "/none.xlsb");
    // A failed check is an answer, not an error; a package that cannot be opened sets the flag
    // only when text or metadata is asked for.
    EXPECT_FALSE(missing.checkFormat());
    EXPECT_FALSE(missing.hasError());
    Reader good(workbook({}));
    EXPECT_TRUE(good.parser.checkFormat());
    EXPECT_FALSE(good.parser.hasError());
    EXPECT_EQ("", good.log.str());
    EXPECT_EQ("Cannot unzip file.\n", capture.text());
}

TEST(XLSBParser, ReadsAFile)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/book.xlsb";
    ASSERT_TRUE(brtest::writeZip(path, {{"xl/workbook.bin", kWorkbook},
                                        {kSheet1, sheet(row(0) + stringCell(0, u"file"))}}));
    XLSBParser parser(path);
    std::ostringstream log;
    parser.setLogOutput(&log);
    EXPECT_EQ("file\n\n", parser.extractText(OutputStyle()));
    EXPECT_FALSE(parser.hasError());
    std::vector<Link> links;
    parser.takeLinks(links);
    EXPECT_TRUE(links.empty());
}

// The expected page count of 3 can come only from the size attribute under TitlesOfParts: that
// vector lists a single entry, and the vector before it, under HeadingPairs, states 2.
const char kApp[] =
    "<Properties><TotalTime>0</TotalTime><HeadingPairs><vt:vector size=\"2\" "
    "baseType=\"variant\"/></HeadingPairs><TitlesOfParts><vt:vector size=\"3\" "
    "baseType=\"lpstr\"><vt:lpstr>A</vt:lpstr></vt:vector></TitlesOfParts></Properties>";
const char kCore[] =
    "<cp:coreProperties><dc:creator>Ann Author</dc:creator>"
    "<cp:lastModifiedBy>Bob &amp; Co</cp:lastModifiedBy>"
    "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2021-03-05T10:20:30Z</dcterms:created>"
    "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">2022-04-06T11:21:31Z</dcterms:modified>"
    "</cp:coreProperties>";

TEST(XLSBParser, Metadata)
{
    Reader reader(workbook({{"docProps/app.xml", kApp}, {"docProps/core.xml", kCore}}));
    const DocumentMetadata metadata = reader.parser.getMetadata();
    EXPECT_FALSE(reader.parser.hasError()) << reader.log.str();
    EXPECT_EQ("Ann Author", std::string(metadata.author()));
    // The entity is expected just as it stands in the XML: metadata text is not unescaped.
    EXPECT_EQ("Bob &amp; Co", std::string(metadata.lastModifiedBy()));
    EXPECT_EQ("2021-03-05 10:20:30", dateToString(metadata.creationDate()));
    EXPECT_EQ("2022-04-06 11:21:31", dateToString(metadata.lastModificationDate()));
    EXPECT_EQ(3, metadata.pageCount());
}

TEST(XLSBParser, MetadataFailures)
{
    // Both parts are required. Without app.xml the author in core.xml is not taken, and without
    // core.xml the 3 pages stated in app.xml are not reported either. Empty elements, or a date
    // that does not parse, only leave their fields unset and raise no error.
    const struct {
        const char* name;
        std::string package;
        std::string log;
        bool error;
        std::string author;
    } cases[] = {
        {"no app.xml", workbook({{"docProps/core.xml", kCore}}),
         "Cannot find docProps/app.xml.\n", true, ""},
        {"no core.xml", workbook({{"docProps/app.xml", kApp}}),
         "Cannot find docProps/core.xml.\n", true, ""},
        {"empty forms",
         workbook({{"docProps/app.xml", "<Properties/>"},
                   {"docProps/core.xml", "<dc:creator/><cp:lastModifiedBy></cp:lastModifiedBy>"
                                         "<dcterms:created>bad</dcterms:created>"}}),
         "", false, ""},
        {"not xlsb", "plain", "Cannot unzip file.\nThis file is not proper xlsb file.\n", true,
         ""},
    };
    for (const auto& c : cases) {
        Reader reader(c.package);
        const DocumentMetadata metadata = reader.parser.getMetadata();
        EXPECT_EQ(c.error, reader.parser.hasError()) << c.name;
        EXPECT_EQ(c.log, reader.log.str()) << c.name;
        EXPECT_EQ(c.author, std::string(metadata.author())) << c.name;
        EXPECT_EQ(-1, metadata.pageCount()) << c.name;
        // tm_year counts from 1900, so 0 here means that no date was set; a date in 2021 would
        // give 121.
        EXPECT_EQ(0, metadata.creationDate().tm_year) << c.name;
    }
}

}  // namespace
}  // namespace brisel
