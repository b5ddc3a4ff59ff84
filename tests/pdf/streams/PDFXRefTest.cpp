// The cross-reference reader through the PDFReader constructor: classic
// tables, cross-reference streams, hybrids and chains of revisions, and the
// catalog and information references they carry.

#include <gtest/gtest.h>

#include "extraction/DocumentBudget.h"
#include "pdf/PDFObject.h"
#include "pdf/PDFReader.h"
#include "tests/pdf/SmallBudget.h"
#include "tests/pdf/streams/PdfFile.h"

namespace brisel {
namespace pdf {
namespace {

using test::backtraceOf;
using test::field;
using test::OpenFile;
using test::PdfFile;

// An object of another type makes asString() return null, and the marker text then shows up in the
// failed comparison instead of a null pointer being followed.
std::string stringOf(PDFReader& reader, uint32_t number) {
    PDFString* string = reader.readIndirectObject(number)->asString();
    return string ? string->bytes : "<not a string>";
}

// Catalog 1 and the string object 2 in a first revision.
PdfFile firstRevision(size_t* table) {
    // The file is returned without its tail, so a caller can append a second revision, or edit the
    // trailer, before finish() names the newest table. A later object(2, ...) replaces offsets[2],
    // while the table written here keeps the old offset in its text.
    PdfFile file;
    file.object(1, "<</Type/Catalog>>");
    file.object(2, "(old)");
    *table = file.table(3, "/Size 3/Root 1 0 R");
    return file;
}

TEST(XRefTable, ReadsTheNewestCrossReferenceData) {
    PdfFile file;
    file.object(1, "<</Type/Catalog/Pages 2 0 R>>");
    file.object(2, "(two)");
    // The reader works on a pointer to the stream inside pdf, so pdf is declared first and
    // outlives it.
    OpenFile pdf(file.finish(file.table(3, "/Size 3/Root 1 0 R")));
    auto reader = pdf.read();
    ASSERT_EQ(reader->xrefTable.size(), 3u);
    // Object 0 was never written, so entry() spells it as a free line, which the reader stores as
    // kind 0; lines ending in n become kind 1.
    EXPECT_EQ(reader->xrefTable[0].kind, 0);
    EXPECT_EQ(reader->xrefTable[1].kind, 1);
    // The header takes 9 bytes, so object 1 begins at offset 9, and the table must hold that
    // offset from the start of the file.
    EXPECT_EQ(reader->xrefTable[1].offset, static_cast<int32_t>(file.offsets[1]));
    EXPECT_EQ(reader->rootDictionary->getValAsString("Type", ""), "Catalog");
    EXPECT_EQ(reader->infoDictionary, nullptr);
    EXPECT_EQ(reader->metadataStream, nullptr);
    EXPECT_EQ(stringOf(*reader, 2), "two");
}

TEST(XRefTable, NewerRevisionWinsAndPrevChainsEnd) {
    size_t oldTable = 0;
    PdfFile file = firstRevision(&oldTable);
    file.object(2, "(new)");
    // Taken before the section is appended, so that startxref points at the x of xref.
    const size_t newTable = file.text.size();
    // The section header "2 1" means one entry starting at object 2. The trailer leaves out Root
    // on purpose, so the catalog can be found only by following Prev to the older table.
    file.text += "xref\n2 1\n" + file.entry(2) + "trailer\n<</Size 3/Prev " + std::to_string(oldTable) + ">>\n";
    OpenFile pdf(file.finish(newTable));
    auto reader = pdf.read();
    // Both tables list object 2. The newer one is read first, and the entry met later through Prev
    // must not replace it.
    EXPECT_EQ(stringOf(*reader, 2), "new");
    EXPECT_NE(reader->rootDictionary, nullptr);  // Root from the older trailer

    // A Prev that leads back to the newest section ends the chain quietly.
    size_t table = 0;
    PdfFile looping = firstRevision(&table);
    // The text ends in ">>" and a line feed, so three bytes before the end is just inside the
    // trailer dictionary. The insertion lies after the table's start and leaves its offset valid.
    // Prev then names the very section that holds it, and a reader that did not remember visited
    // offsets would go round forever.
    looping.text.insert(looping.text.size() - 3, "/Prev " + std::to_string(table));
    OpenFile loop(looping.finish(table));
    EXPECT_NE(loop.read()->rootDictionary, nullptr);
}

TEST(XRefTable, SectionsAndEntryLines) {
    PdfFile file;
    // Numbering starts at 3 so that objects 1 and 2 are in neither section and leave a gap in the
    // table.
    file.object(3, "<</Type/Catalog>>");
    file.object(4, "(four)");
    const size_t table = file.text.size();
    // Two sections, and entry lines ending in CR LF and in space CR.
    std::string three = file.entry(3), four = file.entry(4);
    // An entry line has 20 bytes: the offset in 0 to 9, the generation in 11 to 15, the letter at
    // 17 and a two-byte line end at 18 and 19. Both edits keep that length and change only the
    // line end.
    three.replace(18, 2, "\r\n");
    four.replace(19, 1, "\r");
    file.text += "xref\n0 1\n0000000000 65535 f \n3 2\n" + three + four + "trailer\n<</Size 5/Root 3 0 R>>\n";
    OpenFile pdf(file.finish(table));
    auto reader = pdf.read();
    ASSERT_EQ(reader->xrefTable.size(), 5u);
    // The filled flag tells a listed entry from a gap: object 0 is free yet filled, because the
    // file has a line for it.
    for (uint32_t n : {0u, 3u, 4u})
        EXPECT_TRUE(reader->xrefTable[n].filled) << n;
    for (uint32_t n : {1u, 2u})
        EXPECT_FALSE(reader->xrefTable[n].filled) << n;
    // Reading a number that no section lists gives a null object and no exception.
    EXPECT_EQ(reader->readIndirectObject(1)->type(), kPdfNull);
    EXPECT_EQ(stringOf(*reader, 4), "four");
}

TEST(XRefTable, RootGivenDirectlyIsNotTaken) {
    PdfFile file;
    // The table holds only the free entry 0, and Root is a dictionary written in the trailer
    // itself. The reader takes Root only as a reference, so this counts as having none.
    OpenFile pdf(file.finish(file.table(1, "/Size 1/Root <</Type/Catalog>>")));
    EXPECT_EQ(backtraceOf([&] { pdf.read(); }), "Root dictionary is missing!\n");
}

// One damaged file and the outcome of reading it. The name becomes the test's suffix, so it must
// be unique and made of letters, digits or underscores.
struct BrokenXRefCase {
    const char* name;
    // Builds the file; the startxref offset is the table's unless changed.
    std::function<std::string()> make;
    // The innermost message comes first, followed by one line for each caller that added its own.
    // A case that must succeed expects the text "no exception".
    const char* backtrace;
};

class BrokenXRefTest : public testing::TestWithParam<BrokenXRefCase> {};

TEST_P(BrokenXRefTest, FailsWithTheBacktrace) {
    OpenFile pdf(GetParam().make());
    // readXRef() is called on an unread reader because the constructor can also open a file that
    // has no usable cross-reference data, as the rebuilt table case further down shows, and would
    // hide the failure.
    EXPECT_EQ(backtraceOf([&] { pdf.unread()->readXRef(); }), GetParam().backtrace);
}

// Puts the given text, however malformed, exactly where startxref points, so that a case tests the
// parsing of the table and not the search for it.
std::string withTable(const std::string& tableText) {
    PdfFile file;
    file.object(1, "<</Type/Catalog>>");
    const size_t at = file.text.size();
    file.text += tableText;
    return file.finish(at);
}

// In the first case offset 1 lands on the P of the header, where neither a table nor an object
// number begins, hence the message about a number. The later cases move step by step through the
// reading: finding the offset, seeking to it, the keyword, the section header and then the entry
// lines.
INSTANTIATE_TEST_SUITE_P(
    Files, BrokenXRefTest,
    testing::Values(
        // Without "startxref" the offset is the first number of the last
        // 25 bytes: here the 1 of the version.
        BrokenXRefCase{"ShortFileWithoutStartxref", [] { return std::string("%PDF-1.4\n1"); },
                       "Error while converting number  to long\n"
                       "PDF Reader: Error while reading reference data\n"},
        BrokenXRefCase{"NoDigitInTheWindow",
                       [] { return std::string("%PDF-1.4\n") + std::string(40, ' '); },
                       "PDF Reader: Cant read xref data: Cant read the position of startxref\n"
                       "PDF Reader: Error while reading reference data\n"},
        // The number after the last "startxref" of the last 1024 bytes is
        // the offset, whatever digits stand before it.
        BrokenXRefCase{"StartxrefGivesTheOffset",
                       [] {
                           // The last 25 bytes begin with the second 2 of "Size 22", so taking the
                           // first digit there would give offset 2, which exists. The expected
                           // seek error proves that 1234 was used, which is past the end of this
                           // 103-byte file.
                           return std::string("%PDF-1.4\n") + std::string(60, ' ') +
                                  "<</Size 22>>\nstartxref\n1234\n%%EOF\n";
                       },
                       "PDF Reader: Cant seek to the cross reference data\n"
                       "PDF Reader: Error while reading reference data\n"},
        // Blanks between the offset and the table are skipped.
        BrokenXRefCase{"OffsetAtTheLineEndBeforeXref",
                       [] {
                           PdfFile file;
                           file.object(1, "<</Type/Catalog>>");
                           // One byte before the table is the line feed after endobj. table() runs
                           // as part of the argument, so its text is in place before finish() adds
                           // the tail.
                           return file.finish(file.table(2, "/Size 2/Root 1 0 R") - 1);
                       },
                       "no exception"},
        BrokenXRefCase{"OffsetBeyondTheEnd",
                       [] {
                           PdfFile file;
                           file.text += std::string(40, ' ');
                           // The finished file has 97 bytes, so the seek itself fails. The next
                           // case differs in that its seek succeeds and the first read fails.
                           return file.finish(99999);
                       },
                       "PDF Reader: Cant seek to the cross reference data\n"
                       "PDF Reader: Error while reading reference data\n"},
        BrokenXRefCase{"OffsetAtTheEnd",
                       [] {
                           PdfFile file;
                           file.text += std::string(40, ' ');
                           // The offset is the size of the finished file.
                           const size_t tail = file.text.size() + std::string("%------------------------\nstartxref\n\n%%EOF\n").size();
                           size_t end = tail + 1;
                           // The offset's own digits add to the file size, so the value is
                           // searched for. With 92 bytes of other text, 93 fails because 92 + 2 is
                           // 94, and 94 then fits.
                           while (tail + std::to_string(end).size() != end)
                               ++end;
                           return file.finish(end);
                       },
                       "PDF Reader: Unexpected end of buffer\n"
                       "PDF Reader: Error while reading reference data\n"},
        BrokenXRefCase{"NotXref", [] { return withTable("xrf\n0 1\n"); },
                       "PDF Reader: Invalid xref keyword\n"
                       "PDF Reader: Error while reading reference data\n"},
        BrokenXRefCase{"EmptySectionHeader", [] { return withTable("xref\n\n0 1\n"); },
                       "PDF Reader: Error while coverting \"\" to reference info\n"
                       "PDF Reader: Error while reading XRef table\n"
                       "PDF Reader: Error while reading reference data\n"},
        BrokenXRefCase{"ShortEntryLine", [] { return withTable("xref\n0 1\n0000000000 6553\n"); },
                       "PDF Reader: Line in cross reference table is too short: 0000000000 6553\n"
                       "PDF Reader: Error while reading XRef table\n"
                       "PDF Reader: Error while reading reference data\n"},
        BrokenXRefCase{"EntryWithoutGeneration",
                       [] { return withTable("xref\n0 1\n0000000009        n \n"); },
                       "PDF Reader: Error while coverting \"0000000009        n \" to reference info\n"
                       "PDF Reader: Error while reading XRef table\n"
                       "PDF Reader: Error while reading reference data\n"},
        // Section headers from the file must not size or index the table.
        BrokenXRefCase{"HugeSection", [] { return withTable("xref\n0 2000000000\n"); },
                       "PDF Reader: Cross reference section is out of range: 0 2000000000\n"
                       "PDF Reader: Error while reading XRef table\n"
                       "PDF Reader: Error while reading reference data\n"},
        BrokenXRefCase{"NegativeSection", [] { return withTable("xref\n-5 2\n"); },
                       "PDF Reader: Cross reference section is out of range: -5 2\n"
                       "PDF Reader: Error while reading XRef table\n"
                       "PDF Reader: Error while reading reference data\n"}),
    [](const testing::TestParamInfo<BrokenXRefCase>& info) { return std::string(info.param.name); });

// A cross-reference stream object with raw (unfiltered) entry data.
std::string xrefStream(int number, const std::string& dictionary, const std::string& data) {
    // The object begins with its number, so the text size before appending is the offset that
    // startxref or XRefStm must name. It is not entered in the file's offsets. stream() adds
    // Length, so a dictionary passed here leaves it out.
    return std::to_string(number) + " 0 obj\n" + PdfFile::stream(dictionary, data) + "\nendobj\n";
}

TEST(XRefStream, SubsectionsFieldsAndKinds) {
    PdfFile file;
    file.object(1, "<</Type/Catalog>>");
    file.object(2, "(in the file)");
    const size_t at = file.text.size();
    // W [1 2 1], Index [0 3 10 2]: five entries of four bytes.
    std::string data = field(0, 1) + field(0, 2) + field(0, 1) +                    // 0 free
                       field(1, 1) + field(file.offsets[1], 2) + field(0, 1) +      // 1 in the file
                       field(1, 1) + field(file.offsets[2], 2) + field(0, 1) +      // 2 in the file
                       field(2, 1) + field(7, 2) + field(3, 1) +                    // 10 in stream 7
                       field(5, 1) + field(1, 2) + field(1, 1);                     // 11 type 5: free
    // Index is read as pairs of first number and count: 0 to 2, then 10 and 11. The stream's own
    // number, 12, is left out of it.
    file.text += xrefStream(12, "/Type/XRef/Size 13/W[1 2 1]/Index[0 3 10 2]/Root 1 0 R", data);
    OpenFile pdf(file.finish(at));
    auto reader = pdf.read();
    // The table reaches to the highest number, 12, and so has 13 entries.
    ASSERT_EQ(reader->xrefTable.size(), 13u);
    // Type 5 is unknown and is stored as free. Object 12 is expected as kind 1 although the data
    // does not list it: the reader enters the stream's own object at the offset where it found it.
    const std::vector<std::pair<uint32_t, int>> kinds = {{0, 0}, {1, 1}, {2, 1}, {10, 2}, {11, 0}, {12, 1}};
    for (const auto& k : kinds) {
        EXPECT_TRUE(reader->xrefTable[k.first].filled) << k.first;
        EXPECT_EQ(reader->xrefTable[k.first].kind, k.second) << k.first;
    }
    // Number 5 lies between the two subsections and must stay unfilled.
    EXPECT_FALSE(reader->xrefTable[5].filled);
    // For an object inside an object stream the two fields change meaning: offset holds the number
    // of that stream, and generation the object's index within it.
    EXPECT_EQ(reader->xrefTable[10].offset, 7);
    EXPECT_EQ(reader->xrefTable[10].generation, 3);
    EXPECT_EQ(reader->xrefTable[12].offset, static_cast<int32_t>(at));
    EXPECT_EQ(stringOf(*reader, 2), "in the file");
}

TEST(XRefStream, WithoutIndexAndWithoutTypeField) {
    PdfFile file;
    file.object(1, "<</Type/Catalog>>");
    const size_t at = file.text.size();
    // W [0 3 0]: every entry is in the file, generation 0.
    const std::string data = field(0, 3) + field(file.offsets[1], 3);
    file.text += xrefStream(2, "/Size 2/W[0 3 0]/Root 1 0 R", data);
    OpenFile pdf(file.finish(at));
    auto reader = pdf.read();
    // Even object 0 becomes kind 1 here, since no type field is there to mark it free.
    EXPECT_EQ(reader->xrefTable[0].kind, 1);
    EXPECT_EQ(reader->xrefTable[1].offset, static_cast<int32_t>(file.offsets[1]));
    EXPECT_NE(reader->rootDictionary, nullptr);
}

struct BrokenStreamCase {
    const char* name;
    const char* dictionary;
    // The data is this many zero bytes. TooShort declares five entries of four bytes, so 19 is one
    // byte less than the 20 needed; 12 bytes are enough for three entries of that width, so in
    // those cases the length is not what fails.
    int dataBytes;
    const char* first;  // the first line of the backtrace
};

class BrokenXRefStreamTest : public testing::TestWithParam<BrokenStreamCase> {};

TEST_P(BrokenXRefStreamTest, Fails) {
    PdfFile file;
    const size_t at = file.text.size();
    file.text += xrefStream(1, GetParam().dictionary, std::string(GetParam().dataBytes, '\0'));
    OpenFile pdf(file.finish(at));
    // The two outer lines are the same for these cases, so a case gives only the first.
    EXPECT_EQ(backtraceOf([&] { pdf.unread()->readXRef(); }), std::string(GetParam().first) +
                                                    "\nPDF Reader: Error while reading XRef stream\n"
                                                    "PDF Reader: Error while reading reference data\n");
}

// NegativeW has widths that add up to a plausible 4, so only a check of each width finds the -2.
// With W[0 0 0] an entry takes no bytes, and a length check alone would accept two billion of
// them. In CountTimesWidthOverflows the widths add up to 2147483649, already more than a signed
// 32-bit number holds, and times 8000000 the product must still compare as larger than the 4 bytes
// present.
INSTANTIATE_TEST_SUITE_P(
    Dictionaries, BrokenXRefStreamTest,
    testing::Values(
        BrokenStreamCase{"TooShort", "/Size 12/W[1 2 1]/Index[0 3 10 2]", 19,
                         "PDF Reader: XRef stream is too short, does not contain all declared entries"},
        BrokenStreamCase{"NoSize", "/W[1 2 1]", 4, "PDF Reader: No Size entry in XRef stream"},
        BrokenStreamCase{"OddIndex", "/Size 3/W[1 2 1]/Index[0 3 10]", 12,
                         "PDF Reader: \"Index\" entry in cross reference stream is invalid"},
        BrokenStreamCase{"NoW", "/Size 3", 12,
                         "PDF Reader: Reference stream hasnt got \"W\" entry or this entry is invalid"},
        BrokenStreamCase{"ShortW", "/Size 3/W[1 2]", 12,
                         "PDF Reader: Reference stream hasnt got \"W\" entry or this entry is invalid"},
        BrokenStreamCase{"RealInW", "/Size 3/W[1 2.0 1]", 12, "PDF Reader: \"W\" entry is invalid"},
        // Sizes from the file: none may index outside the table, move the
        // reading backwards or size the table without data behind it.
        BrokenStreamCase{"NegativeW", "/Size 3/W[1 -2 5]", 12, "PDF Reader: \"W\" entry is invalid"},
        BrokenStreamCase{"EmptyEntries", "/Size 3/W[0 0 0]/Index[0 2000000000]", 0,
                         "PDF Reader: \"Index\" entry in cross reference stream is invalid"},
        BrokenStreamCase{"EmptyEntriesSmallCount", "/Size 3/W[0 0 0]", 0, "PDF Reader: \"W\" entry is invalid"},
        BrokenStreamCase{"HugeFirst", "/Size 3/W[1 2 1]/Index[2000000000 1]", 4,
                         "PDF Reader: \"Index\" entry in cross reference stream is invalid"},
        BrokenStreamCase{"NegativeCount", "/Size 3/W[1 2 1]/Index[0 -1]", 4,
                         "PDF Reader: \"Index\" entry in cross reference stream is invalid"},
        BrokenStreamCase{"CountTimesWidthOverflows", "/Size 3/W[1 2147483647 1]/Index[0 8000000]", 4,
                         "PDF Reader: XRef stream is too short, does not contain all declared entries"}),
    [](const testing::TestParamInfo<BrokenStreamCase>& info) { return std::string(info.param.name); });

TEST(XRefStream, ObjectNumberMustBeUsable) {
    // A negative number, one too large for 32 bits and a real number. The stream's own object gets
    // a table entry under this number, so it has to be a valid index.
    for (const char* number : {"-1", "99999999999", "2.5"}) {
        PdfFile file;
        const size_t at = file.text.size();
        // The dictionary and its single four-byte entry are valid, which leaves the object number
        // as the only cause of failure. It is spelled as text because xrefStream() takes an int.
        file.text += std::string(number) + " 0 obj\n" + PdfFile::stream("/Size 1/W[1 2 1]", std::string(4, '\0')) +
                     "\nendobj\n";
        OpenFile pdf(file.finish(at));
        EXPECT_EQ(backtraceOf([&] { pdf.unread()->readXRef(); }),
                  "PDF Reader: Invalid XRef stream\nPDF Reader: Error while reading reference data\n")
            << number;
    }
}

TEST(XRefStream, HybridFileReadsXRefStmBeforePrev) {
    // Revision 1: a classic table with the catalog and (old) as object 2.
    size_t oldTable = 0;
    PdfFile file = firstRevision(&oldTable);
    // Revision 2: object 2 again, listed only by a cross-reference stream
    // that the new trailer names with XRefStm; its own classic section
    // lists object 3.
    file.object(2, "(new)");
    file.object(3, "(three)");
    const size_t stream = file.text.size();
    // Index[2 1] lists object 2 alone, now at its new offset, because object() has replaced the
    // old one in offsets.
    file.text += xrefStream(4, "/Size 5/W[1 2 1]/Index[2 1]", field(1, 1) + field(file.offsets[2], 2) + field(0, 1));
    const size_t table = file.text.size();
    file.text += "xref\n3 1\n" + file.entry(3) + "trailer\n<</Size 5/XRefStm " + std::to_string(stream) +
                 "/Prev " + std::to_string(oldTable) + ">>\n";
    OpenFile pdf(file.finish(table));
    auto reader = pdf.read();
    // The first entry read for a number stays. If Prev were followed before XRefStm, the old table
    // would fill object 2 first and this would read "old".
    EXPECT_EQ(stringOf(*reader, 2), "new");
    EXPECT_EQ(stringOf(*reader, 3), "three");
    // Neither part of revision 2 has a Root, so the catalog shows that Prev was followed as well
    // as XRefStm.
    EXPECT_NE(reader->rootDictionary, nullptr);
}

using brisel::test::SmallBudget;

// The table is indexed by object number, and a file may name a number near
// the table's limit in a few bytes: each way of naming one costs a page or
// two of entries, not the run of numbers below it, and the document reads.
TEST(XRefTable, ObjectNumbersFarApartCostOnlyTheirEntries) {
    // The trailers and dictionaries below spell 7999990 and the sizes above it as literals, so a
    // change here must be made there too.
    const int high = 7999990;
    const auto withObjects = [&](PdfFile& file) {
        file.object(high, "<</Type/Catalog>>");
        file.object(high + 1, "(far away)");
    };
    std::vector<std::pair<const char*, std::string>> files;
    {
        PdfFile file;
        withObjects(file);
        const size_t at = file.text.size();
        file.text += "xref\n0 1\n0000000000 65535 f \n" + std::to_string(high) + " 2\n" + file.entry(high) +
                     file.entry(high + 1) + "trailer\n<</Size 7999992/Root 7999990 0 R>>\n";
        files.emplace_back("classic table", file.finish(at));
    }
    {
        PdfFile file;
        withObjects(file);
        const size_t at = file.text.size();
        // Entries of 1 + 4 + 0 bytes: the type, a four-byte offset, and no generation field, which
        // then counts as 0.
        const std::string data = field(1, 1) + field(file.offsets[high], 4) + field(1, 1) +
                                 field(file.offsets[high + 1], 4);
        file.text += xrefStream(7999999, "/Type/XRef/Size 8000000/W[1 4 0]/Index[7999990 2]/Root 7999990 0 R",
                                data);
        files.emplace_back("cross-reference stream", file.finish(at));
    }
    {
        PdfFile file;
        withObjects(file);
        // Without finish() there is neither a table nor a startxref, so the reader has to find the
        // objects by itself and takes the catalog from the trailer.
        files.emplace_back("rebuilt table", file.text + "trailer\n<</Root 7999990 0 R>>\n%%EOF\n");
    }
    for (const auto& f : files) {
        // Made anew for each file, so that the use checked below belongs to one document only.
        SmallBudget budget;
        OpenFile pdf(f.second);
        std::unique_ptr<PDFReader> reader;
        // Measured after the file's bytes are in memory, so that the difference covers the reader
        // and not its input.
        const size_t heapBefore = brisel::test::heapBytes();
        EXPECT_EQ(backtraceOf([&] { reader = pdf.read(); }), "no exception") << f.first;
        ASSERT_NE(reader, nullptr) << f.first;
        // A result of 0 gives no figure to compare with, so the check is left out then.
        if (heapBefore > 0) {
            // At 24 bytes an entry, a table filled from 0 up to these numbers would take about 192
            // MB, far above this bound of 4 MB.
            EXPECT_LT(brisel::test::heapBytes() - heapBefore, 4u << 20) << f.first;
        }
        EXPECT_EQ(reader->rootDictionary->getValAsString("Type", ""), "Catalog") << f.first;
        EXPECT_EQ(stringOf(*reader, high + 1), "far away") << f.first;
        // 128 KB would pay for about 5400 entries, so the charge too must follow the entries made
        // and not the highest number.
        EXPECT_LT(budget.used(), 128u * 1024u) << f.first;
        EXPECT_EQ(budget.budget.limitMet(), DocumentBudget::Limit::kNone) << f.first;
    }
}

// Entries the file does hold are charged as they are made: a table of more
// of them than the document may use ends the reading of the table.
TEST(XRefTable, ATableLargerThanTheBudgetIsNotRead) {
    PdfFile file;
    file.object(1, "<</Type/Catalog>>");
    const size_t at = file.text.size();
    const int count = 100000;  // 2 MB of lines, 2.4 MB of entries
    file.text += "xref\n0 " + std::to_string(count) + "\n0000000000 65535 f \n" + file.entry(1);
    // Objects 0 and 1 already have their lines, so the free ones start at 2. Free entries take up
    // room in the table like the others, which is what makes this one too large.
    for (int n = 2; n < count; ++n)
        file.text += "0000000000 00000 f \n";
    file.text += "trailer\n<</Size " + std::to_string(count) + "/Root 1 0 R>>\n";
    OpenFile pdf(file.finish(at));
    SmallBudget budget;
    // The section's count is within the allowed range, as the message shows: it is the budget that
    // ends the reading, and the error passes up through readXRef().
    EXPECT_EQ(backtraceOf([&] { pdf.unread()->readXRef(); }),
              "PDF Reader: The cross reference table names more objects than the document may hold\n"
              "PDF Reader: Error while reading XRef table\n"
              "PDF Reader: Error while reading reference data\n");
    // This is less than half of the 2.4 MB the full table would need, so the reading stopped on
    // the way and not after all the entries were made.
    EXPECT_LE(budget.used(), (1u << 20) + 1);
}

}  // namespace
}  // namespace pdf
}  // namespace brisel
