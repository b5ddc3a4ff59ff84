// Words as a reader sees them on pages that typesetting programs build in
// pieces: words shown a fragment at a time, accents drawn as glyphs of their
// own, bitmap fonts that only number their glyphs, right-to-left script.
// Small documents made here, through the reader's front.
#include <gtest/gtest.h>

#include "pdf/PDFVisualOrder.h"
#include "tests/pdf/Extraction.h"
#include "tests/pdf/PdfBuilder.h"

namespace brisel {
namespace {

using test::PdfBuilder;
using test::streamObject;

// One page with Helvetica (F1) and Helvetica-Bold (F2) in WinAnsiEncoding,
// whose widths at size 10 are: space 2.78, a 5.56, c 5, d 5.56, e 5.56,
// f 2.78, l 2.22, o 5.56, r 3.33, t 2.78, u 5.56, w 7.22, dieresis and
// cedilla 3.33.
std::string helveticaPage(const std::string& content)
{
    PdfBuilder b;
    b.add(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.add(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.add(3, "<</Type/Page/Parent 2 0 R/Contents 4 0 R/Resources<</Font<</F1 5 0 R/F2 6 0 R>>>>>>");
    b.add(4, streamObject("", content));
    b.add(5, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>");
    b.add(6, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica-Bold/Encoding/WinAnsiEncoding>>");
    return b.build(false);
}

struct WordCase {
    const char* name;
    const char* content;
    const char* text;
};

class PageWordsTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(PageWordsTest, GivesTheWords)
{
    test::Extraction r = test::extractPdf(helveticaPage(GetParam().content));
    EXPECT_FALSE(r.error) << r.log;
    EXPECT_EQ(std::string(GetParam().text) + "\n\n", r.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageWordsTest,
    ::testing::Values(
        // Ghostscript shows each fragment with its own operator, placed by
        // Td: "follow" (25.56 wide) and "symbolic" a space width apart, a
        // word cut into "def" (13.9) and "ault." that touch, and a font
        // change a space width after "ault." (18.9).
        WordCase{"FragmentsPlacedByTd",
                 "BT /F1 10 Tf 1 0 0 1 72 700 Tm (follow)Tj 28.34 0 Td (symbolic)Tj 41.67 0 Td (def)Tj "
                 "13.9 0 Td (ault.)Tj /F2 10 Tf 21.68 0 Td (Sort)Tj ET",
                 "follow symbolic default. Sort"},
        // Justified: the word spacing widens the gap after "Sort", and the
        // next operator starts where the gap ends (a gap of several space
        // steps gives as many spaces, as the layout always did); a narrower
        // gap, a kern of 0.83, is no word break.
        WordCase{"JustifiedFragments",
                 "BT /F1 10 Tf 1 0 0 1 72 700 Tm 3.367 Tw (ault. Sort)Tj 49.53 0 Td (entries)Tj 0 Tw "
                 "0 -20 Td (wor)Tj 16.94 0 Td (d)Tj ET",
                 "ault. Sort   entries\n\nword"},
        // Character spacing of a space's width between two glyphs of one
        // string, as Ghostscript writes "y fi" with 2.5 Tc.
        WordCase{"CharacterSpacingGap", "BT /F1 10 Tf 72 700 Td 2.5 Tc (of)Tj ET", "o f"},
        WordCase{"AdjustmentGapInOneArray", "BT /F1 10 Tf 72 700 Td [(of)-250(the)]TJ ET", "of the"},
        // Letter-spaced text (code set with a tracking): every gap is wider
        // than a word gap; alike, they are one word, and where some are
        // wider, those are the word gaps.
        WordCase{"LetterSpacedWord", "BT /F1 10 Tf 72 700 Td [(l)-128(a)-128(t)-128(e)-128(x)]TJ ET", "latex"},
        WordCase{"LetterSpacedWords", "BT /F1 10 Tf 72 700 Td [(a)-128(b)-128(c)-600(d)-128(e)]TJ ET", "abc de"},
        // An accent drawn over the letter after it: pdfTeX writes the
        // dieresis, then moves back to centre the "a" under it.
        WordCase{"AccentBeforeItsLetter", "BT /F1 10 Tf 72 700 Td [(abh)(\250)444.5(angig)]TJ ET",
                 "abh\xC3\xA4ngig"},
        // A cedilla drawn over the letter before it.
        WordCase{"AccentAfterItsLetter", "BT /F1 10 Tf 72 700 Td [(Fran)(c)416.5(\270)-83.5(ais)]TJ ET",
                 "Fran\xC3\xA7" "ais"},
        // The accent as an operation of its own, a little raised, and the
        // letter's operation starting left of it (older pdfTeX).
        WordCase{"AccentAsItsOwnOperation",
                 "BT /F1 10 Tf 72 700 Td (f)Tj 2.78 0.4 Td (\250)Tj -0.5 -0.4 Td (ur)Tj ET", "f\xC3\xBCr"},
        // An accent beside a letter it does not overlap stays what it is.
        WordCase{"AccentApartStays", "BT /F1 10 Tf 72 700 Td (a\250)Tj ET", "a\xC2\xA8"}),
    [](const ::testing::TestParamInfo<WordCase>& info) { return std::string(info.param.name); });

// A Type 3 font (glyphs 5 units wide) whose Encoding names its glyphs.
std::string type3Page(const std::string& differences, const std::string& shown)
{
    PdfBuilder b;
    b.add(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.add(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.add(3, "<</Type/Page/Parent 2 0 R/Contents 4 0 R/Resources<</Font<</T3 5 0 R>>>>>>");
    b.add(4, streamObject("", "BT /T3 10 Tf 72 700 Td " + shown + " Tj ET"));
    std::string widths;
    for (int code = 0; code < 256; ++code) widths += "5 ";
    b.add(5, "<</Type/Font/Subtype/Type3/FontBBox[0 -2 8 8]/FontMatrix[0.1 0 0 0.1 0 0]/CharProcs<<>>"
             "/FirstChar 0/LastChar 255/Widths[" + widths + "]/Encoding<</Type/Encoding/Differences[" + differences +
                 "]>>>>");
    return b.build(false);
}

TEST(Type3WordsTest, GlyphNamesGiveTheirCharacters)
{
    struct Row {
        const char* name;
        const char* differences;
        const char* shown;
        const char* text;
    } rows[] = {
        {"StandardNames", "65/G/r/odieresis/germandbls/e", "(ABCDE)", "Gr\xC3\xB6\xC3\x9F" "e"},
        // TeX's bitmap fonts number their glyphs by their code in the TeX
        // font: a font using the upper half is T1, where 255 is sharp s.
        {"NumberedT1", "71/a71 101/a101 114/a114 246/a246 255/a255", "(Gr\366\377e)", "Gr\xC3\xB6\xC3\x9F" "e"},
        // A font of the lower half only is OT1: 12 is the fi ligature and
        // 25 the sharp s.
        {"NumberedOT1", "12/a12 25/a25 100/a100 110/a110", "(\014nd\031)", "find\xC3\x9F"},
    };
    for (const Row& row : rows) {
        test::Extraction r = test::extractPdf(type3Page(row.differences, row.shown));
        EXPECT_FALSE(r.error) << row.name << ": " << r.log;
        EXPECT_EQ(std::string(row.text) + "\n\n", r.text) << row.name;
    }
}

TEST(RightToLeftTest, HebrewLineComesOutInReadingOrder)
{
    // The page shows the glyphs left to right as they appear: the last
    // letter of the Hebrew word first, the number as it reads.
    std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "1 begincodespacerange <00> <FF> endcodespacerange\n"
        "5 beginbfchar <41> <05E2> <42> <05DC> <43> <05D9> <44> <05D4> <45> <05DD> endbfchar\n"
        "endcmap CMapName currentdict /CMap defineresource pop end end";
    PdfBuilder b;
    b.add(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.add(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.add(3, "<</Type/Page/Parent 2 0 R/Contents 4 0 R/Resources<</Font<</F1 5 0 R/H 6 0 R>>>>>>");
    b.add(4, streamObject("", "BT /F1 10 Tf 72 700 Td (see 12 )Tj /H 10 Tf (EDCBA)Tj ET"));
    b.add(5, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>");
    b.add(6, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding/ToUnicode 7 0 R>>");
    b.add(7, streamObject("", cmap));
    test::Extraction r = test::extractPdf(b.build(false));
    EXPECT_FALSE(r.error) << r.log;
    EXPECT_EQ("see 12 \xD7\xA2\xD7\x9C\xD7\x99\xD7\x94\xD7\x9D\n\n", r.text);
}

TEST(RightToLeftTest, DisplayToReadingOrder)
{
    struct Row {
        const char* name;
        const char* display;
        const char* reading;
    } rows[] = {
        {"LatinStays", "plain text 12", "plain text 12"},
        // "שלום עולם" shown as it appears.
        {"TwoWords", "\xD7\x9D\xD7\x9C\xD7\x95\xD7\xA2 \xD7\x9D\xD7\x95\xD7\x9C\xD7\xA9",
         "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D"},
        // Digits inside keep their order; brackets turn round.
        {"NumberAndBracket", "\xD7\x90 (2024) \xD7\x91", "\xD7\x91 (2024) \xD7\x90"},
        // Latin words around a Hebrew one stay where they are.
        {"MixedLine", "abc \xD7\x91\xD7\x90 def", "abc \xD7\x90\xD7\x91 def"},
    };
    for (const Row& row : rows) {
        std::string text = std::string("kept|") + row.display;
        pdf::displayToReadingOrder(text, 5);
        EXPECT_EQ(std::string("kept|") + row.reading, text) << row.name;
    }
}

}  // namespace
}  // namespace brisel
