// Font records read from font dictionaries of small documents made in the
// test: metrics, widths and the decoding tables.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "extraction/DataStream.h"
#include "extraction/Exception.h"
#include "extraction/OutputStyle.h"
#include "pdf/PDFEncodings.h"
#include "pdf/PDFFont.h"
#include "pdf/PDFObject.h"
#include "pdf/PDFParser.h"
#include "pdf/PDFReader.h"
#include "tests/pdf/Extraction.h"
#include "tests/pdf/PdfBuilder.h"
#include "tests/pdf/fonts/FontProgramBuilder.h"
#include "tests/pdf/fonts/WorkingFolder.h"
#include "tests/pdf/streams/PdfFile.h"
#include "tests/support/TempDir.h"

namespace brisel {
namespace pdf {
namespace {

// A document whose objects the test adds; object 1 is the catalog. Adding
// after a read makes a new file for the next read; the readers of earlier
// files stay alive, so records loaded from them stay valid.
class Document {
public:
    // Returns the object number of the new body. Number 1 is the catalog, so the first body added
    // becomes object 2.
    int add(const std::string& body)
    {
        bodies_.push_back(body);
        // Drops only the pointer to the current reader, so that the next dictionary() call builds
        // a file with the new body in it. Earlier numbers stay valid because bodies_ only grows.
        reader_ = nullptr;
        return static_cast<int>(bodies_.size()) + 1;
    }
    PDFDictionary* dictionary(int number)
    {
        // The file is built on the first read after an add. Adding all bodies before the first
        // load therefore costs one file instead of one for each load.
        if (!reader_) {
            test::PdfFile file;
            file.object(1, "<< /Type /Catalog >>");
            for (size_t i = 0; i < bodies_.size(); ++i) file.object(static_cast<int>(i) + 2, bodies_[i]);
            // Counts object 0 and the catalog besides the bodies: three bodies are objects 2 to 4,
            // and the size is 5.
            int size = static_cast<int>(bodies_.size()) + 2;
            size_t at = file.table(size, "/Size " + std::to_string(size) + " /Root 1 0 R");
            // The file is kept for the life of the Document, together with the reader opened on
            // it, because loaded records point to dictionaries of that reader.
            files_.push_back(std::make_unique<test::OpenFile>(file.finish(at)));
            readers_.push_back(files_.back()->read());
            reader_ = readers_.back().get();
        }
        return reader_->readIndirectObject(static_cast<uint32_t>(number))->asDictionary();
    }
    // A record for the font dictionary of object number, read as loadFonts
    // reads every new font: encoding first, then the dictionary.
    std::unique_ptr<PDFFont> load(int number)
    {
        auto font = std::make_unique<PDFFont>();
        font->fontDictionary = dictionary(number);
        // An EXPECT, because the fatal ASSERT macros can't be used in a function that returns a
        // value.
        EXPECT_NE(font->fontDictionary, nullptr);
        loadFontEncoding(*font, predefinedMaps_);
        loadFontDictionary(*font);
        return font;
    }
    // Each call adds an object, so the load that follows reads from a new file.
    std::unique_ptr<PDFFont> load(const std::string& body) { return load(add(body)); }

private:
    // Shared by all loads of this Document.
    PredefinedCMapCache predefinedMaps_;
    std::vector<std::string> bodies_;
    std::vector<std::unique_ptr<test::OpenFile>> files_;
    // Declared after files_ and so destroyed before it: the readers go first, then the files they
    // were opened on.
    std::vector<std::unique_ptr<PDFReader>> readers_;
    // Not owned: the last element of readers_, or null when a body was added since the last read.
    PDFReader* reader_ = nullptr;
};

// The width a code gets from a record, falling back to missingWidth outside the array. It goes by
// the array's size and not by lastChar, which can be 0 or 255 whatever the array holds.
uint32_t widthOf(const FontMetrics& metrics, uint32_t code)
{
    // The first comparison keeps the unsigned subtraction from wrapping. With firstChar 32 and 95
    // widths, code 126 is index 94, the last one, and code 127 falls through to missingWidth.
    if (code >= metrics.firstChar && code - metrics.firstChar < metrics.widths.size())
        return metrics.widths[code - metrics.firstChar];
    return metrics.missingWidth;
}

// Entries for a run of equal widths, without LastChar. The arguments 32 and 95 cover the codes 32
// to 126.
std::string widths(int first, int count, int width)
{
    std::string out = "/FirstChar " + std::to_string(first) + " /Widths [";
    for (int i = 0; i < count; ++i) out += std::to_string(width) + " ";
    return out + "]";
}

TEST(PDFFontLoadingTest, SubtypeAndBaseFont)
{
    // A subtype that is missing, not a name or string, or not one for a top-level font falls back
    // to Type1, and a missing BaseFont becomes "unknown". Both entries may be strings as well as
    // names.
    const struct {
        const char* name;
        const char* entries;
        const char* subtype;
        const char* baseFont;
    } cases[] = {
        {"missing", "/BaseFont /Arial", "Type1", "Arial"},
        {"unknown", "/Subtype /CIDFontType2", "Type1", "unknown"},
        {"TrueType", "/Subtype /TrueType /BaseFont (Arial,Bold)", "TrueType", "Arial,Bold"},
        {"as string", "/Subtype (Type3)", "Type3", "unknown"},
        {"MMType1", "/Subtype /MMType1", "MMType1", "unknown"},
        {"not a name", "/Subtype 3", "Type1", "unknown"},
    };
    Document doc;
    // All fonts are added before the first load, so a single file serves the second loop.
    int numbers[sizeof cases / sizeof cases[0]];
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        numbers[i] = doc.add(std::string("<< /Type /Font ") + cases[i].entries + " >>");
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        auto font = doc.load(numbers[i]);
        EXPECT_EQ(font->subtype, cases[i].subtype) << cases[i].name;
        EXPECT_EQ(font->baseFont, cases[i].baseFont) << cases[i].name;
        EXPECT_FALSE(font->isTwoByte) << cases[i].name;
    }
}

TEST(PDFFontLoadingTest, StandardFontsUseTheBuiltInMetrics)
{
    Document doc;
    auto helvetica = doc.load("<< /Subtype /Type1 /BaseFont /Helvetica " + widths(32, 95, 1000) + " >>");
    // Had the document's array been used, both codes would be 1000.
    EXPECT_EQ(widthOf(helvetica->metrics, 65), 667u);
    EXPECT_EQ(widthOf(helvetica->metrics, 32), 278u);
    auto courier = doc.load("<< /Subtype /Type1 /BaseFont /Courier >>");
    EXPECT_EQ(widthOf(courier->metrics, 65), 600u);
    // A code beyond one byte still gets the fixed pitch.
    EXPECT_EQ(widthOf(courier->metrics, 300), 600u);
    EXPECT_EQ(courier->metrics.fontBBox[3], 803);
    // A subset prefix is a font of its own: its own widths count.
    auto subset = doc.load("<< /Subtype /TrueType /BaseFont /ABCDEF+Helvetica " + widths(32, 95, 1000) + " >>");
    EXPECT_EQ(widthOf(subset->metrics, 65), 1000u);
}

TEST(PDFFontLoadingTest, SimpleFontWidthsAndDescriptor)
{
    Document doc;
    // Several values carry a fraction, to show which fields keep it: Descent and ItalicAngle do,
    // Leading does not.
    int descriptor = doc.add(
        "<< /Type /FontDescriptor /FontName /Mine /Flags 32 /Ascent 905 /Descent -212.5 /ItalicAngle -9.5 "
        "/XHeight 519 /MissingWidth 250 /Leading 12.7 /CapHeight 716 >>");
    int widthArray = doc.add("[500 556.5 /x 600]");
    auto font = doc.load("<< /Subtype /TrueType /BaseFont /Mine " + widths(32, 95, 400) + " /LastChar 126 " +
                         "/FontDescriptor " + std::to_string(descriptor) + " 0 R /FontBBox [-100 -200 1000 /x] >>");
    const FontMetrics& m = font->metrics;
    EXPECT_EQ(m.firstChar, 32u);
    EXPECT_EQ(m.lastChar, 126u);
    EXPECT_EQ(widthOf(m, 32), 400u);
    EXPECT_EQ(widthOf(m, 126), 400u);
    // Codes 31 and 127 lie just outside the array on either side and take the descriptor's
    // MissingWidth.
    EXPECT_EQ(widthOf(m, 31), 250u);
    EXPECT_EQ(widthOf(m, 127), 250u);
    EXPECT_EQ(m.fontName, "Mine");
    EXPECT_EQ(m.flags, 32);
    EXPECT_EQ(m.ascent, 905);
    EXPECT_EQ(m.descent, -212.5);
    EXPECT_EQ(m.italicAngle, -9.5);
    EXPECT_EQ(m.xHeight, 519);
    // Leading is cut to an integer, 12.7 to 12, unlike the widths, where 556.5 becomes 557.
    EXPECT_EQ(m.leading, 12u);
    EXPECT_EQ(m.capHeight, 716);
    // The descriptor has no box: the font dictionary's is read, and the
    // element that is not a number keeps the old value.
    EXPECT_EQ(m.fontBBox, (std::array<double, 4>{{-100, -200, 1000, 0}}));
    // The scale of a font without a FontMatrix: widths are in thousandths of the font size.
    EXPECT_DOUBLE_EQ(m.horizontalScale, 0.001);

    // This font has no FirstChar, LastChar or descriptor, so the values checked below are the
    // defaults.
    auto referenced = doc.load("<< /Subtype /Type1 /BaseFont /Other /Widths " + std::to_string(widthArray) +
                               " 0 R >>");
    EXPECT_EQ(referenced->metrics.firstChar, 0u);
    EXPECT_EQ(referenced->metrics.lastChar, 255u);
    // A width written as a real number is rounded; one that is no number
    // is 0.
    EXPECT_EQ(referenced->metrics.widths, (std::vector<uint32_t>{500, 557, 0, 600}));
    // The name in the metrics comes from the descriptor only; BaseFont does not stand in for it.
    EXPECT_EQ(referenced->metrics.fontName, "");
}

TEST(PDFFontLoadingTest, CidFontWidths)
{
    // The W array has two forms: "c [w1 w2]" gives widths to consecutive CIDs from c, and "c1 c2
    // w" gives one width to a range. CIDs named by neither take DW, or 1000 without it. A range
    // whose last CID is below its first sets the first alone, and in "1 2 [5] 3" the array is
    // passed over, so that 3 is the width. In the negative case, the list from -5 reaches CIDs 0
    // and 1 with 600 and 700, and then the range -10 to 1 overwrites both with 90.
    const struct {
        const char* name;
        const char* descendant;
        std::vector<std::pair<uint32_t, uint32_t>> widths;  // CID, width
    } cases[] = {
        {"both forms", "/W [1 [500 600] 10 20 700]",
         {{0, 1000}, {1, 500}, {2, 600}, {3, 1000}, {9, 1000}, {10, 700}, {20, 700}, {21, 1000}}},
        {"DW", "/DW 500 /W [1 [300]]", {{0, 500}, {1, 300}, {2, 500}, {5000, 500}}},
        {"not ascending", "/W [10 [300 310] 1 2 400]", {{1, 400}, {2, 400}, {3, 1000}, {10, 300}, {11, 310}}},
        {"last below first", "/W [5 3 250]", {{4, 1000}, {5, 250}, {6, 1000}}},
        {"other elements skipped", "/W [1 /x 2.5 [800] 4 (s) 4 90]", {{1, 800}, {2, 1000}, {4, 90}}},
        // A real width is rounded, anything else in the inner array is 0.
        {"inner non-integers", "/W [1 [1.5 /x 300]]", {{1, 2}, {2, 0}, {3, 300}}},
        {"array after two integers", "/W [1 2 [5] 3]", {{1, 3}, {2, 3}, {3, 1000}}},
        // CIDs outside 0..65535 are not stored, whatever the array says.
        {"negative CIDs", "/W [-5 [100 200 300 400 500 600 700] -10 1 90]", {{0, 90}, {1, 90}, {2, 1000}}},
        {"huge CIDs", "/W [2147483000 [1 2] 65530 2147483647 7]", {{0, 1000}, {65535, 7}, {65536, 1000}}},
    };
    Document doc;
    for (const auto& c : cases) {
        auto font = doc.load(std::string("<< /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
                                         "/DescendantFonts [<< /Subtype /CIDFontType2 ") +
                             c.descendant + " >>] >>");
        EXPECT_TRUE(font->isTwoByte) << c.name;
        // The range up to 2147483647 must be clipped at CID 65535 before the array grows, or it
        // would ask for about two billion entries.
        EXPECT_LE(font->metrics.widths.size(), 65536u) << c.name;
        for (const auto& w : c.widths) EXPECT_EQ(widthOf(font->metrics, w.first), w.second) << c.name << " CID " << w.first;
    }
}

TEST(PDFFontLoadingTest, CidFontDescriptorAndMissingDescendants)
{
    Document doc;
    int descriptor = doc.add("<< /Type /FontDescriptor /FontName /Cid /MissingWidth 50 /Ascent 880 >>");
    // DW and the descriptor's MissingWidth disagree on purpose: for a CID font DW decides, so
    // missingWidth must be 500 and not 50.
    int descendant = doc.add("<< /Subtype /CIDFontType0 /DW 500 /FontDescriptor " + std::to_string(descriptor) +
                             " 0 R >>");
    auto font = doc.load("<< /Subtype /Type0 /BaseFont /Cid-H /DescendantFonts [" + std::to_string(descendant) +
                         " 0 R] >>");
    EXPECT_EQ(font->metrics.missingWidth, 500u);
    EXPECT_EQ(font->metrics.ascent, 880);
    EXPECT_EQ(font->metrics.fontName, "Cid");
    // The record's descriptor is the descendant's, as the Type0 dictionary has none.
    EXPECT_EQ(font->fontDescriptor->getValAsString("FontName", ""), "Cid");

    // The array is absent, empty, holds something that is no dictionary, or is not an array. The
    // font still counts as two-byte by its subtype, but missingWidth stays 0, because the default
    // of 1000 comes with a descendant.
    for (const char* entries : {"", "/DescendantFonts []", "/DescendantFonts [5]", "/DescendantFonts 5"}) {
        auto bare = doc.load(std::string("<< /Subtype /Type0 ") + entries + " >>");
        EXPECT_TRUE(bare->isTwoByte) << entries;
        EXPECT_TRUE(bare->metrics.widths.empty()) << entries;
        EXPECT_EQ(bare->metrics.missingWidth, 0u) << entries;
    }
}

TEST(PDFFontLoadingTest, Type3FontsScaleByTheirMatrix)
{
    Document doc;
    // A Type 3 font takes its scale from the matrix and its heights from the box: the top edge 800
    // is the ascent, the bottom edge -200 the descent.
    auto font = doc.load("<< /Subtype /Type3 /FontBBox [0 -200 1000 800] /FontMatrix [0.01 0 0 0.01 0 0] "
                         "/FirstChar 65 /Widths [50 60] >>");
    const FontMetrics& m = font->metrics;
    EXPECT_DOUBLE_EQ(m.horizontalScale, 0.01);
    EXPECT_DOUBLE_EQ(m.verticalScale, 0.01);
    EXPECT_EQ(m.ascent, 800);
    EXPECT_EQ(m.descent, -200);
    // Without a LastChar entry a Type 3 font keeps 0, where the Type1 font above got 255. The
    // widths are still found, since code 66 is index 1 of the array.
    EXPECT_EQ(m.lastChar, 0u);
    EXPECT_EQ(widthOf(m, 66), 60u);
    EXPECT_EQ(widthOf(m, 67), 0u);

    // A matrix or box of the wrong size is ignored; the descriptor's box
    // gives the heights when there is a descriptor.
    int descriptor = doc.add("<< /FontBBox [0 -100 500 700] /Ascent 9999 >>");
    // Four elements are not a matrix, so the scale stays at the default 0.001.
    auto other = doc.load("<< /Subtype /Type3 /FontMatrix [0.01 0 0 0.01] /FontDescriptor " +
                          std::to_string(descriptor) + " 0 R >>");
    EXPECT_DOUBLE_EQ(other->metrics.horizontalScale, 0.001);
    EXPECT_EQ(other->metrics.ascent, 700);
    EXPECT_EQ(other->metrics.descent, -100);
}

// The character a code decodes to, as UTF-8 text, empty when the table has none. The font must
// have a table and the code must be within 0..255, as neither is checked here.
std::string charOf(const PDFFont& font, int code)
{
    return test::unpacked(font.encodingTable[code]);
}

TEST(PDFFontLoadingTest, EncodingDictionaries)
{
    // Without a usable BaseEncoding the table starts from StandardEncoding, seen by the curly
    // quote at 0x27. A number in Differences sets the current code, and each name fills it and
    // moves on by one. An unknown name leaves the base character but still advances, so 32 stays a
    // space and /B lands on 33, while .notdef clears its code. A start outside 0..255 becomes 0
    // and is not reduced modulo 256: 300 puts "A" at 0, not at 44. Elements of other kinds leave
    // the code as it is.
    const struct {
        const char* name;
        const char* encoding;
        std::vector<std::pair<int, std::string>> codes;
    } cases[] = {
        {"no base, no differences", "<< /Type /Encoding >>", {{0x27, "\xE2\x80\x99"}, {0x60, "\xE2\x80\x98"}}},
        {"glyph-list forms", "<< /Differences [32 /space /uni0041 /B /ffi /f_l /a.sc /uni00660069] >>",
         {{32, " "}, {33, "A"}, {34, "B"}, {35, "ffi"}, {36, "fl"}, {37, "a"}, {38, "fi"}}},
        {"unknown names advance", "<< /Differences [32 /gobbledygook /B /.notdef] >>", {{32, " "}, {33, "B"}, {34, ""}}},
        {"wraps after 255", "<< /Differences [255 /A /B] >>", {{255, "A"}, {0, "B"}}},
        {"code above 255", "<< /Differences [300 /A] >>", {{0, "A"}}},
        {"negative code", "<< /Differences [-1 /A] >>", {{0, "A"}}},
        {"case matters", "<< /Differences [65 /Thorn /thorn] >>", {{65, "\xC3\x9E"}, {66, "\xC3\xBE"}}},
        {"other elements", "<< /Differences [65 2.5 (x) /Z] >>", {{65, "Z"}, {66, "B"}}},
        {"base", "<< /BaseEncoding /MacRomanEncoding /Differences [65 /B] >>", {{0xDB, "\xE2\x82\xAC"}, {65, "B"}}},
        {"unknown base", "<< /BaseEncoding /Bogus >>", {{0x27, "\xE2\x80\x99"}}},
    };
    Document doc;
    for (const auto& c : cases) {
        auto font = doc.load(std::string("<< /Subtype /Type1 /BaseFont /F /Encoding ") + c.encoding + " >>");
        // Stops here without a table, since charOf would dereference a null pointer.
        ASSERT_TRUE(font->hasSimpleEncoding) << c.name;
        // The record has a table of its own even when there are no Differences, so changes to it
        // can't reach the shared built-in tables.
        EXPECT_TRUE(font->ownsEncodingTable) << c.name;
        // A BaseEncoding is not reported as the name either.
        EXPECT_EQ(font->encodingName, "unknown") << c.name;
        for (const auto& code : c.codes) EXPECT_EQ(charOf(*font, code.first), code.second) << c.name << " " << code.first;
    }
}

TEST(PDFFontLoadingTest, BuiltInEncodings)
{
    // A simple font without an Encoding entry decodes by the encoding built
    // into it: its embedded program's, or a standard font's; Differences
    // apply on top of that encoding.
    Document doc;
    // Assigns only the codes 27 and 65. Code 66 must then come out empty, which shows that the
    // program's encoding replaces StandardEncoding and is not laid over it.
    const std::string type1Program =
        "%!FontType1\n/Encoding 256 array\ndup 27 /ff put\ndup 65 /B put\nreadonly def\ncurrentfile eexec\n";
    // Adds the font program as a stream and a descriptor pointing to it under the given key, and
    // returns the reference to the descriptor as text for a font dictionary.
    const auto descriptorWith = [&](const std::string& key, const std::string& program, const std::string& extra) {
        int stream = doc.add(test::PdfFile::stream(extra, program));
        return std::to_string(doc.add("<< /Flags 4 /" + key + " " + std::to_string(stream) + " 0 R >>")) + " 0 R";
    };
    const std::string type1 = descriptorWith("FontFile", type1Program, "");
    // The same program is used again below as OpenType. Only the stream's Subtype differs, so the
    // different results at 0x61 are due to that alone.
    const std::string cff = descriptorWith("FontFile3", test::cffProgram(), "/Subtype /Type1C");
    const std::string openType = descriptorWith("FontFile3", test::cffProgram(), "/Subtype /OpenType");
    // A symbol cmap (platform 3, encoding 0) with its codes at 0xF000 and up. The font's code is
    // the low byte: 0xF041 leads to glyph 1, named "A" in the post table, so code 0x41 gives "A".
    const std::string trueType = descriptorWith(
        "FontFile2", test::trueTypeProgram(3, 0, test::cmapFormat4({{0xF041, 1}, {0xF042, 2}})), "");
    const struct {
        const char* name;
        std::string font;
        std::vector<std::pair<int, std::string>> codes;
    } cases[] = {
        {"Type1 program", "/BaseFont /ABCDEF+CMR10 /FontDescriptor " + type1, {{27, "ff"}, {65, "B"}, {66, ""}}},
        {"Differences over the program",
         "/BaseFont /CMR10 /FontDescriptor " + type1 + " /Encoding << /Differences [66 /C] >>",
         {{27, "ff"}, {65, "B"}, {66, "C"}}},
        {"CFF program", "/BaseFont /X /FontDescriptor " + cff, {{0x41, "A"}, {0x42, "B"}, {0x61, "\xE2\x98\xBA"}}},
        {"OpenType program is not read", "/BaseFont /X /FontDescriptor " + openType, {{0x61, "a"}, {0x27, "\xE2\x80\x99"}}},
        {"TrueType program", "/Subtype /TrueType /BaseFont /X /FontDescriptor " + trueType,
         {{0x41, "A"}, {0x42, "\xE2\x98\xBA"}}},
        {"standard font", "/BaseFont /Helvetica", {{0x27, "\xE2\x80\x99"}, {0x60, "\xE2\x80\x98"}}},
        {"Symbol", "/BaseFont /Symbol", {{0x61, "\xCE\xB1"}, {0x44, "\xCE\x94"}}},
        {"subset Symbol", "/BaseFont /ABCDEF+Symbol", {{0x61, "\xCE\xB1"}}},
        {"ZapfDingbats", "/BaseFont /ZapfDingbats", {{0x21, "\xE2\x9C\x81"}}},
        {"Encoding of another kind", "/BaseFont /Times-Roman /Encoding 5", {{0x27, "\xE2\x80\x99"}}},
        {"Type3 dictionary base", "/Subtype /Type3 /Encoding << /Differences [65 /B] >>", {{65, "B"}, {0x27, "\xE2\x80\x99"}}},
    };
    for (const auto& c : cases) {
        std::string font = "<< " + c.font + " >>";
        // Cases that don't name a subtype are Type1 fonts.
        if (c.font.find("/Subtype") == std::string::npos) font = "<< /Subtype /Type1 " + c.font + " >>";
        auto record = doc.load(font);
        ASSERT_TRUE(record->hasSimpleEncoding) << c.name;
        for (const auto& code : c.codes)
            EXPECT_EQ(charOf(*record, code.first), code.second) << c.name << " " << code.first;
    }

    // A Type 3 font or a composite font without an encoding gets no table.
    for (const char* font : {"<< /Subtype /Type3 >>", "<< /Subtype /Type0 /BaseFont /Helvetica >>"}) {
        // Helvetica as the BaseFont of a Type0 font does not bring in the standard font's
        // encoding.
        auto record = doc.load(font);
        EXPECT_FALSE(record->hasSimpleEncoding) << font;
        EXPECT_EQ(record->encodingTable, nullptr) << font;
    }
}

TEST(PDFFontLoadingTest, NamedEncodingsAndReferences)
{
    Document doc;
    // An object that is just a name, for the indirect form of the Encoding entry.
    int name = doc.add("/WinAnsiEncoding");
    int dictionary = doc.add("<< /Differences [65 /Euro] >>");
    auto direct = doc.load("<< /Subtype /Type1 /BaseFont /F /Encoding /WinAnsiEncoding >>");
    auto byName = doc.load("<< /Subtype /Type1 /BaseFont /F /Encoding " + std::to_string(name) + " 0 R >>");
    auto byDictionary = doc.load("<< /Subtype /Type1 /BaseFont /F /Encoding " + std::to_string(dictionary) + " 0 R >>");
    for (const PDFFont* font : {direct.get(), byName.get()}) {
        EXPECT_EQ(font->encodingName, "WinAnsiEncoding");
        EXPECT_TRUE(font->hasSimpleEncoding);
        EXPECT_FALSE(font->ownsEncodingTable);
        // Compares addresses: a named encoding points at the shared table itself, so the record
        // must not claim to own it.
        EXPECT_EQ(font->encodingTable, namedEncodings().at("WinAnsiEncoding"));
        EXPECT_EQ(charOf(*font, 0x80), "\xE2\x82\xAC");
        EXPECT_EQ(charOf(*font, 0x81), std::string());
    }
    // /Euro from the Differences replaces the "A" at code 65.
    EXPECT_EQ(charOf(*byDictionary, 65), "\xE2\x82\xAC");

    // A name that is neither an encoding nor a predefined CMap selects
    // nothing.
    for (const char* encoding : {"/Identity-H", "/Bogus"}) {
        // For a simple font, even the name Identity-H, valid for composite fonts, gives neither a
        // table nor a CMap.
        auto font = doc.load(std::string("<< /Subtype /Type1 /BaseFont /F /Encoding ") + encoding + " >>");
        EXPECT_FALSE(font->hasSimpleEncoding) << encoding;
        EXPECT_FALSE(font->hasPredefinedCMap) << encoding;
        EXPECT_EQ(font->encodingTable, nullptr) << encoding;
    }
}

TEST(PDFFontLoadingTest, ToUnicodeStreamsAndPredefinedCMaps)
{
    Document doc;
    // The range maps 0001 to 0003 onto "a" to "c", so 0002 is "b". The single entry is a UTF-16
    // surrogate pair, D83D DE00, which must come out as the one character U+1F600.
    int toUnicode = doc.add(test::PdfFile::stream(
        "", "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
            "1 beginbfrange <0001> <0003> <0061> endbfrange\n1 beginbfchar <0004> <D83DDE00> endbfchar\n"));
    auto identity = doc.load("<< /Subtype /Type0 /Encoding /Identity-H /ToUnicode " + std::to_string(toUnicode) +
                             " 0 R >>");
    EXPECT_TRUE(identity->toUnicode.loaded);
    EXPECT_FALSE(identity->hasPredefinedCMap);
    EXPECT_EQ(identity->encodingName, "Identity-H");
    // Both lookups append to the same string, so the check after them sees the two results joined.
    std::string out;
    uint32_t consumed = 0, code = 0;
    ASSERT_TRUE(identity->toUnicode.lookupUnicode("0002", 4, consumed, out, code));
    ASSERT_TRUE(identity->toUnicode.lookupUnicode("0004", 4, consumed, out, code));
    EXPECT_EQ(out, "b\xF0\x9F\x98\x80");

    // The code 82A0, given as hex digits, becomes CID 843, written 034B.
    auto japanese = doc.load("<< /Subtype /Type0 /Encoding /90ms-RKSJ-H /DescendantFonts [<< /DW 1000 >>] >>");
    EXPECT_TRUE(japanese->hasPredefinedCMap);
    EXPECT_FALSE(japanese->hasSimpleEncoding);
    std::string cids;
    japanese->cidMap->convertToCIDs("82A0", 4, cids);
    EXPECT_EQ(cids, "034B");
    // The font has no ToUnicode entry, yet the predefined CMap leaves it with a loaded mapping to
    // text.
    EXPECT_TRUE(japanese->toUnicode.loaded);
}

TEST(PDFFontLoadingTest, BrokenToUnicodeStreamFailsTheFont)
{
    Document doc;
    // The data ends inside the second hex string, before its closing bracket and endbfchar.
    int broken = doc.add(test::PdfFile::stream("", "1 beginbfchar <0003> <0020"));
    auto font = std::make_unique<PDFFont>();
    // The steps of Document::load are done by hand, so that only loadFontEncoding runs inside
    // EXPECT_THROW and an exception from opening the document can't pass for the expected one.
    font->fontDictionary = doc.dictionary(doc.add("<< /Subtype /Type1 /ToUnicode " + std::to_string(broken) + " 0 R >>"));
    PredefinedCMapCache predefinedMaps;
    EXPECT_THROW(loadFontEncoding(*font, predefinedMaps), Exception);
}

// Whole documents through the reader's front: loadFonts feeds the page text.
using Extracted = brisel::test::Extraction;

// A document of one page per content stream; every page has the resources
// given (object 5 and up are the caller's extra objects).
std::string document(const std::vector<std::string>& contents, const std::vector<std::string>& resources,
                     const std::vector<std::string>& extra = {})
{
    brisel::test::PdfBuilder builder;
    builder.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Objects 3 and 4 stay unused. The extras start at 5, and page and content objects follow in
    // pairs: with one extra the first page is 6 and its content 7.
    int next = 5 + static_cast<int>(extra.size());
    for (size_t i = 0; i < extra.size(); ++i) builder.add(5 + static_cast<int>(i), extra[i]);
    // resources is indexed along with contents and must have at least as many elements.
    for (size_t i = 0; i < contents.size(); ++i) {
        int page = next++, content = next++;
        builder.add(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources[i] +
                              " /Contents " + std::to_string(content) + " 0 R >>");
        builder.add(content, brisel::test::streamObject("", contents[i]));
        kids += std::to_string(page) + " 0 R ";
    }
    // Added last, because the list of kids is complete only now.
    builder.add(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
    return builder.build(false);
}

// Passed as the first extra object, so the resources refer to it as 5 0 R.
const char kJapanese[] =
    "<< /Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light /Encoding /90ms-RKSJ-H /DescendantFonts [<< /Type "
    "/Font /Subtype /CIDFontType0 /BaseFont /Ryumin-Light /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) "
    "/Supplement 2 >> /DW 1000 >>] >>";

TEST(PDFFontLoadingTest, PredefinedCMapDecodesShiftJis)
{
    const std::string resources = "<< /Font << /F1 5 0 R >> >>";
    // The code 82A0 is the hiragana letter a, U+3042. The two line breaks end the page.
    Extracted one = brisel::test::extractPdf(document({"BT /F1 12 Tf 72 700 Td <82A0> Tj ET"}, {resources}, {kJapanese}));
    EXPECT_FALSE(one.error) << one.log;
    EXPECT_EQ(one.text, "\xE3\x81\x82\n\n");
    // The string mixes code lengths: 41 is read as one byte and 82A0 as two, although the font is
    // composite.
    Extracted mixed = brisel::test::extractPdf(document({"BT /F1 12 Tf 72 700 Td <4182A0> Tj ET"}, {resources}, {kJapanese}));
    EXPECT_EQ(mixed.text, "A\xE3\x81\x82\n\n");
}

TEST(PDFFontLoadingTest, MissingCMapResourcesFailTheDocument)
{
    brtest::TempDir empty;
    // The CMap files are opened by a path relative to the working folder, so an empty folder makes
    // them missing. Declared after the folder, this object is destroyed before it.
    brtest::WorkingFolder in(empty.path());
    Extracted result = brisel::test::extractPdf(
        document({"BT /F1 12 Tf 72 700 Td <82A0> Tj ET"}, {"<< /Font << /F1 5 0 R >> >>"}, {kJapanese}));
    EXPECT_TRUE(result.error);
    // A font that can't be loaded fails the whole document, and no partial text is returned.
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.log,
              "Error parsing file. Backtrace:\nCannot open file: resources/90ms-RKSJ-H\n"
              "Error while parsing predefined CMap: 90ms-RKSJ-H\n");
}

TEST(PDFFontLoadingTest, PagesFindReferencedAndDirectFontsAndSkipOtherResources)
{
    // Both pages use this one object, as F1 on the first and as G on the second.
    const std::string shared = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    const std::string direct = "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Differences "
                               "[65 /Thorn /thorn] >> >>";
    // The octal codes are 0x80, the Euro sign, and 0x92, the curly quote, in WinAnsiEncoding. On
    // the first page X is a number and N is null; both must be passed over without an error. D is
    // a font dictionary written directly in the resources, whose Differences turn "AB" into the
    // two thorns.
    Extracted result = brisel::test::extractPdf(document(
        {"BT /F1 12 Tf 72 700 Td (\\200A) Tj ET", "BT /G 12 Tf 72 700 Td (\\222) Tj /D 12 Tf 100 0 Td (AB) Tj ET"},
        {"<< /Font << /F1 5 0 R /X 7 /N null >> >>", "<< /Font << /G 5 0 R /D " + direct + " >> >>"}, {shared}));
    EXPECT_FALSE(result.error) << result.log;
    // The spaces between the runs of the second page are the layout's.
    const std::string first = "\xE2\x82\xAC" "A\n\n\xE2\x80\x99", last = "\xC3\x9E\xC3\xBE\n\n";
    // Keeps the size subtractions below from wrapping around.
    ASSERT_GE(result.text.size(), first.size() + last.size());
    EXPECT_EQ(result.text.substr(0, first.size()), first);
    EXPECT_EQ(result.text.substr(result.text.size() - last.size()), last);
    // The middle part may hold nothing but spaces; their number is left open.
    EXPECT_EQ(result.text.substr(first.size(), result.text.size() - first.size() - last.size())
                  .find_first_not_of(' '),
              std::string::npos);
}

TEST(PDFFontLoadingTest, StandardFontWidthsPlaceTheWords)
{
    // The run "Hello" ends where the built-in widths say; the gap to
    // "World" is filled with one space per fifth of the font size (2.4).
    const std::string content = "BT /F1 12 Tf 72 700 Td (Hello) Tj 100 0 Td (World) Tj ET";
    // The font is written directly into the resources, so the document needs no extra objects.
    auto font = [](const std::string& entries) {
        return "<< /Font << /F1 << /Type /Font /Subtype /Type1 " + entries + " >> >> >>";
    };
    // "Hello" is 722 + 556 + 222 + 222 + 556 = 2278 thousandths wide, or 27.3 points at size 12.
    // The gap up to 100 is 72.7 points, and divided by 2.4 that makes 30 whole spaces.
    Extracted helvetica = brisel::test::extractPdf(document({content}, {font("/BaseFont /Helvetica /Encoding /WinAnsiEncoding")}));
    EXPECT_EQ(helvetica.text, "Hello" + std::string(30, ' ') + "World\n\n");
    // The document's own widths do not count for a standard font.
    Extracted ownWidths = brisel::test::extractPdf(document(
        {content}, {font("/BaseFont /Helvetica /Encoding /WinAnsiEncoding " + widths(32, 95, 1000))}));
    // With the document's widths of 1000 "Hello" would take 60 points, leaving room for only 16
    // spaces.
    EXPECT_EQ(ownWidths.text, helvetica.text);
    Extracted courier = brisel::test::extractPdf(document({content}, {font("/BaseFont /Courier /Encoding /WinAnsiEncoding")}));
    // Five letters of 600 take 36 points, and the remaining 64 divided by 2.4 give 26.7, cut to
    // 26.
    EXPECT_EQ(courier.text, "Hello" + std::string(26, ' ') + "World\n\n");
}

}  // namespace
}  // namespace pdf
}  // namespace brisel
