/*
 * Converts between the forms in which PDF data holds text and numbers: hexadecimal digit text, raw
 * bytes, UTF-16, code points and UTF-8. The hex readers all go through hexValue, and longer
 * conversions build on the small ones: utf16HexToUtf8 reads its units with hexDigitsToInt, and
 * pdfTextToUtf8 ends in codepointToUtf8String or packedBytesToString, depending on how the text is
 * encoded. Damaged input mostly gives a substitute or a shorter result instead of an error. The
 * one shared state is the locale object behind the two number parsers.
 */
#include "pdf/PDFConversions.h"

#include "pdf/PDFFontData.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <locale.h>

#include "extraction/TextFunctions.h"
#include "extraction/Unicode.h"

namespace brisel {
namespace pdf {

namespace {

// The value of one hex digit; lower-case digits count too, and any other
// byte counts as 0, so that damaged code text still gives some value.
unsigned hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    return 0;
}

const char kUpperHexDigits[] = "0123456789ABCDEF";

// Bytes of document data quoted in one error message.
constexpr size_t kMaxExcerptBytes = 200;

locale_t cLocale()
{
    // Made once and never freed: it outlives every reader.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

bool isUpperHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

void toUpperHexDigit(char* c)
{
    if (*c >= 'a' && *c <= 'f')
        *c = static_cast<char>(*c - 'a' + 'A');
}

// Reads two characters without a length check, so the caller must make sure that both exist.
unsigned char hexPairToByte(const char* digits)
{
    return static_cast<unsigned char>(hexValue(digits[0]) * 16 + hexValue(digits[1]));
}

// Each digit shifts the value by four bits, so of more than eight digits only the last eight
// count.
uint32_t hexDigitsToInt(const char* digits, size_t count)
{
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i)
        value = (value << 4) | hexValue(digits[i]);
    return value;
}

std::string byteToUpperHex(unsigned char byte)
{
    std::string out(2, '0');
    out[0] = kUpperHexDigits[byte >> 4];
    out[1] = kUpperHexDigits[byte & 0x0F];
    return out;
}

void intToUpperHex(int value, std::string& out)
{
    // printf "%x" writes the unsigned form of the int.
    uint32_t v = static_cast<uint32_t>(value);
    std::string digits;
    // The body runs at least once, so 0 still gives a digit and, after padding, "00"; 0x1A3 gives
    // "01A3" and -1 gives "FFFFFFFF".
    do {
        digits.insert(digits.begin(), kUpperHexDigits[v & 0x0F]);
        v >>= 4;
    } while (v != 0);
    if (digits.size() % 2 != 0)
        out += '0';
    out += digits;
}

// The leading bytes choose the decoding: FE FF means big-endian UTF-16, EF BB BF means UTF-8, and
// anything else is mapped byte by byte through kPdfDocEncoding. Control characters below 0x20,
// line breaks included, and 0x7F are dropped in all three.
std::string pdfTextToUtf8(const std::string& bytes)
{
    std::string out;
    const auto keep = [&out](uint32_t cp) {
        if (cp >= 0x20 && cp != 0x7F && (cp < 0x80 || cp > 0x9F)) out += codepointToUtf8String(cp);
    };
    const auto byteAt = [&bytes](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && byteAt(0) == 0xFE && byteAt(1) == 0xFF) {
        // An odd byte left at the end is ignored.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            uint32_t unit = byteAt(i) << 8 | byteAt(i + 1);
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
                const uint32_t low = byteAt(i + 2) << 8 | byteAt(i + 3);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    keep(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            // A surrogate without its partner is dropped, since codepointToUtf8String would encode
            // it as it stands.
            if (unit < 0xD800 || unit > 0xDFFF) keep(unit);
        }
        return out;
    }
    if (bytes.size() >= 3 && byteAt(0) == 0xEF && byteAt(1) == 0xBB && byteAt(2) == 0xBF) {
        for (size_t i = 3; i < bytes.size(); ++i)
            if (byteAt(i) >= 0x20 && byteAt(i) != 0x7F) out += bytes[i];
        return out;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The table entry is a character's output bytes packed into one number, not a code point,
        // hence packedBytesToString.
        const uint32_t value = fontdata::kPdfDocEncoding[byteAt(i)];
        if (value >= 0x20 && value != 0x7F) out += packedBytesToString(value);
    }
    return out;
}

// Writes the bytes highest first and skips leading zero bytes: 0xC3A4 gives C3 A4. The lowest byte
// is written even when it is 0.
std::string packedBytesToString(uint32_t value)
{
    std::string out;
    if (value > 0xFFFFFF)
        out += static_cast<char>(value >> 24);
    if (value > 0xFFFF)
        out += static_cast<char>((value >> 16) & 0xFF);
    if (value > 0xFF)
        out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
    return out;
}

std::string codepointToUtf8String(uint32_t codepoint)
{
    std::string out;
    if (codepoint < 0x80) {
        out += static_cast<char>(codepoint);
    } else if (codepoint < 0x800) {
        out += static_cast<char>(0xC0 | (codepoint >> 6));
        out += static_cast<char>(0x80 | (codepoint & 0x3F));
    } else if (codepoint <= 0xFFFF) {
        out += static_cast<char>(0xE0 | (codepoint >> 12));
        out += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codepoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | ((codepoint >> 18) & 0x07));
        out += static_cast<char>(0x80 | ((codepoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codepoint & 0x3F));
    }
    return out;
}

std::string utf16HexToUtf8(std::string& text)
{
    // The padding goes into the caller's string and at its end, so "004" is read as "0040".
    while (text.size() % 4 != 0)
        text += '0';
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // Only D800-D8FF are joined with the unit after them (planes 1 to 4),
        // and only when that unit is a low surrogate; a surrogate alone
        // becomes U+FFFD in codepointToUtf8.
        if (text[i] == 'D' && text[i + 1] == '8' && text.size() - i >= 8 &&
            isLowSurrogate(hexDigitsToInt(text.data() + i + 4, 4))) {
            // Both units go over as one number, the high surrogate in the upper 16 bits.
            out += codepointToUtf8(hexDigitsToInt(text.data() + i, 8));
            i += 8;
        } else {
            out += codepointToUtf8(hexDigitsToInt(text.data() + i, 4));
            i += 4;
        }
    }
    return out;
}

// Adds one in place, carrying from the last digit leftwards: "0AFF" becomes "0B00". Digits must be
// upper-case, as a lower-case one wraps to 0 like "F".
void incrementHexString(std::string& text)
{
    if (text.empty()) {
        text = "01";
        return;
    }
    for (size_t i = text.size(); i-- > 0;) {
        char& c = text[i];
        if ((c >= '0' && c <= '8') || (c >= 'A' && c <= 'E')) {
            ++c;
            return;
        }
        if (c == '9') {
            c = 'A';
            return;
        }
        // "F", and any byte that is no digit: it wraps and carries, so the
        // loop ends whatever the text holds.
        c = '0';
    }
    // Reached only when every digit wrapped; the text grows by four digits, so "FF" becomes
    // "000100".
    text.insert(0, "0001");
}

// Expects year, month, day, hour, minute and second as 14 digits from the first character on, with
// any prefix already removed. Shorter text leaves time untouched, and fields of tm not set here
// keep their values. "20240307..." gives tm_year 124 and tm_mon 2, as tm counts years from 1900
// and months from 0.
void parsePdfDate(std::tm& time, const std::string& text)
{
    if (text.size() < 14)
        return;
    auto field = [&text](size_t at, size_t count) {
        return static_cast<int>(std::strtol(text.substr(at, count).c_str(), nullptr, 10));
    };
    time.tm_year = field(0, 4) - 1900;
    time.tm_mon = field(4, 2) - 1;
    time.tm_mday = field(6, 2);
    time.tm_hour = field(8, 2);
    time.tm_min = field(10, 2);
    time.tm_sec = field(12, 2);
}

// Values out of range are clamped, while end still moves past all the digits, so a caller's scan
// goes on behind the number.
int32_t pdfStrtol32(const char* text, char** end)
{
    long long value = strtoll_l(text, end, 10, cLocale());
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The fixed locale keeps "." as the decimal point; under a process locale with a decimal comma,
// "1.5" would stop after the 1.
double pdfStrtod(const char* text, char** end)
{
    return strtod_l(text, end, cLocale());
}

// The limit counts source bytes: each unprintable one grows to four characters, such as \x0A, so
// the excerpt can be longer than kMaxExcerptBytes.
std::string messageExcerpt(const std::string& bytes)
{
    std::string out;
    size_t shown = bytes.size() < kMaxExcerptBytes ? bytes.size() : kMaxExcerptBytes;
    for (size_t i = 0; i < shown; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += byteToUpperHex(c);
        }
    }
    if (shown < bytes.size())
        out += "...";
    return out;
}

}  // namespace pdf
}  // namespace brisel
