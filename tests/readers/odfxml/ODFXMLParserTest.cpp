// The flat OpenDocument reader: LibreOffice's flat files (made from the
// zipped fixtures of the OpenDocument reader, tests/data/readers/odfxml),
// compared exactly; small documents written here for the body rule, the
// embedded objects, the read modes, the metadata and damaged input.
#include "readers/odfxml/ODFXMLParser.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "extraction/TextFunctions.h"
#include "support/Limits.h"
#include "tests/support/CerrCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8Check.h"

namespace brisel {
namespace {

// The slash at the end is needed because the tests append a bare file name, such as "text.fodt",
// to this string.
const std::string kFixtures = std::string(BR_TEST_DATA_DIR) + "/readers/odfxml/";

// Fixes the output choices that the expected fixture texts are written against: cells of a row are
// joined by tabs ("Region\tSales"), the words of a link are wrapped and joined by underscores
// ("_Example_site_"), and bullet items begin with " * ". Changing a setting here means changing
// those strings too.
OutputStyle systemStyle()
{
    OutputStyle style;
    style.tableStyle = TABLE_STYLE_TABS;
    style.urlStyle = URL_STYLE_UNDERSCORED;
    style.listStyle.setPrefix(" * ");
    return style;
}

// One reader over a memory block, with its log captured.
struct Reader {
    // The parser is given a pointer into the copy held in data, not into the caller's string, so a
    // temporary such as the result of flat() may be passed in.
    explicit Reader(const std::string& bytes, bool verbose = false)
        : data(bytes), parser(data.data(), data.size())
    {
        parser.setLogOutput(&log);
        parser.setVerbose(verbose);
    }
    // Runs one extraction and checks on the way that the result is well-formed UTF-8, so a test
    // calling this gets that check as well. It has to be an EXPECT: gtest's ASSERT macros return
    // without a value and do not compile in a function that returns a string.
    std::string text(XmlReadMode mode = PARSE_XML)
    {
        std::string text = parser.extractText(mode, systemStyle());
        EXPECT_TRUE(brtest::isWellFormedUtf8(text));
        return text;
    }

    // The order of these members counts. They are initialised from top to bottom and parser takes
    // data.data(), so data must exist first; they are destroyed from bottom to top, so the log
    // stream given to the parser outlives it.
    std::string data;
    std::ostringstream log;
    ODFXMLParser parser;
};

// The root element is left open here and closed by flat(). The h prefix is bound to XHTML so that
// a test can write an h:body, an element with the same local name as office:body but from another
// vocabulary.
const char kHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:h=\"http://www.w3.org/1999/xhtml\">";

// The inner part need not be balanced. When it leaves elements open, the closing root tag added
// here no longer matches the innermost open element, which is how the repair, cut-off and deep
// nesting inputs are made.
std::string flat(const std::string& inner)
{
    return kHead + inner + "</office:document>";
}

// One block serves two purposes: the text tests check that none of these values reaches the output
// in the normal mode, and the metadata test checks that the same values are found as author and
// last editor.
const char kMeta[] =
    "<office:meta><meta:initial-creator>Ann</meta:initial-creator>"
    "<meta:creation-date>2021-03-05T10:20:30</meta:creation-date>"
    "<dc:creator>Bob</dc:creator></office:meta>";

// Deeper than libxml2 follows: the text ends where it stops.
std::string deep()
{
    // None of the 100000 spans is closed. At 11 bytes for a start tag this gives about 1.1 MB of
    // input, so it is the depth and not the size that is unusual.
    std::string xml = "<office:body><office:text><text:p>";
    for (int i = 0; i < 100000; ++i)
        xml += "<text:span>";
    return flat(xml + "x");
}

// The name becomes the last part of the gtest test name, so it must be unique in its list and made
// of letters, digits or underscores.
struct FixtureCase {
    const char* name;
    const char* file;
    std::string text;
};

class FlatFixtureTest : public testing::TestWithParam<FixtureCase> {};

// The same text as the zipped twins give, except the line ends that the
// paragraphs of header and footer styles add before the body.
TEST_P(FlatFixtureTest, Text)
{
    // One parser object is used for both the format check and the extraction. The expected text
    // starts at the beginning of the document, so the check must not leave the reader part of the
    // way into the file.
    ODFXMLParser parser(kFixtures + GetParam().file);
    std::ostringstream log;
    parser.setLogOutput(&log);
    ASSERT_TRUE(parser.checkFormat());
    EXPECT_EQ(GetParam().text, parser.extractText(PARSE_XML, systemStyle()));
    EXPECT_FALSE(parser.hasError()) << log.str();
    // An empty log is a stricter demand than a clear error flag: a mere warning about a
    // well-formed fixture fails the test too.
    EXPECT_EQ("", log.str());
}

// The page styles' header and footer paragraphs come first, as line ends.
const char kSlidesText[] =
    "\n\n\n\n\n\n\n\n\n\n\nOpening slide title\nFirst point\nSecond point\n"
    "Middle slide words\nFinal slide thanks\n";

// In the text fixture a bullet gets the prefix from systemStyle() while a numbered item gets its
// number ("1. first step"). A table row ends with a line end, and a comment is placed at its
// position inside the paragraph, between its opening and closing marks, so " by the board."
// continues after it. The two line ends that open the spreadsheet text come from its page styles.
INSTANTIATE_TEST_SUITE_P(
    LibreOffice, FlatFixtureTest,
    testing::Values(
        FixtureCase{"Text", "text.fodt",
                    "Quarterly Report\nThe quick brown fox jumps.\nTab\tseparated and\n"
                    "broken line.\nVisit _Example_site_ today.\n * apples\n * pears\n"
                    " * green pears\n1. first step\n2. second step\nRegion\tSales\n"
                    "North\t120\nReviewed\n[[[COMMENT BY Carol Critic (2022-05-07T12:00:00)]]]\n"
                    "Check the numbers\n[[[---]]]\n by the board.\nClosing words.\n"},
        FixtureCase{"Spreadsheet", "sheet.fods",
                    "\n\nItem\tCount\tPrice\napples and pears\t12\t1.5\nplums\t7\t3\n"
                    "second sheet words\n"},
        FixtureCase{"Presentation", "slides.fodp", kSlidesText},
        FixtureCase{"Drawing", "drawing.fodg",
                    "Boxed label\nCaption under the box\nSecond page note\n"}),
    [](const testing::TestParamInfo<FixtureCase>& info) { return info.param.name; });

// A count of -1 stands for a value that the document does not give, as with the words of the
// presentation and the drawing.
struct MetadataCase {
    const char* file;
    int32_t pages;
    int32_t words;
};

class FlatMetadataTest : public testing::TestWithParam<MetadataCase> {};

// Author and creation date are the same in the four fixtures, so just the counts are parameters.
// getMetadata() is the first call on the parser here: it needs neither a format check nor an
// extraction before it.
TEST_P(FlatMetadataTest, Fields)
{
    ODFXMLParser parser(kFixtures + GetParam().file);
    std::ostringstream log;
    parser.setLogOutput(&log);
    const DocumentMetadata metadata = parser.getMetadata();
    EXPECT_FALSE(parser.hasError()) << log.str();
    EXPECT_EQ("Ann Author", std::string(metadata.author()));
    EXPECT_EQ("2021-03-05 10:20:30", dateToString(metadata.creationDate()));
    EXPECT_EQ(GetParam().pages, metadata.pageCount());
    EXPECT_EQ(GetParam().words, metadata.wordCount());
}

// A text document keeps its page-count statistic; a presentation and a
// drawing, which have none, get their number of draw:page elements.
INSTANTIATE_TEST_SUITE_P(LibreOffice, FlatMetadataTest,
                         testing::Values(MetadataCase{"text.fodt", 1, 39},
                                         MetadataCase{"sheet.fods", -1, -1},
                                         MetadataCase{"slides.fodp", 3, -1},
                                         MetadataCase{"drawing.fodg", 2, -1}),
                         [](const testing::TestParamInfo<MetadataCase>& info) {
                             // The file name without its extension serves as the test name
                             // ("text.fodt" gives "text"), since gtest does not accept a dot
                             // there.
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

// The input is a std::string and not a literal because flat() puts it together at run time.
struct TextCase {
    const char* name;
    std::string xml;
    std::string text;
};

class FlatTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(FlatTextTest, Text)
{
    Reader reader(GetParam().xml);
    EXPECT_EQ(GetParam().text, reader.text());
    EXPECT_FALSE(reader.parser.hasError()) << reader.log.str();
}

// Two separate effects meet in these strings: characters are dropped until office:body opens, but
// commands still write theirs. In the first case "styled" and "header" vanish, while the end of
// that paragraph gives "\n" and text:tab gives "\t", hence "\n\tbody text\n". White space between
// block elements is dropped, yet the blank between two spans is kept ("a b"). Words outside a
// paragraph get no line end of their own, which is why "after frame" runs into "after".
INSTANTIATE_TEST_SUITE_P(
    Cases, FlatTextTest,
    testing::Values(
        // Metadata, styles and other text before the body add nothing but
        // the characters of structure commands.
        TextCase{"TextOnlyInTheBody",
                 flat(std::string(kMeta) +
                      "<office:styles>styled<text:p>header</text:p><text:tab/></office:styles>"
                      "<office:body><office:text><text:p>body text</text:p></office:text>"
                      "</office:body>"),
                 "\n\tbody text\n"},
        TextCase{"NoBody", flat(std::string(kMeta) + "<office:styles><text:p>x</text:p>"
                                                      "</office:styles>"),
                 "\n"},
        // The record of tracked changes (a deleted paragraph, authors and
        // dates) is not what the document says.
        TextCase{"TrackedChanges",
                 flat("<office:body><office:text><text:tracked-changes "
                      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><text:changed-region text:id=\"c1\">"
                      "<text:deletion><office:change-info><dc:creator>Ann Author</dc:creator>"
                      "<dc:date>2020-03-05T10:20:30</dc:date></office:change-info><text:p>frog</text:p>"
                      "</text:deletion></text:changed-region></text:tracked-changes><text:p>lazy "
                      "<text:change text:change-id=\"c1\"/>dog</text:p></office:text></office:body>"),
                 "lazy dog\n"},
        // Two neighbouring words in different spans stay two words.
        TextCase{"BlankBetweenSpans",
                 flat("<office:body><office:text>\n  <text:p><text:span>a</text:span> "
                      "<text:span>b</text:span></text:p>\n</office:text></office:body>"),
                 "a b\n"},
        // Only office:body enables text: another vocabulary's body does not.
        TextCase{"OtherBodyLeavesTextAlone",
                 flat("<h:body>hidden<text:p>p</text:p></h:body>"
                      "<office:body><office:text><text:p>shown</text:p></office:text>"
                      "</office:body>"),
                 "\nshown\n"},
        TextCase{"OfficeBoundToAnotherPrefix",
                 "<?xml version=\"1.0\"?><o:document xmlns:o=\"urn:oasis:names:tc:opendocument:"
                 "xmlns:office:1.0\" xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">"
                 "<o:body><o:text><text:p>lost words</text:p></o:text></o:body></o:document>",
                 "\n"},
        // An embedded document: its metadata stays silent, its body speaks,
        // and text is on again after it.
        TextCase{"EmbeddedObject",
                 flat("<office:body><office:text><text:p>before</text:p>"
                      "<draw:frame><draw:object><office:document>" +
                      std::string(kMeta) +
                      "<office:body><office:text><text:p>inner</text:p></office:text>"
                      "</office:body></office:document></draw:object>after frame</draw:frame>"
                      "<text:p>after</text:p></office:text></office:body>"),
                 "before\ninner\nafter frameafter\n"},
        TextCase{"PictureDataSkipped",
                 flat("<office:body><office:text><text:p>pic<draw:frame><draw:image>"
                      "<office:binary-data>iVBORw0KGgo=</office:binary-data></draw:image>"
                      "</draw:frame></text:p></office:text></office:body>"),
                 "pic\n"}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST(ODFXMLParser, StripModeKeepsEverythingBetweenTheTags)
{
    Reader reader(flat(std::string(kMeta) +
                       "<office:body><office:text><text:p>body<office:binary-data>QUJD"
                       "</office:binary-data></text:p></office:text></office:body>"));
    // Nothing is interpreted in this mode: metadata and picture data are kept, and the end of a
    // paragraph adds no line end. The one "\n" at the front is the line break that kHead has after
    // the XML declaration.
    EXPECT_EQ("\nAnn2021-03-05T10:20:30BobbodyQUJD", reader.text(STRIP_XML));
    EXPECT_FALSE(reader.parser.hasError());
}

TEST(ODFXMLParser, RepairModeClosesOpenElements)
{
    // Paragraph, office:text and office:body are still open when the root's closing tag arrives.
    // The line end in the result shows that the paragraph is closed as usual and not just cut.
    Reader reader(flat("<office:body><office:text><text:p>cut off"));
    EXPECT_EQ("cut off\n", reader.text(FIX_XML));
}

TEST(ODFXMLParser, VerboseLogNamesTheCommands)
{
    // The h:body comes before the real body, so a reader matching local names alone would log the
    // body command twice.
    Reader reader(flat("<h:body/><office:body><office:text><draw:object/><text:p>x"
                       "<office:binary-data>QQ==</office:binary-data></text:p></office:text>"
                       "</office:body>"),
                  true);
    // The text itself is not of interest here; the call is made to fill the log.
    reader.text();
    const std::string log = reader.log.str();
    EXPECT_NE(std::string::npos, log.find("ODF_BODY Command\n"));
    // First and last position being equal means that the line occurs once. The check above is
    // needed with it, because two failed searches would compare equal as well.
    EXPECT_EQ(log.find("ODF_BODY Command\n"), log.rfind("ODF_BODY Command\n"));
    EXPECT_NE(std::string::npos, log.find("ODF_OBJECT Command\n"));
    EXPECT_NE(std::string::npos, log.find("ODF_BINARY_DATA Command\n"));
}

// The check is a search for the characters "office:document", not a parse, so a longer name or
// plain prose containing them is accepted. In the boundary case the name starts at offset 65531
// and is 15 characters long, so it lies across offset 65536. Input without the name is answered
// with false and no error.
TEST(ODFXMLParser, FindsTheDocumentElementAnywhere)
{
    const struct {
        const char* name;
        std::string content;
        bool flat;
    } cases[] = {
        {"document", "<?xml version=\"1.0\"?><office:document office:version=\"1.3\">", true},
        {"across the piece boundary", std::string(65530, ' ') + "<office:document>", true},
        {"content of a package", "<office:document-content>", true},
        {"plain text mentioning it", "see office:document for details", true},
        {"other xml", "<office:documen/>", false},
        {"empty", "", false},
    };
    brtest::TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.path() + "/f.fodt";
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the parser opens the path. Opening it also empties the file left by the previous round.
        std::ofstream(path, std::ios::binary) << c.content;
        ODFXMLParser parser(path);
        EXPECT_EQ(c.flat, parser.checkFormat()) << c.name;
        EXPECT_FALSE(parser.hasError()) << c.name;
        // The empty case runs from a file alone, since an empty file is just not a flat document,
        // whereas an empty memory block sets the error flag.
        if (!c.content.empty()) {
            Reader reader(c.content);
            EXPECT_EQ(c.flat, reader.parser.checkFormat()) << c.name;
            EXPECT_FALSE(reader.parser.hasError()) << c.name;
        }
    }
}

TEST(ODFXMLParser, MissingFileSetsTheErrorFlag)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/none.fodt";
    // No log output is set on this parser, so its messages go to std::cerr, where the capture
    // picks them up.
    brtest::CerrCapture capture;
    ODFXMLParser parser(path);
    EXPECT_FALSE(parser.checkFormat());
    EXPECT_TRUE(parser.hasError());
    EXPECT_EQ("", parser.extractText(PARSE_XML, systemStyle()));
    EXPECT_TRUE(parser.hasError());
    const DocumentMetadata metadata = parser.getMetadata();
    EXPECT_TRUE(parser.hasError());
    EXPECT_EQ(-1, metadata.pageCount());
    const std::string line = "Error opening file: " + path + "\n";
    // The three calls each try to open the file again and each report it, so the same line is
    // expected three times.
    EXPECT_EQ(line + line + line, capture.text());
}

// An empty block is empty input: no file named "Memory buffer" is opened.
TEST(ODFXMLParser, EmptyMemoryBlockIsAnError)
{
    Reader reader("");
    EXPECT_FALSE(reader.parser.checkFormat());
    EXPECT_TRUE(reader.parser.hasError());
    EXPECT_EQ("", reader.text());
    EXPECT_TRUE(reader.parser.hasError());
    // One message comes from the format check and one from the extraction: the first failure is
    // not remembered in place of a second attempt.
    EXPECT_EQ("Memory buffer is empty.\nMemory buffer is empty.\n", reader.log.str());
}

// A block over the size limit is refused before any of it is read: the pages
// of the mapping below are never touched.
TEST(ODFXMLParser, MemoryBlockOverTheSizeLimitIsAnError)
{
    // The smallest size that must be refused. The limit is widened to size_t before one is added,
    // so the sum is not computed in a narrower type.
    const size_t size = size_t(limits::kMaxFlatXmlFileSize) + 1;
    void* block = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap reports failure with MAP_FAILED and not with a null pointer. The test has to stop here,
    // or the parser would get an address with nothing behind it.
    ASSERT_NE(MAP_FAILED, block);
    std::ostringstream log;
    {
        // The inner block ends the parser's life before the mapping it points into is removed,
        // while the log, declared outside, can still be read afterwards.
        ODFXMLParser parser(static_cast<const char*>(block), size);
        parser.setLogOutput(&log);
        EXPECT_EQ("", parser.extractText(PARSE_XML, systemStyle()));
        EXPECT_TRUE(parser.hasError());
    }
    munmap(block, size);
    EXPECT_EQ("Memory buffer is larger than " + std::to_string(limits::kMaxFlatXmlFileSize) +
                  " bytes.\n",
              log.str());
}

// The opens flag tells what is demanded. Input that is not XML at all must set the error flag and
// log the parse failure; input that starts well and breaks later only has to come back with valid
// UTF-8, whatever the flag says.
TEST(ODFXMLParser, DamagedInput)
{
    const struct {
        const char* name;
        std::string xml;
        bool opens;
    } cases[] = {
        {"not xml at all", "office:document \x01\x02 junk", false},
        {"binary", std::string("\0\xff\xfe<office:document", 19), false},
        {"cut in a tag", flat("<office:body><office:text><text:p>x</text:p><text:"), true},
        {"deep nesting", deep(),
         true},
    };
    for (const auto& c : cases) {
        Reader reader(c.xml);
        reader.text();
        if (!c.opens) {
            EXPECT_TRUE(reader.parser.hasError()) << c.name;
            EXPECT_NE(std::string::npos, reader.log.str().find("Error parsing Flat XML file\n"))
                << c.name;
        }
        // A second reader lets the metadata path meet the damage from a fresh state. Its result is
        // not compared; the call has to return.
        Reader metaReader(c.xml);
        metaReader.parser.getMetadata();
    }
}

TEST(ODFXMLParser, MetadataOfAPresentationWithoutPageCount)
{
    Reader reader(flat(std::string(kMeta) +
                       "<office:body><office:presentation><draw:page draw:name=\"1\"/>"
                       "<draw:page draw:name=\"2\"/></office:presentation></office:body>"));
    const DocumentMetadata metadata = reader.parser.getMetadata();
    EXPECT_FALSE(reader.parser.hasError());
    EXPECT_EQ("Ann", std::string(metadata.author()));
    EXPECT_EQ("Bob", std::string(metadata.lastModifiedBy()));
    // The metadata block carries no page statistic, so the 2 comes from counting the draw:page
    // elements in the body.
    EXPECT_EQ(2, metadata.pageCount());
}

}  // namespace
}  // namespace brisel
