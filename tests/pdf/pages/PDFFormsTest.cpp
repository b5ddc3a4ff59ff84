// Form XObjects drawn by "Do": small documents made here whose text lies in
// forms, and the hostile ones (cycles, deep nesting, fan-out) that must end.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/Limits.h"
#include "tests/pdf/Extraction.h"
#include "tests/pdf/PdfBuilder.h"

namespace brisel {
namespace {

using test::PdfBuilder;
using test::streamObject;

// Objects of the documents: 1 catalog, 2 page tree, 3 the page, 4 its
// content, 5 the page tree's font F1 (Helvetica, WinAnsi), 6 a font that
// shows code 65 as Z; the forms from 10.
const char* kZFont = "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding<</Differences[65/Z]>>>>";
const char* kFontF1 = "/Font<</F1 5 0 R>>";

// One page whose resources name F1 and the XObjects given ("/A 10 0 R").
PdfBuilder page(const std::string& content, const std::string& xobjects,
                const std::vector<std::pair<int, std::string>>& objects)
{
    PdfBuilder b = PdfBuilder::simple({content});
    b.add(2, "<</Type/Pages/Kids[3 0 R]/Count 1/Resources<<" + std::string(kFontF1) + "/XObject<<" + xobjects +
                 ">>>>>>");
    b.add(6, kZFont);
    for (auto& o : objects) b.add(o.first, o.second);
    return b;
}

std::string form(const std::string& entries, const std::string& content)
{
    return streamObject("/Type/XObject/Subtype/Form/BBox[0 0 612 792]" + entries, content);
}

// Resources of a form that names F1 and the XObjects given.
std::string resources(const std::string& xobjects)
{
    return "/Resources<<" + std::string(kFontF1) + "/XObject<<" + xobjects + ">>>>";
}

// The text with each run of line ends made one and the ends trimmed: how
// many line ends a gap gives is the layout's business, tested on its own;
// here the order of lines and the words on them count.
std::string lines(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n' && (out.empty() || out.back() == '\n')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string show(const std::string& text, int y)
{
    return "BT /F1 4 Tf 72 " + std::to_string(y) + " Td (" + text + ") Tj ET ";
}

struct FormCase {
    const char* name;
    std::string content;
    std::string xobjects;
    std::vector<std::pair<int, std::string>> objects;
    std::string text;
};

void PrintTo(const FormCase& c, std::ostream* os)
{
    *os << c.name;
}

class FormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(FormTest, GivesText)
{
    const FormCase& c = GetParam();
    test::Extraction r = test::extractPdf(page(c.content, c.xobjects, c.objects).build(false));
    EXPECT_FALSE(r.error) << r.log;
    EXPECT_EQ(c.text, lines(r.text));
}

std::vector<FormCase> formCases()
{
    const std::string pageOnly = show("Page", 500);
    return {
        {"TextInPageOrder", show("Above", 700) + "/A Do " + show("Below", 600), "/A 10 0 R",
         {{10, form("", show("Inside", 650))}}, "Above\nInside\nBelow"},
        {"FormDrawnTwice", "/A Do 1 0 0 1 0 -100 cm /A Do", "/A 10 0 R", {{10, form("", show("Twice", 700))}},
         "Twice\nTwice"},
        // Code 65 shows Z in font 6: a form's own F1 wins over the page's,
        // and after the form the page's font is in force again.
        {"OwnResourcesFont", show("A", 700) + "/A Do BT 72 600 Td (A) Tj ET", "/A 10 0 R",
         {{10, form("/Resources<</Font<</F1 6 0 R>>>>", show("A", 650))}}, "A\nZ\nA"},
        {"InheritedResourcesFont", show("A", 700) + "/A Do", "/A 10 0 R", {{10, form("", show("A", 650))}},
         "A\nA"},
        // Both forms name F1, for different fonts (one of them a direct
        // dictionary): each keeps its own.
        {"SameFontNameOtherFonts", "/A Do /B Do /A Do", "/A 10 0 R/B 11 0 R",
         {{10, form("/Resources<</Font<</F1 6 0 R>>>>", show("A", 700))},
          {11, form("/Resources<</Font<</F1 <</Type/Font/Subtype/Type1/BaseFont/Helvetica"
                    "/Encoding<</Differences[65/Y]>>>>>>>>",
                    show("A", 650))}},
         "ZZ\nY"},
        {"MatrixMovesText", show("Page", 650) + "/A Do", "/A 10 0 R",
         {{10, form("/Matrix[1 0 0 1 0 -100]", show("Moved", 700))}}, "Page\nMoved"},
        // The form's matrix acts before the current one: (700 - 100) x 2
        // puts the form below the page's text at 1250; the other order
        // (700 x 2 - 100) would put it above.
        {"MatrixBeforeCurrentMatrix", "q 2 0 0 2 0 0 cm /A Do Q " + show("Page", 1250), "/A 10 0 R",
         {{10, form("/Matrix[1 0 0 1 0 -100]", "BT /F1 4 Tf 36 700 Td (Form) Tj ET")}}, "Page\nForm"},
        // At size 1 scaled ten times an adjustment of 0.2 text units is 2
        // page units: a word gap at the rendered size of 10, though not at
        // size 1; 0.05 units stay within the word.
        {"ScaledFormSeparatesWords", "/A Do", "/A 10 0 R",
         {{10, form("/Matrix[10 0 0 10 0 0]", "BT /F1 1 Tf 7.2 70 Td [(Hello) -200 (World)] TJ ET")}},
         "Hello World"},
        {"ScaledFormKeepsWordsTogether", "/A Do", "/A 10 0 R",
         {{10, form("/Matrix[10 0 0 10 0 0]", "BT /F1 1 Tf 7.2 70 Td [(Hello) -50 (World)] TJ ET")}},
         "HelloWorld"},
        // B is known to A's resources only, and both matrices apply.
        {"NestedForms", pageOnly + "/A Do", "/A 10 0 R",
         {{10, form("/Matrix[1 0 0 1 0 -100]" + resources("/B 11 0 R"), show("Outer", 700) + "/B Do")},
          {11, form("/Matrix[1 0 0 1 0 -100]", show("Inner", 650))}},
         "Outer\nPage\nInner"},
        {"FormDrawsItself", pageOnly + "/A Do", "/A 10 0 R",
         {{10, form(resources("/A 10 0 R"), show("Once", 700) + "/A Do")}}, "Once\nPage"},
        {"FormsDrawEachOther", pageOnly + "/A Do", "/A 10 0 R",
         {{10, form(resources("/A 10 0 R/B 11 0 R"), show("First", 700) + "/B Do")},
          {11, form(resources("/A 10 0 R/B 11 0 R"), show("Second", 650) + "/A Do")}},
         "First\nSecond\nPage"},
        // Image data is never read as content, whatever it holds.
        {"ImageSkipped", "/Im Do " + pageOnly, "/Im 10 0 R",
         {{10, streamObject("/Type/XObject/Subtype/Image/Width 1/Height 1", show("Image", 700))}}, "Page"},
        {"OtherKindSkipped", "/P Do /N Do " + pageOnly, "/P 10 0 R/N 11 0 R",
         {{10, streamObject("/Type/XObject/Subtype/PS", show("PostScript", 700))},
          {11, streamObject("/Type/XObject", show("NoSubtype", 650))}},
         "Page"},
        {"MissingNameIgnored", "/Nope Do /A Do " + pageOnly, "/A 12 0 R", {}, "Page"},
        // A "Do" inside a text object (not valid, but written): the text
        // object goes on where it was, "Be" and "fore" make one word.
        {"DoInsideTextObject", "BT /F1 4 Tf 72 700 Td (Be) Tj /A Do (fore) Tj ET", "/A 10 0 R",
         {{10, form("", show("Form", 600))}}, "Before\nForm"},
        // The form's "Q"s do not pop the page's saved state, and what it
        // sets (matrix, font size, unbalanced "q") ends with it: B is drawn
        // 8 below A, on a line of its own.
        {"FormLeavesStateAsFound",
         "q 1 0 0 1 0 -8 cm /A Do " + show("B", 700) + "Q " + show("A", 700), "/A 10 0 R",
         {{10, form("", "Q Q 1 0 0 1 0 -300 cm BT /F1 40 Tf ET q q")}}, "A\nB"},
        {"DamagedFormStreamGivesNothing", "/A Do /A Do " + pageOnly, "/A 10 0 R",
         {{10, form("/Filter/NoSuchFilter", "data")}}, "Page"},
        {"BadTokenEndsForm", "/A Do " + pageOnly, "/A 10 0 R",
         {{10, form("", show("Kept", 700) + "BT /F1 4 Tf [(A) <41 ] TJ ET" + show("Lost", 650))}}, "Kept\nPage"},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, FormTest, ::testing::ValuesIn(formCases()),
                         [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

// A font of a form that cannot be loaded gives no text and a log line; the
// form's other fonts still give theirs.
TEST(FormFontTest, DamagedFontPassedOver)
{
    PdfBuilder b = page("/A Do", "/A 10 0 R",
                        {{10, form("/Resources<</Font<</F1 5 0 R/F2 11 0 R>>>>",
                                   "BT /F2 4 Tf 72 700 Td (Lost) Tj /F1 4 Tf 0 -50 Td (Kept) Tj ET")},
                         {11, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/ToUnicode 12 0 R>>"},
                         {12, streamObject("/Filter/NoSuchFilter", "data")}});
    test::Extraction r = test::extractPdf(b.build(false));
    EXPECT_FALSE(r.error) << r.log;
    EXPECT_EQ("Kept", lines(r.text));
    EXPECT_NE(std::string::npos, r.log.find("Warning: font F2 of a form cannot be read")) << r.log;
}

// A chain of forms, each showing its level and drawing the next: the levels
// beyond the depth limit are not drawn.
TEST(FormLimitTest, NestingEndsAtTheDepthLimit)
{
    const int levels = limits::kMaxPdfFormDepth + 3;
    std::vector<std::pair<int, std::string>> forms;
    std::string expected;
    for (int level = 1; level <= levels; ++level) {
        const std::string text = "L" + std::to_string(level);
        forms.push_back({9 + level, form(resources("/N " + std::to_string(10 + level) + " 0 R"),
                                         show(text, 800 - 10 * level) + "/N Do")});
        if (level <= limits::kMaxPdfFormDepth) expected += (expected.empty() ? "" : "\n") + text;
    }
    test::Extraction r = test::extractPdf(page("/N Do", "/N 10 0 R", forms).build(false));
    EXPECT_FALSE(r.error) << r.log;
    EXPECT_EQ(expected, lines(r.text));
}

// Six levels of forms, each drawing the next sixteen times, would be
// millions of drawings: the budget ends them, with one log line, and the
// forms drawn after that give nothing while the page's own text stays.
TEST(FormLimitTest, FanOutEndsAtTheBudget)
{
    std::vector<std::pair<int, std::string>> forms;
    for (int level = 0; level < 6; ++level) {
        std::string draws;
        for (int k = 0; k < 16; ++k) draws += "/N Do ";
        forms.push_back({10 + level, form(resources("/N " + std::to_string(11 + level) + " 0 R"), draws)});
    }
    forms.push_back({16, form("", "")});
    forms.push_back({20, form("", show("Late", 600))});
    test::Extraction r =
        test::extractPdf(page("/Fan Do /Late Do " + show("Page", 700), "/Fan 10 0 R/Late 20 0 R", forms).build(false));
    EXPECT_FALSE(r.error) << r.log;
    EXPECT_EQ("Page", lines(r.text));
    const std::string warning = "Warning: form XObject budget of";
    const size_t first = r.log.find(warning);
    EXPECT_NE(std::string::npos, first) << r.log;
    EXPECT_EQ(std::string::npos, r.log.find(warning, first + 1)) << r.log;
}

// A form larger than the whole budget: its first drawing costs only what a
// drawing least costs (its decoding was bounded already), but drawing it
// again would read it all again and is refused.
TEST(FormLimitTest, RepeatedDrawingsCountTheirBytes)
{
    const std::string content = show("Big", 700) + std::string(limits::kMaxPdfFormBytes, ' ');
    PdfBuilder b = page("/Big Do /Big Do", "/Big 10 0 R",
                        {{10, streamObject("/Subtype/Form/Filter/FlateDecode", test::deflate(content))}});
    test::Extraction r = test::extractPdf(b.build(false));
    EXPECT_FALSE(r.error) << r.log;
    EXPECT_EQ("Big", lines(r.text));
    EXPECT_NE(std::string::npos, r.log.find("Warning: form XObject budget of")) << r.log;
}

}  // namespace
}  // namespace brisel
