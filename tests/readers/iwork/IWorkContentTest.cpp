/*
 * Runs small documents through the whole text extraction and compares the text, the log and the
 * error flag. Helper functions wrap a fragment in the root element of a text document, a
 * spreadsheet or a presentation, and extract() packs it as index.xml into a zip in memory and
 * parses that. The tables cover line structure, headers, placed elements, slides and references,
 * then archives that must fail. The tests at the end drive the parser into its limits on text,
 * open elements and memory budget, where it has to stop with the text read so far and no error.
 */
#include "readers/iwork/IWorkContent.h"

#include <gtest/gtest.h>

#include <sstream>

#include "extraction/DocumentBudget.h"
#include "readers/iwork/IWorkParser.h"
#include "support/Limits.h"
#include "tests/support/ZipBuilder.h"
#include "tests/support/Utf8Check.h"

namespace {

// What one extraction leaves behind. Warnings and errors share the log, so the flag is needed to
// tell a pass that ended early at a limit from one that failed.
struct TextRun {
    std::string text;
    std::string log;
    bool error = false;
};

// Builds the archive around one entry and runs the parser on it. The log stream is attached before
// the extraction, which is when the messages arise, and the error flag is read after it.
TextRun extract(const std::string& entry)
{
    const std::string bytes = brtest::zipBytes({{"index.xml", entry}});
    brisel::IWorkParser parser(bytes.data(), bytes.size());
    std::ostringstream log;
    parser.setLogOutput(&log);
    TextRun run;
    run.text = parser.extractText(brisel::OutputStyle());
    // Checked here so that whatever a test feeds in, including the runs cut off at a limit, must
    // come out as well-formed UTF-8.
    EXPECT_TRUE(brtest::isWellFormedUtf8(run.text));
    run.log = log.str();
    run.error = parser.hasError();
    return run;
}

// The root element decides the document kind, and with it the rules: headers are collected and
// shapes left out here, while the spreadsheet root below has shapes sorted by position. The sf
// tags inside are the same for both.
std::string pages(const std::string& body)
{
    return "<?xml version=\"1.0\"?>\n<sl:document xmlns:sl=\"x\" xmlns:sf=\"y\">" + body +
           "</sl:document>";
}
std::string numbers(const std::string& body)
{
    return "<ls:document xmlns:ls=\"x\">" + body + "</ls:document>";
}
std::string keynote(const std::string& body)
{
    return "<key:presentation xmlns:key=\"x\">" + body + "</key:presentation>";
}
// The main text of a page document. Two of these in a row give two lines, as if their paragraphs
// stood in one storage.
std::string body(const std::string& paragraphs)
{
    return "<sf:text-storage sf:kind=\"body\">" + paragraphs + "</sf:text-storage>";
}
// The coordinates are strings pasted in as they are, so that rows can also pass "-2e1", "nan" or
// "x". Mind the order: x comes first, although y is what sorts first.
std::string shape(const std::string& x, const std::string& y, const std::string& text)
{
    return "<sf:shape><sf:position sfa:x=\"" + x + "\" sfa:y=\"" + y + "\"/><sf:p>" + text +
           "</sf:p></sf:shape>";
}

// The entry is a string and not a literal because the rows put it together from the helpers above.
struct TextCase {
    const char* name;
    std::string entry;
    std::string text;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// The tables below all run through this one fixture. Their prefixes must differ, while row names
// need to be unique only within a table.
class IWorkText : public ::testing::TestWithParam<TextCase> {};

// The empty log is part of the expectation: a row that gives the right text but warns on the way
// fails.
TEST_P(IWorkText, Extracts)
{
    const TextRun run = extract(GetParam().entry);
    EXPECT_EQ(GetParam().text, run.text);
    EXPECT_EQ("", run.log);
    EXPECT_FALSE(run.error);
}

// The line break belongs to the start of a paragraph and is written only if text came before it,
// so the last paragraph ends without one and empty paragraphs leave nothing. Text between
// paragraphs is dropped, but blanks and line ends inside one are kept. Character references are
// turned into UTF-8: &#233; becomes the two bytes C3 A9.
INSTANTIATE_TEST_SUITE_P(Structure, IWorkText, ::testing::Values(
    TextCase{"Paragraphs", pages(body("<sf:p>Hello<sf:br/>World</sf:p>")), "Hello\nWorld"},
    // A paragraph's first word is no part of the last word before it.
    TextCase{"EachParagraphStartsALine",
             pages(body("<sf:p>the mechanism.</sf:p><sf:p>In short</sf:p><sf:p> then</sf:p>")),
             "the mechanism.\nIn short\n then"},
    TextCase{"TextOutsideParagraphsIsDropped",
             pages(body("<sf:p>a</sf:p>b<sf:p> c\n</sf:p>")), "a\n c\n"},
    TextCase{"BreaksAndTabs",
             pages("<sf:p>a<sf:tab/>b<sf:lnbr/>c<sf:crbr/>d<sf:contbr/>e<sf:sectbr/>f</sf:p>"),
             "a\tb\nc\nd\ne\nf"},
    TextCase{"ReferencesDecodedAtTheEnd",
             pages("<sf:p>Tom &amp; Jerry &#233;&lt;</sf:p>"), "Tom & Jerry \xC3\xA9<"},
    TextCase{"EachBodyStorageOnItsOwnLine",
             pages(body("<sf:p>a</sf:p>") + body("<sf:p>b</sf:p>")), "a\nb"},
    TextCase{"EmptyParagraphs", pages(body("<sf:p></sf:p><sf:p/>")), ""},
    TextCase{"CommentIsSkippedToItsFirstGreaterThan",
             pages("<sf:p>a<!-- x > y -->b</sf:p>"), "ab"}),
    [](const auto& info) { return std::string(info.param.name); });

// A document can hold several headers, but one is written: "abc" beats "ab" by length, and of "ab"
// and "cd" the first stays. It goes above the body and the chosen footer below, wherever they
// stood in the file. A spreadsheet has no such frame, and there the header's paragraph is ordinary
// text.
INSTANTIATE_TEST_SUITE_P(HeadersAndFooters, IWorkText, ::testing::Values(
    TextCase{"LongestFrameTheBody",
             pages("<sf:header><sf:p>ab</sf:p></sf:header><sf:header><sf:p>abc</sf:p></sf:header>" +
                   body("<sf:p>body</sf:p>") + "<sf:footer><sf:p>ft</sf:p></sf:footer>"),
             "abc\nbody\nft"},
    TextCase{"FirstOfEqualLength",
             pages("<sf:header><sf:p>ab</sf:p></sf:header><sf:header><sf:p>cd</sf:p></sf:header>" +
                   body("<sf:p>x</sf:p>")),
             "ab\nx"},
    // The closing tag leaves the header collecting text.
    TextCase{"TextAfterTheHeaderStaysInIt",
             pages("<sf:header><sf:p>h</sf:p></sf:header><sf:p>x</sf:p>"), "h\n"},
    TextCase{"OnlyInPages",
             numbers("<sf:header><sf:p>h</sf:p></sf:header><sf:p>x</sf:p>"), "h\nx"}),
    [](const auto& info) { return std::string(info.param.name); });

// Elements of a sheet are held back until the sheet ends, then written by y, by x and finally in
// document order, so the sort has to be stable. Positions inside groups are relative: "inner" lies
// at 1000 + 1000 + 0 = 2000 and "outer" at 1000 + 1500 = 2500, so "free" at 1900 comes first;
// without the offsets it would come last. Fractions count as well, since 1.5 and 1.25 cut to
// integers would tie and keep the wrong order. Unreadable coordinates act as 0.
INSTANTIATE_TEST_SUITE_P(PositionedElements, IWorkText, ::testing::Values(
    TextCase{"PagesNeverPlacesShapes",
             pages(body("<sf:p>a</sf:p>" + shape("0", "0", "s") + "<sf:p>b</sf:p>")), "a\nb"},
    TextCase{"SheetSortsTopToBottom",
             numbers("<ls:workspace>" + shape("0", "200", "first") + shape("0", "100", "second") +
                     "</ls:workspace>"),
             "second\nfirst\n"},
    TextCase{"SameRowLeftToRight",
             numbers("<ls:workspace>" + shape("50", "5", "right") + shape("10", "5", "left") +
                     "</ls:workspace>"),
             "left\nright\n"},
    TextCase{"SamePlaceKeepsDocumentOrder",
             numbers("<ls:workspace>" + shape("1", "1", "a") + shape("1", "1", "b") +
                     shape("1", "1", "c") + "</ls:workspace>"),
             "a\nb\nc\n"},
    TextCase{"DecimalPositions",
             numbers("<ls:workspace>" + shape("0", "1.5", "b") + shape("0", "1.25", "a") +
                     shape("0", "-2e1", "top") + "</ls:workspace>"),
             "top\na\nb\n"},
    TextCase{"NotANumberReadsAsZero",
             numbers("<ls:workspace>" + shape("0", "1", "b") + shape("0", "nan", "a") +
                     shape("0", "x", "a2") + "</ls:workspace>"),
             "a\na2\nb\n"},
    TextCase{"NestedGroupsAddTheirOffsets",
             numbers("<ls:workspace><sf:group><sf:position sfa:x=\"10\" sfa:y=\"1000\"/>"
                     "<sf:group><sf:position sfa:x=\"0\" sfa:y=\"1000\"/>" +
                     shape("0", "0", "inner") + "</sf:group>" + shape("0", "1500", "outer") +
                     "</sf:group>" + shape("0", "1900", "free") + "</ls:workspace>"),
             "free\ninner\nouter\n"},
    TextCase{"EachSheetAfterTheFirstStartsALine",
             numbers("<ls:workspace>" + shape("0", "0", "a") + "</ls:workspace><ls:workspace>" +
                     shape("0", "0", "b") + "</ls:workspace>"),
             "a\n\nb\n"},
    // The sheet's elements die with it; the text that follows goes to the
    // main text instead of the destroyed shape.
    TextCase{"SheetEndsWithAShapeOpen",
             numbers("<ls:workspace><sf:shape><sf:p>s</sf:p></ls:workspace><sf:p>after</sf:p>"
                     "<sf:position sfa:x=\"1\" sfa:y=\"1\"/></sf:shape>"),
             "s\nafter\n"},
    TextCase{"SheetEndsWithATableCellOpen",
             numbers("<ls:workspace><sf:tabular-info><sf:t><sf:ct sfa:s=\"x\"/></ls:workspace>"
                     "<sf:p>after</sf:p><sf:n sf:v=\"1\"/></sf:t></sf:tabular-info>"),
             "\nafter"},
    // Tables in Pages stand where they are written; in a sheet they are
    // placed among its other elements.
    TextCase{"PagesTableInline",
             pages(body("<sf:p>before</sf:p><sf:tabular-info><sf:tabular-model>"
                        "<sf:columns sf:count=\"2\"/><sf:t><sf:ct sfa:s=\"a\"/></sf:t>"
                        "<sf:n sf:v=\"1\"/></sf:tabular-model></sf:tabular-info>"
                        "<sf:p>after</sf:p>")),
             "before\na\t1\nafter"},
    TextCase{"SheetTableAmongShapes",
             numbers("<ls:workspace>" + shape("0", "50", "below") +
                     "<sf:tabular-info><sf:position sfa:x=\"0\" sfa:y=\"10\"/>"
                     "<sf:tabular-model><sf:columns sf:count=\"1\"/><sf:t><sf:ct sfa:s=\"c\"/>"
                     "</sf:t></sf:tabular-model></sf:tabular-info></ls:workspace>"),
             "\nc\nbelow\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A slide sorts its shapes as a sheet does and adds its notes after them, set off by an empty
// line. Only text within a slide counts. A shape still open when its slide ends is written with
// that slide and must not catch the text of the next one.
INSTANTIATE_TEST_SUITE_P(Slides, IWorkText, ::testing::Values(
    TextCase{"TitlesShapesAndNotes",
             keynote("<key:slide><key:title-placeholder><sf:p>T1</sf:p></key:title-placeholder>" +
                     shape("0", "10", "body") + "<key:notes><sf:p>n1</sf:p></key:notes></key:slide>"
                     "<key:slide><key:title-placeholder><sf:p>T2</sf:p></key:title-placeholder>"
                     "</key:slide>"),
             "\nT1\nbody\n\nn1\n\nT2\n"},
    TextCase{"TextOutsideSlidesIsDropped",
             keynote("<sf:p>x</sf:p><key:slide><sf:p>y</sf:p></key:slide><sf:p>z</sf:p>"), "y"},
    TextCase{"SlideEndsWithAShapeOpen",
             keynote("<key:slide><sf:shape><sf:p>s</sf:p></key:slide><key:slide><sf:p>t</sf:p>"
                     "</key:slide>"),
             "s\nt"}),
    [](const auto& info) { return std::string(info.param.name); });

// Footnote numbers run on over page starts, so the first reference on the second page is 3. The
// notes are held until the page start and then listed by number; if their texts have not been read
// by then, none are listed. Attachments are stored instead of written where they stand: A keeps
// "xz" without the nested "y", which belongs to B. The references then give "xz" and "y", and an
// unknown ID such as C gives nothing.
INSTANTIATE_TEST_SUITE_P(References, IWorkText, ::testing::Values(
    TextCase{"FootnotesNumberedAcrossPages",
             pages(body("<sf:p>a<sf:footnote/>b<sf:footnote/></sf:p><sf:footnotes>"
                        "<sf:footnote-mark/><sf:p>F1</sf:p><sf:footnote-mark/><sf:p>F2</sf:p>"
                        "</sf:footnotes><sf:page-start/><sf:p>c<sf:footnote/></sf:p>"
                        "<sf:footnotes><sf:footnote-mark/><sf:p>F3</sf:p></sf:footnotes>"
                        "<sf:page-start/>")),
             "a(1)b(2)\n1.F1\n2.F2\n\nc(3)\n3.F3\n\n"},
    // The texts of a page wait until all of them have been read.
    TextCase{"FootnotesNotYetRead",
             pages(body("<sf:p>a<sf:footnote/></sf:p><sf:page-start/><sf:p>b</sf:p>")), "a(1)\nb"},
    TextCase{"AnnotationCopiedWhereReferenced",
             pages("<sf:annotation sf:target=\"t1\"><sf:p>note</sf:p></sf:annotation>" +
                   body("<sf:p>x<sf:annotation-field sfa:ID=\"t1\"/>y"
                        "<sf:annotation-field sfa:ID=\"none\"/></sf:p>")),
             "xnote\ny"},
    TextCase{"NestedAttachments",
             pages("<sf:p>a<sf:attachment sfa:ID=\"A\">x<sf:attachment sfa:ID=\"B\">y"
                   "</sf:attachment>z</sf:attachment>b<sf:attachment-ref sfa:IDREF=\"A\"/>|"
                   "<sf:attachment-ref sfa:IDREF=\"B\"/><sf:attachment-ref sfa:IDREF=\"C\"/>"
                   "</sf:p>"),
             "abxz|y"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    // The bytes of the whole archive, not of an entry, so that a row can also leave out index.xml
    // or be no zip at all.
    std::string zip;
    std::string log;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class IWorkTextFailure : public ::testing::TestWithParam<FailureCase> {};

// Unlike at a limit, text read before the failure is thrown away: the first row holds a complete
// paragraph "a" and still must give nothing.
TEST_P(IWorkTextFailure, GivesNoTextAndTheError)
{
    brisel::IWorkParser parser(GetParam().zip.data(), GetParam().zip.size());
    std::ostringstream log;
    parser.setLogOutput(&log);
    EXPECT_EQ("", parser.extractText(brisel::OutputStyle()));
    EXPECT_TRUE(parser.hasError());
    EXPECT_EQ(GetParam().log, log.str());
}

// The rows fail at different stages: while tags are read, when no known root is found, when the
// main entry is missing, and when the data is no archive. The missing entry has a valid root under
// the wrong name, which shows that the name decides. Messages are compared in full, with their
// line end.
INSTANTIATE_TEST_SUITE_P(Cases, IWorkTextFailure, ::testing::Values(
    FailureCase{"CutInsideAttributes",
                brtest::zipBytes({{"index.xml", pages("<sf:p>a</sf:p>") + "<sf:p a=\"1"}}),
                "Read past EOF during reading index.xml.\n"},
    FailureCase{"CutInsideASkippedTag",
                brtest::zipBytes({{"index.xml", "<sl:document><sf:p>a</sf:p><foo bar"}}),
                "Read past EOF during reading index.xml.\n"},
    FailureCase{"NoDocumentKind", brtest::zipBytes({{"index.xml", "<foo/>"}}),
                "File is corrupted or encrypted.\n"},
    FailureCase{"NoMainEntry", brtest::zipBytes({{"content.xml", "<sl:document>"}}),
                "File cannot be processed, because none of the following files (index.xml, "
                "index.apxl, presentacion.apxl) could not be found.\n"},
    FailureCase{"NotAnArchive", "<sl:document>", "Cannot unzip file.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// An attachment that copies itself into itself doubles with every reference;
// the pass ends at the text limit instead of filling memory.
TEST(IWorkContent, SelfReferenceStopsAtTheTextLimit)
{
    // The attachment starts with 8 bytes and doubles with a reference, so 23 of them make 67108864
    // bytes and the 24th would pass the limit of 104857600. Forty leave a margin; unbounded they
    // would ask for 8 * 2^40 bytes.
    std::string refs;
    for (int i = 0; i < 40; ++i)
        refs += "<sf:attachment-ref sfa:IDREF=\"A\"/>";
    const TextRun run = extract(pages("<sf:p>x<sf:attachment sfa:ID=\"A\">abcdefgh" + refs +
                                  "</sf:attachment>y</sf:p>"));
    EXPECT_FALSE(run.error);
    // The attachment's own text is not part of the main text, and the missing "y" shows that
    // reading stopped inside the attachment.
    EXPECT_EQ("x", run.text);
    EXPECT_EQ("Warning: text limit of 104857600 bytes reached.\n", run.log);
}

// Shapes that never close pile up; the pass ends at the element limit.
TEST(IWorkContent, StopsAtTheElementLimit)
{
    std::string shapes;
    // The loop runs one past the limit on purpose, because exactly the limit is still allowed.
    for (size_t i = 0; i <= brisel::limits::kMaxIWorkElements; ++i)
        shapes += "<sf:shape>";
    // Shapes are not written in this kind of document, yet they count while open. The paragraph
    // after them proves that the pass really ended.
    const TextRun run = extract(pages("<sf:p>a</sf:p>" + shapes + "<sf:p>b</sf:p>"));
    EXPECT_FALSE(run.error);
    EXPECT_EQ("a", run.text);
    // The number is spelled out here while the loop uses the constant, so changing the limit means
    // changing this text too.
    EXPECT_EQ("Warning: more than 100000 shapes, tables and charts at once; the text ends here.\n",
              run.log);
}

// Each footnote mark holds a string until its page lists it (four times
// the mark's tag in memory): the strings count against the document's
// budget, and past it a mark's text is not kept.
TEST(IWorkContent, FootnoteMarksCountAgainstTheBudget)
{
    // The tag has 19 characters, so the marks make up about 760000 bytes of XML. That fits into
    // the 1048576 bytes set below, and only the strings held for the marks push the total over.
    std::string marks;
    for (int i = 0; i < 40000; ++i)
        marks += "<sf:footnote-mark/>";
    // Starting from the defaults leaves the other caps as they are, so no other limit gets in the
    // way.
    brisel::DocumentBudget::Caps caps = brisel::DocumentBudget::defaults();
    caps.inflatedBytes = caps.inflateGraceBytes = 1u << 20;
    brisel::DocumentBudget budget(caps);
    // extract() takes no budget, so the scope is what puts this one in force for the parser. It
    // has to be opened before the call and last until it returns.
    const brisel::DocumentBudget::Scope scope(budget);
    const TextRun run = extract(pages(body("<sf:p>a</sf:p><sf:footnotes>" + marks + "</sf:footnotes>")));
    EXPECT_FALSE(run.error) << run.log;
    EXPECT_EQ("a", run.text);
    // Without this check the test would also pass if the marks were not counted at all, since the
    // text is "a" either way.
    EXPECT_EQ(brisel::DocumentBudget::Limit::kInflated, budget.limitMet());
}

}  // namespace
