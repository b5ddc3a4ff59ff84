// Reading CMaps into tries: ToUnicode streams, and the predefined CMaps with
// their collection files from resources/ (the tests run in the build folder,
// which holds it).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "extraction/Exception.h"
#include "pdf/CMapTrie.h"
#include "pdf/PDFFont.h"
#include "pdf/PDFStreamIterator.h"
#include "tests/pdf/fonts/WorkingFolder.h"
#include "tests/support/TempDir.h"

namespace brisel {
namespace pdf {
namespace {

// CMap text framed the way a stream's decoded data is.
class CMapText {
public:
    // The iterator gets a pointer into buffer_, so init comes after the last push_back, which may
    // move the bytes. The closing NUL is left out of the size passed.
    explicit CMapText(const std::string& text) : buffer_("[" + text + "]")
    {
        buffer_.push_back('\0');
        iterator.init(&buffer_[0], static_cast<uint32_t>(buffer_.size() - 1));
    }
    PDFStreamIterator iterator;

private:
    std::string buffer_;
};

// Takes the code as hex digits. The marker keeps a failed lookup apart from a code that maps to
// empty text.
std::string textOf(const CMapTrie& trie, const std::string& code)
{
    uint32_t consumed = 0, value = 0;
    std::string out;
    if (!trie.lookupUnicode(code.data(), static_cast<uint32_t>(code.size()), consumed, out, value))
        return "<none>";
    return out;
}

// Both sides are hex digits: the codes go in run together, and the CIDs come out the same way,
// four digits for each one used here.
std::string cidsOf(const CMapTrie& trie, const std::string& hex)
{
    std::string out;
    trie.convertToCIDs(hex.data(), static_cast<uint32_t>(hex.size()), out);
    return out;
}

// A predefined CMap loaded for one font alone.
void loadAlone(PDFFont& font, const std::string& collection)
{
    // A new cache for each load, so that it holds nothing from an earlier test that wrote other
    // files under the same names.
    PredefinedCMapCache cache;
    loadPredefinedCMap(font, collection, cache);
}

// The trie is returned after the text it was parsed from is gone.
std::unique_ptr<CMapTrie> parse(const std::string& text)
{
    CMapText cmap(text);
    auto trie = std::make_unique<CMapTrie>();
    parseToUnicodeCMap(cmap.iterator, *trie);
    return trie;
}

const char kHeader[] =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
    "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
    "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
const char kTrailer[] = "endcmap CMapName currentdict /CMap defineresource pop end end\n";

// Covers a single character, a surrogate pair, an advancing range, an array of strings and a
// notdef range. 0050 lies 0x0F past 0041, so it gives 0x61 + 0x0F, "p". In the second array the
// number and the name use up no code, so 0100 still gets "Y". The notdef range gives the same "?"
// for all its codes.
TEST(CMapParsingTest, ToUnicodeSections)
{
    auto owned = parse(std::string(kHeader) +
                          "2 beginbfchar\n<0003> <0020>\n<0004> <D83DDE00>\nendbfchar\n"
                          "2 beginbfrange\n<0041> <005a> <0061>\n"
                          "<0010> <0012> [<0041> <00660066> <0043>]\nendbfrange\n"
                          "1 beginbfrange\n<00ff> <0101> [<0058> 12 /Name <0059> <005A>]\nendbfrange\n"
                          "1 beginnotdefrange\n<0200> <020F> <003F>\nendnotdefrange\n" +
                          kTrailer);
    const CMapTrie& trie = *owned;
    EXPECT_TRUE(trie.loaded);
    struct Case {
        const char* code;
        const char* text;
    } cases[] = {
        {"0003", " "}, {"0004", "\xF0\x9F\x98\x80"},
        {"0041", "a"}, {"0042", "b"}, {"005A", "z"}, {"0050", "p"},
        {"0010", "A"}, {"0011", "ff"}, {"0012", "C"},
        // The array maps one code per string, carrying past FF.
        {"00FF", "X"}, {"0100", "Y"}, {"0101", "Z"}, {"0102", "<none>"},
        {"0200", "?"}, {"0205", "?"}, {"020F", "?"},
        {"0000", "<none>"}, {"0013", "<none>"},
    };
    for (const Case& c : cases) EXPECT_EQ(textOf(trie, c.code), c.text) << c.code;
}

TEST(CMapParsingTest, SurrogatePairDestinationOfARange)
{
    // D835 DC00 is 0x10000 + 0x35 * 0x400 = U+1D400. The third code moves the character on by two,
    // which in UTF-16 is the pair D835 DC02.
    auto owned = parse("1 beginbfrange <0001> <0003> <D835DC00> endbfrange");
    const CMapTrie& trie = *owned;
    EXPECT_EQ(textOf(trie, "0001"), "\xF0\x9D\x90\x80");  // U+1D400
    EXPECT_EQ(textOf(trie, "0003"), "\xF0\x9D\x90\x82");  // U+1D402
}

TEST(CMapParsingTest, MixedCodeLengths)
{
    auto owned = parse("2 begincodespacerange <00> <80> <8140> <9FFC> endcodespacerange\n"
                          "1 beginbfrange <20> <7E> <0020> endbfrange\n"
                          "1 beginbfrange <8140> <9FFC> <3000> endbfrange\n");
    const CMapTrie& trie = *owned;
    // One-byte code 41 followed by two-byte code 8141. The first lookup has to stop after two
    // digits for the second to start at the right place; 8141 is one past the range's start, so it
    // gives U+3001. out is not cleared in between, so it ends up with both characters.
    std::string hex = "418141", out;
    uint32_t consumed = 0, code = 0;
    ASSERT_TRUE(trie.lookupUnicode(hex.data(), 6, consumed, out, code));
    ASSERT_EQ(consumed, 2u);
    code = 0;
    ASSERT_TRUE(trie.lookupUnicode(hex.data() + 2, 4, consumed, out, code));
    EXPECT_EQ(out, "A\xE3\x80\x81");
}

TEST(CMapParsingTest, ABrokenTokenPropagates)
{
    // The last string has no closing bracket, and the error has to leave the parser instead of
    // ending the CMap early.
    CMapText cmap("1 beginbfchar <0003> <0020");
    CMapTrie trie;
    EXPECT_THROW(parseToUnicodeCMap(cmap.iterator, trie), Exception);
}

void writeFile(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // test loads it. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << text;
}

// The marker makes a load that unexpectedly succeeds fail the comparison with a readable value.
std::string backtraceOfLoad(PDFFont& font, const std::string& collection)
{
    try {
        loadAlone(font, collection);
    } catch (const Exception& e) {
        return e.getBacktrace();
    }
    return "<no exception>";
}

TEST(CMapParsingTest, ShiftJisCMapAndItsCollection)
{
    PDFFont font;
    font.encodingName = "90ms-RKSJ-H";
    loadAlone(font, "Adobe-Japan1-UCS2");
    // Text is reached in two steps: cidMap turns the character code into a CID, and toUnicode is
    // then looked up by that CID, not by the code. 843 is 034B in hex.
    EXPECT_EQ(cidsOf(*font.cidMap, "82A0"), "034B");  // CID 843
    EXPECT_EQ(cidsOf(*font.cidMap, "4182A0"), "0108034B");
    EXPECT_EQ(textOf(font.toUnicode, "034B"), "\xE3\x81\x82");  // U+3042
    EXPECT_TRUE(font.toUnicode.loaded);
}

TEST(CMapParsingTest, VerticalCMapReachesItsBaseThroughUseCMap)
{
    PDFFont font;
    font.encodingName = "90ms-RKSJ-V";
    loadAlone(font, "Adobe-Japan1-UCS2");
    // next holds the CMap named by usecmap, here the horizontal one.
    ASSERT_NE(font.cidMap->next, nullptr);
    EXPECT_EQ(cidsOf(*font.cidMap, "82A0"), "034B");
}

TEST(CMapParsingTest, OwnRangesComeBeforeTheUsedCMap)
{
    brtest::TempDir dir;
    std::filesystem::create_directory(dir.path() + "/resources");
    // Each expected CID is the range's first CID plus the distance from its first code: 8141 gives
    // 7 + 1 = 8. The notdef range does not advance, so 05 and 1F both give 1. 82A1 is only in the
    // used CMap and gives 843 + 1 = 844, or 034C.
    writeFile(dir.path() + "/resources/Mine",
              "/90ms-RKSJ-H usecmap\n1 begincidrange <8140> <8141> 7 endcidrange\n"
              "1 begincidchar <20> 9 endcidchar\n1 beginnotdefrange <00> <1f> 1 endnotdefrange\n");
    writeFile(dir.path() + "/resources/90ms-RKSJ-H", "1 begincidrange <82a0> <82f1> 843 endcidrange\n");
    writeFile(dir.path() + "/resources/Coll", "1 beginbfchar <034B> <3042> endbfchar\n");
    // The loader opens resources/ relative to the working folder. Declared after dir, so it is
    // destroyed before the temporary folder is.
    brtest::WorkingFolder in(dir.path());
    PDFFont font;
    font.encodingName = "Mine";
    loadAlone(font, "Coll");
    EXPECT_EQ(cidsOf(*font.cidMap, "8141"), "0008");
    EXPECT_EQ(cidsOf(*font.cidMap, "20"), "0009");
    EXPECT_EQ(cidsOf(*font.cidMap, "05"), "0001");
    EXPECT_EQ(cidsOf(*font.cidMap, "1F"), "0001");
    EXPECT_EQ(cidsOf(*font.cidMap, "82A1"), "034C");
    EXPECT_EQ(textOf(font.toUnicode, "034B"), "\xE3\x81\x82");
}

TEST(CMapParsingTest, UseCMapCycleEnds)
{
    brtest::TempDir dir;
    std::filesystem::create_directory(dir.path() + "/resources");
    // A and B use each other, and Self uses itself. Loading has to end with each file in the chain
    // once, while the codes of every file reached stay usable.
    writeFile(dir.path() + "/resources/A", "/B usecmap 1 begincidchar <41> 1 endcidchar");
    writeFile(dir.path() + "/resources/B", "/A usecmap 1 begincidchar <42> 2 endcidchar");
    writeFile(dir.path() + "/resources/Self", "/Self usecmap 1 begincidchar <43> 3 endcidchar");
    // An empty collection file is enough here, since only CIDs are checked.
    writeFile(dir.path() + "/resources/Coll", "");
    brtest::WorkingFolder in(dir.path());
    PDFFont font;
    font.encodingName = "A";
    loadAlone(font, "Coll");
    // Has to stop the test on failure, as the next line reads through this pointer.
    ASSERT_NE(font.cidMap->next, nullptr);
    EXPECT_EQ(font.cidMap->next->next, nullptr);
    EXPECT_EQ(cidsOf(*font.cidMap, "41"), "0001");
    EXPECT_EQ(cidsOf(*font.cidMap, "42"), "0002");
    PDFFont self;
    self.encodingName = "Self";
    loadAlone(self, "Coll");
    EXPECT_EQ(self.cidMap->next, nullptr);
    EXPECT_EQ(cidsOf(*self.cidMap, "43"), "0003");
}

TEST(CMapParsingTest, MissingFilesNameThePathAndTheCMap)
{
    brtest::TempDir dir;
    {
        // No resources folder exists yet, so the very first open fails. The inner scope ends this
        // WorkingFolder before the second one below is made.
        brtest::WorkingFolder in(dir.path());
        PDFFont font;
        font.encodingName = "90ms-RKSJ-H";
        EXPECT_EQ(backtraceOfLoad(font, "Adobe-Japan1-UCS2"),
                  "Cannot open file: resources/90ms-RKSJ-H\n"
                  "Error while parsing predefined CMap: 90ms-RKSJ-H\n");
    }
    std::filesystem::create_directory(dir.path() + "/resources");
    writeFile(dir.path() + "/resources/Mine", "/Gone usecmap");
    writeFile(dir.path() + "/resources/Other", "1 begincidchar <41> 1 endcidchar");
    brtest::WorkingFolder in(dir.path());
    PDFFont chained;
    chained.encodingName = "Mine";
    // The innermost message comes first. The second line names the CMap the font asked for, Mine,
    // even though the file that failed is the one it uses. Coll does not exist either but is not
    // reported, so the chain is loaded before the collection.
    EXPECT_EQ(backtraceOfLoad(chained, "Coll"),
              "Cannot open file: resources/Gone\nError while parsing predefined CMap: Mine\n");
    // The collection file is named without the folder.
    PDFFont font;
    // This CMap loads, so the failure comes from the collection file alone.
    font.encodingName = "Other";
    EXPECT_EQ(backtraceOfLoad(font, "Coll"), "Cannot open file: Coll\nError while parsing predefined CMap: Other\n");
}

TEST(CMapParsingTest, EveryPredefinedCMapLoads)
{
    // The resource folder the build made holds every file the table names,
    // each in the syntax the loader reads.
    for (const auto& entry : predefinedCMaps()) {
        // A new font and a new cache for each entry, so each is loaded on its own from its files.
        PDFFont font;
        font.encodingName = entry.first;
        ASSERT_NO_THROW(loadAlone(font, entry.second)) << entry.first;
        // A CMap may have no ranges of its own when it refers to another, but it cannot lack both.
        EXPECT_FALSE(font.cidMap->ranges.empty() && !font.cidMap->next) << entry.first;
        // The collection's ranges are held in the overlay, not among the font's own toUnicode
        // ranges.
        EXPECT_FALSE(font.toUnicode.overlay->ranges.empty()) << entry.first;
    }
}

}  // namespace
}  // namespace pdf
}  // namespace brisel
