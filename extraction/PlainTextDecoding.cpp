#include "extraction/PlainTextDecoding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "extraction/CharsetConverter.h"
#include "extraction/CharsetDetector.h"
#include "extraction/TextFunctions.h"

namespace brisel {

namespace {

// UTF-16 text without a byte-order mark, which uchardet takes for ASCII (it
// passes over the NUL bytes): "UTF-16LE" or "UTF-16BE" when the data has
// line ends of one byte order only (CR or LF beside a NUL), or else when one
// byte column is mostly NUL and the other nearly free of it (Latin text);
// nullptr otherwise.
const char* utf16WithoutMark(const std::string& bytes)
{
    const size_t pairs = bytes.size() / 2;
    size_t leLineEnds = 0, beLineEnds = 0, evenNuls = 0, oddNuls = 0;
    for (size_t i = 0; i < pairs; ++i) {
        const char first = bytes[2 * i];
        const char second = bytes[2 * i + 1];
        evenNuls += first == '\0';
        oddNuls += second == '\0';
        leLineEnds += (first == '\n' || first == '\r') && second == '\0';
        beLineEnds += first == '\0' && (second == '\n' || second == '\r');
    }
    if (leLineEnds && !beLineEnds)
        return "UTF-16LE";
    if (beLineEnds && !leLineEnds)
        return "UTF-16BE";
    if (pairs == 0)
        return nullptr;
    if (oddNuls * 10 > pairs * 7 && evenNuls * 10 < pairs)
        return "UTF-16LE";
    if (evenNuls * 10 > pairs * 7 && oddNuls * 10 < pairs)
        return "UTF-16BE";
    return nullptr;
}

bool hasUtf16Mark(const std::string& bytes)
{
    return bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0;
}

// The end of the run of ASCII bytes without NUL from i on, eight bytes at
// a time as far as whole words of them go.
size_t asciiEnd(const std::string& bytes, size_t i)
{
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    constexpr uint64_t kLow = 0x0101010101010101ull;
    for (uint64_t word; i + 8 <= bytes.size(); i += 8) {
        std::memcpy(&word, bytes.data() + i, 8);
        if ((word & kHigh) != 0 || ((word - kLow) & ~word & kHigh) != 0)
            break;
    }
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i] - 1) < 0x7F)
        ++i;
    return i;
}

// Well-formed UTF-8 without NULs holding at least one character beyond
// ASCII; the head of a longer text may end inside its last character.
// Legacy text is that only by accident: its letters would have to come in
// lead and continuation bytes throughout.
bool isUtf8BeyondAscii(const std::string& bytes)
{
    bool beyondAscii = false;
    for (size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == 0)
            return false;
        if (byte < 0x80) {
            i = asciiEnd(bytes, i + 1);
            continue;
        }
        const size_t length = utf8SequenceLength(bytes, i);
        if (length == 0)
            return beyondAscii && bytes.size() - i < 4 && byte >= 0xC2 && byte <= 0xF4 &&
                   std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(i) + 1, bytes.end(),
                               [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; });
        beyondAscii = true;
        i += length;
    }
    return beyondAscii;
}

bool isUtf8Name(const std::string& charset)
{
    // Seven-bit text is UTF-8 as it stands; what follows the head the
    // charset was chosen from is read as the UTF-8 this system writes.
    return charset == "UTF-8" || charset == "utf-8" || charset == "ASCII";
}

// Bytes at the end of a part that start a UTF-8 character the part does not
// complete.
size_t cutCharacterBytes(const std::string& bytes)
{
    const size_t n = bytes.size();
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[n - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        const size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 1;
        return byte >= 0xC2 && byte <= 0xF4 && needed > back ? back : 0;
    }
    return 0;
}

}  // namespace

PlainTextCharset plainTextCharset(const char* data, std::size_t size)
{
    const std::string sample(data, std::min(size, kCharsetSampleBytes));
    PlainTextCharset charset;
    // Only bytes with a NUL can be UTF-16 without a mark, and only bytes
    // without one UTF-8.
    const bool nul = std::memchr(sample.data(), 0, sample.size()) != nullptr;
    if (!hasUtf16Mark(sample)) {
        const char* utf16 = nul ? utf16WithoutMark(sample) : nullptr;
        if (utf16) {
            charset.name = utf16;
            return charset;
        }
        if (!nul && isUtf8BeyondAscii(sample)) {
            charset.name = "UTF-8";
            return charset;
        }
    }
    Detector* detector = charset_detector_open();
    if (!detector) {
        charset.name = "UTF-8";
        charset.source = PlainTextCharset::Source::kNoDetector;
        return charset;
    }
    charset_detector_feed(detector, sample.data(), sample.size());
    if (const char* name = charset_detector_close(detector)) {
        charset.name = name;
    } else {
        charset.name = "ASCII";
        charset.source = PlainTextCharset::Source::kUndetected;
    }
    return charset;
}

PlainTextDecoder::PlainTextDecoder(const std::string& charset) : utf8_(isUtf8Name(charset))
{
    if (!utf8_)
        converter_.reset(new CharsetConverter(charset, "UTF-8"));
}

PlainTextDecoder::~PlainTextDecoder() = default;

bool PlainTextDecoder::knowsCharset() const
{
    return utf8_ || converter_->isValid();
}

std::string PlainTextDecoder::decode(const char* data, std::size_t size, bool last)
{
    if (!knowsCharset())
        return decodeUtf8(data, size, last);
    return utf8_ ? decodeUtf8(data, size, last) : converter_->convertPart(data, size, last);
}

std::string PlainTextDecoder::decodeUtf8(const char* data, std::size_t size, bool last)
{
    std::string bytes = std::move(pending_);
    pending_.clear();
    bytes.append(data, size);
    if (atStart_ && bytes.size() < 3 && !last && std::string("\xEF\xBB\xBF").compare(0, bytes.size(), bytes) == 0) {
        pending_ = std::move(bytes);  // too short yet to tell a mark
        return std::string();
    }
    if (atStart_ && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.erase(0, 3);
    atStart_ = false;
    if (!last) {
        const size_t cut = cutCharacterBytes(bytes);
        pending_ = bytes.substr(bytes.size() - cut);
        bytes.resize(bytes.size() - cut);
    }
    return repairUtf8(std::move(bytes));
}

}  // namespace brisel
