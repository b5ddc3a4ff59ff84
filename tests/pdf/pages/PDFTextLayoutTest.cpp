#include "pdf/PDFTextLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pdf/PDFFont.h"
#include "support/Limits.h"

namespace brisel {
namespace pdf {
namespace {

// A simple font whose codes stand for themselves (code 0x41 is "A"), every
// glyph 500 units wide, with a box from -200 to 800: at size 10 a glyph is
// 5 wide, 10 high and reaches 2 below the baseline.
struct TestFont {
    TestFont()
    {
        for (uint32_t i = 0; i < 256; ++i) table[i] = i;
        table[0x5A] = 0;     // "Z" is a code the table leaves empty
        table[0x59] = 0x1B;  // "Y" maps to a control character, as careless tables do
        font.encodingTable = table;
        font.hasSimpleEncoding = true;
        font.metrics.widths.assign(128, 500);
        font.metrics.missingWidth = 250;
        font.metrics.fontBBox = {{0, -200, 1000, 800}};
        font.metrics.descent = -200;
        font.metrics.ascent = 800;
    }
    uint32_t table[256];
    PDFFont font;
};

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TextShowItem str(const std::string& bytes)
{
    TextShowItem item;
    item.kind = TextShowItem::String;
    item.text = hex(bytes);
    return item;
}

TextShowItem num(double n)
{
    TextShowItem item;
    item.kind = TextShowItem::Number;
    item.number = n;
    return item;
}

// A page at size 10 whose text line starts at (72, 700).
PageState pageWith(PDFFont& font)
{
    PageState page;
    page.font = &font;
    page.state.fontSize = 10;
    page.state.lineMatrix[4] = 72;
    page.state.lineMatrix[5] = 700;
    return page;
}

struct ShowCase {
    const char* name;
    std::vector<TextShowItem> items;
    std::string text;
    double width;
    double advance;
};

class ShowTextTest : public ::testing::TestWithParam<ShowCase> {};

TEST_P(ShowTextTest, MakesOneRun)
{
    TestFont f;
    PageState page = pageWith(f.font);
    std::vector<TextShowItem> items = GetParam().items;
    showText(page, items);
    ASSERT_EQ(1u, page.runs.size());
    const TextRun& run = *page.runs.begin();
    EXPECT_EQ(GetParam().text, run.text);
    EXPECT_NEAR(GetParam().width, run.width, 1e-9);
    EXPECT_NEAR(GetParam().advance, page.state.advanceX, 1e-9);
    if (!run.text.empty()) {
        EXPECT_NEAR(72, run.x, 1e-9);
        EXPECT_NEAR(698, run.y, 1e-9);
        EXPECT_NEAR(10, run.height, 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShowTextTest,
    ::testing::Values(
        // -300 at size 10 moves by 3, more than a tenth of the font size: a
        // space; -100 moves by exactly that tenth, which is still a kern.
        ShowCase{"AdjustmentAddsSpace", {str("AB"), num(-300), str("CD")}, "AB CD", 23, 23},
        ShowCase{"SmallAdjustmentAddsNone", {str("AB"), num(-100), str("CD")}, "ABCD", 21, 21},
        ShowCase{"BackwardAdjustmentAddsNone", {str("AB"), num(300), str("CD")}, "ABCD", 17, 17},
        ShowCase{"TrailingNumberKeepsTheGlyphWidth", {str("AB"), num(-50)}, "AB", 10, 10.5},
        // An unknown code still advances, by the missing width when its
        // value lies outside the widths (0xC8 = 200 > 127).
        ShowCase{"CodeOutsideWidthsUsesMissingWidth", {str("A\xC8" "B")}, "A\xC8" "B", 12.5, 12.5},
        ShowCase{"EmptyTableEntryGivesNothing", {str("AZB")}, "AB", 15, 15},
        ShowCase{"ControlCharacterEntryGivesNothing", {str("AYB")}, "AB", 15, 15},
        ShowCase{"NumbersOnlyGiveEmptyRun", {num(-100)}, "", 0, 1},
        ShowCase{"EmptyStringGivesEmptyRun", {str("")}, "", 0, 0}),
    [](const ::testing::TestParamInfo<ShowCase>& info) { return std::string(info.param.name); });

TEST(ShowTextTest, EmptyRunLiesAtTheOrigin)
{
    TestFont f;
    PageState page = pageWith(f.font);
    std::vector<TextShowItem> items = {num(-100)};
    showText(page, items);
    ASSERT_EQ(1u, page.runs.size());
    EXPECT_EQ(0, page.runs.begin()->x);
    EXPECT_EQ(0, page.runs.begin()->y);
    EXPECT_EQ(0, page.runs.begin()->height);
}

TEST(ShowTextTest, NoFontNoRun)
{
    PageState page;
    std::vector<TextShowItem> items = {str("A")};
    showText(page, items);
    EXPECT_TRUE(page.runs.empty());
    EXPECT_EQ(0, page.state.advanceX);
}

TEST(ShowTextTest, SpacingParameters)
{
    // Character spacing goes between glyphs (not before the first); word
    // spacing after each glyph whose text ends in a space, but never for a
    // composite font; horizontal scaling scales both and the glyphs.
    struct Row {
        const char* name;
        double charSpacing, wordSpacing, scaling;
        bool twoByte;
        double advance;
    } rows[] = {
        {"CharSpacing", 1, 0, 100, false, 15 + 2},
        {"WordSpacing", 0, 4, 100, false, 15 + 4},
        {"WordSpacingTwoByte", 0, 4, 100, true, 15},
        {"Scaling", 1, 4, 50, false, 7.5 + 1 + 2},
    };
    for (const Row& row : rows) {
        TestFont f;
        f.font.isTwoByte = row.twoByte;
        PageState page = pageWith(f.font);
        page.state.charSpacing = row.charSpacing;
        page.state.wordSpacing = row.wordSpacing;
        page.state.horizontalScaling = row.scaling;
        std::vector<TextShowItem> items = {str("A B")};
        showText(page, items);
        EXPECT_NEAR(row.advance, page.state.advanceX, 1e-9) << row.name;
    }
}

TEST(ShowTextTest, MatricesPlaceTheRun)
{
    // The line matrix is applied before the CTM: a CTM scaling by 2 and
    // shifting by (10, 20) moves the line start (50, 100) to (110, 220), and
    // the glyph box (5 by 10, 2 below the baseline) doubles.
    TestFont f;
    PageState page = pageWith(f.font);
    page.state.lineMatrix[4] = 50;
    page.state.lineMatrix[5] = 100;
    double ctm[6] = {2, 0, 0, 2, 10, 20};
    std::copy(ctm, ctm + 6, page.state.ctm);
    std::vector<TextShowItem> items = {str("AB")};
    showText(page, items);
    const TextRun& run = *page.runs.begin();
    EXPECT_NEAR(110, run.x, 1e-9);
    EXPECT_NEAR(220 - 4, run.y, 1e-9);
    EXPECT_NEAR(20, run.width, 1e-9);
    EXPECT_NEAR(20, run.height, 1e-9);
}

TEST(ShowTextTest, WordGapsFollowTheRenderedFontSize)
{
    // The same adjustment of -250 (a quarter of the font size) is a word gap
    // whether the size comes from Tf, the text matrix or the CTM; small type
    // gets a space for its small gap too.
    struct Row {
        const char* name;
        double fontSize, lineScale, ctmScale;
        double adjustment;
        const char* text;
    } rows[] = {
        {"SizeFromTf", 10, 1, 1, -250, "AB CD"},
        {"SizeOneScaledByTextMatrix", 1, 10, 1, -250, "AB CD"},
        {"SizeOneScaledByCtm", 1, 1, 10, -250, "AB CD"},
        {"SmallType", 4, 1, 1, -250, "AB CD"},
        {"KernScaledUp", 1, 10, 1, -60, "ABCD"},
    };
    for (const Row& row : rows) {
        TestFont f;
        PageState page = pageWith(f.font);
        page.state.fontSize = row.fontSize;
        page.state.lineMatrix[0] = page.state.lineMatrix[3] = row.lineScale;
        page.state.ctm[0] = page.state.ctm[3] = row.ctmScale;
        std::vector<TextShowItem> items = {str("AB"), num(row.adjustment), str("CD")};
        showText(page, items);
        EXPECT_EQ(row.text, page.runs.begin()->text) << row.name;
    }
}

TEST(ShowTextTest, RunsOfSmallTypeAreSpacedByTheirSize)
{
    // Two runs of 5-unit type, 1.2 units apart (a word gap of a quarter of
    // the size), at a font change: written with a space between them.
    TestFont f;
    PageState page = pageWith(f.font);
    page.state.fontSize = 5;
    std::vector<TextShowItem> first = {str("AB")};
    showText(page, first);
    page.state.advanceX += 1.2;
    std::vector<TextShowItem> second = {str("CD")};
    showText(page, second);
    std::string out;
    writePageText(page, out);
    EXPECT_EQ("AB CD", out);
}

TEST(ShowTextTest, ToUnicodeControlCharactersAreDropped)
{
    // A ToUnicode map that gives NUL and ESC for some codes adds no bytes
    // for them; a line break it gives becomes a space.
    TestFont f;
    f.font.hasSimpleEncoding = false;
    f.font.toUnicode.addRange("41", "41", 0x61, "a", false);
    f.font.toUnicode.addRange("42", "42", 0, std::string("\0", 1), false);
    f.font.toUnicode.addRange("43", "43", 0x1B, "\x1B", false);
    f.font.toUnicode.addRange("44", "44", 0x0A, "\n", false);
    f.font.toUnicode.addRange("45", "45", 0x85, "\xC2\x85", false);
    f.font.toUnicode.loaded = true;
    PageState page = pageWith(f.font);
    std::vector<TextShowItem> items = {str("ABCDEA")};
    showText(page, items);
    EXPECT_EQ("a a", page.runs.begin()->text);
}

TEST(ShowTextTest, PredefinedCMapTurnsCodesIntoCids)
{
    // Codes 8140..8142 map to CIDs 10..12, and CIDs map to text.
    TestFont f;
    f.font.hasSimpleEncoding = false;
    f.font.hasPredefinedCMap = true;
    auto cidMap = std::make_shared<CMapTrie>();
    cidMap->addRange("8140", "8142", 10, "", false);
    cidMap->loaded = true;
    f.font.cidMap = cidMap;
    f.font.toUnicode.addRange("000A", "000C", 0x61, "a", false);
    f.font.toUnicode.loaded = true;
    PageState page = pageWith(f.font);
    std::vector<TextShowItem> items = {str("\x81\x40\x81\x42")};
    showText(page, items);
    EXPECT_EQ("ac", page.runs.begin()->text);
    EXPECT_EQ("000A000C", items[0].text);
}

TEST(TextRunTest, ClampsToThePage)
{
    struct Row {
        double in, out;
    } rows[] = {{-20, 0}, {7000, 5000}, {std::nan(""), 0}, {std::numeric_limits<double>::infinity(), 5000}, {12.5, 12.5}};
    for (const Row& row : rows) {
        TextRun run(row.in, row.in, row.in, row.in, 3, "x");
        EXPECT_EQ(row.out, run.x) << row.in;
        EXPECT_EQ(row.out, run.y) << row.in;
        EXPECT_EQ(row.out, run.width) << row.in;
        EXPECT_EQ(row.out, run.height) << row.in;
        EXPECT_EQ(3, run.spaceWidth);
    }
}

struct RunSpec {
    double x, y, width, height, spaceWidth;
    const char* text;
};

struct WriteCase {
    const char* name;
    std::vector<RunSpec> runs;  // in the order they are made
    std::string text;
};

class WritePageTextTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WritePageTextTest, WritesLines)
{
    PageState page;
    for (const RunSpec& r : GetParam().runs) page.runs.emplace(r.x, r.y, r.width, r.height, r.spaceWidth, r.text);
    std::string out = "before|";
    writePageText(page, out);
    EXPECT_EQ("before|" + GetParam().text, out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WritePageTextTest,
    ::testing::Values(
        // A gap of 40 holds 13 space steps of 3.
        WriteCase{"SameLineByX", {{100, 697, 10, 10, 1.5, "B"}, {50, 700, 10, 10, 1.5, "A"}},
                  "A" + std::string(13, ' ') + "B"},
        WriteCase{"TwoLinesHigherFirst", {{50, 695, 10, 4, 1.5, "Low"}, {50, 700, 10, 4, 1.5, "High"}},
                  "High\nLow"},
        // dy of 14 with a line step of 7.5 gives one line end; 20 gives two.
        WriteCase{"LineStepFromHeight", {{50, 700, 10, 10, 1.5, "A"}, {50, 686, 10, 10, 1.5, "B"},
                                         {50, 666, 10, 10, 1.5, "C"}}, "A\nB\n\nC"},
        // Lines 5 apart sort as two lines, but 5 is less than the line step
        // of 7.5: only B lying left of A's start breaks the line.
        WriteCase{"LeftOfPreviousStartBreaksLine", {{20, 695, 10, 10, 1.5, "B"}, {100, 700, 10, 10, 1.5, "A"}},
                  "A\nB"},
        // A word cut at a line end by a hyphen (or a soft hyphen) is joined
        // when the next line goes on with a small letter.
        WriteCase{"HyphenatedWordIsJoined", {{50, 700, 20, 10, 1.5, "for-"}, {50, 686, 20, 10, 1.5, "matting"}},
                  "formatting"},
        WriteCase{"SoftHyphenatedWordIsJoined",
                  {{50, 700, 20, 10, 1.5, "for\xC2\xAD"}, {50, 686, 20, 10, 1.5, "matting"}}, "formatting"},
        // The small letter that goes on may be of any script, and the cut
        // may be marked by the Unicode hyphen.
        WriteCase{"HyphenatedWordGoesOnWithAnAccent",
                  {{50, 700, 20, 10, 1.5, "Stra-"}, {50, 686, 20, 10, 1.5, "\xC3\x9F" "e"}}, "Stra\xC3\x9F" "e"},
        WriteCase{"HyphenatedWordAfterAnAccent",
                  {{50, 700, 20, 10, 1.5, "\xC3\xA9l\xC3\xA8-"}, {50, 686, 20, 10, 1.5, "ve"}}, "\xC3\xA9l\xC3\xA8ve"},
        WriteCase{"UnicodeHyphenIsJoined",
                  {{50, 700, 20, 10, 1.5, "for\xE2\x80\x90"}, {50, 686, 20, 10, 1.5, "matting"}}, "formatting"},
        // Tall runs have a line step above the distance of their lines.
        WriteCase{"HyphenatedWordOnCloseLines", {{50, 700, 30, 20, 1.5, "for-"}, {50, 686, 30, 20, 1.5, "matting"}},
                  "formatting"},
        WriteCase{"HyphenBeforeCapitalStays", {{50, 700, 20, 10, 1.5, "New-"}, {50, 686, 20, 10, 1.5, "York"}},
                  "New-\nYork"},
        WriteCase{"HyphenBeforeAccentedCapitalStays",
                  {{50, 700, 20, 10, 1.5, "Vier-"}, {50, 686, 20, 10, 1.5, "\xC3\x84nderung"}}, "Vier-\n\xC3\x84nderung"},
        WriteCase{"HyphenBetweenNumbersStays", {{50, 700, 20, 10, 1.5, "1990-"}, {50, 686, 20, 10, 1.5, "2000"}},
                  "1990-\n2000"},
        WriteCase{"HyphenAfterDigitStays", {{50, 700, 20, 10, 1.5, "12-"}, {50, 686, 20, 10, 1.5, "fold"}},
                  "12-\nfold"},
        WriteCase{"HyphenAfterBlankStays", {{50, 700, 20, 10, 1.5, "a -"}, {50, 686, 20, 10, 1.5, "b"}}, "a -\nb"},
        WriteCase{"HyphenBeforeParagraphStays", {{50, 700, 20, 10, 1.5, "for-"}, {50, 670, 20, 10, 1.5, "matting"}},
                  "for-\n\n\n\nmatting"},
        // Lines go by the middles of the runs: a small raised letter 8 above
        // the bottom of a 20-high run is on its line, and so is a tall
        // bracket whose bottom lies 8 below the text's.
        WriteCase{"RaisedLetterStaysOnItsLine", {{50, 700, 30, 20, 1.5, "L"}, {75, 708, 5, 12, 1.5, "A"}}, "LA"},
        WriteCase{"TallBracketStaysOnItsLine", {{50, 700, 30, 10, 1.5, "pos"}, {45, 692, 5, 20, 1.5, "<"}}, "<pos"},
        // Lines 14 apart with runs 20 high (a line step of 15) that start
        // at the same x: still two lines, not one glued word.
        WriteCase{"CloseLinesAtTheSameStart", {{50, 700, 30, 20, 1.5, "first"}, {50, 686, 30, 20, 1.5, "second"}},
                  "first\nsecond"},
        WriteCase{"GapInSpaceSteps", {{50, 700, 10, 10, 2.5, "A"}, {70, 700, 10, 10, 2.5, "B"}}, "A  B"},
        // A space width below a quarter unit counts as a quarter (step 0.5).
        WriteCase{"NarrowSpaceHasAFloor", {{50, 700, 10, 10, 2.5, "A"}, {70, 700, 10, 10, 0.1, "B"}},
                  "A" + std::string(20, ' ') + "B"},
        // An empty run at the origin after a run whose middle is at 705:
        // 705 / 4 gives 176 line ends.
        WriteCase{"EmptyRunAtOrigin", {{50, 700, 10, 10, 1.5, "A"}, {0, 0, 0, 0, 1.5, ""}},
                  "A" + std::string(176, '\n')}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// A line-end hyphen joins with the next line of its own column only, and
// keeps its place where the word holds it: the page writes the word with
// its hyphen elsewhere or both its parts as words, or the word is an
// option or an abbreviation with capitals. Every other word was cut by
// typesetting.
TEST(WritePageTextTest, LineEndHyphensFollowTheColumnAndKeepTheHyphenOfACompound)
{
    struct Case {
        const char* name;
        std::vector<RunSpec> runs;
        std::vector<std::string> holds, lacks;
    } const cases[] = {
        // Two columns: the right column's "em-" goes on at the right, not
        // with the left column's next line.
        {"RightColumnCutStaysApartFromTheLeftColumn",
         {{50, 700, 100, 10, 1.5, "hire staff"}, {300, 700, 20, 10, 1.5, "em-"},
          {50, 686, 100, 10, 1.5, "faster than"}, {300, 686, 40, 10, 1.5, "ployers"}},
         {"em-\nfaster"}, {"emfaster", "em-faster"}},
        // The left column's line has no right part: its cut joins below.
        {"LeftColumnCutJoinsBelow",
         {{50, 700, 100, 10, 1.5, "automat-"}, {50, 686, 100, 10, 1.5, "ed tests"}, {300, 686, 40, 10, 1.5, "other"}},
         {"automated tests"}, {}},
        // A first line's indent still starts the same column.
        {"CutAfterAnIndent", {{70, 700, 100, 10, 1.5, "the em-"}, {50, 686, 100, 10, 1.5, "ployer said"}},
         {"the employer said"}, {}},
        {"CompoundWrittenElsewhere",
         {{50, 700, 100, 10, 1.5, "a comma-"}, {50, 686, 100, 10, 1.5, "separated list"},
          {50, 672, 100, 10, 1.5, "each comma-separated value"}},
         {"a comma-separated list"}, {"commaseparated"}},
        {"PartsWrittenAsWords",
         {{50, 700, 100, 10, 1.5, "a comma-"}, {50, 686, 100, 10, 1.5, "separated list"},
          {50, 672, 100, 10, 1.5, "one comma, or items separated by blanks"}},
         {"a comma-separated list"}, {}},
        {"ShortFirstPartIsACut",
         {{50, 700, 100, 10, 1.5, "just be-"}, {50, 686, 100, 10, 1.5, "cause it"},
          {50, 672, 100, 10, 1.5, "to be the cause"}},
         {"just because it"}, {}},
        {"WordWrittenWholeElsewhere",
         {{50, 700, 100, 10, 1.5, "the data-"}, {50, 686, 100, 10, 1.5, "base holds"},
          {50, 672, 100, 10, 1.5, "a database or a data-base"}},
         {"the database holds"}, {}},
        {"OptionKeepsItsHyphens", {{50, 700, 100, 10, 1.5, "use --log-"}, {50, 686, 100, 10, 1.5, "file=x"}},
         {"use --log-file=x"}, {}},
        {"CapitalsInsideKeepTheHyphen", {{50, 700, 100, 10, 1.5, "a RISC-"}, {50, 686, 100, 10, 1.5, "like set"}},
         {"a RISC-like set"}, {}},
        {"CompoundInCyrillic",
         {{50, 700, 100, 10, 1.5, u8"из-"}, {50, 686, 100, 10, 1.5, u8"за дождя"},
          {50, 672, 100, 10, 1.5, u8"из-за"}},
         {u8"из-за дождя"}, {}},
        {"CapitalisedCut", {{50, 700, 100, 10, 1.5, "Em-"}, {50, 686, 100, 10, 1.5, "ployers pay"}},
         {"Employers pay"}, {}},
    };
    for (const Case& c : cases) {
        PageState page;
        for (const RunSpec& r : c.runs) page.runs.emplace(r.x, r.y, r.width, r.height, r.spaceWidth, r.text);
        std::string out;
        writePageText(page, out);
        for (const std::string& h : c.holds) EXPECT_NE(out.find(h), std::string::npos) << c.name << ": " << out;
        for (const std::string& l : c.lacks) EXPECT_EQ(out.find(l), std::string::npos) << c.name << ": " << out;
    }
}

// A page's words are looked up for its first 256 line-end hyphens only:
// later ones are taken as cuts, so a page of cut lines costs no search of
// its whole text each.
TEST(WritePageTextTest, LineEndHyphensLookUpThePageWordsAFewHundredTimes)
{
    PageState page;
    double y = 4900;
    page.runs.emplace(50, y, 100, 6, 1.5, "each comma-separated value");
    for (int i = 0; i < 300; ++i) {
        page.runs.emplace(50, y -= 5, 100, 6, 1.5, "a comma-");
        page.runs.emplace(50, y -= 5, 100, 6, 1.5, "separated list");
    }
    std::string out;
    writePageText(page, out);
    auto count = [&out](const std::string& what) {
        int n = 0;
        for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(256, count("a comma-separated list"));
    EXPECT_EQ(44, count("a commaseparated list"));
    EXPECT_LT(out.find("a comma-separated list"), out.find("a commaseparated list"));
}

TEST(WritePageTextTest, StopsAtTheDocumentTextLimit)
{
    // Each run may add thousands of line ends; past the document's limit no
    // further run is written.
    PageState page;
    page.runs.emplace(50, 700, 10, 10, 1.5, "A");
    page.runs.emplace(50, 0, 10, 10, 1.5, "B");
    std::string out(limits::kMaxExtractedTextBytes, 'x');
    writePageText(page, out);
    EXPECT_EQ(limits::kMaxExtractedTextBytes + 1, out.size());
    EXPECT_EQ('A', out.back());
}

}  // namespace
}  // namespace pdf
}  // namespace brisel
