/*
 * Checks the lowest layers of the iWork reader: the tag reader that splits an entry into tokens,
 * and the entry reader that supplies it with inflated bytes. tokensOf() drives both over a zip
 * held in memory and writes the tokens down as short strings, which the parameterised cases
 * compare along with the log. The remaining tests cover buffer edges, repeated failure at the end
 * of data, the attribute limit and the entry size limit. Several cases pin down how malformed or
 * unusual markup is split, so they describe the reader's behaviour and not XML rules.
 */
#include "readers/iwork/IWorkTagReader.h"

#include <gtest/gtest.h>

#include <sstream>

#include "extraction/ZipReader.h"
#include "readers/iwork/IWorkEntryReader.h"
#include "support/Limits.h"
#include "tests/support/ZipBuilder.h"

namespace {

using brisel::IWorkTag;
using brisel::IWorkTokenKind;

// The tokens of an entry, one line each: kind letter, name and the attributes
// a pass would read ("O name {a=1}", "C name", "E name", "T text", "$" for
// the end, "!" for a failed call).
struct Tokens {
    std::vector<std::string> tokens;
    std::string log;
};

Tokens tokensOf(const std::string& entry)
{
    // Has to stay alive until the zip is closed, since the zip reader is given a pointer to these
    // bytes.
    const std::string zip_bytes = brtest::zipBytes({{"index.xml", entry}});
    brisel::ZipReader zip(zip_bytes.data(), static_cast<uint32_t>(zip_bytes.size()));
    std::ostringstream log;
    Tokens result;
    if (!zip.open()) {
        // This text matches no expected log, so an archive that cannot be opened shows up as a
        // failed comparison.
        result.log = "no archive";
        return result;
    }
    brisel::IWorkEntryReader entry_reader(zip, "index.xml", &log);
    brisel::IWorkTagReader reader(entry_reader);
    IWorkTag tag;
    // Bounds a reader that would never reach the end. A run stopped here has neither "$" nor "!"
    // as its last token and so cannot match a case.
    for (int guard = 0; guard < 100; ++guard) {
        if (!reader.nextToken(tag)) {
            result.tokens.push_back("!");
            break;
        }
        if (tag.kind == IWorkTokenKind::EndOfData) {
            result.tokens.push_back("$");
            break;
        }
        if (tag.kind == IWorkTokenKind::Text) {
            result.tokens.push_back("T " + tag.text);
            continue;
        }
        // nextToken() stops after the tag name, so the rest of the tag must be consumed before the
        // next token is asked for. If that fails, just "!" is recorded and the name is lost, which
        // is why "<a b=\"1" yields a single token.
        if (!reader.readAttributes(tag)) {
            result.tokens.push_back("!");
            break;
        }
        std::string line = tag.kind == IWorkTokenKind::TagOpen    ? "O "
                           : tag.kind == IWorkTokenKind::TagClose ? "C "
                                                                   : "E ";
        line += tag.name;
        if (!tag.attributes.empty()) {
            line += " {";
            // Attributes appear in the order the container yields them, not in document order: the
            // name that starts with a line break is listed ahead of b although it was written
            // after it.
            for (const auto& [name, value] : tag.attributes)
                line += (line.back() == '{' ? "" : ",") + name + "=" + value;
            line += "}";
        }
        result.tokens.push_back(line);
    }
    zip.close();
    result.log = log.str();
    return result;
}

struct TokenCase {
    const char* name;
    std::string entry;
    std::vector<std::string> tokens;
    std::string log;
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class IWorkTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(IWorkTokens, SplitsTheEntry)
{
    // Tokens and log come from one run, so a case also shows whether reading its markup printed
    // anything.
    const Tokens got = tokensOf(GetParam().entry);
    EXPECT_EQ(GetParam().tokens, got.tokens);
    EXPECT_EQ(GetParam().log, got.log);
}

const std::string kEof = "Read past EOF during reading index.xml.\n";

INSTANTIATE_TEST_SUITE_P(Cases, IWorkTokens, ::testing::Values(
    TokenCase{"OpenTextCloseEmpty", "<sf:p a=\"1\">Hi</sf:p><sf:br/>",
              {"O sf:p {a=1}", "T Hi", "C sf:p", "E sf:br", "$"}, ""},
    TokenCase{"BlankBeforeSlashMakesEmpty", "<sf:br />", {"E sf:br", "$"}, ""},
    TokenCase{"XmlDeclarationIsATag", "<?xml version=\"1.0\"?><a>",
              {"O ?xml {version=1.0}", "O a", "$"}, ""},
    TokenCase{"TextKeepsBlanksAndBreaks", "<a> x\n y </a>", {"O a", "T  x\n y ", "C a", "$"}, ""},
    TokenCase{"TrailingTextIsNotDelivered", "<a>tail", {"O a", "$"}, ""},
    // The '>' ends the run as an unnamed tag; its bytes are lost.
    TokenCase{"GreaterThanInText", "<a>x>y<b>", {"O a", "O ", "T y", "O b", "$"}, ""},
    TokenCase{"GreaterThanInValueEndsTheTag", "<a b=\"x>y\"><c>",
              {"O a {b=x}", "O ", "O c", "$"}, ""},
    // Single quotes delimit nothing: b takes c's value.
    TokenCase{"SingleQuotes", "<a b='1' c=\"2\">", {"O a {b=2}", "$"}, ""},
    TokenCase{"RepeatedNameAppends", "<a b=\"1\" b=\"2\">", {"O a {b=12}", "$"}, ""},
    TokenCase{"LineBreakJoinsTheNextName", "<a b=\"1\"\nc=\"2\">", {"O a {\nc=2,b=1}", "$"}, ""},
    TokenCase{"TabEndsTheName", "<a\tb=\"1\">", {"O a {b=1}", "$"}, ""},
    TokenCase{"HighByteEndsTheName", "<a\xC3\xA9>", {"O a", "$"}, ""},
    TokenCase{"SlashInValueIsKept", "<a href=\"x/y\">", {"O a {href=x/y}", "$"}, ""},
    TokenCase{"EndInsideTheNameIsTheEnd", "<a><bc", {"O a", "$"}, ""},
    TokenCase{"EndInsideTheAttributesFails", "<a b=\"1", {"!"}, kEof},
    TokenCase{"EmptyEntry", "", {"$"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The window holds 1024 bytes: tokens that straddle its edge, and entries of
// exactly one or two windows, read the same as anywhere else.
TEST(IWorkTagReader, TokensAcrossTheWindowEdge)
{
    // The text starts at byte 3, so the paragraph tag begins exactly at offset pad. Going from
    // 1000 to 1030 moves the edge at 1024 backwards from the closing tag through the opening tag
    // and into the long text.
    for (size_t pad = 1000; pad <= 1030; ++pad) {
        const std::string entry = "<a>" + std::string(pad - 3, 'x') + "<sf:p sf:kind=\"body\">y</sf:p>";
        const std::vector<std::string> want = {"O a", "T " + std::string(pad - 3, 'x'),
                                               "O sf:p {sf:kind=body}", "T y", "C sf:p", "$"};
        EXPECT_EQ(want, tokensOf(entry).tokens) << "pad " << pad;
    }
    // The two tags take 3 + 4 bytes, so 1017 or 2041 filler characters make the entry end exactly
    // with a window. The next refill then finds nothing, which must read as a normal end.
    for (size_t size : {1024u, 2048u}) {
        const std::string entry = "<a>" + std::string(size - 7, 'x') + "</a>";
        ASSERT_EQ(size, entry.size());
        const std::vector<std::string> want = {"O a", "T " + std::string(size - 7, 'x'), "C a",
                                               "$"};
        EXPECT_EQ(want, tokensOf(entry).tokens) << "size " << size;
    }
}

// Skipping, like reading attributes, needs the rest of the tag; an entry
// that ends first fails every time it is asked again.
TEST(IWorkTagReader, SkipFailsAtTheEndOfTheEntry)
{
    const std::string zip_bytes = brtest::zipBytes({{"index.xml", "<a b"}});
    brisel::ZipReader zip(zip_bytes.data(), static_cast<uint32_t>(zip_bytes.size()));
    ASSERT_TRUE(zip.open());
    std::ostringstream log;
    brisel::IWorkEntryReader entry_reader(zip, "index.xml", &log);
    brisel::IWorkTagReader reader(entry_reader);
    IWorkTag tag;
    // The name is complete because a blank follows it, so the token succeeds; the missing '>' is
    // noticed when the rest of the tag is skipped.
    ASSERT_TRUE(reader.nextToken(tag));
    EXPECT_EQ("a", tag.name);
    EXPECT_FALSE(reader.skipTag());
    EXPECT_FALSE(reader.skipTag());
    // Two failed calls leave two messages: the error is reported anew each time.
    EXPECT_EQ(kEof + kEof, log.str());
    zip.close();
}

// A crafted tag with more attributes than any real one keeps the first ones
// (and still appends to them) and drops the rest.
TEST(IWorkTagReader, KeepsAtMostTheAttributeLimit)
{
    std::string entry = "<a";
    // Ten names beyond the limit, followed by a second n0, show both that new names are dropped
    // and that a name already kept still grows from "v" to "vw".
    const size_t n = brisel::limits::kMaxIWorkTagAttributes + 10;
    for (size_t i = 0; i < n; ++i)
        entry += " n" + std::to_string(i) + "=\"v\"";
    entry += " n0=\"w\">";
    const std::string zip_bytes = brtest::zipBytes({{"index.xml", entry}});
    brisel::ZipReader zip(zip_bytes.data(), static_cast<uint32_t>(zip_bytes.size()));
    ASSERT_TRUE(zip.open());
    std::ostringstream log;
    brisel::IWorkEntryReader entry_reader(zip, "index.xml", &log);
    brisel::IWorkTagReader reader(entry_reader);
    IWorkTag tag;
    ASSERT_TRUE(reader.nextToken(tag));
    ASSERT_TRUE(reader.readAttributes(tag));
    // The size is checked before n0 is looked up, because operator[] would add the name if it were
    // absent.
    EXPECT_EQ(brisel::limits::kMaxIWorkTagAttributes, tag.attributes.size());
    EXPECT_EQ("vw", tag.attributes["n0"]);
    // The highest-numbered name came after the limit was reached, so it must not have been kept.
    EXPECT_EQ(0u, tag.attributes.count("n" + std::to_string(n - 1)));
    zip.close();
}

// An entry that inflates beyond the entry limit fails instead of keeping the
// pass busy with it.
TEST(IWorkEntryReader, RefusesAnEntryBeyondTheLimit)
{
    // One byte over the limit is the smallest entry that has to be refused; blanks compress well,
    // which keeps the archive itself small.
    const std::string zip_bytes =
        brtest::zipBytes({{"index.xml", std::string(brisel::limits::kMaxZipEntrySize + 1, ' ')}});
    brisel::ZipReader zip(zip_bytes.data(), static_cast<uint32_t>(zip_bytes.size()));
    ASSERT_TRUE(zip.open());
    std::ostringstream log;
    brisel::IWorkEntryReader entry_reader(zip, "index.xml", &log);
    // Pieces of 4194304 bytes get through the large entry in a few dozen calls.
    constexpr int32_t kPiece = 1 << 22;
    std::vector<char> buffer(kPiece + 1);
    int32_t count = 0;
    uint64_t total = 0;
    // A failed read and a count of zero both end the loop, so it cannot tell refusal from a normal
    // end; the log check below does.
    while (entry_reader.read(buffer.data(), kPiece, false, count) && count > 0)
        total += static_cast<uint64_t>(count);
    EXPECT_LE(total, brisel::limits::kMaxZipEntrySize);
    // The limit is written out here as 268435456, which is 2 to the power of 28, so this text does
    // not follow a change of the constant.
    EXPECT_EQ("Entry index.xml is larger than 268435456 bytes.\n", log.str());
    zip.close();
}

}  // namespace
