#include "pdf/CMapTrie.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "extraction/DocumentBudget.h"
#include "support/Limits.h"
#include "tests/pdf/SmallBudget.h"

namespace brisel {
namespace pdf {
namespace {

// The text a ToUnicode trie gives for one code, or "<none>" when the lookup
// fails; also checks that a success consumed exactly the code's digits.
std::string textOf(const CMapTrie& trie, const std::string& code)
{
    uint32_t consumed = 0, value = 0;
    std::string out;
    if (!trie.lookupUnicode(code.data(), static_cast<uint32_t>(code.size()), consumed, out, value))
        return "<none>";
    EXPECT_EQ(consumed, code.size()) << code;
    return out;
}

std::string cidsOf(const CMapTrie& trie, const std::string& hex)
{
    std::string out;
    trie.convertToCIDs(hex.data(), static_cast<uint32_t>(hex.size()), out);
    return out;
}

TEST(CMapTrieTest, SingleCodeCoversOnlyItself)
{
    CMapTrie trie;
    trie.addRange("0003", "0003", 0x20, " ", false);
    EXPECT_EQ(textOf(trie, "0003"), " ");
    // 0004 walks to its nearest neighbour 0003, which does not cover it.
    EXPECT_EQ(textOf(trie, "0004"), "<none>");
    EXPECT_EQ(textOf(trie, "0002"), "<none>");
}

TEST(CMapTrieTest, RangeOffsetsItsValue)
{
    CMapTrie trie;
    trie.addRange("0041", "005A", 0x61, "a", false);
    struct Case {
        const char* code;
        const char* text;
    } cases[] = {
        {"0041", "a"}, {"0042", "b"}, {"005A", "z"},
        {"0050", "p"},  // inside, reached through the nearest-neighbour walk
        {"0040", "<none>"}, {"005B", "<none>"}, {"0100", "<none>"},
    };
    for (const Case& c : cases) EXPECT_EQ(textOf(trie, c.code), c.text) << c.code;
}

TEST(CMapTrieTest, FixedRangeGivesItsTextForEveryCode)
{
    CMapTrie trie;
    trie.addRange("00", "1F", 0x3F, "?", true);
    EXPECT_EQ(textOf(trie, "00"), "?");
    EXPECT_EQ(textOf(trie, "17"), "?");
    EXPECT_EQ(textOf(trie, "1F"), "?");
}

TEST(CMapTrieTest, MultiUnitDestinationAdvancesItsLastCharacter)
{
    CMapTrie trie;
    // U+1D400 as a surrogate pair, for codes 0001 to 0003.
    trie.addRange("0001", "0003", 0xD835DC00, "\xF0\x9D\x90\x80", false);
    // "ff" as two units for codes 0010 to 0011.
    trie.addRange("0010", "0011", 0x00660066, "ff", false);
    EXPECT_EQ(textOf(trie, "0001"), "\xF0\x9D\x90\x80");
    EXPECT_EQ(textOf(trie, "0002"), "\xF0\x9D\x90\x81");
    EXPECT_EQ(textOf(trie, "0003"), "\xF0\x9D\x90\x82");
    EXPECT_EQ(textOf(trie, "0011"), "fg");
}

TEST(CMapTrieTest, CodesOfDifferentLengthsShareOneTrie)
{
    CMapTrie trie;
    trie.addRange("20", "7E", 0x20, " ", false);
    trie.addRange("8140", "9FFC", 0x3000, "\xE3\x80\x80", false);
    uint32_t consumed = 0, code = 0;
    std::string out;
    // A one-byte code followed by a two-byte one: the first lookup stops
    // after two digits.
    const std::string text = "418140";
    ASSERT_TRUE(trie.lookupUnicode(text.data(), 6, consumed, out, code));
    EXPECT_EQ(consumed, 2u);
    EXPECT_EQ(code, 0x41u);
    EXPECT_EQ(out, "A");
    code = 0;
    ASSERT_TRUE(trie.lookupUnicode(text.data() + 2, 4, consumed, out, code));
    EXPECT_EQ(consumed, 4u);
    EXPECT_EQ(code, 0x8140u);
    EXPECT_EQ(out, "A\xE3\x80\x80");
}

TEST(CMapTrieTest, FailedLookupReportsTheDigitsRead)
{
    CMapTrie trie;
    trie.addRange("8140", "817E", 0x3000, "x", false);
    uint32_t consumed = 0, code = 0;
    std::string out;
    // The digits run out before a stored code is reached.
    EXPECT_FALSE(trie.lookupUnicode("81", 2, consumed, out, code));
    EXPECT_EQ(code, 0x81u);
    // An empty text is a success that reads nothing.
    code = 0;
    EXPECT_TRUE(trie.lookupUnicode("", 0, consumed, out, code));
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(out, "");
    // An empty trie fails on the first digit, which still counts.
    CMapTrie empty;
    EXPECT_FALSE(empty.lookupUnicode("41", 2, consumed, out, code));
    EXPECT_EQ(code, 0x4u);
}

TEST(CMapTrieTest, LaterRangeReplacesEarlierAtSharedLeaf)
{
    CMapTrie trie;
    trie.addRange("0041", "0041", 0, "x", false);
    trie.addRange("0041", "0041", 0, "y", false);
    EXPECT_EQ(textOf(trie, "0041"), "y");
}

TEST(CMapTrieTest, CidsArePaddedToAnEvenCountOfAtLeastFourDigits)
{
    CMapTrie trie;
    trie.addRange("8140", "817E", 633, "", false);
    trie.addRange("00", "1F", 1, "", true);
    trie.addRange("20", "20", 5, "", false);
    trie.addRange("A0", "A0", 0x1A2, "", false);
    trie.addRange("A1", "A1", 0x3412, "", false);
    struct Case {
        const char* hex;
        const char* cids;
    } cases[] = {
        {"8141", "027A"},
        {"81408141", "0279027A"},
        {"00", "0001"}, {"17", "0001"}, {"1F", "0001"},
        {"20", "0005"}, {"A0", "01A2"}, {"A1", "3412"},
        {"2081", "0005"},  // leftover digits are dropped
    };
    for (const Case& c : cases) EXPECT_EQ(cidsOf(trie, c.hex), c.cids) << c.hex;
}

TEST(CMapTrieTest, UncoveredCodesGoToTheNextMap)
{
    // The map that names another with usecmap keeps its own ranges first.
    CMapTrie trie;
    trie.addRange("8140", "8140", 7, "", false);
    trie.next = std::make_unique<CMapTrie>();
    trie.next->addRange("8140", "817E", 633, "", false);
    EXPECT_EQ(cidsOf(trie, "8140"), "0007");
    EXPECT_EQ(cidsOf(trie, "8141"), "027A");
    EXPECT_EQ(cidsOf(trie, "81408141"), "0007027A");
    // Without a next map uncovered codes give nothing.
    trie.next.reset();
    EXPECT_EQ(cidsOf(trie, "8141"), "");
}

TEST(CMapTrieTest, OverlongCodesAreIgnored)
{
    CMapTrie trie;
    std::string huge(limits::kMaxPdfCMapCodeDigits + 1, '4');
    trie.addRange(huge, huge, 0x41, "A", false);
    trie.addRange("41", std::string(100000, 'F'), 0x41, "A", false);
    EXPECT_TRUE(trie.ranges.empty());
    EXPECT_EQ(textOf(trie, huge), "<none>");
}

TEST(CMapTrieTest, RangesBeyondTheLimitAreIgnored)
{
    CMapTrie trie;
    char code[9];
    for (size_t i = 0; i <= limits::kMaxPdfCMapEntries; ++i) {
        std::snprintf(code, sizeof code, "%08zX", i);
        trie.addRange(code, code, 0x41, "A", false);
    }
    EXPECT_EQ(trie.ranges.size(), limits::kMaxPdfCMapEntries);
    std::snprintf(code, sizeof code, "%08zX", limits::kMaxPdfCMapEntries - 1);
    EXPECT_EQ(textOf(trie, code), "A");
    std::snprintf(code, sizeof code, "%08zX", limits::kMaxPdfCMapEntries);
    EXPECT_EQ(textOf(trie, code), "<none>");
}

// Past the document's uncharged ranges, a CMap read from it counts what its
// ranges add (ranges and trie nodes, some hundred bytes to kilobytes each)
// against the document's budget, and ends there; the bundled CMaps are not
// counted.
TEST(CMapTrieTest, RangesFromTheDocumentCountAgainstTheBudget)
{
    const size_t count = 50000;
    for (bool fromDocument : {true, false}) {
        brisel::test::SmallBudget budget;
        CMapTrie trie;
        size_t uncharged = limits::kPdfUnchargedCMapRanges;
        if (fromDocument) trie.unchargedRanges = &uncharged;
        char code[9];
        for (size_t i = 0; i < count; ++i) {
            // The first digits vary fastest: every code has nodes of its own.
            std::snprintf(code, sizeof code, "%X%X%X%X%04zX", static_cast<unsigned>(i & 15),
                          static_cast<unsigned>((i >> 4) & 15), static_cast<unsigned>((i >> 8) & 15),
                          static_cast<unsigned>((i >> 12) & 15), i >> 16);
            trie.addRange(code, code, 0x41, "A", false);
        }
        if (fromDocument) {
            EXPECT_GT(trie.ranges.size(), 0u);
            EXPECT_LT(trie.ranges.size(), count / 2);
            EXPECT_EQ(uncharged, 0u);
            EXPECT_LE(budget.used(), (1u << 20) + 4096);
            EXPECT_EQ(textOf(trie, "00000000"), "A");
            EXPECT_EQ(budget.budget.limitMet(), DocumentBudget::Limit::kInflated);
            // A bundled collection read with it still gives all its codes.
            auto bundled = std::make_shared<CMapTrie>();
            bundled->addRange("FFFFFFFF", "FFFFFFFF", 0x42, "B", false);
            trie.overlay = bundled;
            EXPECT_EQ(textOf(trie, "FFFFFFFF"), "B");
            EXPECT_EQ(textOf(trie, "00000000"), "A");
        } else {
            EXPECT_EQ(trie.ranges.size(), count);
            EXPECT_EQ(budget.budget.limitMet(), DocumentBudget::Limit::kNone);
        }
    }
}

// What one lookup gives, all of it: found, the digits read, the code and
// the text.
std::string lookupOf(const CMapTrie& trie, const std::string& hex)
{
    uint32_t consumed = 0, code = 0;
    std::string out;
    const bool found = trie.lookupUnicode(hex.data(), static_cast<uint32_t>(hex.size()), consumed, out, code);
    return std::to_string(found) + " " + std::to_string(consumed) + " " + std::to_string(code) + " " + out;
}

// A font's own ToUnicode with a shared bundled collection as its overlay
// reads exactly as the one trie both would fill, the collection's ranges
// added last: every code of two and four digits, ranges of both lengths
// meeting at shared leaves and interleaving, and either map empty.
TEST(CMapTrieTest, OverlayReadsAsOneTrieWithItsRangesAddedLast)
{
    std::mt19937 random(7);
    auto hexOf = [](uint32_t value, int digits) {
        char text[9];
        std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
        return std::string(text);
    };
    auto addRandomRanges = [&](int count, char tag, std::vector<CMapTrie*> targets) {
        for (int i = 0; i < count; ++i) {
            const int digits = random() % 3 == 0 ? 2 : 4;
            const uint32_t top = digits == 2 ? 0xFF : 0xFFFF;
            const uint32_t low = random() % (top + 1);
            const uint32_t high = std::min<uint32_t>(top, low + random() % 48);
            const uint32_t value = (tag == 'b' ? 0x6000 : 0x4E00) + random() % 0x1000;
            const std::string text = tag + std::to_string(i);
            const bool fixed = random() % 8 == 0;
            for (CMapTrie* target : targets)
                target->addRange(hexOf(low, digits), hexOf(high, digits), value, text, fixed);
        }
    };
    struct Case {
        int own;
        int bundled;
    } cases[] = {{300, 900}, {900, 300}, {0, 400}, {400, 0}};
    for (const Case& c : cases) {
        CMapTrie merged, own;
        auto bundled = std::make_shared<CMapTrie>();
        random.seed(7);
        addRandomRanges(c.own, 'd', {&merged, &own});
        // A third of the bundled ranges at the document's codes (the same
        // seed), with other text, so that the two meet at shared leaves.
        random.seed(7);
        addRandomRanges(c.bundled / 3, 'b', {&merged, bundled.get()});
        addRandomRanges(c.bundled - c.bundled / 3, 'b', {&merged, bundled.get()});
        own.overlay = bundled;
        int differences = 0;
        for (uint32_t code = 0; code <= 0xFFFF + 0x100 && differences < 5; ++code) {
            const std::string hex = code <= 0xFFFF ? hexOf(code, 4) : hexOf(code - 0x10000, 2);
            const std::string expected = lookupOf(merged, hex);
            if (lookupOf(own, hex) != expected) ++differences;
            EXPECT_EQ(lookupOf(own, hex), expected) << c.own << "/" << c.bundled << " " << hex;
        }
    }
}

// Codes come from hex text, but a damaged file may put any byte there: a
// stray byte is folded into a digit, so that the walk stays inside the
// nodes and the buffer, and the codes after it are still read. Each input
// is read from a buffer of exactly its size, so that the sanitizers catch a
// read past its end.
TEST(CMapTrieTest, StrayBytesInCodesDoNotLeaveTheTrie)
{
    CMapTrie trie;
    trie.addRange("20", "7E", 0x20, " ", false);
    const struct {
        const char* name;
        std::string hex;
        std::string cids;    // what convertToCIDs gives
        std::string unicode; // what a lookup of the whole input gives
    } rows[] = {
        {"high bytes before a code", std::string("\xFF\x80") + "41", "0041", "<none>"},
        {"NUL bytes before a code", std::string("\x00\x01", 2) + "42", "0042", "<none>"},
        {"letters past F before a code", "gz7E", "007E", "<none>"},
        {"a high byte after a code", "41\xFF", "0041", "A"},
        {"high bytes alone", "\xFF\x80", "", "<none>"},
    };
    for (const auto& row : rows) {
        const std::unique_ptr<char[]> exact(new char[row.hex.size()]);
        std::copy(row.hex.begin(), row.hex.end(), exact.get());
        const uint32_t size = static_cast<uint32_t>(row.hex.size());
        std::string cids;
        trie.convertToCIDs(exact.get(), size, cids);
        EXPECT_EQ(cids, row.cids) << row.name;
        uint32_t consumed = 0, code = 0;
        std::string text;
        const bool found = trie.lookupUnicode(exact.get(), size, consumed, text, code);
        EXPECT_LE(consumed, size) << row.name;
        EXPECT_EQ(found ? text : "<none>", row.unicode) << row.name;
    }
}

TEST(CMapTrieTest, PredefinedTableNamesTheFourCollections)
{
    const auto& table = predefinedCMaps();
    EXPECT_EQ(table.size(), 57u);
    EXPECT_EQ(table.at("90ms-RKSJ-H"), "Adobe-Japan1-UCS2");
    EXPECT_EQ(table.at("H"), "Adobe-Japan1-UCS2");
    EXPECT_EQ(table.at("UniGB-UTF16-V"), "Adobe-GB1-UCS2");
    EXPECT_EQ(table.at("ETenms-B5-V"), "Adobe-CNS1-UCS2");
    EXPECT_EQ(table.at("KSCpc-EUC-H"), "Adobe-Korea1-UCS2");
    EXPECT_EQ(table.count("Identity-H"), 0u);
}

}  // namespace
}  // namespace pdf
}  // namespace brisel
