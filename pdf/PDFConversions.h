// Conversions the PDF reader shares: hexadecimal code text, character codes
// to UTF-8, PDF dates and document numbers. Much of the reader carries
// string bytes and CMap codes as upper-case hexadecimal text, two digits per
// byte, so the hex functions take the digits "0"-"9" and "A"-"F"; callers
// whose input may hold lower-case digits fold them first (toUpperHexDigit).
// Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace brisel {
namespace pdf {

// True for "0"-"9" and "A"-"F" only.
bool isUpperHexDigit(char c);
// Turns "a"-"f" into "A"-"F" in place; other bytes are left alone.
void toUpperHexDigit(char* c);
// The byte 16 * first + second of two upper-case hex digits.
unsigned char hexPairToByte(const char* digits);
// The value of count upper-case hex digits, first digit most significant;
// beyond 8 digits the first ones are shifted out.
uint32_t hexDigitsToInt(const char* digits, size_t count);
// The byte's two upper-case hex digits, high digit first.
std::string byteToUpperHex(unsigned char byte);
// Appends the value's hex digits as printf "%X" writes them, with a "0" in
// front when their count is odd. out is not cleared.
void intToUpperHex(int value, std::string& out);
// The 1 to 4 bytes packed big-endian into value, without leading zero bytes
// (0 gives one zero byte). The encoding tables hold characters packed so.
std::string packedBytesToString(uint32_t value);
// The UTF-8 form of a code point: 1 byte below 0x80, 2 below 0x800, 3 up to
// 0xFFFF, else 4.
std::string codepointToUtf8String(uint32_t codepoint);
// UTF-16 given as upper-case hex digits, to UTF-8. text is first padded with
// "0" to a multiple of four digits, in place. A unit D800-D8FF followed by a
// unit is taken with it as a surrogate pair; every other unit stands alone.
std::string utf16HexToUtf8(std::string& text);
// A text string of the document (an Info entry) as UTF-8: UTF-16BE after
// the byte order mark FE FF (surrogate pairs joined, a lone surrogate
// dropped), UTF-8 after EF BB BF, else PDFDocEncoding. Control characters
// and bytes without a character are dropped.
std::string pdfTextToUtf8(const std::string& bytes);
// Adds one to the hexadecimal number text spells, in place: "" becomes
// "01", and when every digit was F, "0001" goes in front (FF -> 000100).
// A byte that is no upper-case hex digit carries like an F.
void incrementHexString(std::string& text);
// Reads "YYYYMMDDHHmmSS" (the text from its first digit on; a time zone
// after it is ignored) into the year (minus 1900), month (minus 1), day,
// hour, minute and second of time; the other fields are not touched. Text
// of fewer than 14 characters changes nothing.
void parsePdfDate(std::tm& time, const std::string& text);

// Document numbers, read the same way whatever the process locale is (Qt
// sets the C locale from the environment, and a German locale would read
// "0.5" as 0).
// strtol in base 10, saturated to the signed 32-bit range as the format's
// implementations read integers; *end as strtol sets it.
int32_t pdfStrtol32(const char* text, char** end);
// strtod in the "C" locale; *end as strtod sets it.
double pdfStrtod(const char* text, char** end);

// Document bytes quoted in an error message: at most a couple of hundred
// bytes, and bytes outside printable ASCII written as \xHH, so that a
// damaged file cannot put megabytes of binary into the log.
std::string messageExcerpt(const std::string& bytes);

}  // namespace pdf
}  // namespace brisel
