/*
 * Guesses a block's encoding from the surest evidence to the weakest: a mark, UTF-8 form, UTF-16
 * line ends, then the spread of zero bytes. A check that returns 0 passes the block on to the next
 * one. The checks change no state, but the setters alter their outcome and so have to run before
 * detect().
 */
#include "store/CEncodingDetector.h"

int CEncodingDetector::detect(const unsigned char* bytes, uint32_t length) const
{
    if (int r = checkBom(bytes, length))
        return r;
    // With null suppression on, a zero byte makes this check give up, which lets unmarked UTF-16
    // reach the checks below; 41 00 would otherwise pass as ASCII. An empty block ends here as
    // TextAscii.
    if (int r = checkUtf8(bytes, length))
        return r;
    if (int r = checkUtf16Newlines(bytes, length))
        return r;
    if (int r = checkUtf16Nulls(bytes, length))
        return r;
    return (!containsNul(bytes, length) || !nullSuppression_) ? TextAnsi : TextNone;
}

int CEncodingDetector::checkBom(const unsigned char* b, uint32_t length)
{
    if (length >= 2 && b[0] == 0xFF && b[1] == 0xFE)
        return TextUtf16LeBom;
    if (length >= 2 && b[0] == 0xFE && b[1] == 0xFF)
        return TextUtf16BeBom;
    if (length >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return TextUtf8Bom;
    return TextNone;
}

int CEncodingDetector::checkUtf8(const unsigned char* b, uint32_t length) const
{
    bool onlyAscii = true;
    uint32_t i = 0;
    while (i < length) {
        const unsigned char c = b[i++];
        if (c == 0 && nullSuppression_)
            return TextNone;
        // C0 and C1 could only start overlong forms and F5 upwards would exceed U+10FFFF, so both
        // are refused, as is a stray continuation byte.
        int more;
        if (c <= 0x7F)
            more = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            more = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            more = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            more = 3;
        else
            return TextNone;
        for (; more > 0 && i < length; --more) {
            const unsigned char t = b[i++];
            onlyAscii = false;
            if (t < 0x80 || t > 0xBF)
                return TextNone;
        }
    }
    return onlyAscii ? TextAscii : TextUtf8;
}

int CEncodingDetector::checkUtf16Newlines(const unsigned char* b, uint32_t length)
{
    if (length < 2)
        return TextNone;
    uint32_t le = 0;
    uint32_t be = 0;
    // Steps by whole units, so 0A 00 straddling two units is no line end and an odd last byte is
    // ignored.
    for (uint32_t i = 0; i + 1 < length; i += 2) {
        const unsigned char first = b[i];
        const unsigned char second = b[i + 1];
        if (first != 0 && (first == 0x0A || first == 0x0D) && second == 0)
            ++le;
        else if (first == 0 && (second == 0x0A || second == 0x0D))
            ++be;
        if (le && be)
            return TextNone;
    }
    if (le)
        return TextUtf16Le;
    if (be)
        return TextUtf16Be;
    return TextNone;
}

int CEncodingDetector::checkUtf16Nulls(const unsigned char* b, uint32_t length) const
{
    // Each column holds half the bytes, hence the factor 2 below: for 41 00 42 00 the odd share is
    // 2 * 2 / 4 = 1.0, above 0.70, and the even share is 0, below 0.10, so the result is
    // TextUtf16Le.
    uint64_t even = 0;
    uint64_t odd = 0;
    for (uint32_t i = 0; i < length; ++i)
        if (b[i] == 0)
            ++((i & 1) ? odd : even);
    // An empty block gives NaN shares: every comparison fails and the result is 0.
    const double evenShare = double(even) * 2.0 / double(length);
    const double oddShare = double(odd) * 2.0 / double(length);
    const double expected = expectedNullPercent_ / 100.0;
    const double unexpected = unexpectedNullPercent_ / 100.0;
    if (evenShare < unexpected && oddShare > expected)
        return TextUtf16Le;
    if (oddShare < unexpected && evenShare > expected)
        return TextUtf16Be;
    return TextNone;
}

bool CEncodingDetector::containsNul(const unsigned char* b, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i)
        if (b[i] == 0)
            return true;
    return false;
}

void CEncodingDetector::setExpectedNullPercent(int value)
{
    if (value >= 1 && value <= 99)
        expectedNullPercent_ = value;
}

void CEncodingDetector::setUnexpectedNullPercent(int value)
{
    if (value >= 1 && value <= 99)
        unexpectedNullPercent_ = value;
}

int CEncodingDetector::bomLength(int result)
{
    if (result == TextUtf8Bom)
        return 3;
    if (result == TextUtf16LeBom || result == TextUtf16BeBom)
        return 2;
    return 0;
}
