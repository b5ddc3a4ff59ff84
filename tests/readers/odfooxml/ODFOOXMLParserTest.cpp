// The OpenDocument / OOXML reader: documents made by LibreOffice, pandoc,
// openpyxl and python-docx (tests/data/readers/odfooxml, made by
// tools/make-odfooxml-fixtures), compared exactly and, word for word, with
// what odt2txt and docx2txt made of them; and small packages built here for
// the format check, the failures, the package flows and hostile files.
#include "readers/odfooxml/ODFOOXMLParser.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

#include "extraction/TextFunctions.h"
#include "support/Limits.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"
#include "tests/support/Utf8Check.h"

namespace brisel {
namespace {

// The trailing slash lets the tests append a bare file name, or "ref/" and a name. Wrapping the
// macro in std::string makes the + a string concatenation; two plain literals cannot be added.
const std::string kFixtures = std::string(BR_TEST_DATA_DIR) + "/readers/odfooxml/";

// The one style behind every extraction here, so the expected texts depend on it: cells of a row
// are parted by tabs, the link text "Example site" becomes _Example_site_ and bullets start with "
// * ". Changing a setting here means changing those strings.
OutputStyle systemStyle()
{
    OutputStyle style;
    style.tableStyle = TABLE_STYLE_TABS;
    style.urlStyle = URL_STYLE_UNDERSCORED;
    style.listStyle.setPrefix(" * ");
    return style;
}

// Gives the bytes unchanged, since binary mode turns off newline translation. A file that cannot
// be opened gives an empty string and no error, so a caller that depends on the content has to
// check for that itself.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One reader over a memory block, with its log captured.
struct Reader {
    // The parser gets the address of this object's own copy of the bytes, because the argument is
    // mostly a temporary that is gone after the constructor. The initialiser works because data is
    // declared before parser.
    explicit Reader(const std::string& bytes) : data(bytes), parser(data.data(), data.size())
    {
        parser.setLogOutput(&log);
    }
    // Adds a UTF-8 check to each extraction, so tests that go through here get it without asking.
    // The check is an EXPECT: a failure is recorded and the text is still returned for comparison.
    // Messages of repeated calls pile up in log.
    std::string text(XmlReadMode mode = PARSE_XML)
    {
        std::string text = parser.extractText(mode, systemStyle());
        EXPECT_TRUE(brtest::isWellFormedUtf8(text));
        return text;
    }

    // The order of these three members matters. Members are initialised as declared, so data is
    // ready when the parser takes its pointer, and destroyed in reverse, so the parser goes before
    // the buffer and the log it refers to.
    std::string data;
    std::ostringstream log;
    ODFOOXMLParser parser;
};

// Lines without the blanks they start with: presentation slides carry the
// indentation between their elements as text.
std::string trimLineStarts(const std::string& text)
{
    // Drops plain spaces only; tabs stay, because they part cells. "  one two\n   three" becomes
    // "one two\nthree", and a line of nothing but spaces becomes an empty line, as its newline is
    // kept.
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        // Skipping leaves lineStart true, so a whole run of spaces goes and not just its first.
        if (lineStart && c == ' ')
            continue;
        out += c;
        lineStart = c == '\n';
    }
    return out;
}

// Lower-case words as a search finds them. A word also ends where digits
// meet letters and where a capital follows a small letter, because odt2txt
// joins neighbouring elements ("ReviewedCarol Critic2022-05-07").
std::vector<std::string> words(const std::string& text)
{
    // The example above gives reviewed, carol, critic, 2022, 05, 07: the capital C after d and the
    // 2 after c each end a word, and the hyphens part the numbers of the date.
    std::vector<std::string> result;
    std::string word;
    unsigned char previous = 0;
    // Read as unsigned char because the cctype functions are undefined for negative values, which
    // a plain char can have for bytes from 0x80 up.
    for (unsigned char c : text) {
        // Bytes from 0x80 up belong to UTF-8 sequences. Counting them as word bytes keeps accented
        // letters inside their word instead of cutting it in two.
        const bool wordByte = std::isalnum(c) || c >= 0x80;
        // The digit test compares this byte with the one before, so it is true on a change in
        // either direction. It is also true for a digit that starts a fresh word, which does no
        // harm because the word is still empty then.
        const bool boundary = !wordByte || (std::isdigit(c) != 0) != (std::isdigit(previous) != 0) ||
                              (std::isupper(c) && std::islower(previous));
        // Runs of separators meet an empty word here and add nothing, so the result never holds
        // empty strings.
        if (boundary && !word.empty()) {
            result.push_back(word);
            word.clear();
        }
        if (wordByte)
            word += static_cast<char>(std::tolower(c));
        // After a separator the previous byte counts as 0, neither digit nor small letter, so the
        // next word is not judged by what stood before the gap.
        previous = wordByte ? c : 0;
    }
    // The loop stores a word only when a later byte ends it, so text that ends inside a word needs
    // this last step.
    if (!word.empty())
        result.push_back(word);
    return result;
}

// docx2txt writes its own list markers ("* ", "oo ", "1. ") before items.
std::string dropListMarkers(const std::string& text)
{
    // Without this step, a marker such as "1." or "oo" would count as a word of the reference, and
    // the reader's text for Word lists has no such words to match it with.
    std::istringstream in(text);
    std::string out;
    std::string line;
    while (std::getline(in, line)) {
        size_t at = 0;
        // Compares from position 0 only, so an asterisk or "oo" further into the line stays text.
        if (line.compare(0, 2, "* ") == 0 || line.compare(0, 3, "oo ") == 0) {
            // The position after the first blank is 2 for "* " and 3 for "oo ", so one expression
            // serves both markers.
            at = line.find(' ') + 1;
        } else {
            // Digits alone are no marker. For "12. wake up" the loop stops at 2, finds ". " there
            // and the line is cut at 4; for "2023-01-02" it stops at 4, finds a hyphen and the
            // line is kept whole.
            while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])))
                ++at;
            // Without at > 0, a line that begins with ". " would lose its first two characters.
            // When the line is all digits, at equals its length, which compare allows: it sees an
            // empty rest and finds no match.
            at = (at > 0 && line.compare(at, 2, ". ") == 0) ? at + 2 : 0;
        }
        // The last line gets a newline even if the input had none. That is harmless, since the
        // result goes to words(), which treats newlines as separators.
        out += line.substr(at) + "\n";
    }
    return out;
}

// One document and the text it has to give. A single text serves both ways of reading it, from the
// path and from memory.
struct FixtureCase {
    // Becomes the last part of the test's name, so it has to be unique in the list and made of
    // letters, digits and underscores.
    const char* name;
    const char* file;
    // True where blanks at line starts are not to be compared. It affects the comparison with
    // expected only; the file and memory results are compared with their blanks.
    bool trimLines;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const FixtureCase& c, std::ostream* os)
{
    *os << c.file;
}

class FixtureTextTest : public testing::TestWithParam<FixtureCase> {};

// Reads the same document by path and from a memory block. The second result is compared with the
// first rather than with expected, so a difference between the two inputs shows even in blanks
// that trimLines hides.
TEST_P(FixtureTextTest, FromFileAndFromMemory)
{
    const FixtureCase& c = GetParam();
    const std::string path = kFixtures + c.file;
    ODFOOXMLParser fromFile(path);
    std::ostringstream log;
    fromFile.setLogOutput(&log);
    // An ASSERT, because a document that is not recognised would only add follow-up failures
    // below. The extraction then runs on the same parser, which shows that checking the format
    // first leaves it usable.
    ASSERT_TRUE(fromFile.checkFormat());
    std::string text = fromFile.extractText(PARSE_XML, systemStyle());
    EXPECT_FALSE(fromFile.hasError());
    // These documents must pass without a single message, so a warning that leaves the text intact
    // still fails the test.
    EXPECT_EQ(log.str(), "");
    EXPECT_EQ(c.trimLines ? trimLineStarts(text) : text, c.expected);

    Reader memory(readFile(path));
    EXPECT_TRUE(memory.parser.checkFormat());
    // text() also checks the UTF-8, and as both results have to be equal, this covers the text
    // read from the file as well.
    EXPECT_EQ(memory.text(), text);
    EXPECT_FALSE(memory.parser.hasError());
}

// Shared by the three presentation forms, which hold the same slides. Each paragraph is a line and
// nothing marks where one slide ends and the next begins.
const std::string kSlidesText =
    "Opening slide title\nFirst point\nSecond point\nMiddle slide words\nFinal slide thanks\n";

// The same report in two forms shows how the results differ. The OpenDocument one keeps a table
// row on one line, numbers its list and underscores the link; the Word one puts each cell on its
// own line, and its link comes out as plain words. The comment's date is copied as stored, hence
// the final Z in the Word form only.
INSTANTIATE_TEST_SUITE_P(
    Producers, FixtureTextTest,
    testing::Values(
        FixtureCase{"LibreOfficeText", "text.odt", false,
                    "Quarterly Report\nThe quick brown fox jumps.\nTab\tseparated and\n"
                    "broken line.\nVisit _Example_site_ today.\n * apples\n * pears\n"
                    " * green pears\n1. first step\n2. second step\nRegion\tSales\n"
                    "North\t120\nReviewed\n[[[COMMENT BY Carol Critic (2022-05-07T12:00:00)]]]\n"
                    "Check the numbers\n[[[---]]]\n by the board.\nClosing words.\n"},
        // Word lists carry no list markup the reader knows; their paragraph
        // properties' tab stops come out as tabs.
        FixtureCase{"LibreOfficeWord", "text.docx", false,
                    "Quarterly Report\nThe quick brown fox jumps.\nTab\tseparated and\n"
                    "broken line.\nVisit Example site today.\n\t\tapples\n\t\tpears\n"
                    "\t\tgreen pears\n\t\tfirst step\n\t\tsecond step\nRegion\nSales\nNorth\n"
                    "120\nReviewed\n[[[COMMENT BY Carol Critic (2022-05-07T12:00:00Z)]]]\n"
                    "Check the numbers\n[[[---]]]\n by the board.\nClosing words.\n"},
        FixtureCase{"LibreOfficeSpreadsheet", "sheet.ods", false,
                    "Item\tCount\tPrice\napples and pears\t12\t1.5\nplums\t7\t3\n"
                    "second sheet words\n"},
        // A formula cell gives its value, not its formula.
        FixtureCase{"LibreOfficeWorkbook", "sheet.xlsx", false,
                    "Item\tCount\tPrice\napples and pears\t12\t1.5\nplums\t7\t3\n"
                    "second sheet words\n"},
        FixtureCase{"LibreOfficePresentation", "slides.odp", false, kSlidesText},
        FixtureCase{"LibreOfficePowerPoint", "slides.pptx", true, kSlidesText},
        FixtureCase{"LibreOfficeSlideShow", "slides.ppsx", true, kSlidesText},
        FixtureCase{"LibreOfficeDrawing", "drawing.odg", false,
                    "Boxed label\nCaption under the box\nSecond page note\n"},
        // pandoc indents its XML; the heading row of the table stands in a
        // header-row group.
        FixtureCase{"PandocText", "pandoc.odt", false,
                    "Pandoc Notes\nDana Writer\n2023-01-02\nField trip\n"
                    "Hello world, this is pandoc writing.\n * bread\n * cheese\n1. wake up\n"
                    "2. travel\nTown\tMiles\nLeeds\t12\nYork\t30\nSee _the_docs_ for more.\n"},
        FixtureCase{"PandocWord", "pandoc.docx", false,
                    "Pandoc Notes\nDana Writer\n2023-01-02\nField trip\n"
                    "Hello world, this is pandoc writing.\nbread\ncheese\nwake up\ntravel\n"
                    "Town\nMiles\nLeeds\n12\nYork\n30\nSee the docs for more.\n"},
        // Inline strings, no shared strings part; cells the sheet omits leave
        // no gap; a formula without a cached value gives its formula.
        FixtureCase{"OpenpyxlWorkbook", "openpyxl.xlsx", false, "a\tb\n1.5\tgap before\n1+2\n"},
        FixtureCase{"PythonDocx", "python-docx.docx", false,
                    "Docx heading\nPlain bold tail\nk1\nv1\nk2\nv2\n"}),
    [](const testing::TestParamInfo<FixtureCase>& info) { return std::string(info.param.name); });

// Pairs a document with a text file under ref/. The name of that file also tells which tool wrote
// it, and the test relies on this to decide about list markers.
struct ReferenceCase {
    const char* file;
    const char* reference;
};

void PrintTo(const ReferenceCase& c, std::ostream* os)
{
    *os << c.file;
}

class ReferenceWordsTest : public testing::TestWithParam<ReferenceCase> {};

// Every word an independent extractor found comes out, in the same order
// (the reader adds words of its own: comment headers, list numbers).
TEST_P(ReferenceWordsTest, IndependentExtractorsWordsInOrder)
{
    const ReferenceCase& c = GetParam();
    ODFOOXMLParser parser(kFixtures + c.file);
    std::ostringstream log;
    parser.setLogOutput(&log);
    const std::vector<std::string> ours = words(parser.extractText(PARSE_XML, systemStyle()));
    // The reference is read after the extraction but does not depend on it. Its words are cut by
    // the same function as ours, so case, punctuation and joined elements cannot cause a
    // difference.
    std::string reference = readFile(kFixtures + "ref/" + c.reference);
    // A missing reference reads as empty, and then the loop below would run zero times and the
    // test would pass without comparing anything.
    ASSERT_FALSE(reference.empty());
    if (std::string(c.reference).find("docx2txt") != std::string::npos)
        reference = dropListMarkers(reference);
    // Index in ours from which the next word may be taken. With ours as region, sales, 1, north
    // and a reference of sales, north, the first match moves it to 2 and the second to 4; the
    // extra words are passed over.
    size_t at = 0;
    for (const std::string& word : words(reference)) {
        // Taking the earliest match is enough: it leaves the longest rest for the words to come,
        // so no later choice could succeed where this one fails. When at has reached the end, the
        // range is empty and the word counts as missing.
        const auto found = std::find(ours.begin() + at, ours.end(), word);
        ASSERT_NE(found, ours.end()) << "missing or out of order: " << word;
        // Steps past the match, so a word that the reference has twice must also come out twice.
        at = static_cast<size_t>(found - ours.begin()) + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    References, ReferenceWordsTest,
    testing::Values(ReferenceCase{"text.odt", "text.odt.odt2txt"},
                    ReferenceCase{"sheet.ods", "sheet.ods.odt2txt"},
                    ReferenceCase{"slides.odp", "slides.odp.odt2txt"},
                    ReferenceCase{"drawing.odg", "drawing.odg.odt2txt"},
                    ReferenceCase{"pandoc.odt", "pandoc.odt.odt2txt"},
                    ReferenceCase{"text.docx", "text.docx.docx2txt"},
                    ReferenceCase{"pandoc.docx", "pandoc.docx.docx2txt"}),
    [](const testing::TestParamInfo<ReferenceCase>& info) {
        std::string name = info.param.reference;
        // GoogleTest accepts only letters, digits and underscores in a test name, so
        // text.odt.odt2txt becomes text_odt_odt2txt. The reference name is used because it holds
        // the document's name and the tool's.
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

// What getMetadata has to report for one document. An empty string stands for a name or date the
// document does not give, and -1 for a count that is not known.
struct MetadataCase {
    const char* file;
    // std::string rather than const char*, so that EXPECT_EQ compares the characters and not two
    // addresses.
    std::string author;
    std::string lastModifiedBy;
    std::string created;
    std::string modified;
    int32_t pages;
    int32_t words;
};

void PrintTo(const MetadataCase& c, std::ostream* os)
{
    *os << c.file;
}

class FixtureMetadataTest : public testing::TestWithParam<MetadataCase> {};

// Asks for the metadata straight away, with no format check or extraction before it, so the call
// has to find the parts of the package by itself.
TEST_P(FixtureMetadataTest, Fields)
{
    const MetadataCase& c = GetParam();
    ODFOOXMLParser parser(kFixtures + c.file);
    std::ostringstream log;
    parser.setLogOutput(&log);
    const DocumentMetadata metadata = parser.getMetadata();
    // The log is attached to the message, because a failure here is best explained by the part the
    // parser could not read.
    EXPECT_FALSE(parser.hasError()) << log.str();
    EXPECT_EQ(metadata.author(), c.author);
    EXPECT_EQ(metadata.lastModifiedBy(), c.lastModifiedBy);
    // Dates are compared as text. An absent date gives an empty string, as for the drawing, which
    // has no modification date.
    EXPECT_EQ(dateToString(metadata.creationDate()), c.created);
    EXPECT_EQ(dateToString(metadata.lastModificationDate()), c.modified);
    EXPECT_EQ(metadata.pageCount(), c.pages);
    EXPECT_EQ(metadata.wordCount(), c.words);
}

const char* const kCreated = "2021-03-05 10:20:30";
const char* const kModified = "2022-04-06 11:21:31";

// The same report has 39 words in one form and 42 in the other, and the spreadsheets have no
// counts at all, so the expected numbers belong to the single file and cannot be carried over from
// one form to another.
INSTANTIATE_TEST_SUITE_P(
    Producers, FixtureMetadataTest,
    testing::Values(
        MetadataCase{"text.odt", "Ann Author", "Bob Editor", kCreated, kModified, 1, 39},
        MetadataCase{"text.docx", "Ann Author", "Bob Editor", kCreated, kModified, 1, 42},
        MetadataCase{"sheet.ods", "Ann Author", "Bob Editor", kCreated, kModified, -1, -1},
        MetadataCase{"sheet.xlsx", "Ann Author", "Bob Editor", kCreated, kModified, -1, -1},
        // No page count in the metadata: the slides (pages) are counted.
        MetadataCase{"slides.odp", "Ann Author", "Bob Editor", kCreated, kModified, 3, -1},
        MetadataCase{"slides.pptx", "Ann Author", "Bob Editor", kCreated, kModified, 3, -1},
        MetadataCase{"slides.ppsx", "Ann Author", "Bob Editor", kCreated, kModified, 3, -1},
        MetadataCase{"drawing.odg", "Ann Author", "", kCreated, "", 2, -1},
        MetadataCase{"pandoc.docx", "Dana Writer", "", "2023-01-02 10:00:00",
                     "2023-01-02 10:00:00", 1, 83},
        MetadataCase{"openpyxl.xlsx", "Erin Sheet", "Finn Sheet", "2020-01-02 03:04:05",
                     "2020-06-07 08:09:10", -1, -1}),
    [](const testing::TestParamInfo<MetadataCase>& info) {
        std::string name = info.param.file;
        std::replace(name.begin(), name.end(), '.', '_');
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// Packages built here.

const char* const kOdfNamespaces =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
    " xmlns:xlink=\"http://www.w3.org/1999/xlink\"";

// The body goes in as markup and is not escaped, so callers can pass elements but have to write an
// ampersand as an entity. It always makes a text document; a presentation needs a different
// element around its pages and is built separately.
std::string odfContent(const std::string& body)
{
    // The std::string at the front makes the additions concatenate. The namespace constant starts
    // with a blank because it follows directly on the element's name.
    return std::string("<?xml version=\"1.0\"?><office:document-content") + kOdfNamespaces +
           "><office:body><office:text>" + body +
           "</office:text></office:body></office:document-content>";
}

// The reference is written as given, with or without "./" in front. For "./Object 1" and for
// "Object 1" alike the reader has to look for the entry "Object 1/content.xml".
std::string object(const std::string& href)
{
    return "<draw:frame><draw:object xlink:href=\"" + href + "\"/></draw:frame>";
}

// The tests built on this expect text although the namespace is just "urn:w", so they break if the
// reader starts to insist on the official namespace name. The body is inserted as markup,
// unescaped.
std::string docx(const std::string& body)
{
    return "<?xml version=\"1.0\"?><w:document xmlns:w=\"urn:w\"><w:body>" + body +
           "</w:body></w:document>";
}

// One text run in one paragraph, so each slide made here adds exactly one line to the result.
std::string slide(const std::string& words)
{
    return "<p:sld xmlns:p=\"urn:p\" xmlns:a=\"urn:a\"><p:cSld><p:spTree><p:sp><p:txBody><a:p>"
           "<a:r><a:t>" +
           words + "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

// Rows are passed as markup. A cell is a number unless its t attribute says otherwise: "s" makes
// the value an index into the shared strings, "inlineStr" puts the text in the cell itself.
std::string sheet(const std::string& rows)
{
    return "<worksheet xmlns=\"urn:s\"><sheetData>" + rows + "</sheetData></worksheet>";
}

// Index 0 is a and index 1 is b, which makes 2 the first index out of range.
const char* const kSharedStrings =
    "<sst xmlns=\"urn:s\"><si><t>a</t></si><si><t>b</t></si></sst>";

TEST(ODFOOXMLParserTest, PackageWithoutMainPartIsForTheNextReader)
{
    // An archive with an XML entry, so what decides is the absence of each known main part and not
    // a lack of XML.
    Reader run(brtest::zipBytes({{"mimetype", "application/zip"}, {"other.xml", "<a/>"}}));
    EXPECT_FALSE(run.parser.checkFormat());
    // Not recognising a package is an answer and no error, though the reason is logged. Extraction
    // from the same bytes, below, does set the error.
    EXPECT_FALSE(run.parser.hasError());
    EXPECT_EQ(run.log.str(),
              "Error - no content.xml, no word/document.xml and no ppt/presentation.xml\n");

    // A fresh reader, because the log of the first already holds the message and the error state
    // should start clear. The bytes are taken from the first reader's copy.
    Reader extract(run.data);
    EXPECT_EQ(extract.text(), "");
    EXPECT_TRUE(extract.parser.hasError());
    EXPECT_EQ(extract.log.str(),
              "Error - no content.xml, no word/document.xml and no ppt/presentation.xml\n"
              "Could not locate main file.\n");
}

TEST(ODFOOXMLParserTest, InputThatIsNoPackage)
{
    // One parser goes through three calls. The format check declines without error or message, the
    // extraction then fails with both, and the metadata call returns unset values and leaves the
    // error standing.
    Reader notZip("{\\rtf1 this is another format}");
    EXPECT_FALSE(notZip.parser.checkFormat());
    EXPECT_FALSE(notZip.parser.hasError());
    EXPECT_EQ(notZip.log.str(), "");
    EXPECT_EQ(notZip.text(), "");
    EXPECT_TRUE(notZip.parser.hasError());
    EXPECT_EQ(notZip.log.str(), "Error opening file Memory buffer\n");
    // With no readable package the call still returns an object, whose page count is the -1 for
    // unknown.
    EXPECT_EQ(notZip.parser.getMetadata().pageCount(), -1);
    EXPECT_TRUE(notZip.parser.hasError());

    // An empty block is an error from the format check on, unlike bytes in another format, which
    // the check just declines.
    Reader empty("");
    EXPECT_FALSE(empty.parser.checkFormat());
    EXPECT_TRUE(empty.parser.hasError());
    EXPECT_EQ(empty.log.str(), "Memory buffer is empty.\n");

    // A new directory, so the file in it certainly does not exist. Like empty input, a file that
    // cannot be opened is an error at the format check already.
    brtest::TempDir dir;
    const std::string missing = dir.path() + "/missing.docx";
    ODFOOXMLParser file(missing);
    std::ostringstream log;
    file.setLogOutput(&log);
    EXPECT_FALSE(file.checkFormat());
    EXPECT_TRUE(file.hasError());
    EXPECT_EQ(log.str(), "Error opening file " + missing + ".\n");
}

TEST(ODFOOXMLParserTest, PackageWithBothMainPartsIsOpenDocument)
{
    // The Word part comes first in the archive, so the result shows that OpenDocument wins by the
    // order in which the reader looks and not by the order of the entries.
    Reader run(brtest::zipBytes({{"word/document.xml", docx("<w:p><w:r><w:t>word</w:t></w:r></w:p>")},
                              {"content.xml", odfContent("<text:p>odf</text:p>")}}));
    EXPECT_TRUE(run.parser.checkFormat());
    EXPECT_EQ(run.text(), "odf\n");
}

TEST(ODFOOXMLParserTest, SlidesUpToTheFirstGap)
{
    // The slides are numbered 1, 2 and 4. Looking for the next number fails at 3, so slide 4 is
    // neither read nor counted, although it is in the package.
    const std::string bytes = brtest::zipBytes(
        {{"ppt/presentation.xml", "<p:presentation xmlns:p=\"urn:p\"/>"},
         {"ppt/slides/slide1.xml", slide("one")},
         {"ppt/slides/slide2.xml", slide("two")},
         {"ppt/slides/slide4.xml", slide("four")},
         {"docProps/core.xml", "<cp:coreProperties xmlns:cp=\"urn:cp\" xmlns:dc=\"urn:dc\">"
                               "<dc:creator>Ann</dc:creator></cp:coreProperties>"},
         {"docProps/app.xml", "<Properties xmlns=\"urn:x\"><Words>9</Words></Properties>"}});
    Reader run(bytes);
    EXPECT_EQ(run.text(), "one\ntwo\n");
    // A second reader keeps the two calls independent: the metadata must be right without an
    // extraction having counted the slides first.
    Reader meta(bytes);
    const DocumentMetadata metadata = meta.parser.getMetadata();
    EXPECT_FALSE(meta.parser.hasError());
    EXPECT_STREQ(metadata.author(), "Ann");
    // The properties state no page count, so the slides are counted up to the same gap as for the
    // text: 2, not 3.
    EXPECT_EQ(metadata.pageCount(), 2);
    // Taken from the properties as stated. The slides that are read hold just two words.
    EXPECT_EQ(metadata.wordCount(), 9);
}

TEST(ODFOOXMLParserTest, WorkbookCells)
{
    // The first row asks for shared strings 1, 2, -1 and 0. The second has a value after its
    // formula, a value before it, and an empty value element, which counts as no stored value.
    // Cells are parted by tabs and each row ends with a newline, also at the change to the second
    // sheet.
    const std::string rows =
        "<row><c t=\"s\"><v>1</v></c><c t=\"s\"><v>2</v></c><c t=\"s\"><v>-1</v></c>"
        "<c t=\"s\"><v>0</v></c></row><row><c><f>A1+1</f><v>3</v></c><c><v>4</v><f>B1</f></c>"
        "<c><f>C1</f><v></v></c></row>";
    Reader run(brtest::zipBytes({{"xl/workbook.xml", "<workbook/>"},
                              {"xl/sharedStrings.xml", kSharedStrings},
                              {"xl/worksheets/sheet1.xml", sheet(rows)},
                              {"xl/worksheets/sheet2.xml", sheet("<row><c t=\"s\"><v>0</v></c>"
                                                                 "</row>")}}));
    // Index 2 and -1 name no shared string: only their separators remain.
    // A formula cell gives its value (before or after the formula); one
    // whose value was not stored gives its formula.
    EXPECT_EQ(run.text(), "b\t\t\ta\n3\t4\tC1\na\n");
    // An index out of range is tolerated: the cell stays empty and the rest of the workbook is
    // read.
    EXPECT_FALSE(run.parser.hasError());
}

TEST(ODFOOXMLParserTest, WorkbookStripModeNeedsNoSharedStrings)
{
    // The text stands in the cell itself, so removing the tags can give a meaningful result. The
    // entity is there to show that stripping does not decode it.
    const std::string cells = sheet("<row><c t=\"inlineStr\"><is><t>x &amp; y</t></is></c></row>");
    Reader without(brtest::zipBytes({{"xl/workbook.xml", "<workbook/>"},
                                  {"xl/worksheets/sheet1.xml", cells}}));
    // The note about the missing part is expected from a verbose parser, so without this line the
    // comparison of the log would not test it.
    without.parser.setVerbose(true);
    // Stripping takes out the tags and nothing else: the entity stays encoded and no newline is
    // added at the end of the row.
    EXPECT_EQ(without.text(STRIP_XML), "x &amp; y");
    EXPECT_FALSE(without.parser.hasError());
    EXPECT_EQ(without.log.str(), "xl/sharedStrings.xml does not exist\n");

    Reader with(brtest::zipBytes({{"xl/workbook.xml", "<workbook/>"},
                               {"xl/sharedStrings.xml", kSharedStrings},
                               {"xl/worksheets/sheet1.xml", cells}}));
    // A cell of type "s" holds an index, so stripped text would show numbers instead of words. The
    // presence of the shared strings part is enough for the refusal, even though the one cell here
    // is inline.
    EXPECT_EQ(with.text(STRIP_XML), "");
    EXPECT_TRUE(with.parser.hasError());
    EXPECT_EQ(with.log.str(), "XML stripping not possible for xlsx format\n");
}

TEST(ODFOOXMLParserTest, WordComments)
{
    // The date is deliberately no date: "d1" has to appear unchanged in the comment's header,
    // since the reader copies it without parsing.
    const std::string comments =
        "<w:comments xmlns:w=\"urn:w\"><w:comment w:id=\"3\" w:author=\"Ann\" w:date=\"d1\">"
        "<w:p><w:r><w:t>note</w:t></w:r></w:p></w:comment></w:comments>";
    // The first reference matches the comment with id 3, the second names an id that does not
    // exist.
    const std::string body =
        "<w:p><w:r><w:t>before</w:t></w:r><w:r><w:commentReference w:id=\"3\"/></w:r>"
        "<w:r><w:commentReference w:id=\"7\"/></w:r><w:r><w:t>after</w:t></w:r></w:p>";
    Reader run(brtest::zipBytes({{"word/document.xml", docx(body)},
                              {"word/comments.xml", comments}}));
    // The comment appears where it is referred to, in the middle of the paragraph: the line is
    // ended, the header, text and closing mark follow, and "after" continues on a line of its own.
    EXPECT_EQ(run.text(), "before\n[[[COMMENT BY Ann (d1)]]]\nnote\n[[[---]]]\nafter\n");
    // The unknown id costs one log line and is no error, so the text around it is kept.
    EXPECT_FALSE(run.parser.hasError());
    EXPECT_EQ(run.log.str(), "Comment with id 7 not found, skipping.\n");

    // The body is the same as before, but a comments part that cannot be parsed makes the whole
    // extraction fail, and not even the body's own words are returned.
    Reader broken(brtest::zipBytes({{"word/document.xml", docx(body)},
                                 {"word/comments.xml", "no xml"}}));
    EXPECT_EQ(broken.text(), "");
    EXPECT_TRUE(broken.parser.hasError());
    EXPECT_EQ(broken.log.str(), "Error parsing word/comments.xml\nError parsing comments.\n");
}

// A drawing's placement gives no text; a text box is a block of its own,
// read once although markup compatibility gives it twice.
TEST(ODFOOXMLParserTest, WordDrawingsAndTextBoxes)
{
    // The same box is placed in both branches below, as a program would store it for newer and for
    // older readers.
    const std::string box = "<w:txbxContent><w:p><w:r><w:t>boxed</w:t></w:r></w:p></w:txbxContent>";
    // The numbers and the word "top" are element text like any other, so a reader that took all
    // character data would print 914400 and the rest. They stand for the position and size of the
    // drawing, in absolute and in relative form.
    const std::string body =
        "<w:p><w:r><w:t>before</w:t></w:r><w:r><mc:AlternateContent xmlns:mc=\"urn:mc\"><mc:Choice>"
        "<w:drawing><wp:anchor xmlns:wp=\"urn:wp\"><wp:positionH><wp:posOffset>914400</wp:posOffset>"
        "</wp:positionH><wp:positionV><wp:align>top</wp:align></wp:positionV><wp:sizeRelH><wp:pctWidth>"
        "0</wp:pctWidth></wp:sizeRelH><wp:sizeRelV><wp:pctHeight>0</wp:pctHeight></wp:sizeRelV>"
        "<wp:positionH><wp:pctPosHOffset>1</wp:pctPosHOffset></wp:positionH><wp:positionV>"
        "<wp:pctPosVOffset>2</wp:pctPosVOffset></wp:positionV><wps:txbx xmlns:wps=\"urn:wps\">" +
        box + "</wps:txbx></wp:anchor></w:drawing></mc:Choice><mc:Fallback><w:pict><v:textbox "
              "xmlns:v=\"urn:v\">" + box + "</v:textbox></w:pict></mc:Fallback></mc:AlternateContent></w:r>"
        "<w:r><w:t>after</w:t></w:r></w:p>";
    Reader run(brtest::zipBytes({{"word/document.xml", docx(body)}}));
    // A blank parts the box from the text before it, and the end of the box's paragraph ends the
    // line, so "after" starts a new one. Reading both branches would give "boxed" twice.
    EXPECT_EQ(run.text(), "before boxed\nafter\n");
    EXPECT_FALSE(run.parser.hasError());
}

TEST(ODFOOXMLParserTest, WordFieldInstructionsAndBreaks)
{
    // The field's instruction must not appear as text, while the break inside the run has to
    // become a newline between a and b.
    Reader run(brtest::zipBytes({{"word/document.xml",
                               docx("<w:p><w:r><w:instrText>HYPERLINK \"x\"</w:instrText>"
                                    "<w:t>a</w:t><w:br/><w:t>b</w:t></w:r></w:p>")}}));
    run.parser.setVerbose(true);
    EXPECT_EQ(run.text(), "a\nb\n");
    // Searched for rather than compared whole, because a verbose log may hold other lines too. The
    // two messages show that the elements were handled by their own commands and not ignored as
    // unknown.
    EXPECT_NE(run.log.str().find("OOXML_INSTRTEXT command.\n"), std::string::npos);
    EXPECT_NE(run.log.str().find("OOXML_BREAK command.\n"), std::string::npos);
}

// Text with tracked changes reads as the document reads now: a deletion,
// a field instruction deleted with it, text moved away, and OpenDocument's
// record of changes (deleted paragraphs, authors and dates) are no text.
const char* const kTrackedOdf =
    "<text:tracked-changes xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
    "<text:changed-region text:id=\"ct1\"><text:deletion><office:change-info><dc:creator>Ann Author</dc:creator>"
    "<dc:date>2020-03-05T10:20:30</dc:date></office:change-info><text:p>frog</text:p></text:deletion>"
    "</text:changed-region><text:changed-region text:id=\"ct2\"><text:insertion><office:change-info>"
    "<dc:creator>Ann Author</dc:creator><dc:date>2020-03-05T10:21:00</dc:date></office:change-info>"
    "</text:insertion></text:changed-region></text:tracked-changes>"
    "<text:p>the lazy brown <text:change text:change-id=\"ct1\"/><text:change-start text:change-id=\"ct2\"/>"
    "dog<text:change-end text:change-id=\"ct2\"/> slept</text:p>";

TEST(ODFOOXMLParserTest, TrackedChangesReadAsTheDocumentReadsNow)
{
    // Each case holds a finished package and is read by its own reader, so an error in one cannot
    // spill into the next. In the move, the old place holds an ordinary text element; only the
    // element around it tells that the text has gone.
    const struct {
        const char* name;
        std::string package;
        std::string text;
    } cases[] = {
        {"Word deletion and insertion",
         brtest::zipBytes({{"word/document.xml",
                            docx("<w:p><w:r><w:t xml:space=\"preserve\">the lazy brown </w:t></w:r>"
                                 "<w:del w:id=\"1\" w:author=\"Ann\" w:date=\"2020-03-05T10:20:30Z\"><w:r>"
                                 "<w:delText>frog</w:delText></w:r></w:del><w:ins w:id=\"2\" w:author=\"Ann\">"
                                 "<w:r><w:t>dog</w:t></w:r></w:ins><w:r><w:t xml:space=\"preserve\"> slept</w:t>"
                                 "</w:r></w:p>")}}),
         "the lazy brown dog slept\n"},
        {"Word deleted field and a move",
         brtest::zipBytes({{"word/document.xml",
                            docx("<w:p><w:del w:id=\"1\" w:author=\"Ann\"><w:r><w:delInstrText>PAGE"
                                 "</w:delInstrText></w:r></w:del><w:moveFrom w:id=\"2\" w:author=\"Ann\"><w:r>"
                                 "<w:t>moved</w:t></w:r></w:moveFrom><w:r><w:t>stays</w:t></w:r></w:p>"
                                 "<w:p><w:moveTo w:id=\"3\" w:author=\"Ann\"><w:r><w:t>moved</w:t></w:r>"
                                 "</w:moveTo></w:p>")}}),
         "stays\nmoved\n"},
        {"OpenDocument record of changes", brtest::zipBytes({{"content.xml", odfContent(kTrackedOdf)}}),
         "the lazy brown dog slept\n"},
    };
    for (const auto& c : cases) {
        Reader run(c.package);
        // The blanks around the change matter: "brown " and " slept" keep theirs, so with frog
        // gone and dog put in, the words neither run together nor stand two blanks apart.
        EXPECT_EQ(run.text(), c.text) << c.name;
        EXPECT_FALSE(run.parser.hasError()) << c.name << run.log.str();
    }
}

TEST(ODFOOXMLParserTest, MainPartThatIsNoXml)
{
    Reader run(brtest::zipBytes({{"word/document.xml", "garbage"}}));
    // The format check goes by the presence of the main part and does not look at its content.
    // That the part is no XML comes out when it is parsed.
    EXPECT_TRUE(run.parser.checkFormat());
    EXPECT_EQ(run.text(), "");
    EXPECT_TRUE(run.parser.hasError());
    EXPECT_EQ(run.log.str(), "Error parsing XML contents.\nParser error.\n");
}

TEST(ODFOOXMLParserTest, CorePropertiesWithoutAppProperties)
{
    // The package has core properties but no app properties, and one of its two dates cannot be
    // parsed.
    Reader run(brtest::zipBytes(
        {{"word/document.xml", docx("")},
         {"docProps/core.xml",
          "<cp:coreProperties xmlns:cp=\"urn:cp\" xmlns:dc=\"urn:dc\" xmlns:dcterms=\"urn:t\">"
          "<dc:creator>Ann</dc:creator><cp:lastModifiedBy>Bob</cp:lastModifiedBy>"
          "<dcterms:created>2020-03-05T10:20:00Z</dcterms:created>"
          "<dcterms:modified>not a date</dcterms:modified></cp:coreProperties>"}}));
    const DocumentMetadata metadata = run.parser.getMetadata();
    // The missing part sets the error, yet the fields read from the core properties are still
    // filled in, so a caller can use them in spite of it.
    EXPECT_TRUE(run.parser.hasError());
    EXPECT_EQ(run.log.str(), "Error reading docProps/app.xml\n");
    EXPECT_STREQ(metadata.author(), "Ann");
    EXPECT_STREQ(metadata.lastModifiedBy(), "Bob");
    EXPECT_EQ(dateToString(metadata.creationDate()), "2020-03-05 10:20:00");
    // A date that cannot be parsed is left unset and adds no message: the log above names only the
    // missing part.
    EXPECT_EQ(dateToString(metadata.lastModificationDate()), "");
}

TEST(ODFOOXMLParserTest, EmbeddedObjects)
{
    // Two objects with text, one referred to with "./" and one without, and one whose part does
    // not exist. The text before and after shows that an object's text stands where its frame
    // stands.
    Reader run(brtest::zipBytes(
        {{"content.xml", odfContent("<text:p>before</text:p>" + object("./Object 1") +
                                    object("Object 2") + object("./Missing") +
                                    "<text:p>after</text:p>")},
         {"Object 1/content.xml", odfContent("<text:p>first object</text:p>")},
         {"Object 2/content.xml", odfContent("<text:p>second object</text:p>")}}));
    EXPECT_EQ(run.text(), "before\nfirst object\nsecond object\nafter\n");
    EXPECT_FALSE(run.parser.hasError());
    // The missing object is logged under its entry name, without "./", and is no error: a damaged
    // object should not cost the document its text.
    EXPECT_EQ(run.log.str(), "Error reading Missing/content.xml\n");
}

TEST(ODFOOXMLParserTest, ObjectsThatContainThemselvesAreSkipped)
{
    // Object 1 holds itself; A and B hold each other.
    Reader run(brtest::zipBytes(
        {{"content.xml", odfContent("<text:p>main</text:p>" + object("./Object 1") +
                                    object("./A") + "<text:p>end</text:p>")},
         {"Object 1/content.xml", odfContent("<text:p>self</text:p>" + object("./Object 1"))},
         {"A/content.xml", odfContent("<text:p>in a</text:p>" + object("./B"))},
         {"B/content.xml", odfContent("<text:p>in b</text:p>" + object("./A"))}}));
    // Each text appears once. Object 1 is refused when it names itself while it is still being
    // read; A reads B, and B's reference back to A is refused for the same reason.
    EXPECT_EQ(run.text(), "main\nself\nin a\nin b\nend\n");
    EXPECT_FALSE(run.parser.hasError());
    // The log names the object that was refused, so the second line says A, although the reference
    // to it stands in B.
    EXPECT_EQ(run.log.str(),
              "Error parsing Object 1/content.xml\nError parsing A/content.xml\n");
}

TEST(ODFOOXMLParserTest, ObjectsThatMultiplyStopAtTheBudget)
{
    // O0 names O1 ten times, O1 names O2 ten times, ...: without a budget
    // this is ten million parses.
    std::vector<brtest::ZipEntry> entries;
    // The document itself holds nothing but the first object, so each line of the result comes
    // from an object.
    entries.push_back({"content.xml", odfContent(object("./O0"))});
    // The objects of the last level name one that has no part in the package, which ends the chain
    // there.
    for (int level = 0; level < limits::kMaxEmbeddingDepth; ++level) {
        // One line of text for each time an object is read. This makes the newlines in the result
        // a count of the parses, which the last check below uses.
        std::string body = "<text:p>o" + std::to_string(level) + "</text:p>";
        for (int i = 0; i < 10; ++i)
            body += object("./O" + std::to_string(level + 1));
        entries.push_back({"O" + std::to_string(level) + "/content.xml", odfContent(body)});
    }
    Reader run(brtest::zipBytes(entries));
    const std::string text = run.text();
    EXPECT_FALSE(run.parser.hasError());
    // An object is read to its end before its next sibling, so the text goes down level by level
    // first: o0, its first o1, the first o2 in that.
    EXPECT_EQ(text.substr(0, 9), "o0\no1\no2\n");
    EXPECT_NE(run.log.str().find("Error parsing O"), std::string::npos);
    // At most kMaxEmbeddedObjects lines, so at most that many objects were read, whatever number
    // the references add up to.
    EXPECT_LT(std::count(text.begin(), text.end(), '\n'), limits::kMaxEmbeddedObjects + 1);
}

TEST(ODFOOXMLParserTest, PresentationPagesCountedInContent)
{
    // Written out in full because odfContent makes a text document. The thumbnail's name begins
    // like that of a page, so counting by the start of the name would give 3.
    const std::string content =
        std::string("<office:document-content") + kOdfNamespaces +
        "><office:body><office:presentation><draw:page draw:name=\"1\"/>"
        "<draw:page draw:name=\"2\"/><draw:page-thumbnail/></office:presentation>"
        "</office:body></office:document-content>";
    // The metadata part gives an author but no page count, so the count has to come from the
    // content.
    Reader run(brtest::zipBytes(
        {{"content.xml", content},
         {"meta.xml", "<office:document-meta xmlns:office=\"urn:o\" xmlns:meta=\"urn:m\">"
                      "<office:meta><meta:initial-creator>Ann</meta:initial-creator>"
                      "</office:meta></office:document-meta>"}}));
    const DocumentMetadata metadata = run.parser.getMetadata();
    EXPECT_FALSE(run.parser.hasError());
    EXPECT_STREQ(metadata.author(), "Ann");
    EXPECT_EQ(metadata.pageCount(), 2);

    Reader broken(brtest::zipBytes({{"content.xml", content}, {"meta.xml", "no xml"}}));
    // The result is dropped on purpose: what matters is that metadata which cannot be parsed sets
    // the error, even though the pages in the content could be counted.
    broken.parser.getMetadata();
    EXPECT_TRUE(broken.parser.hasError());
    EXPECT_EQ(broken.log.str(), "Error reading meta.xml\n");
}

// A raw deflate stream of zeroes that inflates to megabytes MiB. Each MiB
// is compressed once after a full flush, which makes every block alike, and
// repeated, so that a large bomb costs nothing to build. A damaged stream
// ends with an invalid block instead: inflating it fails, but only after
// all the zeroes have come out.
std::string deflatedZeroes(int megabytes, bool damaged = false)
{
    // One MiB, so the number of repeats below is the size in MiB.
    const std::string zeroes(1u << 20, '\0');
    z_stream z = {};
    // The negative window size asks for a raw deflate stream without zlib's header and checksum,
    // which is the form a zip entry holds.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // Far more than needed: deflate shrinks a run of zeroes to about a thousandth, so the MiB
    // takes roughly a KiB and one call consumes all the input.
    std::string block(65536, '\0');
    // zlib declares the input pointer as non-const by default but only reads from it, which is why
    // the const can be cast away.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeroes.data()));
    z.avail_in = static_cast<uInt>(zeroes.size());
    z.next_out = reinterpret_cast<Bytef*>(&block[0]);
    z.avail_out = static_cast<uInt>(block.size());
    // The full flush ends the block on a byte boundary and makes the data after it independent of
    // what came before. Both are needed for copies of the block to follow each other as one valid
    // stream.
    deflate(&z, Z_FULL_FLUSH);
    // avail_out is the room left over, so this leaves exactly the bytes written.
    block.resize(block.size() - z.avail_out);
    std::string tail(64, '\0');
    z.next_out = reinterpret_cast<Bytef*>(&tail[0]);
    z.avail_out = static_cast<uInt>(tail.size());
    // The input is used up by now, so this writes only the end of the stream. It goes once after
    // the last copy of the block; a final block between the copies would end the inflation early.
    deflate(&z, Z_FINISH);
    tail.resize(tail.size() - z.avail_out);
    deflateEnd(&z);
    std::string stream;
    for (int i = 0; i < megabytes; ++i)
        stream += block;
    // A full flush ends on a byte boundary, so 0xFF is the header of a final
    // block of the reserved type 3.
    return stream + (damaged ? std::string("\xff") : tail);
}

// text as one raw deflate stream.
std::string deflated(const std::string& text)
{
    z_stream z = {};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest size the result can have with these settings, so the single
    // call with Z_FINISH below is sure to complete. It has to be asked after deflateInit2, which
    // fixes the settings.
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// An archive whose entry name holds the precompressed data, stating
// statedSize as its uncompressed size, after the ordinary entries.
std::string bombArchive(const std::string& name, const std::string& deflated,
                        uint32_t statedSize, const std::vector<brtest::ZipEntry>& entries = {})
{
    // minizip writes to a file here, so the archive is built on disk and read back. The directory
    // has to live until the return value has been read.
    brtest::TempDir dir;
    const std::string path = dir.path() + "/bomb.zip";
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    zip_fileinfo info = {};
    // These entries are compressed by minizip and state their true sizes. They come before the
    // prepared one, so the main document of a test can be among them.
    for (const brtest::ZipEntry& e : entries) {
        zipOpenNewFileInZip(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                            Z_DEFLATED, Z_DEFAULT_COMPRESSION);
        zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size()));
        zipCloseFileInZip(zip);
    }
    // The last argument selects raw mode: minizip stores the bytes as they are, marked as
    // deflated, instead of compressing them a second time.
    zipOpenNewFileInZip2(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                         9, 1);
    zipWriteInFileInZip(zip, deflated.data(), static_cast<unsigned>(deflated.size()));
    // In raw mode minizip cannot know the size of the data, so it records what it is told. This is
    // where a test can state a size that differs from what the stream gives. The checksum is
    // stated as 0 and not computed.
    zipCloseFileInZipRaw(zip, statedSize, 0);
    // Writes the central directory, without which the file is no readable archive, so it has to
    // come before the file is read.
    zipClose(zip, nullptr);
    return readFile(path);
}

TEST(ODFOOXMLParserTest, ZipBombsFailCleanly)
{
    // The limit in MiB and 16 more, so the stream is over it whatever the limit is set to. The
    // size is later stated in bytes in 32 bits, which holds for less than 4096 MiB.
    const int megabytes = static_cast<int>(limits::kMaxZipEntrySize >> 20) + 16;
    const std::string deflated = deflatedZeroes(megabytes);

    // The body is inflated up to the limit only (a long document keeps the
    // text up to there); no XML here.
    Reader stated(bombArchive("content.xml", deflated, static_cast<uint32_t>(megabytes) << 20));
    // Zeroes are no XML, so the truncated body gives no text, and the error comes from the parser
    // and not from the size. The log shows both steps in order.
    EXPECT_EQ(stated.text(), "");
    EXPECT_TRUE(stated.parser.hasError());
    EXPECT_EQ(stated.log.str(), "Entry content.xml is larger than " +
                                    std::to_string(limits::kMaxZipEntrySize) +
                                    " bytes: its text is read up to there.\nError parsing XML contents.\n"
                                    "Parser error.\n");
    // Any other part stays refused by its stated size.
    Reader comments(bombArchive("word/comments.xml", deflated, static_cast<uint32_t>(megabytes) << 20,
                                {brtest::ZipEntry{"word/document.xml", docx("<w:p><w:r><w:t>body</w:t></w:r></w:p>")}}));
    // The body is small and sound, but the refused comments part makes the whole extraction fail,
    // as a comments part that is no XML does.
    EXPECT_EQ(comments.text(), "");
    EXPECT_EQ(comments.log.str(), "Entry word/comments.xml is larger than " +
                                      std::to_string(limits::kMaxZipEntrySize) +
                                      " bytes.\nError reading word/comments.xml\nError parsing comments.\n");

    // A stated size that lies: minizip inflates no more than the stated
    // size, so only those bytes come out (no XML here).
    Reader lying(bombArchive("word/document.xml", deflated, 1000));
    EXPECT_EQ(lying.text(), "");
    EXPECT_TRUE(lying.parser.hasError());
    // There is no message about the size here: the stated 1000 bytes are under the limit, and the
    // 1000 zeroes that come out fail as XML.
    EXPECT_EQ(lying.log.str(), "Error parsing XML contents.\nParser error.\n");
}

// A document body of more than the entry limit (here each MiB a paragraph
// and a bookmark with a long name, compressed once and repeated): its text
// up to the limit is kept, the paragraph beyond it is not read.
TEST(ODFOOXMLParserTest, ABodyLargerThanTheLimitKeepsItsTextUpToThere)
{
    // Declares the namespace and opens the body, and stands before the repeated units, so that the
    // first unit is already inside the body.
    const std::string head = "<?xml version=\"1.0\"?><w:document xmlns:w=\"urn:w\"><w:body>";
    const std::string start = "<w:p><w:r><w:t>words</w:t></w:r><w:bookmarkStart w:name=\"";
    const std::string end = "\"/></w:p>";
    // The name is as long as needed to make start, filling and end exactly one MiB. That lets the
    // checks below count paragraphs by dividing the limit by a MiB.
    const std::string unit = start + std::string((1u << 20) - start.size() - end.size(), 'x') + end;
    const std::string beyond = "<w:p><w:r><w:t>beyond</w:t></w:r></w:p></w:body></w:document>";
    // Eight units more than the limit holds, so the cut falls well before the closing part.
    const int units = static_cast<int>(limits::kMaxZipEntrySize >> 20) + 8;

    const std::string stream = brtest::repeatedDeflate(head, unit, units, beyond);
    // Computed in 64 bits, though the archive takes 32, so the sum has to stay below 4 GiB. Unlike
    // in the test above, the stated size is the true one.
    const uint64_t size = head.size() + uint64_t(units) * unit.size() + beyond.size();

    Reader r(bombArchive("word/document.xml", stream, static_cast<uint32_t>(size)));
    const std::string text = r.text();
    // Being cut off in the middle of the markup is no error for the main body, just a message, so
    // the caller gets the text up to there.
    EXPECT_FALSE(r.parser.hasError());
    EXPECT_EQ(r.log.str(), "Entry word/document.xml is larger than " + std::to_string(limits::kMaxZipEntrySize) +
                               " bytes: its text is read up to there.\n");
    EXPECT_EQ(text.substr(0, 6), "words\n");
    EXPECT_EQ(text.find("beyond"), std::string::npos);
    // Each MiB up to the limit gives "words" and a newline, six bytes. The head shifts the units a
    // little, so the last one is cut by the limit; taking off six bytes allows for that paragraph
    // to be missing.
    EXPECT_GE(text.size(), 6u * (limits::kMaxZipEntrySize >> 20) - 6);
}

// Objects that name a part larger than what is left of the byte budget.
// The part's stated size gives it away, so it is refused before anything is
// inflated, however often it is named: the damaged bomb would log "Error
// reading" after inflating its zeroes, and the overstated part would add
// its words.
TEST(ODFOOXMLParserTest, ObjectsOverTheByteBudgetAreNotInflated)
{
    // Were the budget larger than the entry limit, a part stated as large as the budget would
    // already be refused for its own size, and the test would pass without reaching the budget.
    static_assert(limits::kMaxEmbeddedObjectBytes <= limits::kMaxZipEntrySize,
                  "the part alone is not refused as too large");
    const uint32_t budget = static_cast<uint32_t>(limits::kMaxEmbeddedObjectBytes);
    struct Case {
        const char* name;
        std::string deflated;
    };
    // The first stream gives one MiB less than the budget before it breaks, the second just a few
    // bytes. Both are stated as the whole budget, so only the stated size can lead to the same
    // result for the two.
    const Case cases[] = {
        {"damaged bomb", deflatedZeroes(static_cast<int>(budget >> 20) - 1, true)},
        {"overstated part", deflated(odfContent("<text:p>hidden</text:p>"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The small object uses a little of the budget, so that the large
        // part, stated as large as all of it, no longer fits.
        std::string body = "<text:p>main</text:p>" + object("./Small");
        // Named five times, because a refusal that forgot its outcome would show here: each
        // reference has to be turned down again, and each leaves one line in the log.
        for (int i = 0; i < 5; ++i)
            body += object("./Large");
        body += object("./Small") + "<text:p>end</text:p>";
        Reader run(bombArchive(
            "Large/content.xml", c.deflated, budget,
            {{"content.xml", odfContent(body)},
             {"Small/content.xml", odfContent("<text:p>small</text:p>")}}));
        // The second "small" is missing, although that object was read without trouble the first
        // time. After the oversized part nothing more is taken from the budget, while the
        // document's own text goes on to its end.
        EXPECT_EQ(run.text(), "main\nsmall\nend\n");
        EXPECT_FALSE(run.parser.hasError());
        // Past the budget the later objects are skipped as well.
        std::string expectedLog;
        // The wording is what tells the two outcomes apart: "Error parsing" comes from an object
        // refused beforehand, "Error reading" would mean that the part had been opened and
        // inflated.
        for (int i = 0; i < 5; ++i)
            expectedLog += "Error parsing Large/content.xml\n";
        EXPECT_EQ(run.log.str(), expectedLog + "Error parsing Small/content.xml\n");
    }
}

}  // namespace
}  // namespace brisel
