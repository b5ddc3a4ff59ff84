/*
 * Builds PowerPoint streams record by record, packs them into compound files in memory and
 * compares the text, log and error flag that PPTParser gives for them. The byte helpers feed
 * rec(), whose results nest into one another; presentation() puts the finished stream into a
 * compound file and extract() runs a parser over it. Further tests add a Text_Content stream,
 * which takes the place of the record walk, and property sets that supply the code page and the
 * slide count. The last test reads a real presentation from disk.
 */
#include "readers/ppt/PPTParser.h"
#include "tests/support/ReaderExtraction.h"

#include <gtest/gtest.h>

#include <sstream>

#include "extraction/DocumentBudget.h"
#include "tests/extraction/ole/CompoundFileBuilder.h"

using brisel::DocumentBudget;
using brisel::PPTParser;
using brtest::CompoundFileBuilder;

namespace {

// Low byte first, whatever the byte order of the machine: 4008 is 0x0FA8 and gives the bytes A8
// 0F.
std::string le16(uint16_t v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string le32(uint32_t v)
{
    return le16(static_cast<uint16_t>(v & 0xFFFF)) + le16(static_cast<uint16_t>(v >> 16));
}

// A record: version/instance (unused), type, length, data. Containers are
// records whose data is their children.
std::string rec(uint16_t type, const std::string& data)
{
    // The length covers the data alone, not the 8 bytes of header, so a record without data is 8
    // bytes long and states a length of 0.
    return le16(0x000F) + le16(type) + le32(static_cast<uint32_t>(data.size())) + data;
}
// The units are written as they are, with no check of surrogate pairs, so a test can put half a
// pair into an atom.
std::string chars(const std::u16string& units)
{
    std::string s;
    for (char16_t u : units)
        s += le16(static_cast<uint16_t>(u));
    return rec(4000, s);
}
std::string bytes(const std::string& latin1) { return rec(4008, latin1); }

// A property-set stream with one section holding a 16-bit code page
// (property 1) and, when given, a slide count (property 7).
std::string documentSummary(uint16_t codePage, int slides)
{
    // Offsets count from the start of the section. Its size and count fields take 8 bytes and the
    // two id and offset pairs 16, so the first value lies at 24 and, being 8 bytes long itself,
    // puts the second at 32.
    std::string values = le16(2) + le16(0) + le16(codePage) + le16(0);
    std::string pairs = le32(1) + le32(8 + 16);
    uint32_t count = 1;
    if (slides >= 0) {
        pairs = le32(1) + le32(8 + 16) + le32(7) + le32(8 + 16 + 8);
        values += le16(3) + le16(0) + le32(static_cast<uint32_t>(slides));
        count = 2;
    } else {
        // Without a slide count the place of the second pair is filled with zeros, so the code
        // page stays at offset 24 in both forms.
        pairs += std::string(8, '\0');
    }
    // These fields add up to 48 bytes (2 + 2 + 4 + 16 + 4 + 16 + 4), which is the section offset
    // stored in the last of them. The 16 bytes of 0x22 start at offset 28.
    std::string header = le16(0xFFFE) + le16(0) + le32(0x00020006) + std::string(16, '\0') + le32(1) +
                         std::string(16, '\x22') + le32(48);
    return header + le32(static_cast<uint32_t>(8 + pairs.size() + values.size())) + le32(count) + pairs +
           values;
}

// Joined from two pieces because D is a hexadecimal digit: in one literal the escape would swallow
// it and read \x05D.
const std::u16string kDocumentSummary = std::u16string(1, u'\x05') + u"DocumentSummaryInformation";

std::string presentation(const std::string& stream)
{
    CompoundFileBuilder b;
    b.addStream(0, "PowerPoint Document", stream);
    return b.build();
}

using brtest::Extraction;

Extraction extract(const std::string& image, bool verbose = false)
{
    return brtest::extractWith<PPTParser>(image, verbose);
}

struct PptCase {
    const char* name;
    std::string stream;
    std::string text;
    std::string log;
};

// gtest finds this by the type of its argument and prints the case name in place of the raw bytes
// of the struct.
void PrintTo(const PptCase& c, std::ostream* os) { *os << c.name; }

class PptRecords : public ::testing::TestWithParam<PptCase> {};

TEST_P(PptRecords, GiveTextAndLog)
{
    Extraction run = extract(presentation(GetParam().stream));
    EXPECT_EQ(GetParam().text, run.text);
    EXPECT_EQ(GetParam().log, run.log);
    // Damaged streams run through here too: a record cut short is worth a warning, not an error.
    EXPECT_FALSE(run.error);
}

// A carriage return and 0x0B inside an atom both become line ends, and an atom ends with one of
// its own. The master (1016) and the unknown record (1234) are skipped with their children, while
// the nested shape records under the slide are followed down to the text. "end" is a separate
// literal because its e would be read as part of the escape \x0B.
const std::string kSlides =
    rec(1000, rec(4080, chars(u"Title\rline\x0B" "end") + bytes("caf\xE9")) +
                  rec(1016, chars(u"master text")) +
                  rec(1006, rec(1036, rec(0xF002, rec(0xF003, rec(0xF004, rec(0xF00D, chars(u"a\U0001F600"))))))) +
                  rec(1234, chars(u"inside an unknown record")) + rec(4026, le16('s')) + rec(1002, ""));

// A record claiming 100 bytes gives the 3 that are there ("abc") and a warning. In wide atoms half
// a unit is dropped: the length 3 of the odd atom yields "o", and the next record is still found
// behind the stray byte. A high surrogate does not join with the following atom and becomes
// U+FFFD. A remainder too short for a header ends the walk without a warning.
INSTANTIATE_TEST_SUITE_P(Cases, PptRecords, ::testing::Values(
    PptCase{"SlidesListAndShapes", kSlides, "Title\nline\nend\ncaf\xC3\xA9\na\xF0\x9F\x98\x80\ns\n", ""},
    PptCase{"AtomCutByTheStreamEnd", rec(1000, "") + le16(0) + le16(4008) + le32(100) + "abc", "abc\n",
            "Warning: Read past EOF\n"},
    PptCase{"WideAtomCutByTheStreamEnd", le16(0) + le16(4000) + le32(100) + le16('x') + le16('y') + "z",
            "xy\n", "Warning: Read past EOF\n"},
    PptCase{"SkippedRecordCutByTheStreamEnd", chars(u"kept") + le16(0) + le16(1016) + le32(1000) + "xyz",
            "kept\n", "Warning: Read past EOF\n"},
    PptCase{"LoneHighSurrogateAtTheAtomEnd", chars(u"a\xD83D") + chars(u"b"),
            "a\xEF\xBF\xBD\nb\n", ""},
    PptCase{"OddLengthAtom", rec(4000, le16('o') + "!") + chars(u"next"), "o\nnext\n", ""},
    PptCase{"HeaderCutShort", chars(u"done") + "\x0F\x00\xA0", "done\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PPTParser, VerboseWalkIndentsByNesting)
{
    std::string stream = rec(1000, rec(1006, "") + bytes("x")) + rec(1016, "ab");
    Extraction run = extract(presentation(stream), true);
    // The document holds 8 + 9 = 17 bytes, so its end is 0 + 17 - 1 = 0x10 and the master begins
    // at 8 + 17 = 0x19. An empty record ends before its own start: the slide gives 8 + 0 - 1 = 7.
    EXPECT_EQ("x\n", run.text);
    // The end offset is the record's start plus its length, less one.
    EXPECT_EQ("record=0x3e8, begin=0x0, end=0x10\nRT_Document\n"
              "\trecord=0x3ee, begin=0x8, end=0x7\nRT_Slide\n"
              "\trecord=0xfa8, begin=0x10, end=0x10\nRT_TextBytesAtom\n"
              "record=0x3f8, begin=0x19, end=0x1a\nRT_MainMaster\n"
              "RT_DocumentEnd\n",
              run.log);
}

TEST(PPTParser, TextContentStreamReplacesTheWalk)
{
    CompoundFileBuilder b;
    b.addStream(0, "PowerPoint Document", chars(u"walked"));
    b.addStream(0, "Text_Content", "\xCF\xF0\xE8\x0B\xE2\xE5\xF2");
    b.addStream(0, kDocumentSummary, documentSummary(1251, -1));
    Extraction run = extract(b.build());
    // Code page 1251 turns the byte CF into U+041F, written as D0 9F. Here 0x0B becomes a carriage
    // return, not a line end as in the record walk, and nothing is added at the end.
    EXPECT_EQ("\xD0\x9F\xD1\x80\xD0\xB8\r\xD0\xB2\xD0\xB5\xD1\x82", run.text);
    EXPECT_FALSE(run.error);
}

TEST(PPTParser, TextContentWithoutCodePageStaysAsStored)
{
    CompoundFileBuilder b;
    b.addStream(0, "Text_Content", "plain\x0Btext");
    Extraction run = extract(b.build());
    // With no summary stream to name a code page, the bytes pass through unconverted; the
    // replacement of 0x0B still takes place.
    EXPECT_EQ("plain\rtext", run.text);
    EXPECT_FALSE(run.error);
}

// A directory entry may claim gigabytes for a stream of a few sectors: the
// text is what the sectors hold, read without a buffer of the claimed size.
TEST(PPTParser, TextContentClaimingGigabytesGivesWhatItsSectorsHold)
{
    std::string words;
    // Compound files keep streams under 4096 bytes in a separate mini stream. More than that puts
    // the words into ordinary sectors, where a reader looks for a stream of the size claimed
    // below.
    while (words.size() < 5000)
        words += "aardvark ";
    CompoundFileBuilder b;
    const uint32_t entry = b.addStream(0, "Text_Content", words);
    std::string image = b.build();
    CompoundFileBuilder::put32(image, b.directoryEntryOffset(entry) + CompoundFileBuilder::kEntrySize, 0xFFFFFFF0u);
    Extraction run = extract(image);
    EXPECT_FALSE(run.error) << run.log;
    // Only the start is compared, because the unused rest of the last sector may follow the words.
    EXPECT_EQ(0u, run.text.find(words));
    EXPECT_LE(run.text.size(), image.size());
}

// The stream is read into memory whole: it counts against the document's
// budget, and a stream longer than the budget keeps its start.
TEST(PPTParser, TextContentCountsAgainstTheBudget)
{
    std::string words;
    while (words.size() < (2u << 20))
        words += "aardvark ";
    CompoundFileBuilder b;
    b.addStream(0, "Text_Content", words);
    DocumentBudget::Caps caps = DocumentBudget::defaults();
    // Both caps are lowered to 1 MiB, half the length of the stream.
    caps.inflatedBytes = caps.inflateGraceBytes = 1u << 20;
    DocumentBudget budget(caps);
    const DocumentBudget::Scope scope(budget);
    Extraction run = extract(b.build());
    EXPECT_FALSE(run.error) << run.log;
    // Needed for the prefix check below, since an empty text would be found at position 0 as well.
    EXPECT_GT(run.text.size(), 0u);
    EXPECT_LE(run.text.size(), 1u << 20);
    EXPECT_EQ(0u, words.find(run.text));
    EXPECT_EQ(DocumentBudget::Limit::kInflated, budget.limitMet());
}

TEST(PPTParser, InputThatIsNoPresentation)
{
    CompoundFileBuilder b;
    b.addStream(0, "Other", "x");
    struct Input {
        const char* name;
        std::string bytes;
    };
    // Input that is no compound file and a compound file without a known stream are treated alike.
    // The format check says no in silence; an extraction asked for all the same logs the failure
    // and sets the flag.
    for (const Input& input : {Input{"NotOle", std::string(1024, 'p')}, Input{"OleWithoutStream", b.build()}}) {
        SCOPED_TRACE(input.name);
        PPTParser check(input.bytes.data(), input.bytes.size());
        std::ostringstream log;
        check.setLogOutput(log);
        EXPECT_FALSE(check.checkFormat());
        EXPECT_FALSE(check.hasError());
        EXPECT_EQ("", log.str());
        Extraction run = extract(input.bytes);
        EXPECT_EQ("", run.text);
        EXPECT_EQ("Error opening Memory buffer as OLE file.\n", run.log);
        EXPECT_TRUE(run.error);
    }
}

TEST(PPTParser, MetadataPageCountFromTheSlideCount)
{
    struct Case {
        const char* name;
        int slides;
    };
    for (const Case& c : {Case{"WithSlides", 4}, Case{"WithoutSlides", -1}}) {
        SCOPED_TRACE(c.name);
        CompoundFileBuilder b;
        b.addStream(0, "PowerPoint Document", chars(u"x"));
        std::string summary = documentSummary(1252, -1);
        // Offset 28 is where documentSummary() puts the section's 16-byte format id, replaced here
        // for the other stream. The explicit length is needed because the id contains a zero byte.
        summary.replace(28, 16, std::string("\xE0\x85\x9F\xF2\xF9\x4F\x68\x10\xAB\x91\x08\x00\x2B\x27\xB3\xD9", 16));
        b.addStream(0, std::u16string(1, u'\x05') + u"SummaryInformation", summary);
        b.addStream(0, kDocumentSummary, documentSummary(1252, c.slides));
        std::string image = b.build();
        PPTParser parser(image.data(), image.size());
        std::ostringstream log;
        parser.setLogOutput(log);
        brisel::DocumentMetadata metadata = parser.getMetadata();
        EXPECT_FALSE(parser.hasError()) << log.str();
        // The value -1 works on both sides: it tells the helper to write no slide count and is
        // also what pageCount() returns when there is none.
        EXPECT_EQ(c.slides, metadata.pageCount());
        EXPECT_EQ(c.slides != -1, metadata.hasField("page count"));
    }
}

TEST(PPTParser, LibreOfficePresentation)
{
    PPTParser parser(BR_TEST_DATA_DIR "/readers/ppt/slides.ppt");
    std::ostringstream log;
    parser.setLogOutput(log);
    ASSERT_TRUE(parser.checkFormat());
    std::string text = parser.extractText(brisel::OutputStyle());
    EXPECT_FALSE(parser.hasError()) << log.str();
    // Pieces are looked for instead of the whole text, among them a break inside a paragraph,
    // Greek letters and a character outside the 16-bit range.
    for (const char* line : {"First slide title\n", "Plain paragraph with caf\xC3\xA9\n",
                             "Second line\nafter a break\n", "Second slide \xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD"
                             "\xCE\xB9\xCE\xBA\xCE\xAC \xF0\x9F\x98\x80\n"})
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\nin:\n" << text;
    EXPECT_EQ(std::string::npos, text.find("Master footer words")) << text;
    EXPECT_LT(text.find("First slide title"), text.find("Second slide"));

    // The same parser has already checked the format and extracted the text, so this also shows
    // that the calls can follow one another.
    brisel::DocumentMetadata metadata = parser.getMetadata();
    EXPECT_FALSE(parser.hasError()) << log.str();
    EXPECT_STREQ("Ann Author", metadata.author());
    // LibreOffice writes no slide count: the page count stays unknown.
    EXPECT_EQ(-1, metadata.pageCount());
    EXPECT_FALSE(metadata.hasField("page count"));
}

}  // namespace
