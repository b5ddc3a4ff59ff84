#include "extraction/TXTParser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "extraction/CharsetConverter.h"
#include "extraction/CharsetDetector.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8Check.h"

namespace brisel {
namespace {

using namespace std::string_literals;

// Thai in UTF-8 and in TIS-620, where U+0E01..U+0E5B sit at 0xA1..0xFB. The
// UTF-8 form is three times as long: a converter with an output buffer of
// twice the input returns nothing for it.
const std::string kThaiWord = u8"ภาษาไทยเป็นภาษาที่สวยงาม ";

const std::string kKorean = u8"다람쥐 헌 쳇바퀴에 타고파. 대한민국의 수도는 서울입니다. 이 문서는 한국어 인코딩을 올바르게 "
                            u8"읽는지 확인하기 위한 시험 문서입니다.\n";
const std::string kKoreanCp949 = u8"똠방각하 뷁 쓰벌 햏, 이것은 한국어 텍스트입니다. 똠 뷁 햏.\n";
const std::string kLithuanian = u8"Lietuvių kalba: „labas“ – ačiū… žodis šešėlis ąžuolas ėjo ųsai įėjimas.\n";
const std::string kTurkish = u8"Türkçe metin: “merhaba” – güzel… şişe ığdır çiçek öğrenci İstanbul.\n";
const std::string kUkrainian = u8"Привіт, як справи? Це українська мова: їжак, єнот, ґанок, Київ.\n";

// Russian from Debian's message catalogues (Linux-PAM, mailutils,
// PostgreSQL, binutils).
const std::string kPasswordTable = u8"╔════════════════════╗\n║ Пароль не указан. Изменение пароля отменено. Этот пароль уже║\n"
                                   u8"╚════════════════════╝";
const std::string kMailTable = u8"╔════════════════════╗\n║ та. Есть новая почта в папке %s. Есть новая почта. Нет почты║\n"
                               u8"╚════════════════════╝";
const std::string kUsage = u8" ПАРАМЕТРЫ] [-c]\n\n  %s start      [-D КАТАЛОГ-ДАННЫХ] [-l ИМЯ-ФАЙЛА] [-W] [-t СЕК] [-s]\n"
                           u8"                    [-o ПАРАМЕТРЫ] [-p ПУТЬ] [-c]\n\n  %s status     [-D КАТАЛОГ-ДАННЫХ]\n\n"
                           u8"  %s stop       [-D КАТА";
const std::string kQuoted = u8"«emble-all    показать содержимое всех разделов\n                           на ассемблере\n"
                            u8"  -S, --source             перемешать исходный код с дизассемблированием\n"
                            u8"  -s, --full-contents      показать всё» — № 5";
const std::string kGreek = u8"Δεν είναι δυνατό να ανοιχτεί το αρχείο για ανάγνωση. Η λειτουργία ακυρώθηκε από τον χρήστη.\n";

std::string repeat(const std::string& s, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

std::string toTis620(const std::string& utf8)
{
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = utf8[i];
        if (c < 0x80) {
            bytes += static_cast<char>(c);
            ++i;
        } else {
            unsigned cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
            bytes += static_cast<char>(cp - 0x0E01 + 0xA1);
            i += 3;
        }
    }
    return bytes;
}

std::string encoded(const std::string& utf8, const char* charset)
{
    return CharsetConverter("UTF-8", charset).convert(utf8);
}

struct TextCase {
    const char* name;
    std::string bytes;
    std::string utf8;
    std::string verboseLog;
};

std::vector<TextCase> textCases()
{
    const std::string thai = repeat(kThaiWord, 16);
    return {
        {"Latin1",
         "Caf\xE9 cr\xE8me br\xFBl\xE9" "e. Le gar\xE7on a mang\xE9 \xE0 la fen\xEAtre.\n"
         "Der B\xE4" "cker hei\xDF" "t M\xFCller und wohnt in K\xF6ln.\n",
         u8"Café crème brûlée. Le garçon a mangé à la fenêtre.\n"
         u8"Der Bäcker heißt Müller und wohnt in Köln.\n",
         "Estimated encoding: ISO-8859-1\n"},
        {"Utf16LeWithBom", "\xFF\xFE" "a\0b\0\xE9\0\n\0"s, u8"abé\n", "Estimated encoding: UTF-16\n"},
        {"Tis620Thai", toTis620(thai), thai, "Estimated encoding: TIS-620\n"},
        {"Utf8", u8"Grüße aus Köln, € 5.\n", u8"Grüße aus Köln, € 5.\n",
         "Estimated encoding: UTF-8\n"},
        // A byte that is no UTF-8 in text taken as UTF-8 becomes U+FFFD.
        {"Utf8WithAStrayByte", repeat(u8"Grüße aus Köln, € 5. ", 3) + "\xFF",
         repeat(u8"Grüße aus Köln, € 5. ", 3) + u8"\uFFFD", "Estimated encoding: UTF-8\n"},
        {"Ascii", "plain text\n", "plain text\n", "Estimated encoding: ASCII\n"},
        {"EscapedAsciiAsIbm850", "esc \x1B[1m bold\n", "esc \x1B[1m bold\n",
         "Estimated encoding: ibm850\n"},
        {"Empty", "", "", "Estimated encoding: ASCII\n"},
        // UTF-16 without a byte-order mark: by its line ends, or by its
        // column of NULs (Latin text).
        {"Utf16LeWithoutMark", "a\0b\0\xE9\0\n\0"s, u8"abé\n", "Estimated encoding: UTF-16LE\n"},
        {"Utf16BeWithoutMark", "\0H\0i\0 \0t\0h\0\xE9\0r\0e"s, u8"Hi thére", "Estimated encoding: UTF-16BE\n"},
        // Korean that the detector names no charset for: CP949 with its
        // syllables beyond EUC-KR, and Johab.
        {"Cp949", encoded(kKoreanCp949, "CP949"), kKoreanCp949, "Estimated encoding: CP949\n"},
        {"Johab", encoded(kKorean, "JOHAB"), kKorean, "Estimated encoding: JOHAB\n"},
        // The Windows supersets of what the detector names, when the text
        // has bytes 0x80-0x9F (typographic quotes, dashes, the ellipsis);
        // KOI8-U for Ukrainian letters.
        {"Cp1257Baltic", encoded(kLithuanian, "CP1257"), kLithuanian, "Estimated encoding: WINDOWS-1257\n"},
        {"Cp1254Turkish", encoded(kTurkish, "CP1254"), kTurkish, "Estimated encoding: WINDOWS-1254\n"},
        {"Koi8uUkrainian", encoded(kUkrainian, "KOI8-U"), kUkrainian, "Estimated encoding: KOI8-U\n"},
        // Russian in the five code pages, where the detector names another
        // page or none: a table drawn in CP866 or KOI8-R, capitals and
        // Latin options, CP1251 with guillemets and a dash.
        {"Cp866Table", encoded(kPasswordTable, "CP866"), kPasswordTable, "Estimated encoding: IBM866\n"},
        {"Koi8rTable", encoded(kPasswordTable, "KOI8-R"), kPasswordTable, "Estimated encoding: KOI8-R\n"},
        {"Koi8rTableOfMail", encoded(kMailTable, "KOI8-R"), kMailTable, "Estimated encoding: KOI8-R\n"},
        {"Koi8rCapitals", encoded(kUsage, "KOI8-R"), kUsage, "Estimated encoding: KOI8-R\n"},
        {"Cp866Capitals", encoded(kUsage, "CP866"), kUsage, "Estimated encoding: IBM866\n"},
        {"Cp1251Capitals", encoded(kUsage, "CP1251"), kUsage, "Estimated encoding: WINDOWS-1251\n"},
        {"Iso88595Capitals", encoded(kUsage, "ISO-8859-5"), kUsage, "Estimated encoding: ISO-8859-5\n"},
        {"Cp1251Guillemets", encoded(kQuoted, "CP1251"), kQuoted, "Estimated encoding: WINDOWS-1251\n"},
        // Text of other languages in their own pages is no Cyrillic.
        {"Cp1253Greek", encoded(kGreek, "CP1253"), kGreek, "Estimated encoding: ISO-8859-7\n"},
        // High bytes that no charset claims: taken as ASCII, which has no
        // place for them.
        {"UnclaimedHighBytes", "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F", "",
         "Could not detect encoding. Document is assumed to be encoded in ASCII\n"},
    };
}

class TXTParserTextTest : public ::testing::TestWithParam<TextCase> {
protected:
    brtest::TempDir dir;
};

TEST_P(TXTParserTextTest, FileComesBackAsUtf8)
{
    const TextCase& c = GetParam();
    const std::string path = dir.path() + "/in.txt";
    std::ofstream(path, std::ios::binary) << c.bytes;

    TXTParser parser(path);
    std::ostringstream log;
    parser.setLogOutput(log);
    EXPECT_EQ(parser.extractText(), c.utf8);
    EXPECT_FALSE(parser.hasError());
    EXPECT_EQ(log.str(), "");  // quiet unless verbose
}

TEST_P(TXTParserTextTest, MemoryBlockVerbose)
{
    const TextCase& c = GetParam();
    TXTParser parser(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    std::ostringstream log;
    parser.setLogOutput(log);
    parser.setVerbose(true);
    const std::string text = parser.extractText();
    EXPECT_EQ(text, c.utf8);
    EXPECT_TRUE(brtest::isWellFormedUtf8(text));
    EXPECT_FALSE(parser.hasError());
    EXPECT_EQ(log.str(), c.verboseLog);
}

INSTANTIATE_TEST_SUITE_P(Cases, TXTParserTextTest, ::testing::ValuesIn(textCases()),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST(TXTParserTest, ThaiNeedsMoreThanTwiceItsInput)
{
    // Guards the fixture itself: the Thai row only catches a converter with
    // a twice-the-input buffer while its UTF-8 form is longer than that.
    const std::string thai = repeat(kThaiWord, 16);
    const std::string bytes = toTis620(thai);
    EXPECT_GT(bytes.size(), 350u);
    EXPECT_GT(thai.size(), 2 * bytes.size());
}

TEST(TXTParserTest, MissingFile)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/none.txt";
    TXTParser parser(path);
    std::ostringstream log;
    parser.setLogOutput(log);
    EXPECT_EQ(parser.extractText(), "");
    EXPECT_TRUE(parser.hasError());
    EXPECT_EQ(log.str(), "Error parsing file. Backtrace:\nCould not open file: " + path + "\n");

    // The error stays set; a second call fails the same way.
    EXPECT_EQ(parser.extractText(), "");
    EXPECT_TRUE(parser.hasError());
}

TEST(TXTParserTest, EmptyMemoryBlock)
{
    TXTParser parser(nullptr, 0);
    std::ostringstream log;
    parser.setLogOutput(log);
    EXPECT_EQ(parser.extractText(), "");
    EXPECT_FALSE(parser.hasError());
    EXPECT_EQ(log.str(), "");
}

TEST(TXTParserTest, ConversionStep)
{
    std::ostringstream log;
    // UTF-8 stays as it is where it is well formed; a byte that starts no
    // sequence is U+FFFD.
    EXPECT_EQ(convertPlainText(u8"\u00e9\u20ac", "UTF-8", log), u8"\u00e9\u20ac");
    EXPECT_EQ(convertPlainText("\xFF\xFE", "utf-8", log), u8"\uFFFD\uFFFD");
    // Any other spelling goes through the converter, which drops bad bytes.
    EXPECT_EQ(convertPlainText("a\xFF" "b", "Utf-8", log), "ab");
    EXPECT_EQ(convertPlainText("\xC0", "cp1251", log), u8"А");
    EXPECT_EQ(log.str(), "");

    // An unknown charset: the raw bytes (U+FFFD where they are no UTF-8),
    // and a warning without a line end, so the next message continues on
    // the same line.
    EXPECT_EQ(convertPlainText("r\xE4w", "x-unknown", log), u8"r\uFFFDw");
    log << "next";
    EXPECT_EQ(log.str(), "Warning: Cant convert text to UTF-8 from x-unknownnext");
}

TEST(CharsetDetectorTest, ReportsByInputState)
{
    const struct {
        const char* name;
        std::string bytes;
        const char* charset;  // nullptr: none
    } cases[] = {
        {"Empty", "", "ASCII"},
        {"PureAscii", "hello\n", "ASCII"},
        {"Escape", "a\x1B" "b", "ibm850"},
        {"EscapedIso2022Jp", "\x1B$B$3$s$K$A$O\x1B(B\n", "ISO-2022-JP"},
        {"Hz", "~{<:Ky2;S{#,NpJ)l6HK!#~}", "HZ-GB-2312"},
        {"Unclaimed", "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F", nullptr},
        {"Utf8", u8"Grüße aus Köln, € 5.\n", "UTF-8"},
    };
    for (const auto& c : cases) {
        Detector* detector = charset_detector_open();
        ASSERT_NE(detector, nullptr);
        EXPECT_EQ(charset_detector_feed(detector, c.bytes.data(), c.bytes.size()), 1) << c.name;
        const char* charset = charset_detector_close(detector);
        if (c.charset)
            EXPECT_STREQ(charset, c.charset) << c.name;
        else
            EXPECT_EQ(charset, nullptr) << c.name;
    }
}

TEST(CharsetDetectorTest, FedInPiecesAndTildeBraceAcrossPieces)
{
    // "~" at the end of one piece and "{" at the start of the next still make
    // escaped input.
    Detector* detector = charset_detector_open();
    ASSERT_NE(detector, nullptr);
    charset_detector_feed(detector, "abc~", 4);
    charset_detector_feed(detector, "{def", 4);
    EXPECT_STREQ(charset_detector_close(detector), "ibm850");
}

}  // namespace
}  // namespace brisel
