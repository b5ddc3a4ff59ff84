/*
 * Builds small BIFF workbook streams in memory, record by record, and checks the text and log
 * XLSParser gives for them. The helpers nest: little-endian fields make record bodies, rec()
 * frames them, workbook() joins records into a globals substream and one worksheet, and image()
 * wraps the stream in the compound file that extract() hands to the parser. The table of cases
 * feeds raw streams through that path, while the later tests cover large string tables, limits,
 * verbose logging, input of the wrong kind and storages. The last two read a workbook file from
 * the test data instead.
 */
#include "readers/xls/XLSParser.h"
#include "tests/support/ReaderExtraction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "extraction/CompoundFileStorage.h"
#include "extraction/DocumentBudget.h"
#include "support/Limits.h"
#include "tests/extraction/ole/CompoundFileBuilder.h"

using brisel::XLSParser;
using brtest::CompoundFileBuilder;

namespace {

std::string le16(uint16_t v)
{
    // The braces make a string of exactly these two characters, low byte first: 0x0500 becomes 00
    // 05. Zero bytes count as characters, which a C string literal without a length would lose.
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// The low half comes first, matching the byte order inside le16: 0x40040000 becomes 00 00 04 40.
std::string le32(uint32_t v)
{
    return le16(static_cast<uint16_t>(v & 0xFFFF)) + le16(static_cast<uint16_t>(v >> 16));
}

// Copies the double's bytes as the host holds them, so the result has the order the records need
// on a little-endian host.
std::string leDouble(double d)
{
    std::string s(8, '\0');
    std::memcpy(&s[0], &d, 8);
    return s;
}

// Frames data as type, length, data. The length field has 16 bits, so data over 65,535 bytes would
// get a wrapped length and the parser would lose its place in the stream; long content has to be
// split into CONTINUE records, as sharedStrings does.
std::string rec(uint16_t type, const std::string& data)
{
    return le16(type) + le16(static_cast<uint16_t>(data.size())) + data;
}

// BIFF8 BOF of the globals (5) or of a worksheet (0x10); BIFF5 with 0x0500.
std::string bof(uint16_t substream = 0x10, uint16_t version = 0x0600)
{
    // Version and substream take 4 bytes; the padding brings the body to 16 bytes for BIFF8 and to
    // 8 for BIFF5.
    return rec(0x0809, le16(version) + le16(substream) + std::string(version == 0x0600 ? 12 : 4, '\0'));
}
const std::string kEof = rec(0x000A, "");

// The six bytes that open the cell records here. The xf value is an index into the XF records of
// the globals, counted from 0 in stream order, not a number format.
std::string cell(uint16_t row, uint16_t column, uint16_t xf = 0)
{
    return le16(row) + le16(column) + le16(xf);
}
// Only the format index matters to these tests; the font index and the remaining 16 bytes stay
// zero.
std::string xf(uint16_t format) { return rec(0x00E0, le16(0) + le16(format) + std::string(16, '\0')); }
std::string number(uint16_t row, uint16_t column, double value, uint16_t xfIndex = 0)
{
    return rec(0x0203, cell(row, column, xfIndex) + leDouble(value));
}
// A BIFF8 string: compressed unless wide; the characters as stored.
std::string xlString(uint16_t count, const std::string& chars, bool wide = false)
{
    // The count is in characters and is not checked against chars, so a case can claim more than
    // it stores: a string cut short, or one that goes on in a CONTINUE record.
    return le16(count) + std::string(1, wide ? '\x01' : '\x00') + chars;
}
std::string label(uint16_t row, uint16_t column, const std::string& compressed)
{
    return rec(0x0204, cell(row, column) + xlString(static_cast<uint16_t>(compressed.size()), compressed));
}
// A formula cell whose result is not a number. Kind 0 announces a string that follows in a 0x0207
// record, 1 is a boolean and 2 an error, with value holding the boolean or error code.
std::string formulaResult(uint16_t row, uint16_t column, uint8_t kind, uint8_t value)
{
    // The eight bytes take the place of a double, and FF FF at the end tells the two apart. The
    // '\0' is added as a character; as the literal "\0" it would add nothing and shift the value.
    std::string result = std::string(1, static_cast<char>(kind)) + '\0' + static_cast<char>(value) +
                         std::string(3, '\0') + "\xFF\xFF";
    return rec(0x0006, cell(row, column) + result + std::string(6, '\0'));
}
std::string labelSst(uint16_t row, uint16_t column, uint32_t index)
{
    return rec(0x00FD, cell(row, column) + le32(index));
}

// Parent 0 is the root of the compound file, so the stream lies at the top level.
std::string image(const std::string& stream, const char* name = "Workbook")
{
    CompoundFileBuilder b;
    b.addStream(0, name, stream);
    return b.build();
}

// A workbook of a globals substream and one worksheet.
std::string workbook(const std::string& globals, const std::string& cells)
{
    // xf(0) takes index 0, the default of the cell helpers. The first XF record passed in globals
    // therefore gets index 1, which is why the date cases give their cells xfIndex 1.
    return bof(5) + xf(0) + globals + kEof + bof() + cells + kEof;
}

using brtest::Extraction;

Extraction extract(const std::string& bytes, bool verbose = false)
{
    return brtest::extractWith<XLSParser>(bytes, verbose);
}

struct XlsCase {
    const char* name;
    std::string stream;
    std::string text;
    // Compared whole, so an unexpected warning fails the case too.
    std::string log;
};

// GoogleTest finds this overload through the type's namespace and prints the case's name instead
// of the bytes of its strings.
void PrintTo(const XlsCase& c, std::ostream* os) { *os << c.name; }

class XlsRecords : public ::testing::TestWithParam<XlsCase> {};

// The error flag must stay clear for damaged and encrypted streams as well: such trouble shows
// only in the log and in text that ends early.
TEST_P(XlsRecords, GiveTextAndLog)
{
    Extraction run = extract(image(GetParam().stream));
    EXPECT_EQ(GetParam().text, run.text);
    EXPECT_EQ(GetParam().log, run.log);
    EXPECT_FALSE(run.error);
}

// The globals' EOF gives the first "\n"; each sheet's EOF one more, and the
// stream's end right after the last EOF a last one.
std::string sheetText(const std::string& cells) { return "\n" + cells + "\n\n"; }

const std::string kDateXf = xf(14);
// The first string claims 6 characters but its record ends after 3. The CONTINUE opens with a new
// flag byte, so "déf" takes two bytes a character: 1 + 6 bytes, plus 7 for "next", give the 14
// bytes the verbose test expects.
const std::string kSst2 =  // "abc" + "déf" (switching to 16-bit in its CONTINUE), then "next"
    rec(0x00FC, le32(2) + le32(2) + xlString(6, "abc")) +
    rec(0x003C, std::string("\x01", 1) + std::string("d\0\xE9\0f\0", 6) + xlString(4, "next"));
// A string with one rich-text run and a 3-byte extension block, then "yo".
const std::string kSstRich =
    rec(0x00FC, le32(2) + le32(2) + le16(2) + std::string("\x0C", 1) + le16(1) + le32(3) + "hi" +
                    std::string(4, 'r') + std::string(3, 'e') + xlString(2, "yo"));

// Serial 43831 is 2020-01-01 counted from 1900; the 1904 system shifts it by 1462 days to
// 2024-01-02. In an RK value bit 1 marks an integer in the upper 30 bits and bit 0 a division by
// 100: (1234 << 2) | 3 reads as 12.34. Expected texts without sheetText's closing line ends show
// where parsing stopped: "\nnext" ends at the bad index, before the sheet's EOF, and "\na\n" lacks
// the last line end because more bytes follow the final EOF.
INSTANTIATE_TEST_SUITE_P(Cases, XlsRecords, ::testing::Values(
    XlsCase{"TwoSheets",
            bof(5) + xf(0) + kEof + bof() + label(0, 0, "a") + label(0, 1, "b") + number(1, 0, 1) +
                number(1, 1, 2.5) + kEof + bof() + label(0, 0, "c") + kEof,
            "\na\tb\n1\t2.5\nc\n\n", ""},
    XlsCase{"EmptyRowsStayAndGapsGetTabs",
            workbook("", label(0, 0, "a") + label(2, 2, "b") + rec(0x0201, cell(2, 4)) + label(2, 5, "c")),
            sheetText("a\n\n\t\tb\t\t\tc"), ""},
    XlsCase{"Date1900", workbook(kDateXf, number(0, 0, 43831, 1)), sheetText("01-01-20"), ""},
    XlsCase{"Date1904", workbook(rec(0x0022, le16(1)) + kDateXf, number(0, 0, 43831, 1)),
            sheetText("01-02-24"), ""},
    XlsCase{"DateModeZeroKeeps1900", workbook(rec(0x0022, le16(0)) + kDateXf, number(0, 0, 43831, 1)),
            sheetText("01-01-20"), ""},
    XlsCase{"DatePastYear9999IsItsNumber", workbook(kDateXf, number(0, 0, 3000000.5, 1)),
            sheetText("3000000.5"), ""},
    XlsCase{"TimeOfDay", workbook(xf(21), number(0, 0, 0.75, 1)), sheetText("18:00:00"), ""},
    XlsCase{"FormatRecordStopsBuiltInDate", workbook(rec(0x041E, le16(14) + le16(0)) + kDateXf,
                                                      number(0, 0, 43831, 1)),
            sheetText("43831"), ""},
    XlsCase{"NumbersKeepTheirDigits",
            workbook("", number(0, 0, 1234567890123) + number(0, 1, 0.1 + 0.2) + number(0, 2, -0.125)),
            sheetText("1234567890123\t0.3\t-0.125"), ""},
    XlsCase{"UnknownXfIndex", workbook("", number(0, 0, 7, 9)), sheetText("7"), "Incorrect format code 9.\n"},
    XlsCase{"FormulaResults",
            workbook("", number(0, 0, 1) + formulaResult(0, 1, 1, 1) + formulaResult(0, 2, 1, 0) +
                             formulaResult(0, 3, 2, 7) +
                             rec(0x0006, cell(0, 4) + leDouble(2.25) + std::string(6, '\0'))),
            sheetText("1\tTRUE\tFALSE\tERROR\t2.25"), ""},
    XlsCase{"StringFormula", workbook("", formulaResult(1, 1, 0, 0) + rec(0x0207, xlString(3, "sum"))),
            sheetText("\n\tsum"), ""},
    XlsCase{"StringWithoutFormula", workbook("", number(0, 0, 1) + rec(0x0207, xlString(1, "x"))),
            sheetText("1"), "String record without preceeding string formula.\n"},
    XlsCase{"RkAndMulrk",
            workbook("", rec(0x027E, cell(0, 0) + le32((5u << 2) | 2)) +
                             rec(0x027E, cell(0, 1) + le32((1234u << 2) | 3)) +
                             rec(0x00BD, le16(1) + le16(0) + le16(0) + le32((7u << 2) | 2) + le16(0) +
                                             le32(static_cast<uint32_t>(-8 * 4) | 2) + le16(1))),
            sheetText("5\t12.34\n7\t-8"), ""},
    XlsCase{"RkDouble",  // the upper half of 2.5; bit 0 divides by 100
            workbook("", rec(0x027E, cell(0, 0) + le32(0x40040000u)) + rec(0x027E, cell(0, 1) + le32(0x40040001u))),
            sheetText("2.5\t0.025"), ""},
    XlsCase{"MulrkClaimingMoreColumnsThanItHolds",
            workbook("", rec(0x00BD, le16(0) + le16(0) + le16(0) + le32((7u << 2) | 2) + le16(9))),
            sheetText("7"), ""},
    XlsCase{"MulblankAndInteger",
            workbook("", rec(0x00BE, le16(0) + le16(0) + le16(0) + le16(0) + le16(0) + le16(2)) +
                             rec(0x0202, cell(0, 3) + std::string(1, '\0') + le16(65535))),
            sheetText("\t\t\t65535"), ""},
    XlsCase{"CompressedStringsAreLatin1", workbook(rec(0x0042, le16(1200)), label(0, 0, "caf\xE9 cr\xE8me")),
            sheetText("caf\xC3\xA9 cr\xC3\xA8me"), ""},
    XlsCase{"WideStringWithSurrogatePair",
            workbook("", rec(0x0204, cell(0, 0) + xlString(4, std::string("a\0\x3D\xD8\x00\xDE" "b\0", 8), true)) +
                             label(0, 1, "z")),
            sheetText("a\xF0\x9F\x98\x80" "b\tz"), ""},
    XlsCase{"Biff5StringsUseTheCodePage",
            bof(5, 0x0500) + rec(0x0042, le16(1251)) + kEof + bof(0x10, 0x0500) +
                rec(0x0204, cell(0, 0) + le16(3) + "\xCF\xF0\xE8") + kEof,
            sheetText("\xD0\x9F\xD1\x80\xD0\xB8"), ""},
    XlsCase{"SharedStringContinuedInSixteenBit", workbook(kSst2, labelSst(0, 0, 0) + labelSst(0, 1, 1)),
            sheetText("abcd\xC3\xA9" "f\tnext"), ""},
    XlsCase{"SharedStringWithRunsAndExtension", workbook(kSstRich, labelSst(0, 0, 0) + labelSst(0, 1, 1)),
            sheetText("hi\tyo"), ""},
    // Damaged and encrypted workbooks: the text so far, no error flag.
    XlsCase{"SstIndexOutOfRange", workbook(kSst2, labelSst(0, 0, 1) + labelSst(0, 1, 2)),
            "\nnext", "Incorrect SST index.\n"},
    XlsCase{"TruncatedString", workbook("", rec(0x0204, cell(0, 0) + xlString(10, "abc")) + label(0, 1, "d")),
            sheetText("abc\td"), "Unexpected end of buffer.\n"},
    XlsCase{"EncryptedRc4CryptoApi", bof(5) + rec(0x002F, le16(1) + le16(2) + le16(2)) + kEof, "",
            "XLS file is encrypted.\nRC4 encryption type detected.\nRC4 CryptoAPI encryption header found.\n"},
    XlsCase{"EncryptedXor", bof(5) + rec(0x002F, le16(0) + le16(0)) + kEof, "",
            "XLS file is encrypted.\nXOR obfuscation encryption type detected.\n"},
    XlsCase{"NoBof", std::string(300, 'x'), "", "No BOF record found.\n"},
    XlsCase{"BofAfterJunk", std::string(130, '\0') + workbook("", label(0, 0, "found")), sheetText("found"), ""},
    XlsCase{"InvalidBof", rec(0x0809, std::string(6, '\0')) + kEof, "", "Invalid BOF record.\n"},
    XlsCase{"RecordCutByTheStreamEnd", bof(5) + le16(0x0204) + le16(100) + "short", "",
            "Requested size to read is too big\n"},
    XlsCase{"StopsAfterTheLastSubstream", workbook("", label(0, 0, "a")) + label(0, 0, "junk"),
            "\na\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// An SST record and its CONTINUE records holding count strings of one
// character (none when filler is empty), the one at index marked.
std::string sharedStrings(uint32_t count, uint32_t index, const std::string& mark, const std::string& filler = "x")
{
    std::string chunk;
    std::string records;
    bool first = true;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string& chars = i == index ? mark : filler;
        chunk += xlString(static_cast<uint16_t>(chars.size()), chars);
        // Cuts only between strings, so these CONTINUE records begin with a string's count and not
        // with a lone flag byte as in kSst2. One-character strings take 4 bytes, so a chunk closes
        // at 2001 strings, or 8004 bytes, well inside rec's 16-bit length. The second condition
        // writes out the remainder; a count of 0 gives no record at all.
        if (chunk.size() > 8000 || i + 1 == count) {
            records += first ? rec(0x00FC, le32(count) + le32(count) + chunk) : rec(0x003C, chunk);
            first = false;
            chunk.clear();
        }
    }
    return records;
}

// A LABELSST index is 32-bit: strings beyond 65,535 are reached.
TEST(XLSParser, SharedStringBeyondSixteenBitIndex)
{
    // Cut to 16 bits, index 65600 would be 64 and name an "x", so the "Z" shows that the whole
    // index is used.
    const uint32_t count = 70000;
    Extraction run = extract(image(workbook(sharedStrings(count, 65600, "Z"), labelSst(0, 0, 65600) + labelSst(0, 1, 3))));
    EXPECT_EQ(sheetText("Z\tx"), run.text);
    EXPECT_EQ("", run.log);
}

// Each shared string held costs its string object, some ten times the three
// bytes of an empty one: the table counts against the document's budget
// (here one of 256 KiB), so a table of empty strings ends where the budget
// does: the cells that name its first strings keep them, and the first cell
// naming a string past the cut ends the text, as a damaged index does.
TEST(XLSParser, SharedStringsCountAgainstTheBudget)
{
    const uint32_t count = 100000;
    const std::string stream = workbook(sharedStrings(count, 5, "Z", ""), labelSst(0, 0, 5) + labelSst(0, 1, 90000));
    const uint64_t kBytes = 256 * 1024;
    brisel::DocumentBudget budget({std::chrono::hours(1), kBytes, 1, kBytes, kBytes});
    Extraction run;
    {
        // The budget applies while this scope lives, so the extraction has to run inside the
        // block. The result and the budget are declared outside it because they are checked
        // afterwards.
        const brisel::DocumentBudget::Scope scope(budget);
        run = extract(image(stream));
    }
    // Neither a tab for the second cell nor a closing line end follows: the bad index stops the
    // text before both.
    EXPECT_EQ("\nZ", run.text);
    EXPECT_EQ("Incorrect SST index.\n", run.log);
    EXPECT_EQ(brisel::DocumentBudget::Limit::kInflated, budget.limitMet());
}

// Each cell can ask for 65,535 line ends in ten bytes; the text stops at the
// cap instead of growing with every sheet.
TEST(XLSParser, TextStopsAtTheCap)
{
    // 1700 sheets of 65,535 line ends make over 111 million bytes, more than the cap of
    // 104,857,600. The sheets have no EOF; a new BOF has to start the rows over, or only the first
    // cell would add line ends.
    std::string stream = bof(5) + kEof;
    for (int i = 0; i < 1700; ++i)
        stream += bof() + rec(0x0201, cell(65535, 255));
    Extraction run = extract(image(stream));
    EXPECT_FALSE(run.error);
    // The text may pass the cap by what one cell adds, at most 65,535 line ends and 255 tabs,
    // which the margin of 70,000 covers.
    EXPECT_GT(run.text.size(), brisel::limits::kMaxExtractedTextBytes);
    EXPECT_LT(run.text.size(), brisel::limits::kMaxExtractedTextBytes + 70000);
    EXPECT_EQ("Warning: text limit of 104857600 bytes reached.\n", run.log);
}

// Pins the order of work: the string table is parsed only at the globals' EOF, when its CONTINUE
// record has been collected, and before the worksheet's cells look up their strings. The stream
// holds a single EOF after the cell, yet 0xa is logged twice at the end; the repeat goes with the
// additional line end in sheetText.
TEST(XLSParser, VerboseLogsRecordsAndTheStringTable)
{
    Extraction run = extract(image(workbook(kSst2, labelSst(0, 0, 0))), true);
    EXPECT_EQ(sheetText("abcd\xC3\xA9" "f"), run.text);
    EXPECT_EQ("Detected BIFF8 version\nrecord=0xe0\nrecord=0xfc\nrecord=0x3c\n"
              "XLS_CONTINUE record for XLS_SST found. Index: 1, size:14.\nrecord=0xa\n"
              "Parsing shared string table.\nRecord boundary reached.\nrecord=0x809\nrecord=0xfd\n"
              "record=0xa\nrecord=0xa\n",
              run.log);
}

// checkFormat only answers a question, so a "no" sets no error and logs nothing, while extracting
// from the same bytes does both. A compound file without a workbook stream gets the same message
// as bytes that are no compound file.
TEST(XLSParser, InputThatIsNoWorkbook)
{
    struct Input {
        const char* name;
        std::string bytes;
    };
    for (const Input& input : {Input{"NotOle", std::string(1024, 'x')},
                               Input{"OleWithoutWorkbook", image("data", "Other")}}) {
        SCOPED_TRACE(input.name);
        XLSParser check(input.bytes.data(), input.bytes.size());
        std::ostringstream log;
        check.setLogOutput(log);
        EXPECT_FALSE(check.checkFormat());
        EXPECT_FALSE(check.hasError());
        EXPECT_EQ("", log.str());
        Extraction run = extract(input.bytes);
        EXPECT_EQ("", run.text);
        EXPECT_EQ("Error opening Memory buffer as OLE file.\n", run.log);
        EXPECT_TRUE(run.error);
    }
}

// The content is the usual BIFF8 stream; only the stream's name differs, so this covers the lookup
// of "Book" and not an older record format.
TEST(XLSParser, BookStreamOfOlderWorkbooks)
{
    std::string bytes = image(workbook("", label(0, 0, "old")), "Book");
    XLSParser parser(bytes.data(), bytes.size());
    EXPECT_TRUE(parser.checkFormat());
    EXPECT_EQ(sheetText("old"), parser.extractText(brisel::OutputStyle()));
    EXPECT_FALSE(parser.hasError());
}

// The parser gets only a name and reads from the storage's current directory. Inside ObjectPool it
// finds the stream; back at the root there is none, and the same parser reports an error under the
// name it was given.
TEST(XLSParser, WorkbookInsideAStorage)
{
    CompoundFileBuilder b;
    uint32_t pool = b.addStorage(0, "ObjectPool");
    b.addStream(pool, "Workbook", workbook("", label(0, 0, "inner")));
    std::string bytes = b.build();
    brisel::CompoundFileStorage storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_TRUE(storage.enterDirectory("ObjectPool"));
    XLSParser parser("embedded.doc");
    EXPECT_EQ(sheetText("inner"), parser.extractTextFromStorage(storage, brisel::OutputStyle()));
    EXPECT_FALSE(parser.hasError());
    ASSERT_TRUE(storage.leaveDirectory());
    // Set only now, so the log holds just the second, failing extraction.
    std::ostringstream log;
    parser.setLogOutput(log);
    EXPECT_EQ("", parser.extractTextFromStorage(storage, brisel::OutputStyle()));
    EXPECT_TRUE(parser.hasError());
    EXPECT_EQ("Error opening embedded.doc as OLE file.\n", log.str());
}

const std::string kFixture = BR_TEST_DATA_DIR "/readers/xls/workbook.xls";

// Made by LibreOffice (see the fixtures' README): the whole text, exactly.
TEST(XLSParser, LibreOfficeWorkbook)
{
    XLSParser parser(kFixture);
    std::ostringstream log;
    parser.setLogOutput(log);
    ASSERT_TRUE(parser.checkFormat());
    std::ifstream expected(BR_TEST_DATA_DIR "/readers/xls/workbook.xls.txt", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration. Binary mode above keeps the line ends as stored, since the comparison is byte
    // for byte.
    std::string want((std::istreambuf_iterator<char>(expected)), std::istreambuf_iterator<char>());
    EXPECT_EQ(want, parser.extractText(brisel::OutputStyle()));
    EXPECT_FALSE(parser.hasError());
    EXPECT_EQ("", log.str());
}

TEST(XLSParser, LibreOfficeWorkbookMetadata)
{
    XLSParser parser(kFixture);
    std::ostringstream log;
    parser.setLogOutput(log);
    brisel::DocumentMetadata metadata = parser.getMetadata();
    EXPECT_FALSE(parser.hasError()) << log.str();
    EXPECT_STREQ("Ann Author", metadata.author());
    EXPECT_STREQ("Bob Editor", metadata.lastModifiedBy());
    // tm_year counts from 1900, so 2022 is stored as 122.
    EXPECT_EQ(2022 - 1900, metadata.lastModificationDate().tm_year);
}

}  // namespace
