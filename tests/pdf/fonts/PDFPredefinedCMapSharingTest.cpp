// Fonts naming a bundled predefined CMap: one document loads each map once,
// some megabytes, and all its fonts naming it share that copy, so a document
// of hundreds of such font records (one per page or per run, or pages merged
// from many files) holds one and reads the text of every font. Runs in the
// build folder, which holds the CMaps.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "extraction/OutputStyle.h"
#include "pdf/PDFParser.h"
#include "tests/pdf/PdfBuilder.h"
#include "tests/pdf/SmallBudget.h"

namespace brisel {
namespace {

using test::PdfBuilder;
using test::streamObject;

struct Shown {
    std::string encoding;  // the font's predefined CMap
    std::string code;      // hex code shown with it
    std::string text;      // what it reads as
};

// One page whose Resources write fontsPerCMap fonts in place for each CMap
// (the fonts of one CMap are records of their own, as a merged document's
// are), and that shows each CMap's code with the last of its fonts, one
// line each. The text read, with the heap it grew by (0 where the allocator
// cannot tell).
std::string readWithFonts(const std::vector<Shown>& shown, int fontsPerCMap, size_t& heapGrowth,
                          std::string& log)
{
    std::string fonts, content = "BT 12 TL 72 700 Td ";
    int number = 0;
    for (const Shown& s : shown) {
        for (int f = 0; f < fontsPerCMap; ++f)
            fonts += "/F" + std::to_string(++number) + "<</Type/Font/Subtype/Type0/Encoding/" + s.encoding +
                     "/DescendantFonts[6 0 R]>>";
        content += "/F" + std::to_string(number) + " 12 Tf <" + s.code + "> Tj T* ";
    }
    PdfBuilder b;
    b.add(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.add(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.add(3, "<</Type/Page/Resources<</Font<<" + fonts + ">>>>/Contents 4 0 R>>");
    b.add(4, streamObject("", content + "ET"));
    b.add(6, "<</Type/Font/Subtype/CIDFontType0/BaseFont/X/DW 1000"
             "/CIDSystemInfo<</Registry(Adobe)/Ordering(Japan1)/Supplement 6>>>>");
    const std::string pdf = b.build(false);
    PDFParser parser(pdf.data(), pdf.size());
    std::ostringstream logged;
    parser.setLogOutput(&logged);
    const size_t heapBefore = test::heapBytes();
    const std::string text = parser.extractText(OutputStyle());
    heapGrowth = heapBefore > 0 ? test::heapBytes() - heapBefore : 0;
    EXPECT_FALSE(parser.hasError()) << logged.str();
    log = logged.str();
    return text;
}

// The lines of text that are not empty, one after another.
std::string linesOf(const std::string& text)
{
    std::istringstream in(text);
    std::string lines, line;
    while (std::getline(in, line))
        if (!line.empty()) lines += line + "\n";
    return lines;
}

std::string linesOf(const std::vector<Shown>& shown)
{
    std::string lines;
    for (const Shown& s : shown) lines += s.text + "\n";
    return lines;
}

// Three hundred records naming one CMap held 1.6 GB when each loaded its
// own copy; sharing one, they hold a few megabytes, and the last font reads
// as the first does.
TEST(PredefinedCMapSharingTest, FontsNamingOneCMapShareOneCopy)
{
    const std::vector<Shown> shown = {{"UniJIS-UCS2-H", "3042", "\xE3\x81\x82"}};
    size_t heapGrowth = 0;
    std::string log;
    const std::string text = readWithFonts(shown, 300, heapGrowth, log);
    EXPECT_EQ(linesOf(text), linesOf(shown)) << log;
    EXPECT_LT(heapGrowth, 16u << 20);
}

// Fonts of each collection, each CMap named by many records, and a vertical
// CMap that reaches its base through usecmap: every last font reads right,
// and the document holds one copy of each map.
TEST(PredefinedCMapSharingTest, FontsNamingSeveralCMapsEachReadRight)
{
    const std::vector<Shown> shown = {
        {"UniJIS-UCS2-H", "3042", "\xE3\x81\x82"},   // U+3042
        {"90ms-RKSJ-H", "82A0", "\xE3\x81\x82"},     // Shift-JIS of U+3042
        {"90ms-RKSJ-V", "82A2", "\xE3\x81\x84"},     // through 90ms-RKSJ-H: U+3044
        {"UniGB-UCS2-H", "4E2D", "\xE4\xB8\xAD"},    // U+4E2D
        {"GBK-EUC-H", "D6D0", "\xE4\xB8\xAD"},       // GBK of U+4E2D
        {"UniCNS-UCS2-H", "570B", "\xE5\x9C\x8B"},   // U+570B
        {"UniKS-UCS2-H", "AC00", "\xEA\xB0\x80"},    // U+AC00
    };
    size_t heapGrowth = 0;
    std::string log;
    const std::string text = readWithFonts(shown, 40, heapGrowth, log);
    EXPECT_EQ(linesOf(text), linesOf(shown)) << log;
    EXPECT_LT(heapGrowth, 40u << 20);
}

}  // namespace
}  // namespace brisel
