/*
 * Runs checkEastAsianAnswer() on bytes whose real charset is known and compares the charset name
 * it returns. The samples are written in UTF-8 and encoded() turns them into the bytes of the
 * wanted charset. The name passed in plays the part of a guess made earlier, which the function
 * either returns or replaces.
 */
#include "extraction/LatinCodePages.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/PlainTextSamples.h"

namespace {

using brtest::encoded;

// Has no curly quotes or long dashes, so it can be encoded in ISO-8859-2 as well as in CP1250.
const std::string kPolishProse =
    u8"Proszę państwa, dzisiejsze spotkanie poświęcone jest sprawom bieżącym. Najważniejszą z nich jest "
    u8"budżet gminy na przyszły rok, który musi zostać przyjęty do końca miesiąca. Wójt przedstawi swoją "
    u8"propozycję, a radni będą mogli zadawać pytania. Sąd rejonowy w Łodzi uznał, że pozwany nie wykazał, "
    u8"iż umowa została zawarta w innej formie.\n";
const std::string kCzechProse =
    u8"Včera večer jsme šli do kina na nový film. Byl to dlouhý, ale velmi zajímavý příběh o životě v malém "
    u8"městě. Hrdinové často mluvili o budoucnosti, o práci a o rodině.\n";
// The low and high quotes, the dash and the ellipsis exist in CP1250 but not in ISO-8859-2. Adding
// this line gives the sample bytes that tell the two pages apart.
const std::string kPolishQuoted = u8"„Zażółć gęślą jaźń” – powiedział świadek; śledztwo trwało długo…\n";

// An East Asian answer for Latin prose gives way to the Latin page; East
// Asian text, also beside English, and every other answer keep theirs.
TEST(LatinCodePagesTest, EastAsianAnswersAreCheckedAgainstSingleBytePages)
{
    // The Chinese bytes stand between two lines of pure ASCII, so a large share of plain letters
    // alone must not turn the answer into a Latin page.
    const std::string englishWithChinese =
        "This README explains how to build the project on Linux and Windows.\n" +
        encoded(brtest::kChinese, "BIG5") + "Run make and then make install as root.\n";
    // The column answer goes in with the sample, and expected is the name that has to come out.
    const struct {
        const char* name;
        std::string sample;
        const char* answer;
        const char* expected;
    } cases[] = {
        {"PolishIso88592AsBig5", encoded(kPolishProse, "ISO-8859-2"), "BIG5", "ISO-8859-2"},
        {"PolishCp1250AsGbk", encoded(kPolishProse + kPolishQuoted, "CP1250"), "GB18030", "WINDOWS-1250"},
        {"CzechIso88592AsEucKr", encoded(kCzechProse, "ISO-8859-2"), "EUC-KR", "ISO-8859-2"},
        {"CzechAsShiftJis", encoded(kCzechProse, "ISO-8859-2"), "SHIFT_JIS", "ISO-8859-2"},
        {"Big5Chinese", encoded(brtest::kChinese + brtest::kChinese, "BIG5"), "BIG5", "BIG5"},
        {"Gb18030Chinese", encoded(brtest::kSimplifiedChinese, "GB18030"), "GB18030", "GB18030"},
        {"ShiftJisJapanese", encoded(brtest::kJapanese, "SHIFT_JIS"), "SHIFT_JIS", "SHIFT_JIS"},
        {"EucKrKorean", encoded(brtest::kKorean, "EUC-KR"), "EUC-KR", "EUC-KR"},
        {"EnglishWithBig5Lines", englishWithChinese, "BIG5", "BIG5"},
        // Too few accented letters to say anything.
        {"ShortLatin", encoded(u8"Zażółć", "ISO-8859-2"), "BIG5", "BIG5"},
        {"SingleByteAnswer", encoded(kPolishProse, "ISO-8859-2"), "WINDOWS-1252", "WINDOWS-1252"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(brisel::checkEastAsianAnswer(c.sample, c.answer), c.expected) << c.name;
    // With no guess to check, null comes back as null, so callers have to be ready for it.
    EXPECT_EQ(brisel::checkEastAsianAnswer("", nullptr), nullptr);
}

}  // namespace
