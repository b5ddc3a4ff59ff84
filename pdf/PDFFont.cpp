/*
 * Frees the encoding table a font record owns and supplies the built-in metrics of the standard
 * fonts. The metrics are built in two passes, names and vertical metrics first, then glyph widths,
 * and kept in one table that loadFontDictionary searches by BaseFont. A hit there is copied into
 * the record, so later changes to a record leave the table as it was.
 */
#include "pdf/PDFFont.h"

#include <iterator>

#include "pdf/PDFFontData.h"

namespace brisel {
namespace pdf {

PDFFont::~PDFFont()
{
    // encodingTable may point at a static named table shared by many fonts, which must not be
    // deleted. Only a table handed over by setOwnedEncoding is this record's to free.
    if (ownsEncodingTable) delete[] encodingTable;
}

std::map<std::string, FontMetrics> buildStandardFontMetrics()
{
    // These vertical metrics are the reader's own: for Courier and the two
    // oblique Helveticas they differ from the AFM files on purpose, since
    // run heights and so line breaks depend on them.
    static const struct {
        const char* name;
        const char* family;
        int32_t weight;
        int32_t flags;
        double bbox[4];
        double capHeight, xHeight, ascent, descent, italicAngle;
    } kFonts[] = {
        {"Courier", "Courier", 0, 64, {-6, -249, 639, 803}, 572, 434, 627, -194, 0},
        {"Courier-Bold", "Courier", 1, 64, {-88, -249, 697, 811}, 572, 434, 627, -194, 0},
        {"Courier-Oblique", "Courier", 0, 64, {-49, -249, 749, 803}, 572, 434, 627, -194, -11},
        {"Courier-BoldOblique", "Courier", 1, 64, {-49, -249, 758, 811}, 572, 434, 627, -194, -11},
        {"Helvetica", "Helvetica", 0, 0, {-166, -225, 1000, 931}, 718, 523, 718, -207, 0},
        {"Helvetica-Bold", "Helvetica", 1, 0, {-170, -228, 1003, 962}, 718, 532, 718, -207, 0},
        {"Helvetica-Oblique", "Helvetica", 0, 0, {-171, -225, 1116, 931}, 718, 523, 718, -207, -12},
        {"Helvetica-BoldOblique", "Helvetica", 1, 0, {-175, -228, 1114, 962}, 718, 532, 718, -207, -12},
        {"Times-Roman", "Times", 2, 0, {-168, -218, 1000, 898}, 662, 450, 683, -217, 0},
        {"Times-Bold", "Times", 1, 0, {-168, -218, 1000, 935}, 676, 461, 683, -217, 0},
        {"Times-Italic", "Times", 0, 0, {-169, -217, 1010, 883}, 653, 441, 683, -217, -15.5},
        {"Times-BoldItalic", "Times", 1, 0, {-200, -218, 996, 921}, 669, 462, 683, -217, -15},
        {"Symbol", "Symbol", 0, 0, {-180, -293, 1090, 1010}, 676, 0, 0, 0, 0},
        {"ZapfDingbats", "ITC", 0, 0, {-1, -143, 981, 820}, 718, 0, 0, 0, 0},
    };
    std::map<std::string, FontMetrics> table;
    for (const auto& font : kFonts) {
        // The lookup creates the entry, so fields not set below keep their defaults: firstChar 0,
        // leading 0 and both scales 0.001.
        FontMetrics& metrics = table[font.name];
        metrics.fontName = font.name;
        metrics.family = font.family;
        metrics.weight = font.weight;
        metrics.flags = font.flags;
        for (int i = 0; i < 4; ++i) metrics.fontBBox[i] = font.bbox[i];
        metrics.capHeight = font.capHeight;
        metrics.xHeight = font.xHeight;
        metrics.ascent = font.ascent;
        metrics.descent = font.descent;
        metrics.italicAngle = font.italicAngle;
        // Courier is monospaced: every code gets the missing width.
        metrics.missingWidth = 600;
    }
    // Has to follow the loop above: at() throws std::out_of_range for a name not yet entered, and
    // the 600 set there must be overwritten. A font without a row here keeps empty widths and 600
    // for every code.
    for (const auto& font : fontdata::kStandardFontWidths) {
        FontMetrics& metrics = table.at(font.fontName);
        metrics.missingWidth = 0;
        metrics.lastChar = 255;
        // With firstChar still 0, the index is the code itself: widths[65] is the width of code
        // 65.
        metrics.widths.assign(std::begin(font.widths), std::end(font.widths));
    }
    return table;
}

const std::map<std::string, FontMetrics>& standardFontMetrics()
{
    // Initialised once even when several threads make the first call together; the returned
    // reference stays valid until the program exits.
    static const std::map<std::string, FontMetrics> table = buildStandardFontMetrics();
    return table;
}

}  // namespace pdf
}  // namespace brisel
