// The page tree and the content interpreter, through the reader's front:
// small documents made here, with the text or the error they must give.
#include <gtest/gtest.h>

#include <sstream>

#include "pdf/PDFKeywords.h"
#include "pdf/PDFParser.h"
#include "tests/pdf/Extraction.h"
#include "tests/pdf/PdfBuilder.h"

namespace brisel {
namespace {

using test::PdfBuilder;
using test::streamObject;

struct Result : test::Extraction {
    int32_t pages = -1;
};

// The text, and with withPageCount the page count of a second operation.
Result run(const std::string& pdf, bool withPageCount = false)
{
    Result r;
    static_cast<test::Extraction&>(r) = test::extractPdf(pdf);
    if (!withPageCount) return r;
    PDFParser parser(pdf.data(), pdf.size());
    std::ostringstream log;
    parser.setLogOutput(&log);
    r.pages = parser.getMetadata().pageCount();
    return r;
}

struct ContentCase {
    const char* name;
    const char* content;
    std::string text;
};

class ContentTest : public ::testing::TestWithParam<ContentCase> {};

// One page, font F1 = Helvetica with WinAnsiEncoding. At size 4 a line step
// is the minimum of 4 units, so the line ends count the distance between
// lines.
TEST_P(ContentTest, GivesText)
{
    Result r = run(PdfBuilder::simple({GetParam().content}).build(false));
    EXPECT_FALSE(r.error) << r.log;
    EXPECT_EQ(GetParam().text + "\n\n", r.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContentTest,
    ::testing::Values(
        // Lines 14, 14, 18 and 18 apart: TL stores minus its operand, TD its
        // second operand, and T* adds the result.
        ContentCase{"LineMoves",
                    "BT /F1 4 Tf 1 0 0 1 50 700 Tm (A) Tj 0 -14 Td (B) Tj 14 TL T* (C) Tj "
                    "0 -18 TD (D) Tj T* (E) Tj ET",
                    "A\n\n\nB\n\n\nC\n\n\n\nD\n\n\n\nE"},
        ContentCase{"TfBeforeBT", "/F1 12 Tf BT 72 700 Td (Yes) Tj ET", "Yes"},
        ContentCase{"ShowOutsideTextIgnored", "/F1 12 Tf (No) Tj BT 72 700 Td (Yes) Tj ET (No) Tj", "Yes"},
        ContentCase{"NoFontNoRun", "BT 72 700 Td (Lost) Tj /F1 12 Tf (Kept) Tj ET", "Kept"},
        ContentCase{"UnknownFontKeepsPrevious", "BT /F1 12 Tf 72 700 Td /F9 30 Tf (Kept) Tj ET", "Kept"},
        ContentCase{"RestoreKeepsFont", "BT 72 700 Td q /F1 8 Tf Q (A) Tj ET", "A"},
        ContentCase{"RestoreWithoutSave", "Q BT /F1 12 Tf 72 700 Td (A) Tj ET", "A"},
        // The CTM moves the second text object from 750 down to 650: 50
        // below the first, 12 line steps.
        ContentCase{"ConcatMatrixActsOutsideText",
                    "BT /F1 4 Tf 72 700 Td (A) Tj ET 1 0 0 1 0 -100 cm BT /F1 4 Tf 72 750 Td (B) Tj ET",
                    "A" + std::string(12, '\n') + "B"},
        // Restoring the state undoes the CTM of the first object.
        ContentCase{"SaveRestoreMatrix",
                    "q 1 0 0 1 0 -102 cm BT /F1 4 Tf 72 700 Td (B) Tj ET Q BT /F1 4 Tf 72 700 Td (A) Tj ET",
                    "A" + std::string(25, '\n') + "B"},
        // A Tj before any string shows an empty string: an empty run at the
        // origin, far below the text.
        ContentCase{"TjWithoutString", "BT /F1 12 Tf 72 700 Td Tj (A) Tj ET", "A" + std::string(176, '\n')},
        ContentCase{"LastStringShownAgain", "BT /F1 12 Tf 72 700 Td (A) Tj Tj ET", "AA"},
        // pdfTeX writes a font change right behind the text array.
        ContentCase{"NameGluedToKeyword", "BT/F1 12 Tf 72 700 Td [(A)]TJ/F9/F1 12 Tf (B) Tj ET", "AB"},
        ContentCase{"ArrayOutsideTextPassedOver", "[(X)] TJ BT /F1 10 Tf 72 700 Td [(A) -300 (B)] TJ ET", "A B"},
        ContentCase{"SmallAdjustmentNoSpace", "BT /F1 10 Tf 72 700 Td [(Hello) -100 (World)] TJ ET", "HelloWorld"},
        // "Hello" at 12 ends at 99.336; the gap of 72.664 to 172 holds 30
        // space steps of 2.4 (a fifth of the font size).
        ContentCase{"GapGivesSpaces", "BT /F1 12 Tf 72 700 Td (Hello) Tj 100 0 Td (World) Tj ET",
                    "Hello" + std::string(30, ' ') + "World"},
        ContentCase{"QuoteOperators", "BT /F1 4 Tf 8 TL 72 700 Td (A) Tj (B) ' 1 2 (C) \" ET",
                    "A\n\nB\n\nC"},
        ContentCase{"UnterminatedStringEndsStream", "BT /F1 12 Tf 72 700 Td (Ok) Tj ET (never", "Ok"},
        ContentCase{"TextObjectEndsWithItsStream", "BT /F1 12 Tf 72 700 Td", ""},
        // An /ActualText stands for the glyphs of its section, however many
        // show operations draw them (LibreOffice's Korean: one syllable
        // drawn as its jamo); sections nest, and the text around stays.
        ContentCase{"ActualTextReplacesItsGlyphs",
                    "BT /F1 12 Tf 72 700 Td (A) Tj /Span <</ActualText <FEFFD55CAE00>>> BDC (xy) Tj (z) Tj EMC "
                    "( B) Tj ET",
                    "A\xED\x95\x9C\xEA\xB8\x80 B"},
        ContentCase{"ActualTextInPdfDocEncodingAndNested",
                    "BT /F1 12 Tf 72 700 Td /P <</MCID 0>> BDC /Span <</ActualText (fi)>> BDC (\\001) Tj EMC "
                    "(ne) Tj EMC /Artifact BMC ( end) Tj EMC ET",
                    "fine end"},
        ContentCase{"EmcWithoutBeginIsIgnored", "EMC BT /F1 12 Tf 72 700 Td (A) Tj ET EMC", "A"}),
    [](const ::testing::TestParamInfo<ContentCase>& info) { return std::string(info.param.name); });

TEST(ContentTest, TextObjectGoesOnIntoTheNextStream)
{
    // The streams of a Contents array are one content stream cut at token
    // boundaries: a text object, and the operands of an operator (as
    // Distiller cuts "[...]" from its "TJ"), go on into the next stream.
    PdfBuilder b = PdfBuilder::simple({""});
    b.add(3, "<</Type/Page/Parent 2 0 R/Contents[4 0 R 8 0 R 9 0 R 10 0 R 12 0 R 13 0 R]>>");
    b.add(4, streamObject("", "/F1 12 Tf BT 72 700 Td (A) Tj"));
    b.add(8, streamObject("", "(B) Tj BT 72 680 Td (C) Tj ET"));
    b.add(9, "42");  // not a stream: passed over
    b.add(11, "null");
    b.add(12, streamObject("", "BT 72 660 Td [(Hel) -20 (lo)]"));
    b.add(13, streamObject("", "TJ ET"));
    Result r = run(b.build(false));
    EXPECT_FALSE(r.error) << r.log;
    // Object 10 is free, so it reads as null and is passed over too.
    EXPECT_EQ("AB\nC\nHello\n\n", r.text);
}

TEST(ContentTest, BadTokenInShowArrayFailsThePage)
{
    Result r = run(PdfBuilder::simple({"BT /F1 12 Tf 72 700 Td (A) Tj ET", "BT /F1 12 Tf 72 700 Td [(A) <41 ] TJ ET"})
                       .build(false));
    EXPECT_TRUE(r.error);
    EXPECT_EQ("A\n\n", r.text);
    EXPECT_EQ("Error parsing file. Backtrace:\n"
              "PDF Stream iterator: invalid hex string, could not found '>' character\n"
              "Error while parsing page number: 1\n",
              r.log);
}

TEST(KeywordTest, CodesAreExact)
{
    EXPECT_EQ(6, pdf::getOperatorCode("\""));
    EXPECT_EQ(7, pdf::getOperatorCode("'"));
    EXPECT_EQ(14, pdf::getOperatorCode("q"));
    EXPECT_EQ(15, pdf::getOperatorCode("Q"));
    EXPECT_EQ(32, pdf::getOperatorCode("endbfchar"));
    EXPECT_EQ(33, pdf::getOperatorCode("BT/F1"));
    EXPECT_EQ(33, pdf::getOperatorCode("bt"));
    EXPECT_EQ(33, pdf::getOperatorCode(""));
    EXPECT_EQ(34, pdf::getOperatorCode("BDC"));
    EXPECT_EQ(36, pdf::getOperatorCode("EMC"));
    EXPECT_EQ(36u, pdf::buildOperatorCodeTable().size());
}

// Catalog 1 names the page tree 2; fonts and content as in the simple
// document, page 3 showing "A" with font F1.
PdfBuilder tree()
{
    PdfBuilder b;
    b.add(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.add(4, streamObject("", "BT /F1 12 Tf 72 700 Td (A) Tj ET"));
    b.add(5, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>");
    return b;
}

const char* kFonts = "/Resources<</Font<</F1 5 0 R>>>>";

struct TreeCase {
    const char* name;
    std::vector<std::pair<int, std::string>> objects;
    std::string text;
    int32_t pages;
    const char* error;  // the message after the front's line, or null
};

class PageTreeTest : public ::testing::TestWithParam<TreeCase> {};

TEST_P(PageTreeTest, ListsPages)
{
    PdfBuilder b = tree();
    for (auto& o : GetParam().objects) b.add(o.first, o.second);
    Result r = run(b.build(false), GetParam().error == nullptr);
    EXPECT_EQ(GetParam().text, r.text);
    if (GetParam().error) {
        EXPECT_TRUE(r.error);
        EXPECT_EQ(std::string("Error parsing file. Backtrace:\n") + GetParam().error + "\n", r.log);
    } else {
        EXPECT_FALSE(r.error) << r.log;
        EXPECT_EQ(GetParam().pages, r.pages);
    }
}

std::vector<TreeCase> treeCases()
{
    std::string page = std::string("<</Type/Page/Contents 4 0 R") + kFonts + ">>";
    std::vector<TreeCase> cases = {
        {"RootIsAPage", {{2, page}}, "A\n\n", 1, nullptr},
        {"InheritedFromMiddleNode",
         {{2, "<</Type/Pages/Kids[6 0 R]>>"},
          {6, std::string("<</Type/Pages/Kids[3 0 R]") + kFonts + ">>"},
          {3, "<</Type/Page/Contents 4 0 R>>"}},
         "A\n\n", 1, nullptr},
        {"OwnResourcesWin",
         {{2, std::string("<</Type/Pages/Kids[3 0 R]/Resources<</Font<</F1 7 0 R>>>>>>")},
          {7, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"},  // no encoding: no text
          {3, page}},
         "A\n\n", 1, nullptr},
        {"KidListedTwice", {{2, "<</Type/Pages/Kids[3 0 R 3 0 R 42]>>"}, {3, page}}, "A\n\nA\n\n", 2, nullptr},
        {"KidsLeadBackUp", {{2, "<</Type/Pages/Kids[2 0 R 3 0 R]>>"}, {3, page}}, "A\n\n", 1, nullptr},
        {"PagesWithoutKids", {{2, "<</Type/Pages>>"}}, "", 0, nullptr},
        {"PageWithoutContents", {{2, "<</Type/Pages/Kids[3 0 R]>>"}, {3, "<</Type/Page>>"}}, "\n\n", 1, nullptr},
        {"MissingTypeDeepDown",
         {{2, "<</Type/Pages/Kids[6 0 R]>>"}, {6, "<</Type/Pages/Kids[3 0 R]>>"}, {3, "<</Contents 4 0 R>>"}},
         "", 0, "Error while parsing page node: missing Type entry"},
        {"NoPageTree", {{1, "<</Type/Catalog>>"}}, "", 0, "Root dictionary: missing Pages dictionary"},
    };
    {
        // A chain of Pages nodes deeper than any real tree.
        TreeCase deep{"TooDeep", {}, "", 0, "Error while parsing page node: page tree is too deep"};
        deep.objects.push_back({2, "<</Type/Pages/Kids[10 0 R]>>"});
        for (int n = 10; n < 300; ++n)
            deep.objects.push_back({n, "<</Type/Pages/Kids[" + std::to_string(n + 1) + " 0 R]>>"});
        deep.objects.push_back({300, page});
        cases.push_back(deep);
    }
    {
        // Every level names its one kid twice: 2^30 pages from 31 objects.
        TreeCase wide{"KidsDoubling", {}, "", 0, "Error while parsing page node: page tree has too many nodes"};
        wide.objects.push_back({2, "<</Type/Pages/Kids[10 0 R 10 0 R]>>"});
        for (int n = 10; n < 40; ++n) {
            std::string kid = std::to_string(n + 1) + " 0 R ";
            wide.objects.push_back({n, "<</Type/Pages/Kids[" + kid + kid + "]>>"});
        }
        wide.objects.push_back({40, page});
        cases.push_back(wide);
    }
    {
        // Each of 600 visits of node 10 meets its 600 kids naming it again:
        // few nodes, but 360,000 steps of the walk.
        TreeCase back{"KidsLeadBackUpAtEveryVisit", {}, "", 0,
                      "Error while parsing page node: page tree has too many nodes"};
        std::string again;
        for (int k = 0; k < 600; ++k) again += "10 0 R ";
        back.objects.push_back({2, "<</Type/Pages/Kids[" + again + "]>>"});
        back.objects.push_back({10, "<</Type/Pages/Kids[" + again + "3 0 R]>>"});
        back.objects.push_back({3, page});
        cases.push_back(back);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, PageTreeTest, ::testing::ValuesIn(treeCases()),
                         [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brisel
