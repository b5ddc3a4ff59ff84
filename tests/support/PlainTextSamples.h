// Plain-text files in many charsets, with the UTF-8 each gives and the
// verbose log line of its charset: the extraction's plain-text reader and
// the service's reader of plain-text files are both held to them.
#pragma once

#include <string>
#include <vector>

#include "extraction/CharsetConverter.h"

namespace brtest {

using namespace std::string_literals;

// Thai in UTF-8 and in TIS-620, where U+0E01..U+0E5B sit at 0xA1..0xFB. The
// UTF-8 form is three times as long: a converter with an output buffer of
// twice the input returns nothing for it.
inline const std::string kThaiWord = u8"ภาษาไทยเป็นภาษาที่สวยงาม ";

inline const std::string kKorean = u8"다람쥐 헌 쳇바퀴에 타고파. 대한민국의 수도는 서울입니다. 이 문서는 한국어 인코딩을 올바르게 "
                            u8"읽는지 확인하기 위한 시험 문서입니다.\n";
inline const std::string kKoreanCp949 = u8"똠방각하 뷁 쓰벌 햏, 이것은 한국어 텍스트입니다. 똠 뷁 햏.\n";
inline const std::string kLithuanian = u8"Lietuvių kalba: „labas“ – ačiū… žodis šešėlis ąžuolas ėjo ųsai įėjimas.\n";
inline const std::string kTurkish = u8"Türkçe metin: “merhaba” – güzel… şişe ığdır çiçek öğrenci İstanbul.\n";
inline const std::string kUkrainian = u8"Привіт, як справи? Це українська мова: їжак, єнот, ґанок, Київ.\n";

// Russian from Debian's message catalogues (Linux-PAM, mailutils,
// PostgreSQL, binutils).
inline const std::string kPasswordTable = u8"╔════════════════════╗\n║ Пароль не указан. Изменение пароля отменено. Этот пароль уже║\n"
                                   u8"╚════════════════════╝";
inline const std::string kMailTable = u8"╔════════════════════╗\n║ та. Есть новая почта в папке %s. Есть новая почта. Нет почты║\n"
                               u8"╚════════════════════╝";
inline const std::string kUsage = u8" ПАРАМЕТРЫ] [-c]\n\n  %s start      [-D КАТАЛОГ-ДАННЫХ] [-l ИМЯ-ФАЙЛА] [-W] [-t СЕК] [-s]\n"
                           u8"                    [-o ПАРАМЕТРЫ] [-p ПУТЬ] [-c]\n\n  %s status     [-D КАТАЛОГ-ДАННЫХ]\n\n"
                           u8"  %s stop       [-D КАТА";
inline const std::string kQuoted = u8"«emble-all    показать содержимое всех разделов\n                           на ассемблере\n"
                            u8"  -S, --source             перемешать исходный код с дизассемблированием\n"
                            u8"  -s, --full-contents      показать всё» — № 5";
inline const std::string kGreek = u8"Δεν είναι δυνατό να ανοιχτεί το αρχείο για ανάγνωση. Η λειτουργία ακυρώθηκε από τον χρήστη.\n";

inline const std::string kJapanese = u8"日本語のテキストです。東京は日本の首都で、多くの人が住んでいます。"
                                     u8"この文書は文字コードを正しく読めるかどうかを確かめるための試験文書です。\n";
inline const std::string kChinese = u8"這是一份測試文件，用來確認繁體中文的編碼能否被正確讀取。台北是一個美麗的城市。\n";
inline const std::string kSimplifiedChinese = u8"这是一份测试文件，用来确认简体中文的编码能否被正确读取。北京是中国的首都。\n";
inline const std::string kPolish = u8"Wczoraj wieczorem poszliśmy do kina na nowy film. Była to długa, ale bardzo "
                                   u8"ciekawa opowieść o życiu w małym mieście. Zażółć gęślą jaźń.\n";

inline std::string repeat(const std::string& s, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

inline std::string toTis620(const std::string& utf8)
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

inline std::string encoded(const std::string& utf8, const char* charset)
{
    return brisel::CharsetConverter("UTF-8", charset).convert(utf8);
}

struct TextCase {
    const char* name;
    std::string bytes;
    std::string utf8;
    std::string verboseLog;
};

inline std::vector<TextCase> textCases()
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
        // East Asian pages, a stateful one among them; UTF-7, which no
        // detector names, stays as its 7-bit bytes.
        {"Iso2022Jp", encoded(kJapanese, "ISO-2022-JP"), kJapanese, "Estimated encoding: ISO-2022-JP\n"},
        {"ShiftJis", encoded(kJapanese, "SHIFT_JIS"), kJapanese, "Estimated encoding: SHIFT_JIS\n"},
        {"EucJp", encoded(kJapanese, "EUC-JP"), kJapanese, "Estimated encoding: EUC-JP\n"},
        {"Big5", encoded(kChinese, "BIG5"), kChinese, "Estimated encoding: BIG5\n"},
        {"Gb18030", encoded(kSimplifiedChinese, "GB18030"), kSimplifiedChinese, "Estimated encoding: GB18030\n"},
        {"EucKr", encoded(kKorean, "EUC-KR"), kKorean, "Estimated encoding: UHC\n"},
        {"Utf7", encoded(kPolish, "UTF-7"), encoded(kPolish, "UTF-7"), "Estimated encoding: ASCII\n"},
        {"Iso88592Polish", encoded(kPolish, "ISO-8859-2"), kPolish, "Estimated encoding: ISO-8859-2\n"},
        // The mark of UTF-8 is no part of the text.
        {"Utf8WithMark", "\xEF\xBB\xBF" + kPolish, kPolish, "Estimated encoding: UTF-8\n"},
        // High bytes that no charset claims: taken as ASCII, read as the
        // UTF-8 that 7-bit text is, each byte a U+FFFD.
        {"UnclaimedHighBytes", "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F",
         repeat(u8"\uFFFD", 16),
         "Could not detect encoding. Document is assumed to be encoded in ASCII\n"},
    };
}

}  // namespace brtest
