// Classifies a block of bytes as UTF-16 (either order, with or without
// byte-order mark), UTF-8 (with or without mark), 7-bit ASCII, 8-bit text or
// non-text, from byte patterns alone. The document file runs it on the first
// 512 bytes of a file to choose the codec the file is read with. A small
// value made on the stack for one call; not shared between threads.
#pragma once

#include <cstdint>

class CEncodingDetector {
public:
    enum TextEncoding {
        TextNone = 0,        // no text encoding recognised
        TextAnsi = 1,        // 8-bit text without NUL bytes
        TextAscii = 2,       // 7-bit ASCII only
        TextUtf8Bom = 3,
        TextUtf8 = 4,        // no mark, at least one multi-byte sequence
        TextUtf16LeBom = 5,
        TextUtf16Le = 6,
        TextUtf16BeBom = 7,
        TextUtf16Be = 8
    };

    CEncodingDetector() = default;

    // The checks below in order; the first non-zero result wins, else 1 when
    // there is no NUL byte (or null suppression is off), else 0.
    int detect(const unsigned char* bytes, uint32_t length) const;

    // FF FE: 5, FE FF: 7, EF BB BF: 3, tested in that order; else 0.
    static int checkBom(const unsigned char* bytes, uint32_t length);
    // 2 for pure 7-bit data, 4 for valid UTF-8 with a multi-byte sequence, 0
    // otherwise. A sequence cut off by the end of the data is accepted.
    int checkUtf8(const unsigned char* bytes, uint32_t length) const;
    // 6 or 8 from UTF-16 line ends (CR or LF next to a zero byte); 0 when
    // there are none or both orders occur.
    static int checkUtf16Newlines(const unsigned char* bytes, uint32_t length);
    // 6 or 8 when one byte column is mostly zero and the other almost never.
    int checkUtf16Nulls(const unsigned char* bytes, uint32_t length) const;
    static bool containsNul(const unsigned char* bytes, uint32_t length);

    // Take the value only when it lies between 1 and 99.
    void setExpectedNullPercent(int value);
    void setUnexpectedNullPercent(int value);
    void setNullSuppression(bool on) { nullSuppression_ = on; }

    // Bytes of the mark: 3 for 3, 2 for 5 and 7, else 0.
    static int bomLength(int result);

private:
    bool nullSuppression_ = true;
    int32_t expectedNullPercent_ = 70;
    int32_t unexpectedNullPercent_ = 10;
};
