/*
 * Checks the built-in metrics of the standard PDF fonts, which standardFontMetrics() returns as a
 * table keyed by font name. The first test looks up single code widths through widthOf, the second
 * checks the rules that hold for every entry, and the third pins vertical metrics and the
 * exactness of the names. Fixed-pitch Courier fonts carry no widths and rely on the missing width,
 * while the others carry 256.
 */
#include "pdf/PDFFont.h"

#include <gtest/gtest.h>

namespace brisel {
namespace pdf {
namespace {

// The width the text layout gives a code: from widths when the code falls
// inside them, else the missing width.
uint32_t widthOf(const FontMetrics& metrics, uint32_t code)
{
    // The first comparison must come first: the values are unsigned, so a code below firstChar
    // would wrap to a huge offset. Comparing the offset with the size also leaves lastChar out of
    // it, which is 0 for Courier.
    if (code >= metrics.firstChar && code - metrics.firstChar < metrics.widths.size())
        return metrics.widths[code - metrics.firstChar];
    // Courier code 1000 ends here with 600, as its widths are empty. Helvetica code 0x7F does not:
    // its 0 is stored in widths.
    return metrics.missingWidth;
}

TEST(PDFFontTest, StandardFontWidthsFollowTheirBuiltInEncodings)
{
    const struct {
        const char* font;
        uint32_t code;
        uint32_t width;
    } cases[] = {
        {"Helvetica", 32, 278}, {"Helvetica", 65, 667}, {"Helvetica", 97, 556}, {"Helvetica", 31, 0},
        {"Helvetica", 0x7F, 0},    // no glyph there in StandardEncoding
        {"Helvetica", 0xE1, 1000},  // AE
        {"Helvetica-Bold", 65, 722}, {"Helvetica-Oblique", 97, 556}, {"Helvetica-BoldOblique", 32, 278},
        {"Times-Roman", 32, 250}, {"Times-Roman", 65, 722}, {"Times-Roman", 97, 444},
        {"Times-Bold", 65, 722}, {"Times-Italic", 65, 611}, {"Times-BoldItalic", 97, 500},
        {"Symbol", 0x61, 631},       // alpha
        {"Symbol", 0xA0, 750},       // Euro
        {"ZapfDingbats", 0x21, 974},  // a1
        {"ZapfDingbats", 0x20, 278},
        {"Courier", 65, 600}, {"Courier-Bold", 0, 600}, {"Courier-BoldOblique", 255, 600},
        {"Courier-Oblique", 1000, 600},
    };
    const auto& table = standardFontMetrics();
    // The cases above name each of these fourteen fonts at least once.
    EXPECT_EQ(table.size(), 14u);
    for (const auto& c : cases) {
        auto it = table.find(c.font);
        // Stops the test on an unknown name, before the end iterator would be dereferenced.
        ASSERT_NE(it, table.end()) << c.font;
        EXPECT_EQ(widthOf(it->second, c.code), c.width) << c.font << " code " << c.code;
    }
}

TEST(PDFFontTest, StandardFontShapes)
{
    for (const auto& entry : standardFontMetrics()) {
        const FontMetrics& m = entry.second;
        EXPECT_EQ(m.fontName, entry.first);
        EXPECT_EQ(m.firstChar, 0u);
        EXPECT_EQ(m.leading, 0u);
        // Widths are in thousandths of the font size, so 278 at 12 points advances 3.336 points.
        EXPECT_DOUBLE_EQ(m.horizontalScale, 0.001);
        EXPECT_DOUBLE_EQ(m.verticalScale, 0.001);
        // The seven-character prefix takes in the bold and oblique variants too.
        if (entry.first.compare(0, 7, "Courier") == 0) {
            EXPECT_TRUE(m.widths.empty()) << entry.first;
            EXPECT_EQ(m.lastChar, 0u);
            EXPECT_EQ(m.flags, 64);
        } else {
            EXPECT_EQ(m.widths.size(), 256u) << entry.first;
            EXPECT_EQ(m.lastChar, 255u);
            // Codes above 255 therefore get no width in these fonts.
            EXPECT_EQ(m.missingWidth, 0u);
        }
    }
}

TEST(PDFFontTest, StandardFontVerticalMetricsAreTheReadersOwn)
{
    // Courier's box and the oblique Helveticas' llx deliberately differ
    // from the AFM files.
    const auto& table = standardFontMetrics();
    const FontMetrics& courier = table.at("Courier");
    EXPECT_EQ(courier.fontBBox, (std::array<double, 4>{{-6, -249, 639, 803}}));
    EXPECT_EQ(courier.ascent, 627);
    EXPECT_EQ(courier.descent, -194);
    EXPECT_EQ(courier.capHeight, 572);
    EXPECT_EQ(courier.xHeight, 434);
    EXPECT_EQ(table.at("Courier-BoldOblique").italicAngle, -11);
    EXPECT_EQ(table.at("Courier-BoldOblique").weight, 1);
    EXPECT_EQ(table.at("Helvetica-Oblique").fontBBox[0], -171);
    EXPECT_EQ(table.at("Helvetica-BoldOblique").fontBBox[0], -175);
    EXPECT_EQ(table.at("Times-Roman").weight, 2);
    EXPECT_EQ(table.at("Times-Italic").italicAngle, -15.5);
    EXPECT_EQ(table.at("Times-Bold").fontBBox[3], 935);
    EXPECT_EQ(table.at("ZapfDingbats").family, "ITC");
    EXPECT_EQ(table.at("Symbol").capHeight, 676);
    EXPECT_EQ(table.at("Symbol").ascent, 0);
    // Names match exactly, so neither a subset prefix nor another letter case finds an entry.
    EXPECT_EQ(table.count("ABCDEF+Helvetica"), 0u);
    EXPECT_EQ(table.count("helvetica"), 0u);
}

}  // namespace
}  // namespace pdf
}  // namespace brisel
