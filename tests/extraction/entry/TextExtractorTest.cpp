/*
 * Runs the text extraction entry as a caller does and checks what comes back: the return value,
 * the caller's string and the lines on the error stream. The extension cases ask
 * formatFromExtension directly; the others put a file in a temporary folder and pass its path to
 * extractFileText. The throwing cases share a process-wide hook and the number it reads, so both
 * are set before the call and the hook is taken out after it.
 */
#include "extraction/entry/TextExtractor.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>
#include <unistd.h>

#include "extraction/DataStream.h"
#include "extraction/Exception.h"
#include "tests/support/CerrCapture.h"
#include "tests/support/TempDir.h"

using brisel::ParserType;
using brisel::TextExtractor;
using brtest::CerrCapture;

namespace {

struct ExtensionCase {
    const char* name;
    const char* path;
    ParserType type;
};

// GoogleTest finds this by argument-dependent lookup, so a failure shows the case's name instead
// of the struct's bytes.
void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.name; }

class FormatFromExtension : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(FormatFromExtension, LowersTheTextAfterTheLastDot)
{
    TextExtractor extractor(brisel::AUTOMATIC);
    EXPECT_EQ(GetParam().type, extractor.formatFromExtension(GetParam().path));
}

// Only the last dot counts, so "a.pdf.txt" is TXT, and a dot that belongs to a folder gives no
// extension at all. The bytes above 0x7F in HighBytes are negative where char is signed, a range
// that tolower does not take without a cast.
INSTANTIATE_TEST_SUITE_P(Names, FormatFromExtension, ::testing::Values(
    ExtensionCase{"UpperCaseDocx", "/home/u/Report.DOCX", brisel::ODF_OOXML},
    ExtensionCase{"FlatPresentation", "a.fodp", brisel::ODFXML},
    ExtensionCase{"Slideshow", "deck.PpS", brisel::PPT},
    ExtensionCase{"Numbers", "sheet.numbers", brisel::IWORK},
    ExtensionCase{"Text", "x.text", brisel::TXT},
    ExtensionCase{"BinaryWorkbook", "b.xlsb", brisel::XLSB},
    ExtensionCase{"DotInFolderOnly", "/t/my.files/readme", brisel::AUTOMATIC},
    ExtensionCase{"NoDotAtAll", "readme", brisel::AUTOMATIC},
    ExtensionCase{"TrailingDot", "name.", brisel::AUTOMATIC},
    ExtensionCase{"DoubleExtension", "a.pdf.txt", brisel::TXT},
    ExtensionCase{"HighBytes", "caf\xc3\xa9.\xc3\x89\xff", brisel::AUTOMATIC},
    ExtensionCase{"NotQuiteKnown", "a.docm", brisel::AUTOMATIC}),
    [](const auto& info) { return std::string(info.param.name); });

// What the seam throws, chosen per test.
int throw_kind = 0;

// Each branch throws, so control leaves the reader through the exception only.
void throwingHook(ParserType)
{
    switch (throw_kind) {
    case 0: throw std::bad_alloc();
    case 1: {
        // Two messages in one exception: the expected log line has them in this order with a space
        // after each, hence the space at its end.
        brisel::Exception e("inner failure");
        e.appendError("outer level");
        throw e;
    }
    // An int is no std::exception, so only a catch-all handler can stop it.
    default: throw 42;
    }
}

struct ThrowCase {
    const char* name;
    int kind;
    const char* line;
};

void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.name; }

class ThrowingReader : public ::testing::TestWithParam<ThrowCase> {};

// Whatever a reader lets out is one failed file, not the end of the caller.
TEST_P(ThrowingReader, IsOneFailedFile)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/a.txt";
    std::ofstream(path) << "text";
    // The hook is given nothing but the parser type, so the kind reaches it through the global.
    throw_kind = GetParam().kind;
    brisel::setExtractHookForTesting(throwingHook);
    // A text that is not empty beforehand shows that a failed reading leaves the caller's string
    // alone.
    std::string text = "kept";
    int32_t result;
    std::string log;
    {
        CerrCapture capture;
        result = extractFileText(path, text);
        log = capture.text();
    }
    // Taken out before the checks, or later tests in the same process would throw as well.
    brisel::setExtractHookForTesting(nullptr);
    EXPECT_EQ(1, result);
    EXPECT_EQ("kept", text);
    // The whole log is compared, so one more line, such as another reader being tried after the
    // failure, fails the test.
    EXPECT_EQ(std::string("Using TXT parser.\n") + GetParam().line + "\n", log);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ThrowingReader, ::testing::Values(
    ThrowCase{"OutOfMemory", 0, "Error parsing file : std::bad_alloc"},
    ThrowCase{"LayerException", 1, "Error parsing file : inner failure outer level "},
    ThrowCase{"AnythingElse", 2, "Error parsing file : unknown exception"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextExtractor, TextStaysWhenNoReaderRan)
{
    brtest::TempDir dir;
    // Without an extension the format must be found from the content, and plain words match none.
    const std::string path = dir.path() + "/plain";
    std::ofstream(path) << "just some words\n";
    std::string text = "unchanged";
    CerrCapture capture;
    EXPECT_EQ(1, extractFileText(path, text));
    EXPECT_EQ("unchanged", text);
    // Between these two lines each reader may say why it declined.
    const std::string log = capture.text();
    EXPECT_EQ(0u, log.find("Trying to detect document format by its content.\n"));
    const std::string last = "No maching parser found.\n";
    // If the log were shorter, the unsigned subtraction below would wrap and substr would throw.
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(last, log.substr(log.size() - last.size()));
    EXPECT_EQ(std::string::npos, log.find("Using "));
}

// Numbers are parsed the C way after an extraction, whatever the user's
// locale says about the decimal separator.
TEST(TextExtractor, NumbersStayInTheCLocale)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/n.txt";
    std::ofstream(path) << "1";
    std::string text;
    {
        CerrCapture capture;
        EXPECT_EQ(0, extractFileText(path, text));
    }
    // A null locale only queries the current setting. Under a locale with a decimal comma, strtod
    // would stop at the dot and give 0.
    EXPECT_STREQ("C", std::setlocale(LC_NUMERIC, nullptr));
    EXPECT_DOUBLE_EQ(0.5, std::strtod("0.5", nullptr));
}

// Each reader family, by the way it opens its file: streams (RTF, HTML,
// PDF), compound files (Word, Excel, PowerPoint), archives (OOXML, ODF) and
// flat OpenDocument XML.
class LinkedDocument : public ::testing::TestWithParam<const char*> {};

// A document named by a no-follow scope and swapped for a link to another
// readable file: no reader gets the text of the link's target, while the
// same link is still followed outside the scope.
TEST_P(LinkedDocument, UnderANoFollowScopeIsNotReadThroughTheLink)
{
    const std::string fixture = std::string(BR_TEST_DATA_DIR) + "/" + GetParam();
    // Both names keep the fixture's extension, so the link leads to the same reader as its target.
    const std::string ext = fixture.substr(fixture.rfind('.'));
    brtest::TempDir dir;
    const std::string target = dir.path() + "/secret" + ext;
    const std::string link = dir.path() + "/document" + ext;
    {
        std::ifstream in(fixture, std::ios::binary);
        ASSERT_TRUE(in.good()) << fixture;
        std::ofstream(target, std::ios::binary) << in.rdbuf();
    }
    ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));
    CerrCapture capture;
    std::string targetText;
    // Reading the target first proves that the fixture has text, so the empty result under the
    // scope cannot come from a bad file.
    ASSERT_EQ(0, extractFileText(target, targetText));
    ASSERT_FALSE(targetText.empty());

    std::string followed;
    EXPECT_EQ(0, extractFileText(link, followed));
    EXPECT_EQ(targetText, followed);

    std::string text;
    {
        const brisel::NoFollowScope noFollow(link);
        EXPECT_EQ(1, extractFileText(link, text));
    }
    EXPECT_EQ("", text);
}

INSTANTIATE_TEST_SUITE_P(Readers, LinkedDocument, ::testing::Values(
    "readers/rtf/mixed.rtf", "readers/html/mixed.html", "pdf/letter.pdf",
    "readers/doc/plain.doc", "readers/xls/workbook.xls", "readers/ppt/slides.ppt",
    "readers/odfooxml/text.docx", "readers/odfooxml/text.odt",
    "readers/odfxml/text.fodt"),
    [](const auto& info) {
        // Test names may not hold slashes or dots: "readers/rtf/mixed.rtf" becomes "mixed_rtf".
        // The extension stays in, since "mixed" and "text" occur with several.
        std::string name = info.param;
        name = name.substr(name.rfind('/') + 1);
        for (char& c : name)
            if (c == '.')
                c = '_';
        return name;
    });

}  // namespace
