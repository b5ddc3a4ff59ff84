// Fonts naming a bundled predefined CMap, each loading its own copy: the
// loads of one document are limited. Runs in the build folder, which holds
// the CMaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "extraction/OutputStyle.h"
#include "pdf/PDFParser.h"
#include "tests/pdf/PdfBuilder.h"
#include "tests/pdf/SmallBudget.h"

namespace brisel {
namespace {

using test::PdfBuilder;
using test::streamObject;

// Megabytes for each record: a page of a hundred such fonts written in place
// held 300 MB. The fonts past the document's limit keep no mapping, and the
// first ones read as before.
TEST(PredefinedCMapLimitTest, LoadsPastTheLimitAreNotMade)
{
    std::string fonts;
    for (int f = 1; f <= 100; ++f)
        fonts += "/F" + std::to_string(f) + "<</Type/Font/Subtype/Type0/Encoding/UniJIS-UCS2-H/DescendantFonts[6 0 R]>>";
    PdfBuilder b;
    b.add(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.add(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.add(3, "<</Type/Page/Resources<</Font<<" + fonts + ">>>>/Contents 4 0 R>>");
    b.add(4, streamObject("", "BT /F1 12 Tf 72 700 Td <0041> Tj ET"));
    b.add(6, "<</Type/Font/Subtype/CIDFontType0/BaseFont/X"
             "/CIDSystemInfo<</Registry(Adobe)/Ordering(Japan1)/Supplement 6>>>>");
    const std::string pdf = b.build(false);
    PDFParser parser(pdf.data(), pdf.size());
    std::ostringstream log;
    parser.setLogOutput(&log);
    const size_t heapBefore = test::heapBytes();
    const std::string text = parser.extractText(OutputStyle());
    if (heapBefore > 0) {
        EXPECT_LT(test::heapBytes() - heapBefore, 160u << 20);
    }
    EXPECT_FALSE(parser.hasError()) << log.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), 'A'), 1);
}

}  // namespace
}  // namespace brisel
