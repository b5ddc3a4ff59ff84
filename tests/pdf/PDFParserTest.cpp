/*
 * Builds small PDF files in memory, runs them through the parser and compares the text, log and
 * error flag that come back. Well-formed documents pin down exact output, damaged ones only have
 * to end in an orderly way, and the stream filters are called directly with hand-made bytes. The
 * last tests read files from disk and measure the extracted words against those of pdftotext,
 * which runs as a child process. Most documents start from PdfBuilder::simple, after which a test
 * adds objects under chosen numbers or edits the finished bytes.
 */
#include "pdf/PDFParser.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>

#include "extraction/Exception.h"
#include "pdf/PDFFilters.h"
#include "pdf/PDFObject.h"
#include "tests/pdf/Extraction.h"
#include "tests/pdf/PdfBuilder.h"

namespace brisel {
namespace {

using test::PdfBuilder;
using test::streamObject;

using Result = test::Extraction;

// Page content shared by many tests; on a page of its own it comes out as "Hello World" and the
// two line breaks that close a page.
const char* kHello = "BT /F1 12 Tf 72 700 Td (Hello World) Tj ET";

TEST(PDFParserTest, XrefTableAndStreamGiveTheSameText)
{
    for (bool stream : {false, true}) {
        PdfBuilder b = PdfBuilder::simple({kHello, "BT /F1 12 Tf 72 700 Td (Second) Tj ET"});
        Result r = test::extractPdf(b.build(stream));
        EXPECT_FALSE(r.error) << r.log;
        EXPECT_EQ("Hello World\n\nSecond\n\n", r.text) << "xref stream " << stream;
    }
}

// Only the content stream, object 4, is added plainly, since the PDF format does not allow a
// stream inside an object stream. The file needs a cross-reference stream as well, because a
// classic table cannot point at compressed objects.
TEST(PDFParserTest, ObjectsInsideAnObjectStream)
{
    PdfBuilder b;
    b.addCompressed(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.addCompressed(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.addCompressed(3, "<</Type/Page/Parent 2 0 R/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>");
    b.add(4, streamObject("/Filter/FlateDecode", test::deflate(kHello)));
    b.addCompressed(5, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>");
    Result r = test::extractPdf(b.build(true));
    EXPECT_FALSE(r.error) << r.log;
    EXPECT_EQ("Hello World\n\n", r.text);
}

struct LayoutCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    const char* content;
    // The expected text without the two line breaks that end the page; the test adds them.
    const char* text;
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, PlacesRuns)
{
    Result r = test::extractPdf(PdfBuilder::simple({GetParam().content}).build(false));
    EXPECT_FALSE(r.error) << r.log;
    EXPECT_EQ(std::string(GetParam().text) + "\n\n", r.text);
}

// TJ numbers are thousandths of the font size and negative ones widen the gap: at size 10, -300
// moves the next run 3 units on and gives a space, while -100 moves it 1 unit and gives none. Runs
// are ordered by their height on the page, not by their order in the content, as TopLineFirst
// shows. Text shown before a font is set, or outside BT and ET, is dropped, whereas a font set
// before BT still counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutTest,
    ::testing::Values(
        LayoutCase{"TjSpacingAddsSpace", "BT /F1 10 Tf 72 700 Td [(Hello) -300 (World)] TJ ET", "Hello World"},
        LayoutCase{"SmallKerningAddsNone", "BT /F1 10 Tf 72 700 Td [(Hel) -100 (lo)] TJ ET", "Hello"},
        LayoutCase{"LinesFromTd", "BT /F1 12 Tf 72 700 Td (One) Tj 0 -14 Td (Two) Tj ET", "One\nTwo"},
        LayoutCase{"TopLineFirst", "BT /F1 12 Tf 72 600 Td (Low) Tj 0 100 Td (High) Tj ET", "High\n\n\n\n\n\n\n\n\nLow"},
        LayoutCase{"GapGivesSpaces", "BT /F1 12 Tf 72 700 Td (A) Tj 40 0 Td (B) Tj ET", "A             B"},
        LayoutCase{"NoFontNoRun", "BT 72 700 Td (Lost) Tj /F1 12 Tf (Kept) Tj ET", "Kept"},
        LayoutCase{"TfBeforeBT", "/F1 12 Tf BT 72 700 Td (Yes) Tj ET", "Yes"},
        LayoutCase{"TextOutsideBTIgnored", "/F1 12 Tf (No) Tj BT 72 700 Td (Yes) Tj ET", "Yes"},
        LayoutCase{"WinAnsiHighCodes", "BT /F1 12 Tf 72 700 Td <80E9> Tj ET", "\xE2\x82\xAC\xC3\xA9"},
        LayoutCase{"UnreadableTokenSkipped", "BT /F1 12 Tf 72 700 Td } (Ok) Tj ET", "Ok"}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// The shown string splits into two-byte codes: 0001 is H, 0010 to 0012 run through a, b and c,
// 0002 is a surrogate pair that must become one four-byte UTF-8 character, and 0020 and 0021 take
// their values from the array form of bfrange.
TEST(PDFParserTest, ToUnicodeCMapDecodesTwoByteCodes)
{
    std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
        "2 beginbfchar <0001> <0048> <0002> <D83DDE00> endbfchar\n"
        "1 beginbfrange <0010> <0012> <0061> endbfrange\n"
        "1 beginbfrange <0020> <0021> [<00E9> <20AC>] endbfrange\n"
        "endcmap CMapName currentdict /CMap defineresource pop end end";
    PdfBuilder b;
    b.add(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.add(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.add(3, "<</Type/Page/Parent 2 0 R/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>");
    b.add(4, streamObject("", "BT /F1 12 Tf 72 700 Td <0001001000110012000200200021> Tj ET"));
    b.add(5, "<</Type/Font/Subtype/Type0/BaseFont/X/Encoding/Identity-H/DescendantFonts[6 0 R]/ToUnicode 7 0 R>>");
    // CIDs 1 and 2 get widths 600 and 700; the other codes shown fall back to DW, 500.
    b.add(6, "<</Type/Font/Subtype/CIDFontType2/BaseFont/X/DW 500/W[1 [600 700]]>>");
    b.add(7, streamObject("/Filter/FlateDecode", test::deflate(cmap)));
    Result r = test::extractPdf(b.build(false));
    EXPECT_FALSE(r.error) << r.log;
    EXPECT_EQ("Habc\xF0\x9F\x98\x80\xC3\xA9\xE2\x82\xAC\n\n", r.text);
}

TEST(PDFParserTest, DifferencesOverrideTheBaseEncoding)
{
    PdfBuilder b = PdfBuilder::simple({"BT /F1 12 Tf 72 700 Td <4142FF00> Tj ET"});
    // Names after a number take consecutive codes, so 65 is Thorn and 66 is thorn. After 255 the
    // numbering goes on at 0, which is why code 00 is expected to give B.
    b.add(9, "<</Type/Font/Subtype/Type1/BaseFont/Foo/Encoding<</Differences[65 /Thorn /thorn 255 /A /B]>>>>");
    // The page gets the font F1 from the Resources of its parent node, which now point at object
    // 9.
    b.add(2, "<</Type/Pages/Kids[3 0 R]/Count 1/Resources<</Font<</F1 9 0 R>>>>>>");
    Result r = test::extractPdf(b.build(false));
    EXPECT_FALSE(r.error) << r.log;
    // The literal is split because a hex escape takes in every hex digit that follows, and A and B
    // are such digits.
    EXPECT_EQ("\xC3\x9E\xC3\xBE" "AB\n\n", r.text);
}

TEST(PDFParserTest, MissingRootIsFoundAsTheCatalogObject)
{
    std::string pdf = PdfBuilder::simple({kHello}).build(false);
    size_t root = pdf.find("/Root 1 0 R");
    // The blanks have the same 11 characters as the text they replace, so nothing in the file
    // moves and the offsets stay right.
    pdf.replace(root, 11, "           ");
    Result r = test::extractPdf(pdf);
    EXPECT_FALSE(r.error) << r.log;
    EXPECT_EQ("Hello World\n\n", r.text);
}

TEST(PDFParserTest, EncryptedFileSaysSoInOneLine)
{
    std::string pdf = PdfBuilder::simple({kHello}).build(false);
    size_t root = pdf.find("/Root 1 0 R");
    // The trailer follows the objects and the table, so inserting here shifts none of the offsets
    // they are found by.
    pdf.insert(root, "/Encrypt << /Filter /Standard /V 1 /R 2 >> ");
    Result r = test::extractPdf(pdf);
    EXPECT_TRUE(r.error);
    EXPECT_EQ("", r.text);
    // The whole log is compared, so an encrypted file must not bring the backtrace that other
    // failures print.
    EXPECT_EQ("PDF file is encrypted.\n", r.log);
}

// The third page's content is given a filter the reader does not support. The two pages before it
// must still be returned, together with the error flag. The log runs from the innermost cause
// outwards and counts pages from 0, so the third page is number 2.
TEST(PDFParserTest, UnreadablePageKeepsEarlierPages)
{
    PdfBuilder b = PdfBuilder::simple({"BT /F1 12 Tf 72 700 Td (One) Tj ET", "BT /F1 12 Tf 72 700 Td (Two) Tj ET", "x"});
    b.add(8, streamObject("/Filter/DCTDecode", "xxxx"));
    Result r = test::extractPdf(b.build(false));
    EXPECT_TRUE(r.error);
    EXPECT_EQ("One\n\nTwo\n\n", r.text);
    EXPECT_NE(std::string::npos,
              r.log.find("Cannot decode stream: Filter DCTDecode is not supported\nError while decoding stream\n"
                         "Error while loading stream data at offset "));
    EXPECT_NE(std::string::npos, r.log.find("\nError while parsing page number: 2\n"));
}

// A file that cannot be opened is no error for checkFormat, which logs the reason and answers
// false. Text extraction and metadata do set the error flag, and the page count is then -1. Each
// operation has its own parser and log, so no state carries over.
TEST(PDFParserTest, MissingFileInEveryOperation)
{
    std::string name = "/nonexistent/dir/missing.pdf";
    {
        PDFParser p(name);
        std::ostringstream log;
        p.setLogOutput(&log);
        EXPECT_FALSE(p.checkFormat());
        EXPECT_FALSE(p.hasError());
        EXPECT_EQ("Cant open " + name + " for reading\n", log.str());
    }
    {
        PDFParser p(name);
        std::ostringstream log;
        p.setLogOutput(&log);
        EXPECT_EQ("", p.extractText(OutputStyle()));
        EXPECT_TRUE(p.hasError());
        EXPECT_EQ("Cant open " + name + " for reading\n", log.str());
    }
    {
        PDFParser p(name);
        std::ostringstream log;
        p.setLogOutput(&log);
        EXPECT_EQ(-1, p.getMetadata().pageCount());
        EXPECT_TRUE(p.hasError());
    }
}

// Four bytes are too few for the format check. That counts as "not a PDF" and leaves the error
// flag unset; the log calls an input without a file name "Memory buffer".
TEST(PDFParserTest, ShortInputIsNoPdf)
{
    std::string data = "%PDF";
    PDFParser p(data.data(), data.size());
    std::ostringstream log;
    p.setLogOutput(&log);
    EXPECT_FALSE(p.checkFormat());
    EXPECT_FALSE(p.hasError());
    EXPECT_EQ("Cant read from file Memory buffer\n", log.str());
}

// Both sources of metadata are present. The creation date must come from the Info dictionary, 2010
// and not the 1999 of the XMP packet, while the modification date, which Info lacks, is taken from
// XMP.
TEST(PDFParserTest, DocumentInformation)
{
    PdfBuilder b = PdfBuilder::simple({kHello, kHello, kHello});
    b.add(20, "<</Author (Jane Roe)/CreationDate (D:20100203101500+01'00')/Producer (x)>>");
    b.add(21, streamObject("/Type/Metadata/Subtype/XML",
                           "<x:xmpmeta><xmp:ModifyDate>2011-04-05T06:07:08Z</xmp:ModifyDate>"
                           "<xmp:CreateDate>1999-01-01T00:00:00Z</xmp:CreateDate></x:xmpmeta>"));
    b.add(1, "<</Type/Catalog/Pages 2 0 R/Metadata 21 0 R>>");
    b.trailerExtra = "/Info 20 0 R";
    std::string pdf = b.build(true);
    PDFParser p(pdf.data(), pdf.size());
    std::ostringstream log;
    p.setLogOutput(&log);
    DocumentMetadata meta = p.getMetadata();
    EXPECT_FALSE(p.hasError()) << log.str();
    EXPECT_STREQ("Jane Roe", meta.author());
    EXPECT_EQ(3, meta.pageCount());
    // The tm fields count years from 1900 and months from 0, so February 2010 is 110 and 1. The
    // hour stays 10 as written: the +01'00' offset is not applied.
    EXPECT_EQ(110, meta.creationDate().tm_year);
    EXPECT_EQ(1, meta.creationDate().tm_mon);
    EXPECT_EQ(3, meta.creationDate().tm_mday);
    EXPECT_EQ(10, meta.creationDate().tm_hour);
    EXPECT_EQ(15, meta.creationDate().tm_min);
    EXPECT_EQ(111, meta.lastModificationDate().tm_year);
    EXPECT_EQ(8, meta.lastModificationDate().tm_sec);
}

// Damaged files must fail (or give what they can) without hanging or
// overflowing the stack.
struct HostileCase {
    const char* name;
    std::string pdf;
};

std::vector<HostileCase> hostileCases()
{
    std::vector<HostileCase> cases;
    {
        // The xref Prev points at itself.
        PdfBuilder b = PdfBuilder::simple({kHello});
        std::string pdf = b.build(false);
        size_t at = pdf.find("/Root 1 0 R");
        size_t xref = pdf.find("xref\n");
        // The first "xref" in the file is the table itself, as "startxref" comes later. The
        // insertion lies behind the table, so the offset written here remains correct and the
        // chain really loops.
        pdf.insert(at, "/Prev " + std::to_string(xref));
        cases.push_back({"PrevLoop", pdf});
    }
    {
        PdfBuilder b = PdfBuilder::simple({kHello});
        // The page tree node lists itself as its first child, before the real page.
        b.add(2, "<</Type/Pages/Kids[2 0 R 3 0 R]/Count 1/Resources<</Font<</F1 5 0 R>>>>>>");
        cases.push_back({"PageTreeCycle", b.build(false)});
    }
    {
        PdfBuilder b = PdfBuilder::simple({kHello});
        // To learn the length of the stream the reader has to resolve the very object it is
        // reading.
        b.add(4, "<</Length 4 0 R>>\nstream\nabc\nendstream");
        cases.push_back({"LengthRefersToItsStream", b.build(false)});
    }
    {
        PdfBuilder b = PdfBuilder::simple({kHello});
        // None of the 100000 arrays is closed; a reader that recursed once per bracket without a
        // limit could run out of stack.
        b.add(4, std::string(100000, '[') + "1");
        cases.push_back({"DeepNesting", b.build(false)});
    }
    {
        PdfBuilder b = PdfBuilder::simple({kHello});
        // Objects 6 and 7 are nothing but references to each other, and the catalog's page tree
        // leads into the pair.
        b.add(6, "7 0 R");
        b.add(7, "6 0 R");
        b.add(1, "<</Type/Catalog/Pages 6 0 R>>");
        cases.push_back({"ReferenceLoop", b.build(false)});
    }
    {
        std::string content = "BT /F1 12 Tf ";
        // The q operator takes no operands, so 60000 numbers pile up that no operator in the loop
        // uses.
        for (int i = 0; i < 20000; ++i) content += "q 1 2 3 ";
        content += "(x) Tj ET";
        cases.push_back({"ManyOperands", PdfBuilder::simple({content}).build(false)});
    }
    {
        PdfBuilder b = PdfBuilder::simple({kHello});
        std::string pdf = b.build(false);
        size_t at = pdf.find("xref\n0 ");
        // The section now claims to start at object 2147483000, only 647 below the largest signed
        // 32-bit value, so arithmetic on object numbers comes close to overflow.
        pdf.replace(at, 7, "xref\n2147483000 ");
        cases.push_back({"HugeSection", pdf});
    }
    return cases;
}

class HostileTest : public ::testing::TestWithParam<HostileCase> {};

// Success and failure are both accepted, since some of these files still give text. What is
// checked is that the call returns and that a reported error starts the log with the backtrace
// heading.
TEST_P(HostileTest, EndsCleanly)
{
    Result r = test::extractPdf(GetParam().pdf);
    if (r.error) {
        EXPECT_EQ(0u, r.log.find("Error parsing file. Backtrace:\n")) << r.log;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileTest, ::testing::ValuesIn(hostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

std::vector<char> bytes(const std::string& s)
{
    return std::vector<char>(s.begin(), s.end());
}

std::string text(const std::vector<char>& v)
{
    return std::string(v.begin(), v.end());
}

TEST(PDFFiltersTest, SmallFilters)
{
    std::vector<char> out;
    // A last single hex digit is taken as if a 0 followed: 3 becomes 0x30, the character "0". The
    // spaces are skipped. The same vector is reused below, so each decoder has to replace its
    // contents, not append.
    pdf::decodeASCIIHex(bytes("41 42 3>"), out);
    EXPECT_EQ("AB0", text(out));
    // Five characters give four bytes, "Hell"; the remaining two give one byte, "o".
    pdf::decodeASCII85(bytes("87cURDZ~>"), out);
    EXPECT_EQ("Hello", text(out));
    // Length byte 2 copies the next 3 bytes, 0xFE (254) repeats the next byte 257 - 254 = 3 times,
    // and 0x80 ends the data.
    pdf::decodeRunLength(bytes(std::string("\x02" "ABC" "\xFE" "X" "\x80", 7)), out);
    EXPECT_EQ("ABCXXX", text(out));
}

TEST(PDFFiltersTest, LzwAndPredictors)
{
    // Codes 256, 65, 66, 258, 257 in 9 bits.
    std::string bits;
    // Code 256 clears the table and 257 ends the data. Code 258 is the first entry the decoder
    // adds itself, "AB", so the output is A, B, AB. Each code is written high bit first; the 45
    // bits are padded to 48, which makes 6 bytes.
    for (int code : {256, 65, 66, 258, 257})
        for (int k = 8; k >= 0; --k) bits += ((code >> k) & 1) ? '1' : '0';
    while (bits.size() % 8) bits += '0';
    std::string lzw;
    for (size_t i = 0; i < bits.size(); i += 8) lzw += static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2));
    std::vector<char> out;
    pdf::decodeLZW(bytes(lzw), out, nullptr);
    EXPECT_EQ("ABAB", text(out));

    auto parameters = [](int predictor, int columns) {
        auto d = std::make_unique<pdf::PDFDictionary>();
        d->entries["Predictor"] = std::make_unique<pdf::PDFNumericInteger>(predictor);
        d->entries["Columns"] = std::make_unique<pdf::PDFNumericInteger>(columns);
        return d;
    };
    auto up = parameters(12, 3);
    // Each row is a tag byte and 3 data bytes; tag 2 adds the byte above. The first row has zeros
    // above it and stays 1 2 3, the second adds 1 to each and gives 2 3 4.
    pdf::decodeFlate(bytes(test::deflate(std::string("\x02\x01\x02\x03\x02\x01\x01\x01", 8))), out, up.get());
    EXPECT_EQ(std::string("\x01\x02\x03\x02\x03\x04", 6), text(out));

    auto average = parameters(13, 2);
    // Tag 3 adds half the sum of the left and upper bytes, rounded down. Row one: 0x0A, then 0x14
    // + 5 = 0x19. Row two: 0xC8 + 5 = 0xCD, then 200 + (205 + 25) / 2 = 315, which wraps at 256 to
    // 59, or 0x3B.
    pdf::decodeFlate(bytes(test::deflate(std::string("\x03\x0A\x14\x03\xC8\xC8", 6))), out, average.get());
    EXPECT_EQ(std::string("\x0A\x19\xCD\x3B", 4), text(out));

    std::string damaged = test::deflate(std::string(10000, 'a'));
    // Half a deflate stream must not throw; how much of it gets decoded is left open.
    damaged.resize(damaged.size() / 2);
    EXPECT_NO_THROW(pdf::decodeFlate(bytes(damaged), out, nullptr));
}

TEST(PDFParserTest, CommittedFixtureMatchesPdftotextWords)
{
    std::ifstream in(BR_TEST_DATA_DIR "/pdf/letter.pdf", std::ios::binary);
    ASSERT_TRUE(in.good());
    std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Result r = test::extractPdf(pdf);
    EXPECT_FALSE(r.error) << r.log;
    EXPECT_NE(std::string::npos, r.text.find("Brisel Searcher finds files by their words.")) << r.text;
    EXPECT_NE(std::string::npos, r.text.find("Second page")) << r.text;
}

// The output of pdftotext for a file, or false when it cannot be run.
bool runPdftotext(const std::string& path, std::string& out)
{
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        // Standard output now holds its own copy of the write end, so both original descriptors
        // can go.
        close(fds[0]);
        close(fds[1]);
        // execlp returns only when the program cannot be started. Exit code 127 then makes the
        // parent report false, and _exit leaves without flushing output buffers copied from the
        // parent.
        execlp("pdftotext", "pdftotext", "-q", "-enc", "UTF-8", "-nopgbrk", path.c_str(), "-", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must drop its write end, or the read loop would wait forever for an end of file
    // after the child has exited.
    close(fds[1]);
    out.clear();
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained: a child with more output than the pipe holds would
    // block on writing and not exit.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Words of a text: maximal runs of letters and digits (every byte of a
// multi-byte UTF-8 character counts as a letter), ASCII folded to lower
// case, the Latin ligatures spelled out as pdftotext does not always do.
std::multiset<std::string> words(const std::string& text)
{
    static const std::pair<const char*, const char*> ligatures[] = {
        {"\xEF\xAC\x80", "ff"}, {"\xEF\xAC\x81", "fi"}, {"\xEF\xAC\x82", "fl"},
        {"\xEF\xAC\x83", "ffi"}, {"\xEF\xAC\x84", "ffl"}};
    std::string folded;
    for (size_t i = 0; i < text.size(); ++i) {
        bool ligature = false;
        for (auto& l : ligatures) {
            // Each ligature is three bytes in UTF-8, so a match skips two here and the loop's own
            // step skips the third.
            if (text.compare(i, 3, l.first) == 0) {
                folded += l.second;
                i += 2;
                ligature = true;
                break;
            }
        }
        if (!ligature) folded += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    }
    std::multiset<std::string> out;
    std::string word;
    for (unsigned char c : folded) {
        if (std::isalnum(c) || c >= 0x80) {
            word += static_cast<char>(c);
        } else if (!word.empty()) {
            out.insert(word);
            word.clear();
        }
    }
    // A word that runs to the end of the text has no separator after it to store it.
    if (!word.empty()) out.insert(word);
    return out;
}

// Multisets iterate in sorted order, as set_intersection requires. A repeated word counts as often
// as both sides have it: {cat, the, the} and {cat, cat, the} share 2.
size_t common(const std::multiset<std::string>& a, const std::multiset<std::string>& b)
{
    std::vector<std::string> both;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
    return both.size();
}

// The words this reader finds against those of an independent extractor.
// The layouts differ on purpose (lines and spaces come from different gap
// rules, and glyphs of fonts without a Unicode map are dropped here), so
// the check is on shared words, not on the text.
struct ComparedDocument {
    const char* path;
    // Least share of pdftotext's words that this reader must find too; it drops when words are
    // lost.
    double minRecall;
    // Least share of this reader's words that pdftotext has too; it drops when words are made up
    // or split wrongly.
    double minPrecision;
};

TEST(PDFParserTest, WordsMatchPdftotext)
{
    const ComparedDocument documents[] = {
        {BR_TEST_DATA_DIR "/pdf/letter.pdf", 1.0, 1.0},
        // The misses are words this reader joins or splits where the gaps
        // are narrow (hyphenation, code set in a different font).
        {"/usr/share/doc/libtasn1-doc/libtasn1.pdf", 0.98, 0.98},
        {"/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf", 0.94, 0.97},
    };
    std::string probe;
    // The fixture doubles as a probe: if pdftotext cannot handle it, the test is skipped. Once it
    // has worked, a later failure counts as a real one.
    if (!runPdftotext(documents[0].path, probe)) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    int compared = 0;
    for (const ComparedDocument& d : documents) {
        // Files under /usr/share/doc depend on the packages installed, so a missing one is noted
        // and passed over.
        if (!std::ifstream(d.path).good()) {
            std::cout << "[ SKIPPED  ] " << d.path << " is not installed\n";
            continue;
        }
        std::string reference;
        ASSERT_TRUE(runPdftotext(d.path, reference)) << d.path;
        PDFParser parser{std::string(d.path)};
        std::ostringstream log;
        parser.setLogOutput(&log);
        std::string ours = parser.extractText(OutputStyle());
        EXPECT_FALSE(parser.hasError()) << d.path << ": " << log.str();
        std::multiset<std::string> theirs = words(reference), mine = words(ours);
        // Both counts are divisors below, so an empty result has to stop the test here.
        ASSERT_FALSE(theirs.empty()) << d.path;
        ASSERT_FALSE(mine.empty()) << d.path;
        size_t shared = common(theirs, mine);
        // With 1000 words from pdftotext and 985 of them shared, recall is 0.985, which passes a
        // minimum of 0.98.
        double recall = static_cast<double>(shared) / theirs.size();
        double precision = static_cast<double>(shared) / mine.size();
        EXPECT_GE(recall, d.minRecall) << d.path;
        EXPECT_GE(precision, d.minPrecision) << d.path;
        std::cout << d.path << ": recall " << recall << ", precision " << precision << "\n";
        ++compared;
    }
    // Guards against a pass in which every document was skipped.
    EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace brisel
