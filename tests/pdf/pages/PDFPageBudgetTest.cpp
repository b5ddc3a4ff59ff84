// What a page's reading holds beside its text (its runs, the items of a show
// array, its font records) counts against the document's budget: hostile
// pages end at it with their first text, while many ordinary pages are read
// whole within it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

#include "extraction/DocumentBudget.h"
#include "extraction/OutputStyle.h"
#include "pdf/PDFParser.h"
#include "support/Limits.h"
#include "tests/pdf/Extraction.h"
#include "tests/pdf/PdfBuilder.h"
#include "tests/pdf/SmallBudget.h"

namespace brisel {
namespace {

using test::PdfBuilder;
using test::SmallBudget;
using test::streamObject;

size_t countOf(const std::string& text, char c) { return std::count(text.begin(), text.end(), c); }

std::string repeated(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The text of pdf, read without an error by a parser that holds less than
// heapLimit bytes afterwards (it keeps its font records until it goes).
std::string textHoldingAtMost(const std::string& pdf, size_t heapLimit)
{
    PDFParser parser(pdf.data(), pdf.size());
    std::ostringstream log;
    parser.setLogOutput(&log);
    const size_t heapBefore = test::heapBytes();
    std::string text = parser.extractText(OutputStyle());
    if (heapBefore > 0) {
        EXPECT_LT(test::heapBytes() - heapBefore, heapLimit);
    }
    EXPECT_FALSE(parser.hasError()) << log.str();
    return text;
}

// Show operations of one letter each are a run each (some hundred bytes) for
// four bytes of content, and the numbers of a show array an item each (some
// fifty) for two: past the records any real page holds, both end at the
// budget, keeping the page's first text.
TEST(PageBudgetTest, TinyShowsEndAtTheBudget)
{
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"show operations", "BT /F1 12 Tf 72 700 Td " + repeated("(a) Tj ", 100000) + "(z) Tj ET"},
        {"show array", "BT /F1 12 Tf 72 700 Td [(a) " + repeated("0 ", 120000) + "(z)] TJ ET"},
    };
    for (const Case& c : cases) {
        SmallBudget budget;
        test::Extraction r = test::extractPdf(PdfBuilder::simple({c.content}).build(false));
        EXPECT_FALSE(r.error) << c.name << r.log;
        EXPECT_GE(countOf(r.text, 'a'), 1u) << c.name;
        EXPECT_EQ(countOf(r.text, 'z'), 0u) << c.name;
        EXPECT_EQ(budget.budget.limitMet(), DocumentBudget::Limit::kInflated) << c.name;
    }
}

// Eight pages fuller than any real page: their records are charged for the
// fullest page once, not for every page again, and all the text is read.
TEST(PageBudgetTest, FullPagesAreChargedOnce)
{
    const int pageCount = 8, runs = static_cast<int>(limits::kPdfUnchargedPageRecords) + 2000;
    PdfBuilder b;
    b.add(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.add(2, "<</Type/Pages/Kids[" + repeated("3 0 R ", pageCount) + "]/Count " + std::to_string(pageCount) +
                 "/Resources<</Font<</F1 5 0 R>>>>>>");
    b.add(3, "<</Type/Page/Parent 2 0 R/Contents 4 0 R>>");
    b.add(4, streamObject("", "BT /F1 12 Tf 72 700 Td " + repeated("(a) Tj ", runs) + "ET"));
    b.add(5, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>");
    SmallBudget budget;
    test::Extraction r = test::extractPdf(b.build(false));
    EXPECT_FALSE(r.error) << r.log;
    EXPECT_EQ(countOf(r.text, 'a'), static_cast<size_t>(runs) * pageCount);
    EXPECT_EQ(budget.budget.limitMet(), DocumentBudget::Limit::kNone);
}

// A page tree naming one page again and again, whose Resources hold ten
// fonts written in place: the pages share one set of font records (without
// that, fifty thousand records of a few kilobytes) and every page is read.
TEST(PageBudgetTest, PagesSharingResourcesShareTheirFonts)
{
    const int nodes = 5, perNode = 1000;
    PdfBuilder b;
    b.add(1, "<</Type/Catalog/Pages 2 0 R>>");
    std::string kids;
    for (int n = 0; n < nodes; ++n) kids += std::to_string(10 + n) + " 0 R ";
    b.add(2, "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(nodes * perNode) + ">>");
    for (int n = 0; n < nodes; ++n) b.add(10 + n, "<</Type/Pages/Kids[" + repeated("3 0 R ", perNode) + "]>>");
    std::string fonts;
    for (int f = 1; f <= 10; ++f)
        fonts += "/F" + std::to_string(f) + "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>";
    b.add(3, "<</Type/Page/Resources<</Font<<" + fonts + ">>>>/Contents 4 0 R>>");
    b.add(4, streamObject("", "BT /F7 12 Tf 72 700 Td (a) Tj ET"));
    SmallBudget budget;
    const std::string text = textHoldingAtMost(b.build(false), 8u << 20);
    EXPECT_EQ(countOf(text, 'a'), static_cast<size_t>(nodes * perNode));
    EXPECT_EQ(budget.budget.limitMet(), DocumentBudget::Limit::kNone);
}

// Each page with Resources of its own, its font written in place: a font
// record is kilobytes for some forty bytes of file, so past the first ones
// the records count against the budget, and the fonts past it get none. The
// fonts are made before any content is read, so here the budget is spent
// before the content stream is decoded, which then gives no text.
TEST(PageBudgetTest, FontRecordsCountAgainstTheBudget)
{
    const int pageCount = 1000;
    PdfBuilder b;
    b.add(1, "<</Type/Catalog/Pages 2 0 R>>");
    std::string kids;
    for (int p = 0; p < pageCount; ++p) {
        kids += std::to_string(10 + p) + " 0 R ";
        b.add(10 + p, "<</Type/Page/Resources<</Font<</F1<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>>>>>"
                      "/Contents 4 0 R>>");
    }
    b.add(2, "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(pageCount) + ">>");
    b.add(4, streamObject("", "BT /F1 12 Tf 72 700 Td (a) Tj ET"));
    SmallBudget budget;
    test::Extraction r = test::extractPdf(b.build(false));
    EXPECT_FALSE(r.error) << r.log;
    EXPECT_LT(countOf(r.text, 'a'), static_cast<size_t>(pageCount));
    EXPECT_EQ(budget.budget.limitMet(), DocumentBudget::Limit::kInflated);
    EXPECT_LE(budget.used(), (1u << 20) + 8192);
}

// One page whose Resources hold count Type 0 fonts written in place, F1 to
// Fn, each with the entries given; its content shows the hex string with F1.
// Object 6 is the caller's.
PdfBuilder pageOfType0Fonts(int count, const std::string& entries, const std::string& shown)
{
    std::string fonts;
    for (int f = 1; f <= count; ++f)
        fonts += "/F" + std::to_string(f) + "<</Type/Font/Subtype/Type0/Encoding/Identity-H" + entries + ">>";
    PdfBuilder b;
    b.add(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.add(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.add(3, "<</Type/Page/Resources<</Font<<" + fonts + ">>>>/Contents 4 0 R>>");
    b.add(4, streamObject("", "BT /F1 12 Tf 72 700 Td " + shown + " Tj ET"));
    return b;
}

// Three hundred fonts naming one ToUnicode CMap of a thousand codes each
// have a trie of their own (without a bound, 300,000 ranges and some 200 MB
// of nodes): past the document's first ranges they count against the
// budget, and the fonts read after it is spent map fewer codes.
TEST(PageBudgetTest, FontsNamingOneCMapCountItsRanges)
{
    const int fontCount = 300, codes = 1000;
    std::string cmap = "begincmap 1 begincodespacerange <00000000> <FFFFFFFF> endcodespacerange " +
                       std::to_string(codes) + " beginbfchar\n";
    char code[9];
    for (int i = 0; i < codes; ++i) {
        // The first digits vary fastest: every code has trie nodes of its own.
        std::snprintf(code, sizeof code, "%X%X%X%X0000", i & 15, (i >> 4) & 15, (i >> 8) & 15, (i >> 12) & 15);
        cmap += "<" + std::string(code) + "> <0041>\n";
    }
    cmap += "endbfchar endcmap";
    PdfBuilder b = pageOfType0Fonts(fontCount, "/ToUnicode 6 0 R", "<00000000>");
    b.add(6, streamObject("/Filter/FlateDecode", test::deflate(cmap)));
    SmallBudget budget;
    textHoldingAtMost(b.build(false), 32u << 20);
    EXPECT_EQ(budget.budget.limitMet(), DocumentBudget::Limit::kInflated);
    EXPECT_LE(budget.used(), (1u << 20) + 8192);
}

// A CID font's W array of a few bytes may name CID 65535, a table of 65,536
// widths: three hundred fonts naming that descendant would hold 77 MB. The
// tables past a record's room count against the budget and stop growing at
// it.
TEST(PageBudgetTest, WidthTablesCountAgainstTheBudget)
{
    PdfBuilder b = pageOfType0Fonts(300, "/DescendantFonts[6 0 R]", "<0041>");
    b.add(6, "<</Type/Font/Subtype/CIDFontType2/W[65535 65535 500]>>");
    SmallBudget budget;
    textHoldingAtMost(b.build(false), 8u << 20);
    EXPECT_EQ(budget.budget.limitMet(), DocumentBudget::Limit::kInflated);
}

}  // namespace
}  // namespace brisel
