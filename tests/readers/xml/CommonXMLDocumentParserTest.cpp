// The XML command machinery over single XML texts: every base command, the
// level walk and its white-space rule, the read modes, comment blocks and
// OpenDocument metadata. The zipped reader's tests cover the package side.
#include "readers/xml/CommonXMLDocumentParser.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extraction/TextFunctions.h"
#include "extraction/XmlPullStream.h"
#include "tests/support/TempDir.h"

namespace brisel {
namespace {

// kParseNoBlanks drops the indentation between blocks yet keeps a blank between spans; with 0 such
// white space counts as text. The two walk cases on indentation pin the difference.
constexpr int kOpenDocument = CommonXMLDocumentParser::kParseNoBlanks;
constexpr int kOfficeOpenXml = 0;

// The machinery over one XML text, as a flat reader would use it.
class FlatParser final : public CommonXMLDocumentParser {
public:
    FlatParser(std::string xml, int options) : xml_(std::move(xml))
    {
        setXmlParseOptions(options);
        setLogOutput(&log_);
    }

    using CommonXMLDocumentParser::extractText;
    std::string extractText(XmlReadMode mode, const OutputStyle& style) override
    {
        setError(false);
        // A value that no document here produces. If the parse fails it must come back as it was,
        // which shows that parseXmlData does not touch the text on failure.
        std::string text = "unchanged";
        // The null pointer takes the place of the package, since a flat text has none; a command
        // that wants another part, such as the one for draw:object, then logs an error. The links
        // go to the list that takeLinks hands out.
        if (!parseXmlData(xml_, mode, style, nullptr, text, getLinks()))
            setError(true);
        // This has to come after the parse: link positions are offsets into the finished text, so
        // they can be settled only once it is complete.
        decodeLinkMarkers(text, getLinks(), log_);
        return text;
    }

    DocumentMetadata getMetadata() override
    {
        DocumentMetadata metadata;
        // The result can be dropped because parseODFMetadata sets the error flag itself; fields
        // that were not found keep their unset values.
        parseODFMetadata(xml_, metadata);
        return metadata;
    }

    std::string log() const { return log_.str(); }

private:
    std::string xml_;
    std::ostringstream log_;
};

OutputStyle systemStyle()
{
    // The expected texts below follow from these choices: tabs between cells, underscores around
    // links and in place of their blanks, and " * " in front of items that no style numbers.
    OutputStyle style;
    style.tableStyle = TABLE_STYLE_TABS;
    style.urlStyle = URL_STYLE_UNDERSCORED;
    style.listStyle.setPrefix(" * ");
    return style;
}

// An OpenDocument content part whose office:text holds body.
std::string odf(const std::string& body)
{
    // The prefixes are bound here so that body can use them. Commands go by local name, which is
    // why w:p in another namespace makes a paragraph too. body is inserted as it is, so a test can
    // pass broken markup.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<office:document-content"
           " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
           " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
           " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
           " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
           " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
           " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
           " xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
           "<office:body><office:text>" +
           body + "</office:text></office:body></office:document-content>";
}

std::string item(const std::string& text)
{
    return "<text:list-item><text:p>" + text + "</text:p></text:list-item>";
}

struct WalkCase {
    const char* name;
    std::string xml;
    int options;
    XmlReadMode mode;
    std::string expected;
};

// googletest finds this overload through the namespace of its argument and prints the case name on
// failure instead of the bytes of the struct.
void PrintTo(const WalkCase& c, std::ostream* os)
{
    *os << c.name;
}

class WalkTest : public testing::TestWithParam<WalkCase> {};

TEST_P(WalkTest, RendersText)
{
    const WalkCase& c = GetParam();
    FlatParser parser(c.xml, c.options);
    EXPECT_EQ(parser.extractText(c.mode, systemStyle()), c.expected);
    // No case in this table may fail or log, the one with unclosed elements included; input that
    // does fail has tests of its own below.
    EXPECT_FALSE(parser.hasError());
    EXPECT_EQ(parser.log(), "");
}

// Level 2 is numbered as well so that the nested list without a style name proves something: its
// bullet shows that it does not take over the style of the list around it.
const std::string kNumberedL1 =
    "<text:list-style style:name=\"L1\"><text:list-level-style-number text:level=\"1\"/>"
    "<text:list-level-style-number text:level=\"2\"/></text:list-style>";

// A list takes its marker from the entry for its own depth in the style it names, and a bullet
// where there is none. With L3 the first two depths give bullets and the third gives 1. c and 2.
// d. Levels 0, 11 and "one" are passed over. A text:s with a count of 0 still gives one blank. In
// the strip case the stray bracket goes but the blanks on both sides of it stay, hence two between
// b and c.
INSTANTIATE_TEST_SUITE_P(
    Commands, WalkTest,
    testing::Values(
        WalkCase{"HeadingListTable",
                 odf("<text:h>T</text:h><text:list>" + item("x") + item("y") +
                     "</text:list><table:table><table:table-row><table:table-cell><text:p>a"
                     "</text:p></table:table-cell><table:table-cell><text:p>b</text:p>"
                     "</table:table-cell></table:table-row></table:table>"),
                 kOpenDocument, PARSE_XML, "T\n * x\n * y\na\tb\n"},
        WalkCase{"ListNumberedByItsStyle",
                 odf(kNumberedL1 + "<text:list text:style-name=\"L1\">" + item("x") + item("y") +
                     "</text:list>"),
                 kOpenDocument, PARSE_XML, "1. x\n2. y\n"},
        WalkCase{"StyleNumberingOnlyLevelThree",
                 odf("<text:list-style style:name=\"L3\"><text:list-level-style-bullet "
                     "text:level=\"1\"/><text:list-level-style-number text:level=\"3\"/>"
                     "</text:list-style><text:list text:style-name=\"L3\"><text:list-item>"
                     "<text:p>a</text:p><text:list text:style-name=\"L3\"><text:list-item>"
                     "<text:p>b</text:p><text:list text:style-name=\"L3\">" +
                     item("c") + item("d") +
                     "</text:list></text:list-item></text:list></text:list-item></text:list>"),
                 kOpenDocument, PARSE_XML, " * a\n * b\n1. c\n2. d\n"},
        WalkCase{"NestedListWithoutStyleIsBulleted",
                 odf(kNumberedL1 + "<text:list text:style-name=\"L1\"><text:list-item><text:p>a"
                                   "</text:p><text:list>" +
                     item("b") + "</text:list></text:list-item></text:list>"),
                 kOpenDocument, PARSE_XML, "1. a\n * b\n"},
        WalkCase{"ListStyleLevelsOutOfRangeChangeNothing",
                 odf("<text:list-style style:name=\"LX\"><text:list-level-style-number "
                     "text:level=\"0\"/><text:list-level-style-number text:level=\"11\"/>"
                     "<text:list-level-style-number text:level=\"one\"/></text:list-style>"
                     "<text:list text:style-name=\"LX\">" +
                     item("x") + "</text:list>"),
                 kOpenDocument, PARSE_XML, " * x\n"},
        WalkCase{"ListHeaderWithoutItems",
                 odf("<text:list><text:list-header><text:p>Head</text:p></text:list-header>"
                     "</text:list>"),
                 kOpenDocument, PARSE_XML, "Head\n"},
        WalkCase{"ListHeaderBeforeItems",
                 odf("<text:list><text:list-header><text:p>Head</text:p></text:list-header>" +
                     item("x") + "</text:list>"),
                 kOpenDocument, PARSE_XML, "Head\n\n * x\n"},
        WalkCase{"AnnotationWhereItStands",
                 odf("<text:p>before<office:annotation><dc:creator>Ann</dc:creator><dc:date>"
                     "2020-03-05T10:20:00</dc:date><text:p>note</text:p></office:annotation>"
                     "</text:p>"),
                 kOpenDocument, PARSE_XML,
                 "before\n[[[COMMENT BY Ann (2020-03-05T10:20:00)]]]\nnote\n[[[---]]]\n\n"},
        WalkCase{"AnnotationParagraphsJoinedByLineEnds",
                 odf("<office:annotation><dc:creator>A</dc:creator><text:p>one</text:p>"
                     "<text:p>two</text:p></office:annotation>"),
                 kOpenDocument, PARSE_XML, "\n[[[COMMENT BY A ()]]]\none\ntwo\n[[[---]]]\n"},
        WalkCase{"EmptyParagraphAndHeading", odf("<text:p/><text:h/>"), kOpenDocument,
                 PARSE_XML, "\n\n"},
        WalkCase{"TabAndLineBreak", odf("<text:p>a<text:tab/>b<text:line-break/>c</text:p>"),
                 kOpenDocument, PARSE_XML, "a\tb\nc\n"},
        WalkCase{"ElementsWithoutCommandAddTheirTextOnly",
                 odf("<text:p>a<text:bookmark-start/>b<text:bookmark-ref>c</text:bookmark-ref>d</text:p>"),
                 kOpenDocument, PARSE_XML, "abcd\n"},
        // A space element gives its count of blanks (one when it names none,
        // at most 256); a note's citation and body are words apart from the
        // anchor and from each other, wherever the note stands.
        WalkCase{"SpaceElements",
                 odf("<text:p>a<text:s/>b<text:s text:c=\"3\"/>c<text:s text:c=\"0\"/>d"
                     "<text:s text:c=\"2000000000\"/>e</text:p>"),
                 kOpenDocument, PARSE_XML, "a b   c d" + std::string(256, ' ') + "e\n"},
        WalkCase{"NoteApartFromItsAnchor",
                 odf("<text:p>word<text:note><text:note-citation>12</text:note-citation><text:note-body>"
                     "<text:p>Body</text:p></text:note-body></text:note>next <text:span>x<text:span>"
                     "<text:note><text:note-citation>a</text:note-citation></text:note></text:span>"
                     "</text:span></text:p>"),
                 kOpenDocument, PARSE_XML, "word 12 Body\nnext x a \n"},
        WalkCase{"LinkTextByUrlStyle",
                 odf("<text:p>Visit <text:a xlink:href=\"https://e.org/\">two words</text:a>."
                     "</text:p>"),
                 kOpenDocument, PARSE_XML, "Visit _two_words_.\n"},
        WalkCase{"BlankBetweenSpansKept",
                 odf("<text:p>The <text:span>quick</text:span> <text:span>brown</text:span> "
                     "<text:a xlink:href=\"u\">fox</text:a></text:p>"),
                 kOpenDocument, PARSE_XML, "The quick brown _fox_\n"},
        WalkCase{"IndentationBetweenBlocksDropped",
                 odf("\n  <text:p>a</text:p>\n  <text:list>\n    <text:list-item>\n      "
                     "<text:p>x</text:p>\n    </text:list-item>\n    " +
                     item("y") +
                     "\n  </text:list>\n  <table:table>\n    <table:table-column/>\n    "
                     "<table:table-row>\n      <table:table-cell>\n        <text:p>c</text:p>\n"
                     "      </table:table-cell>\n    </table:table-row>\n  </table:table>\n"),
                 kOpenDocument, PARSE_XML, "a\n * x\n * y\nc\n"},
        WalkCase{"OfficeOpenXmlIndentationIsText",
                 "<w:document xmlns:w=\"urn:w\"><w:p>\n <w:r><w:t>a</w:t></w:r>\n</w:p>"
                 "</w:document>",
                 kOfficeOpenXml, PARSE_XML, "\n a\n\n"},
        WalkCase{"HeaderRowsAreRows",
                 odf("<table:table><table:table-header-rows><table:table-row><table:table-cell>"
                     "<text:p>Town</text:p></table:table-cell><table:table-cell><text:p>Miles"
                     "</text:p></table:table-cell></table:table-row></table:table-header-rows>"
                     "<table:table-row><table:table-cell><text:p>Leeds</text:p>"
                     "</table:table-cell><table:table-cell><text:p>12</text:p>"
                     "</table:table-cell></table:table-row></table:table>"),
                 kOpenDocument, PARSE_XML, "Town\tMiles\nLeeds\t12\n"},
        WalkCase{"CoveredCellsAndColumnsSkipped",
                 odf("<table:table><table:table-columns><table:table-column/>"
                     "</table:table-columns><table:table-row><table:table-cell "
                     "table:number-columns-spanned=\"2\"><text:p>wide</text:p>"
                     "</table:table-cell><table:covered-table-cell/></table:table-row>"
                     "<table:table-row/></table:table>"),
                 kOpenDocument, PARSE_XML, "wide\n"},
        WalkCase{"XmlCommentKeepsTheNodeAfterIt",
                 odf("<text:p>a<!-- note --><text:span>b</text:span></text:p>"), kOpenDocument,
                 PARSE_XML, "ab\n"},
        WalkCase{"CdataAddsNoText", odf("<text:p>a<![CDATA[hidden]]><text:span>b</text:span>"
                                        "</text:p>"),
                 kOpenDocument, PARSE_XML, "ab\n"},
        WalkCase{"StripModeKeepsEntitiesAndDropsStrayBrackets",
                 "<r><p>a &amp; b > c</p><p>d</p></r>", kOpenDocument, STRIP_XML,
                 "a &amp; b  cd"},
        WalkCase{"RepairModeClosesOpenElements",
                 "<office:document-content xmlns:office=\"urn:o\" xmlns:text=\"urn:t\">"
                 "<office:text><text:p>first</text:p><text:p>open",
                 kOpenDocument, FIX_XML, "first\nopen\n"}),
    [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

TEST(CommonXMLDocumentParserTest, LinksGetTheirPositionInTheFinalText)
{
    FlatParser parser(odf("<text:p>Visit <text:a xlink:href=\"https://e.org/\">two words</text:a>"
                          " and <text:a xlink:href=\"https://f.org/\">more</text:a></text:p>"),
                      kOpenDocument);
    EXPECT_EQ(parser.extractText(PARSE_XML, systemStyle()), "Visit _two_words_ and _more_\n");
    std::vector<Link> links;
    parser.takeLinks(links);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_STREQ(links[0].url(), "https://e.org/");
    EXPECT_STREQ(links[0].linkText(), "_two_words_");
    // Positions count the styled text: "Visit " is 6 long, "_two_words_" adds 11 and " and " adds
    // 5, so the second link starts at 6 + 11 + 5 = 22. Counting the plain "two words" would give
    // 20.
    EXPECT_EQ(links[0].position(), 6u);
    EXPECT_STREQ(links[1].url(), "https://f.org/");
    EXPECT_EQ(links[1].position(), 22u);
}

TEST(CommonXMLDocumentParserTest, ListsDeeperThanTenLevelsAreBulleted)
{
    // The style numbers levels 1 to 10, the highest that the reader accepts, so the bullet at
    // depth eleven comes from the depth and not from a gap further up.
    std::string styles = "<text:list-style style:name=\"N\">";
    for (int level = 1; level <= 10; ++level)
        styles += "<text:list-level-style-number text:level=\"" + std::to_string(level) + "\"/>";
    styles += "</text:list-style>";
    std::string lists;
    std::string closing;
    std::string expected;
    for (int depth = 1; depth <= 11; ++depth) {
        // Each list stays open inside the item of the one before, so the tags nest; the closing
        // tags collect separately and are added at the end. Every list holds one item, so its
        // number starts again at 1: the last two lines are "1. i10" and " * i11".
        lists += "<text:list text:style-name=\"N\"><text:list-item><text:p>i" +
                 std::to_string(depth) + "</text:p>";
        closing = "</text:list-item></text:list>" + closing;
        expected += (depth <= 10 ? "1. i" : " * i") + std::to_string(depth) + "\n";
    }
    FlatParser parser(odf(styles + lists + closing), kOpenDocument);
    EXPECT_EQ(parser.extractText(PARSE_XML, systemStyle()), expected);
}

TEST(CommonXMLDocumentParserTest, DisabledTextKeepsOnlyWhatCommandsAdd)
{
    FlatParser parser(odf("<text:p>a<text:span>b</text:span><text:tab/>c</text:p>"),
                      kOpenDocument);
    // Text nodes are dropped, even inside the span, but commands still run: the tab element gives
    // its tab and the paragraph its line end.
    parser.setDisableText(true);
    EXPECT_EQ(parser.extractText(PARSE_XML, systemStyle()), "\t\n");
}

TEST(CommonXMLDocumentParserTest, NonXmlFailsAndLeavesTheTextAlone)
{
    // Without any markup this counts as a failed parse, unlike the damaged document in the next
    // test, which gives its text up to the damage and sets no error.
    FlatParser parser("this is not XML", kOpenDocument);
    EXPECT_EQ(parser.extractText(PARSE_XML, systemStyle()), "unchanged");
    EXPECT_TRUE(parser.hasError());
    EXPECT_EQ(parser.log(), "Error parsing XML contents.\n");
}

TEST(CommonXMLDocumentParserTest, MalformedXmlEndsTheTextEarly)
{
    FlatParser parser(odf("<text:p>kept</text:p><text:p>broken</text:q><text:p>after</text:p>"),
                      kOpenDocument);
    const std::string text = parser.extractText(PARSE_XML, systemStyle());
    // Only the first five bytes are compared: the test leaves open how much of the broken
    // paragraph comes through, but nothing after it may.
    EXPECT_EQ(text.substr(0, 5), "kept\n");
    EXPECT_EQ(text.find("after"), std::string::npos);
    EXPECT_FALSE(parser.hasError());
}

TEST(CommonXMLDocumentParserTest, NestingBeyondTheXmlLimitEndsTheWalk)
{
    std::string open;
    std::string close;
    // Opening and closing tags match, so depth is the only thing wrong with this document. Neither
    // the error flag nor the log is checked; the test asks that the text before the nesting is
    // kept and the text inside it is not.
    for (int i = 0; i < 20000; ++i) {
        open += "<text:span>";
        close += "</text:span>";
    }
    FlatParser parser(odf("<text:p>start</text:p>" + open + "deep" + close), kOpenDocument);
    const std::string text = parser.extractText(PARSE_XML, systemStyle());
    EXPECT_EQ(text.substr(0, 6), "start\n");
    EXPECT_EQ(text.find("deep"), std::string::npos);
}

TEST(CommonXMLDocumentParserTest, ExternalEntitiesAndDtdsAreNeverLoaded)
{
    brtest::TempDir dir;
    const std::string secretPath = dir.path() + "/secret.txt";
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the parser runs.
    std::ofstream(secretPath) << "SECRETWORD";
    const std::string dtdPath = dir.path() + "/evil.dtd";
    std::ofstream(dtdPath) << "<!ENTITY fromdtd \"DTDWORD\">";
    // Two ways lead out of this document: secret names a file directly, while fromdtd is defined
    // only in the external DTD. Each needs its own search below, as a parser could load one and
    // not the other.
    const std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"file://" + dtdPath +
                            "\" [<!ENTITY secret SYSTEM \"file://" + secretPath +
                            "\">]><r><p>a&secret;b&fromdtd;c</p></r>";
    // Both option sets are tried, since a parse flag could change how entities are handled. What
    // the references turn into is left open.
    for (int options : {kOpenDocument, kOfficeOpenXml}) {
        FlatParser parser(xml, options);
        const std::string text = parser.extractText(PARSE_XML, systemStyle());
        EXPECT_EQ(text.find("SECRETWORD"), std::string::npos) << text;
        EXPECT_EQ(text.find("DTDWORD"), std::string::npos) << text;
    }
}

// A command registered by a reader of its own, replacing a base command.
void shoutParagraph(CommonXMLDocumentParser&, XmlPullStream&, XmlReadMode, const OutputStyle&,
                    ZipReader*, std::string& text, bool& childrenProcessed, std::string&, bool,
                    std::vector<Link>&)
{
    // Nothing is read from the stream here: childrenProcessed tells the walk that the element is
    // dealt with, so the a inside it is passed over.
    text += "P!";
    childrenProcessed = true;
}

TEST(CommonXMLDocumentParserTest, LaterRegistrationReplacesTheCommand)
{
    FlatParser parser(odf("<text:p>a</text:p><text:h>b</text:h>"), kOpenDocument);
    // The key is the local name, without the text: prefix. The replaced command also added the
    // line end, so P! runs straight into the heading, whose own command is untouched and still
    // gives b and a line end.
    parser.registerCommand("p", shoutParagraph);
    EXPECT_EQ(parser.extractText(PARSE_XML, systemStyle()), "P!b\n");
}

TEST(CommonXMLDocumentParserTest, VerboseReaderLogsEveryCommand)
{
    // The body holds at least one element for each command listed below. Empty ones such as the
    // annotation are enough, since it is the run of the command that is logged, not its text.
    FlatParser parser(
        odf("<text:list-style style:name=\"S\"/><text:h>h</text:h><text:p>a<text:tab/>"
            "<text:line-break/><text:a xlink:href=\"u\">l</text:a></text:p><text:list>" +
            item("i") +
            "</text:list><table:table><table:table-row><table:table-cell/></table:table-row>"
            "</table:table><office:annotation/><draw:object xlink:href=\"./Object 1\"/>"),
        kOpenDocument);
    parser.setVerbose(true);
    parser.extractText(PARSE_XML, systemStyle());
    const std::string log = parser.log();
    // Each line is looked for on its own, so neither order nor number is checked. The word command
    // after the name keeps ODFOOXML_LIST from matching the line of ODFOOXML_LIST_STYLE.
    for (const char* line :
         {"ODFOOXML_TEXT command.\n", "ODFOOXML_PARA command.\n", "ODFOOXML_TAB command.\n",
          "ODFOOXML_URL command.\n", "ODFOOXML_LIST_STYLE command.\n", "ODFOOXML_LIST command.\n",
          "ODFOOXML_TABLE command.\n", "ODF_ANNOTATION command.\n", "ODF_LINE_BREAK command.\n",
          "ODF_HEADING command.\n", "ODF_OBJECT command.\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // Without a package there is nothing to read the object from.
    EXPECT_NE(log.find("Error reading Object 1/content.xml\n"), std::string::npos);
}

struct CommentCase {
    const char* name;
    std::string text;
    std::string expected;
};

void PrintTo(const CommentCase& c, std::ostream* os)
{
    *os << c.name;
}

class FormatCommentTest : public testing::TestWithParam<CommentCase> {};

TEST_P(FormatCommentTest, Block)
{
    EXPECT_EQ(CommonXMLDocumentParser::formatComment("Ann", "2020-03-05", GetParam().text),
              GetParam().expected);
}

// The block brings a line end at both sides, and one is added to the body only if it does not end
// in one: "note" with and without a line end give the same block. An empty body gets one too,
// which leaves an empty line between the markers.
INSTANTIATE_TEST_SUITE_P(
    Bodies, FormatCommentTest,
    testing::Values(
        CommentCase{"Text", "note", "\n[[[COMMENT BY Ann (2020-03-05)]]]\nnote\n[[[---]]]\n"},
        CommentCase{"TextEndingInLineEnd", "note\n",
                    "\n[[[COMMENT BY Ann (2020-03-05)]]]\nnote\n[[[---]]]\n"},
        CommentCase{"Empty", "", "\n[[[COMMENT BY Ann (2020-03-05)]]]\n\n[[[---]]]\n"}),
    [](const testing::TestParamInfo<CommentCase>& info) { return std::string(info.param.name); });

std::string meta(const std::string& children)
{
    // The line ends and indentation put blank text between the elements, as in files written with
    // layout, so the search for fields has to step over it.
    return "<?xml version=\"1.0\"?><office:document-meta"
           " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
           " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
           " xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n <office:meta>\n" +
           children + "\n </office:meta>\n</office:document-meta>";
}

// An empty string stands for a name or date that was not found, and -1 for a count.
struct MetaCase {
    const char* name;
    std::string xml;
    std::string author;
    std::string lastModifiedBy;
    std::string created;
    std::string modified;
    int32_t pages;
    int32_t words;
};

void PrintTo(const MetaCase& c, std::ostream* os)
{
    *os << c.name;
}

class ODFMetadataTest : public testing::TestWithParam<MetaCase> {};

TEST_P(ODFMetadataTest, Fields)
{
    const MetaCase& c = GetParam();
    FlatParser parser(c.xml, kOfficeOpenXml);
    const DocumentMetadata metadata = parser.getMetadata();
    EXPECT_FALSE(parser.hasError());
    EXPECT_EQ(metadata.author(), c.author);
    EXPECT_EQ(metadata.lastModifiedBy(), c.lastModifiedBy);
    // dateToString gives an empty string for a date that was never set, so unset dates can be
    // compared like the others.
    EXPECT_EQ(dateToString(metadata.creationDate()), c.created);
    EXPECT_EQ(dateToString(metadata.lastModificationDate()), c.modified);
    EXPECT_EQ(metadata.pageCount(), c.pages);
    EXPECT_EQ(metadata.wordCount(), c.words);
}

// The author comes from meta:initial-creator and the last editor from dc:creator. The fraction in
// 11:21:01.5 is dropped. A bad date costs only its own field: the word count after it is still 7,
// while the page count, which is not given, stays -1. NoMetaElement has an initial-creator outside
// office:meta, and it is not taken.
INSTANTIATE_TEST_SUITE_P(
    Meta, ODFMetadataTest,
    testing::Values(
        MetaCase{"AllFields",
                 meta("  <meta:initial-creator>Ann</meta:initial-creator>\n"
                      "  <meta:creation-date>2020-03-05T10:20:00</meta:creation-date>\n"
                      "  <dc:creator>Bob</dc:creator>\n"
                      "  <dc:date>2021-04-06T11:21:01.5</dc:date>\n"
                      "  <meta:document-statistic meta:page-count=\"3\" meta:word-count=\"42\"/>"),
                 "Ann", "Bob", "2020-03-05 10:20:00", "2021-04-06 11:21:01", 3, 42},
        MetaCase{"DateThatDoesNotParseStaysUnset",
                 meta("<meta:creation-date>yesterday</meta:creation-date>"
                      "<meta:document-statistic meta:word-count=\"7\"/>"),
                 "", "", "", "", -1, 7},
        MetaCase{"NoMetaElement",
                 "<office:document-meta xmlns:office=\"urn:o\"><office:other>"
                 "<initial-creator>Ann</initial-creator></office:other></office:document-meta>",
                 "", "", "", "", -1, -1}),
    [](const testing::TestParamInfo<MetaCase>& info) { return std::string(info.param.name); });

TEST(CommonXMLDocumentParserTest, MetadataThatIsNoXmlSetsTheErrorFlag)
{
    // parseODFMetadata is called directly because getMetadata drops its return value; the failure
    // has to show both in the result and in the flag.
    FlatParser parser("not xml", kOpenDocument);
    DocumentMetadata metadata;
    EXPECT_FALSE(parser.parseODFMetadata("not xml", metadata));
    EXPECT_TRUE(parser.hasError());
}

}  // namespace
}  // namespace brisel
