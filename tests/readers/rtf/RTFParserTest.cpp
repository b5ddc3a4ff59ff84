#include "readers/rtf/RTFParser.h"

#include <gtest/gtest.h>
#include <fstream>
#include <sstream>

#include "extraction/TextFunctions.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8Check.h"

namespace {

struct TextCase {
    const char* name;
    std::string rtf;
    std::string text;
    std::string log;  // the whole log without verbose lines
    bool error;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

const std::string kNotRtf = "File Memory buffer is not rtf.\n";

class RTFText : public ::testing::TestWithParam<TextCase> {};

TEST_P(RTFText, FromMemory)
{
    const TextCase& c = GetParam();
    std::ostringstream log;
    brisel::RTFParser parser(c.rtf.data(), c.rtf.size());
    parser.setLogOutput(log);
    const std::string text = parser.extractText();
    EXPECT_EQ(c.text, text);
    EXPECT_TRUE(brtest::isWellFormedUtf8(text));
    EXPECT_EQ(c.error, parser.hasError());
    EXPECT_EQ(c.log, log.str());
}

INSTANTIATE_TEST_SUITE_P(Cases, RTFText, ::testing::Values(
    TextCase{"ParagraphBreak", "{\\rtf1 Hello\\par World}", "Hello\nWorld", "", false},
    TextCase{"LineEndsInTheFileAreNoText", "{\\rtf1 Hel\r\nlo\\line x\\cell y}", "Hello\nx\ny", "", false},
    TextCase{"HexWithoutCodePageIsLatin1", "{\\rtf1 caf\\'e9}", "caf\xc3\xa9", "", false},
    // Writers use both letter cases for the hex digits.
    TextCase{"UpperCaseHex", "{\\rtf1 caf\\'E9 \\'C9}", "caf\xc3\xa9 \xc3\x89", "", false},
    TextCase{"FontCharsetSwitchesTheCodePage",
             "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset204 Arial;}}\\f0 "
             "\\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}",
             "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "", false},
    // Charset 0 is ANSI (code page 1252): è and à, not č and ŕ of 1250.
    TextCase{"AnsiCharsetIs1252",
             "{\\rtf1\\ansi\\ansicpg1250{\\fonttbl{\\f1\\fcharset0 Times;}}\\f1 \\'e8\\'e0}",
             "\xc3\xa8\xc3\xa0", "", false},
    // Under a double-byte code page a lead byte and the byte after it are
    // one character: Shift-JIS 日本, then a half-width katakana of one byte.
    TextCase{"DoubleBytePairs", "{\\rtf1\\ansi\\ansicpg932 \\'93\\'fa\\'96\\'7b \\'b1}",
             "\xe6\x97\xa5\xe6\x9c\xac \xef\xbd\xb1", "", false},
    TextCase{"PairAcrossALineEnd", "{\\rtf1\\ansicpg936 \\'d6\r\n\\'d0}", "\xe4\xb8\xad", "", false},
    TextCase{"PairWithAPlainSecondByte", "{\\rtf1\\ansicpg932 \\'83A}", "\xe3\x82\xa2", "", false},
    // A pair the code page does not define: the second byte stands alone.
    TextCase{"UndefinedPair", "{\\rtf1\\ansicpg932 \\'85\\'41}", "A", "", false},
    // A lead byte whose second byte never comes (a group ends, a control
    // word follows) gives nothing.
    TextCase{"LeadByteWithoutItsSecondByte", "{\\rtf1\\ansicpg932 {a\\'93}b\\'93\\par c\\'93}",
             "ab\nc", "", false},
    TextCase{"DoubleByteFontWithoutDocumentCodePage",
             "{\\rtf1{\\fonttbl{\\f1\\fcharset129 Batang;}}\\f1 \\'c7\\'d1}", "\xed\x95\x9c", "", false},
    TextCase{"FontTableTextIsSkipped",
             "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0;}{\\stylesheet{Normal;}}x}", "x", "",
             false},
    TextCase{"UnicodeDropsOneFallback", "{\\rtf1 a\\u8212?b}", "a\xe2\x80\x94" "b", "", false},
    TextCase{"NoFallbackAfterUc0", "{\\rtf1\\uc0 a\\u8212?b}", "a\xe2\x80\x94?b", "", false},
    TextCase{"FallbackControlWordIsDropped", "{\\rtf1\\uc1 \\u8212\\'97x}", "\xe2\x80\x94x", "", false},
    // Above U+7FFF writers give N - 65536: Hangul, and a surrogate pair.
    TextCase{"NegativeUnicode", "{\\rtf1 \\u-21504?\\u-10179?\\u-8704?}",
             "\xea\xb0\x80\xf0\x9f\x98\x80", "", false},
    TextCase{"StarredDestinationIsSkipped", "{\\rtf1 a{\\*\\foo text}b}", "ab", "", false},
    TextCase{"CommandsRunInsideSkippedGroups", "{\\rtf1 {\\*\\foo a\\par b}c}", "\nc", "", false},
    TextCase{"Field", "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt y}}}", "<HYPERLINK x>y", "",
             false},
    TextCase{"ControlSymbols", "{\\rtf1 a\\{b\\}c\\\\d\\~e\\-f\\_g}",
             "a{b}c\\d\xc2\xa0" "e\xc2\xad" "f-g", "", false},
    TextCase{"SpecialCharacters",
             "{\\rtf1 a\\tab b\\emdash c\\endash d\\emspace\\enspace\\bullet\\lquote q\\rquote"
             "\\ldblquote w\\rdblquote\\zwnj}",
             "a\tb\xe2\x80\x94" "c\xe2\x80\x93" "d  \xe2\x80\xa2\xe2\x80\x98q\xe2\x80\x99\xe2\x80\x9cw"
             "\xe2\x80\x9d\xef\xbb\xbf",
             "", false},
    // The weekday bits (Thursday) put the date word above 2^31.
    TextCase{"Annotation",
             "{\\rtf1 text{\\*\\atnauthor Ann}{\\*\\annotation{\\*\\atndate 2273520276}note} after}",
             "text\n[[[COMMENT BY Ann (2020-03-05 10:20:00)]]]\nnote\n[[[---]]]\n after", "", false},
    // Text of a group nested in the annotation goes to the main text and
    // starts a word of its own there.
    TextCase{"AnnotationWithNestedGroups",
             "{\\rtf1 word{\\*\\atnauthor A}{\\*\\annotation{\\*\\atndate 0}{nested} body{ more}}x"
             "{\\*\\annotation{ spaced}}}",
             "word\nnested more\n[[[COMMENT BY A ()]]]\n body\n[[[---]]]\nx spaced\n[[[COMMENT BY A ()]]]\n\n"
             "[[[---]]]\n",
             "", false},
    TextCase{"NegativeDateWord",
             "{\\rtf1 {\\*\\atnauthor Ann}{\\*\\annotation{\\*\\atndate -2021447020}x}{\\atndate -y}}",
             "\n[[[COMMENT BY Ann (2020-03-05 10:20:00)]]]\nx\n[[[---]]]\n-y", "", false},
    TextCase{"AnnotationInDecemberWithoutDate",
             "{\\rtf1 {\\*\\atnauthor B\\'e9}{\\*\\annotation{\\*\\atndate 1199359424}x}"
             "{\\*\\atnauthor C}{\\*\\annotation y\\par}}",
             "\n[[[COMMENT BY B\\'e9 (2019-12-24 23:00:00)]]]\nx\n[[[---]]]\n"
             "\n[[[COMMENT BY C (2019-12-24 23:00:00)]]]\ny\n[[[---]]]\n",
             "", false},
    // Raw binary data may hold braces; it is skipped, not parsed.
    TextCase{"BinaryData", "{\\rtf1 a\\bin3 }{}b}", "ab", "", false},
    TextCase{"BinaryDataRightAfterItsCount", "{\\rtf1 a\\bin2}{b}", "ab", "", false},
    TextCase{"BinaryDataInAStarredDestination", "{\\rtf1 a{\\*\\blob\\bin5 }}\\{{b}c}", "ac", "", false},
    TextCase{"UnknownDestinationWithNestedGroups", "{\\rtf1 a{\\*\\unknown {x{y}}\\par z}b}", "a\nb", "",
             false},
    // A fallback shorter than \\ucN says ends at the next brace: the
    // group it would have taken stays a group.
    TextCase{"FallbackEndsAtAGroupStart", "{\\rtf1\\uc2 a\\u8212{\\b b}c}", "a\xe2\x80\x94" "bc", "", false},
    TextCase{"FallbackEndsAtAGroupEnd", "{\\rtf1 {\\uc2 \\u8212}x}", "\xe2\x80\x94x", "", false},
    TextCase{"FallbackOfHexAndBinaryData", "{\\rtf1\\uc2 \\u8212\\'97\\bin2 {}b}", "\xe2\x80\x94" "b", "",
             false},
    TextCase{"UcEndsWithItsGroup", "{\\rtf1 {\\uc0 \\u8212}\\u8212?b}", "\xe2\x80\x94\xe2\x80\x94" "b", "",
             false},
    // A lone surrogate is U+FFFD and takes nothing after it.
    TextCase{"LoneHighSurrogate", "{\\rtf1 \\u-10240?surrogate}", "\xef\xbf\xbdsurrogate", "", false},
    TextCase{"LoneLowSurrogate", "{\\rtf1 a\\u-9216?b}", "a\xef\xbf\xbd" "b", "", false},
    TextCase{"HighSurrogateBeforeAPair", "{\\rtf1 \\u-10240?\\u-10179?\\u-8704?}",
             "\xef\xbf\xbd\xf0\x9f\x98\x80", "", false},
    TextCase{"HighSurrogateAtTheEnd", "{\\rtf1 x\\u-10240?}", "x\xef\xbf\xbd", "", false},
    // Word writes an instruction in groups of its own, with a data field.
    TextCase{"FieldWithNestedGroups",
             "{\\rtf1 {\\field{\\*\\fldinst {\\rtlch HYPERLINK }{\\rtlch \"http://x\"}{\\*\\datafield 00ff}}"
             "{\\fldrslt {\\ul link}}} after}",
             "<HYPERLINK \"http://x\">link after", "", false},
    TextCase{"FieldInsideASkippedGroup", "{\\rtf1 a{\\*\\shpinst {\\*\\fldinst PAGE}hidden}b}", "ab", "",
             false},
    TextCase{"UnknownCodePage", "{\\rtf1\\ansicpg99999 a\\'e9}", "a\xc3\xa9",
             "Converter initialization ERROR!\n", false},
    // One brace too many ends the document; its text stays.
    TextCase{"BraceAfterTheDocumentsGroup", "{\\rtf1 a\\par b}}c", "a\nb", "", false},
    // Nothing of a skipped destination is text, escapes included; its line
    // ends still part the text around it.
    TextCase{"EscapesInSkippedDestinations",
             "{\\rtf1 {\\*\\htmltag84 \\{\\}\\\\\\~\\-\\_\\tab\\emdash\\bullet}This"
             "{\\fonttbl{\\f0 A\\{r\\}ial\\\\;}} message{\\pict\\{89504e\\}}\\par"
             "{\\*\\htmltag \\{\\par \\}}x}",
             "This message\n\nx", "", false},
    // A line end between \uN and its fallback is neither text nor the
    // fallback: no stray byte, no broken surrogate pair.
    TextCase{"LineEndBeforeTheFallback", "{\\rtf1 \\u26085\r\nX\\u-10179\n?\\u-8704\r\n?b}",
             "\xe6\x97\xa5\xf0\x9f\x98\x80" "b", "", false},
    TextCase{"LineEndsInsideALongerFallback", "{\\rtf1\\uc2 \\u26085\r\nX\r\nYb}", "\xe6\x97\xa5" "b", "",
             false},
    TextCase{"NotRtf", "<html>", "", kNotRtf, true},
    TextCase{"TooShort", "{\\rt", "", "Error reading signature from file Memory buffer.\n" + kNotRtf, true},
    // Damaged input: the text so far comes back, nothing hangs.
    TextCase{"CutInsideAControlWord", "{\\rtf1 abc\\pa", "abc", "", false},
    TextCase{"CutInsideAHexEscape", "{\\rtf1 a\\'e", "a", "", false},
    TextCase{"CutAfterABackslash", "{\\rtf1 a\\", "a", "", false},
    TextCase{"OverlongWordGoesOnAsText", "{\\rtf1 \\" + std::string(33, 'a') + "XY}", "aXY", "", false},
    TextCase{"OverlongParameter", "{\\rtf1 \\uc" + std::string(300, '9') + "-" + std::string(200, '1') +
                                      " x\\u65 abc}",
             "xA", "", false},
    TextCase{"HugeFallbackCountEndsAtTheEnd", "{\\rtf1\\uc2000000000 \\u65 abc}", "A", "", false},
    TextCase{"BinaryCountBeyondTheEnd", "{\\rtf1 a\\bin99999999 xyz", "a", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Files LibreOffice wrote (tools/make-rtf-html-fixtures): Unicode with
// fallbacks, lists, a table, a hyperlink field and a comment.
struct FileCase {
    const char* name;
    const char* file;
    std::string text;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class RTFFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(RTFFile, ReadsLikeItsSource)
{
    const std::string path = std::string(BR_TEST_DATA_DIR "/readers/rtf/") + GetParam().file;
    std::ostringstream log;
    brisel::RTFParser parser(path);
    parser.setLogOutput(log);
    EXPECT_EQ(GetParam().text, parser.extractText());
    EXPECT_FALSE(parser.hasError());
    EXPECT_EQ("", log.str());
    brisel::DocumentMetadata meta = parser.getMetadata();
    EXPECT_GT(meta.creationDate().tm_year, 100);
    EXPECT_FALSE(parser.hasError());
}

INSTANTIATE_TEST_SUITE_P(LibreOffice, RTFFile, ::testing::Values(
    FileCase{"Mixed", "mixed.rtf",
             "R\xc3\xa9sum\xc3\xa9\nCaf\xc3\xa9 na\xc3\xafve \xe2\x80\x94 d\xc3\xa9j\xc3\xa0 vu. "
             "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80. "
             "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4 \xed\x85\x8d\xec\x8a\xa4\xed\x8a\xb8.\n"
             " \xe2\x80\xa2\tfirst item\n \xe2\x80\xa2\tsecond item\nName\nValue\na\n1\n"
             "See <HYPERLINK \"http://example.org/\" >the site.\n"},
    // The comment's text sits in a group of its own inside the annotation,
    // so it is written before the comment block, which stays empty; it
    // starts a line of its own.
    FileCase{"Comment", "comment.rtf",
             "Plain text before. A note on it\nCommented words\n"
             "[[[COMMENT BY Ann (2020-03-05 10:20:00)]]]\n\n[[[---]]]\n and after.\n"
             "Zweite Zeile: Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RTFParser, VerboseLogsCommandsAndConverter)
{
    const std::string rtf = "{\\rtf1\\ansicpg1251{\\fonttbl{\\f2\\fcharset204 A;}}\\f2 x\\'e9}";
    std::ostringstream log;
    brisel::RTFParser parser(rtf.data(), rtf.size());
    parser.setLogOutput(log);
    parser.setVerbose(true);
    EXPECT_EQ("x\xd0\xb9", parser.extractText());
    EXPECT_EQ("[cmd: rtf (1)]\n"
              "[cmd: ansicpg (1251)]\n"
              "Initializing converter for codepage 1251\n"
              "Converter initialized.\n"
              "[cmd: fonttbl (0)]\n"
              "[cmd: f (2)]\n"
              "[cmd: fcharset (204)]\n"
              "Setting win charset 204 for font number 2\n"
              "[cmd: f (2)]\n"
              "Font number 2 referenced. Setting converter for encoding CP1251\n"
              "[cmd: ' (233)]\n",
              log.str());
}

TEST(RTFParser, MetadataFromTheInformationGroup)
{
    const std::string rtf =
        "{\\rtf1{\\info{\\author Jane Doe}{\\operator Bob}{\\creatim\\yr2019\\mo7\\dy1\\hr8\\min5}"
        "{\\revtim\\yr0\\mo3}{\\nofpages3}{\\nofwords 120}}\\*\\atnauthor x}";
    std::ostringstream log;
    brisel::RTFParser parser(rtf.data(), rtf.size());
    parser.setLogOutput(log);
    brisel::DocumentMetadata meta = parser.getMetadata();
    EXPECT_FALSE(parser.hasError());
    EXPECT_EQ("", log.str());
    EXPECT_STREQ("Jane Doe", meta.author());
    EXPECT_STREQ("Bob", meta.lastModifiedBy());
    EXPECT_EQ("2019-07-01 08:05:00", brisel::dateToString(meta.creationDate()));
    EXPECT_EQ("", brisel::dateToString(meta.lastModificationDate()));
    EXPECT_EQ(3, meta.pageCount());
    EXPECT_EQ(120, meta.wordCount());
}

TEST(RTFParser, MetadataKeywordsMissingOrWithoutNumbers)
{
    const std::string rtf = "{\\rtf1{\\info{\\nofpages}{\\nofwords x}}}";
    brisel::RTFParser parser(rtf.data(), rtf.size());
    brisel::DocumentMetadata meta = parser.getMetadata();
    EXPECT_FALSE(parser.hasError());
    EXPECT_STREQ("", meta.author());
    EXPECT_EQ(-1, meta.pageCount());
    EXPECT_EQ(-1, meta.wordCount());
    EXPECT_EQ(0, meta.creationDate().tm_year);
}

// Date numbers beyond any int (read as the smallest one) do not wrap when
// the year's and month's bases are taken off; the rest is still read.
TEST(RTFParser, MetadataDateNumbersBeyondAnyInt)
{
    const std::string rtf =
        "{\\rtf1{\\info{\\creatim\\yr-37444444444420\\mo-99999999999\\dy1}{\\author Ann}}}";
    brisel::RTFParser parser(rtf.data(), rtf.size());
    brisel::DocumentMetadata meta = parser.getMetadata();
    EXPECT_FALSE(parser.hasError());
    EXPECT_STREQ("Ann", meta.author());
    EXPECT_EQ(1, meta.creationDate().tm_mday);
    EXPECT_LT(meta.creationDate().tm_year, -1900);
}

TEST(RTFParser, MetadataOfNoRtf)
{
    const std::string data = "plain text";
    std::ostringstream log;
    brisel::RTFParser parser(data.data(), data.size());
    parser.setLogOutput(log);
    parser.getMetadata();
    EXPECT_TRUE(parser.hasError());
    EXPECT_EQ(kNotRtf, log.str());
}

TEST(RTFParser, FileReadsLikeMemoryAndNamesTheFile)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/d.rtf";
    std::ofstream(path, std::ios::binary) << "{\\rtf1 caf\\'e9\\par x}}";
    std::ostringstream log;
    brisel::RTFParser parser(path);
    parser.setLogOutput(log);
    EXPECT_TRUE(parser.checkFormat());
    EXPECT_EQ("caf\xc3\xa9\nx", parser.extractText());
    EXPECT_FALSE(parser.hasError());
    EXPECT_EQ("", log.str());

    std::ofstream(path, std::ios::binary) << "{\\rtf1 caf\\'e9\\par x}";
    brisel::RTFParser again(path);
    EXPECT_EQ("caf\xc3\xa9\nx", again.extractText());
    EXPECT_FALSE(again.hasError());
}

TEST(RTFParser, MissingFile)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/none.rtf";
    std::ostringstream log;
    brisel::RTFParser parser(path);
    parser.setLogOutput(log);
    EXPECT_EQ("", parser.extractText());
    EXPECT_TRUE(parser.hasError());
    EXPECT_EQ("Error opening file " + path + ".\nFile " + path + " is not rtf.\n", log.str());
}

}  // namespace
