// Letters that TeX builds from a base and an accent glyph of its own: the
// \accent primitive draws the accent first, centred over where the base
// goes (raised for a capital), moves back and draws the base; other
// programs draw the base first. A reader types the precomposed letter, so
// the text must hold it, whichever order and whichever operators place the
// two glyphs; an accent that lies over no letter stays as it is.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/pdf/Extraction.h"
#include "tests/pdf/PdfBuilder.h"

namespace brisel {
namespace {

using test::PdfBuilder;
using test::streamObject;

// A Computer Modern-like font whose accents are glyphs of their own, named
// as TeX's Type 1 fonts name them, with the widths of cmr10 (per 1000).
struct Glyph {
    const char* name;
    int width;
};
const std::map<int, Glyph>& texGlyphs()
{
    static const std::map<int, Glyph> glyphs = {
        {1, {"grave", 500}},       {2, {"acute", 500}},     {3, {"caron", 500}},     {4, {"breve", 500}},
        {5, {"macron", 500}},      {6, {"ring", 750}},      {7, {"cedilla", 444}},   {8, {"hungarumlaut", 500}},
        {9, {"circumflex", 500}},  {10, {"dieresis", 500}}, {11, {"tilde", 500}},    {12, {"dotaccent", 278}},
        {13, {"ogonek", 444}},     {14, {"dotlessi", 278}}, {65, {"A", 750}},        {67, {"C", 722}},
        {79, {"O", 778}},          {85, {"U", 750}},        {97, {"a", 500}},        {98, {"b", 556}},
        {99, {"c", 444}},          {100, {"d", 556}},       {101, {"e", 444}},       {103, {"g", 500}},
        {104, {"h", 556}},         {105, {"i", 278}},        {106, {"j", 306}},       {107, {"k", 528}},       {108, {"l", 278}},
        {109, {"m", 833}},         {110, {"n", 556}},       {111, {"o", 500}},       {114, {"r", 392}},
        {115, {"s", 394}},         {116, {"t", 389}},       {117, {"u", 556}},       {122, {"z", 444}},
    };
    return glyphs;
}

std::string texPage(const std::string& content)
{
    std::string differences, widths;
    for (int code = 0; code < 128; ++code) {
        auto glyph = texGlyphs().find(code);
        widths += std::to_string(glyph == texGlyphs().end() ? 0 : glyph->second.width) + " ";
        if (glyph != texGlyphs().end()) differences += std::to_string(code) + "/" + glyph->second.name + " ";
    }
    PdfBuilder b;
    b.add(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.add(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.add(3, "<</Type/Page/Parent 2 0 R/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>");
    b.add(4, streamObject("", content));
    b.add(5, "<</Type/Font/Subtype/Type1/BaseFont/ABCDEF+CMR10/FirstChar 0/LastChar 127/Widths[" + widths +
                 "]/Encoding<</Type/Encoding/Differences[" + differences + "]>>/FontDescriptor 6 0 R>>");
    b.add(6, "<</Type/FontDescriptor/FontName/ABCDEF+CMR10/Flags 4/FontBBox[-40 -250 1009 750]/ItalicAngle 0"
             "/Ascent 694/Descent -194/CapHeight 683/XHeight 431/StemV 69>>");
    return b.build(false);
}

std::string textOf(const std::string& content)
{
    test::Extraction r = test::extractPdf(texPage(content));
    EXPECT_FALSE(r.error) << r.log;
    return r.text;
}

struct AccentCase {
    const char* name;
    const char* content;
    const char* text;
};

class TeXAccentTest : public ::testing::TestWithParam<AccentCase> {};

TEST_P(TeXAccentTest, GivesTheComposedLetters)
{
    EXPECT_EQ(std::string(GetParam().text) + "\n\n", textOf(GetParam().content));
}

// Code 8 is the double acute, 9 the circumflex, 14 the dotless i, 7 the
// cedilla, 13 the ogonek; at size 10 a width of 500 is 5 units.
INSTANTIATE_TEST_SUITE_P(
    Cases, TeXAccentTest,
    ::testing::Values(
        // \H u: a kern of (556 - 500) / 2, the accent, a kern back of its
        // width and that kern, the u; \H o needs no kern.
        AccentCase{"AccentFirstKernedBackInTheArray",
                   "BT /F1 10 Tf 72 700 Td [(bet)-28(\010)528(ukb)(\010)500(ol)]TJ ET", "bet\xC5\xB1kb\xC5\x91l"},
        // The same moves made by Td, each glyph an operation of its own.
        AccentCase{"AccentFirstPlacedByTd",
                   "BT /F1 10 Tf 72 700 Td (bet)Tj 14.17 0 Td (\010)Tj -0.28 0 Td (ukb)Tj 16.4 0 Td (\010)Tj "
                   "0 0 Td (ol)Tj ET",
                   "bet\xC5\xB1kb\xC5\x91l"},
        // The accent ends one operation and its letter starts the next.
        AccentCase{"AccentEndsAnOperationItsLetterStartsTheNext",
                   "BT /F1 10 Tf 72 700 Td [(bet)-28(\010)]TJ 13.89 0 Td [(ukb)(\010)]TJ 16.4 0 Td (ol)Tj ET",
                   "bet\xC5\xB1kb\xC5\x91l"},
        // The letter ends one operation and its accent starts the next.
        AccentCase{"AccentStartsTheOperationAfterItsLetter",
                   "BT /F1 10 Tf 72 700 Td (betu)Tj 14.17 0 Td (\010kb)Tj ET", "bet\xC5\xB1kb"},
        AccentCase{"LetterFirstThenItsAccent",
                   "BT /F1 10 Tf 72 700 Td [(bet)(u)528(\010)-28(kb)(o)500(\010)(l)]TJ ET", "bet\xC5\xB1kb\xC5\x91l"},
        // Over a capital the accent is raised by the capital's height less
        // the x-height (2.52 at size 10) and moved on by (778 - 500) / 2.
        AccentCase{"RaisedAccentOverACapital",
                   "BT /F1 10 Tf 72 700 Td 1.39 2.52 Td (\010)Tj -1.39 -2.52 Td (Osz)Tj ET", "\xC5\x90sz"},
        // In a heading the raise is more than the line tolerance, and other
        // words of the line lie between the accent and its letter in the
        // reading order.
        AccentCase{"RaisedAccentsOverCapitalsOfAHeading",
                   "BT /F1 20 Tf 72 700 Td [(Az)-333]TJ 33.32 5.04 Td (\010)Tj -2.78 -5.04 Td [(Osz)-333(es)-333]TJ "
                   "[(az)-333]TJ 90.44 5.04 Td (\002)Tj -2.5 -5.04 Td (Uj)Tj ET",
                   "Az \xC5\x90sz es az \xC3\x9Aj"},
        // \^\i: the accent is wider than the dotless i, the kerns negative.
        AccentCase{"CircumflexOverTheDotlessI", "BT /F1 10 Tf 72 700 Td [(d)111(\011)389(\016ner)]TJ ET",
                   "d\xC3\xAEner"},
        AccentCase{"CedillaBelowDrawnFirst", "BT /F1 10 Tf 72 700 Td [(gar)(\007)444(con)]TJ ET",
                   "gar\xC3\xA7on"},
        AccentCase{"OgonekBelowDrawnAfter", "BT /F1 10 Tf 72 700 Td [(ma)472(\015)-28(ka)]TJ ET",
                   "m\xC4\x85ka"},
        // An accent that lies over no letter, in the array or as an
        // operation of its own, is a character of the text.
        AccentCase{"AccentBetweenWordsStays", "BT /F1 10 Tf 72 700 Td [(the)-333(\010)-333(sign)]TJ ET",
                   "the \xCB\x9D sign"},
        AccentCase{"AccentOperationBetweenWordsStays",
                   "BT /F1 10 Tf 72 700 Td (the)Tj 17.22 0 Td (\010)Tj 8.33 0 Td (sign)Tj ET", "the \xCB\x9D sign"},
        AccentCase{"AccentAfterAWordStays", "BT /F1 10 Tf 72 700 Td (the\010)Tj 22.22 0 Td (sign)Tj ET",
                   "the\xCB\x9D sign"}),
    [](const ::testing::TestParamInfo<AccentCase>& info) { return std::string(info.param.name); });

// Every accent glyph of the font over a letter that takes it, set as TeX's
// \accent sets it (accent first, centred over the letter) and as a base
// drawn first.
TEST(TeXAccentsTest, EveryAccentGlyphComposesWithItsLetter)
{
    struct Row {
        int accent;
        char base;
        const char* composed;
    } rows[] = {
        {1, 'a', "\xC3\xA0"}, {2, 'e', "\xC3\xA9"}, {3, 'c', "\xC4\x8D"}, {4, 'a', "\xC4\x83"},
        {5, 'a', "\xC4\x81"}, {6, 'u', "\xC5\xAF"}, {7, 'c', "\xC3\xA7"}, {8, 'o', "\xC5\x91"},
        {9, 'o', "\xC3\xB4"}, {10, 'u', "\xC3\xBC"}, {11, 'n', "\xC3\xB1"}, {12, 'z', "\xC5\xBC"},
        {13, 'e', "\xC4\x99"}, {9, '\016', "\xC3\xAE"}, {8, 'U', "\xC5\xB0"}, {2, 'A', "\xC3\x81"},
    };
    for (const Row& row : rows) {
        const int accentWidth = texGlyphs().at(row.accent).width;
        const int baseWidth = texGlyphs().at(static_cast<unsigned char>(row.base)).width;
        const double delta = (baseWidth - accentWidth) / 2.0;
        char accent[8], base[8];
        snprintf(accent, sizeof accent, "\\%03o", row.accent);
        snprintf(base, sizeof base, "\\%03o", static_cast<unsigned char>(row.base));
        const std::string accentFirst = "BT /F1 10 Tf 72 700 Td [(m)" + std::to_string(-delta) + "(" + accent + ")" +
                                        std::to_string(accentWidth + delta) + "(" + base + "m)]TJ ET";
        const std::string baseFirst = "BT /F1 10 Tf 72 700 Td [(m" + std::string(base) + ")" +
                                      std::to_string(baseWidth - delta) + "(" + accent + ")" +
                                      std::to_string(-delta) + "(m)]TJ ET";
        const std::string expected = std::string("m") + row.composed + "m\n\n";
        EXPECT_EQ(expected, textOf(accentFirst)) << row.accent << " " << row.base << " accent first";
        EXPECT_EQ(expected, textOf(baseFirst)) << row.accent << " " << row.base << " base first";
    }
}

}  // namespace
}  // namespace brisel
