// How a plain-text file is read: which charset its bytes are in, and how
// they become UTF-8. The extraction's plain-text reader (TXTParser) and the
// service's reader of plain-text files (store/CDocFile) both go through
// here, so a file gives the same text whichever of them reads it.
//
// Functions and decoders belong to one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace brisel {

class CharsetConverter;

// The bytes the charset is chosen from: the head of a longer text.
constexpr std::size_t kCharsetSampleBytes = 64 * 1024;

struct PlainTextCharset {
    enum class Source {
        kFound,       // the bytes say it (a mark, UTF-16 line ends, the detector)
        kNoDetector,  // no charset detector could be made: UTF-8 assumed
        kUndetected,  // the detector named none: ASCII assumed
    };
    std::string name;
    Source source = Source::kFound;
};

// The charset of a text whose first bytes (up to kCharsetSampleBytes) are
// given: UTF-16 without a byte-order mark by its line ends or its column of
// NULs, UTF-8 when the bytes are well-formed UTF-8 with at least one
// character beyond ASCII, else what the charset detector
// (extraction/CharsetDetector.h) names.
PlainTextCharset plainTextCharset(const char* data, std::size_t size);

// Bytes in one charset to UTF-8, given whole or in parts (a file read in
// chunks) with the same result. "UTF-8" and "utf-8" are kept as they are
// (without a leading byte-order mark), bytes that are no UTF-8 becoming
// U+FFFD; any other charset goes through the converter, which skips what is
// invalid in it. A charset the converter does not know is read as UTF-8.
class PlainTextDecoder {
public:
    explicit PlainTextDecoder(const std::string& charset);
    ~PlainTextDecoder();
    PlainTextDecoder(const PlainTextDecoder&) = delete;
    PlainTextDecoder& operator=(const PlainTextDecoder&) = delete;

    // False when the charset is unknown (its bytes are then read as UTF-8).
    bool knowsCharset() const;

    // The UTF-8 of the next part; a character cut at the end of a part is
    // completed by the next; last says the text ends with this part.
    std::string decode(const char* data, std::size_t size, bool last);

private:
    std::string decodeUtf8(const char* data, std::size_t size, bool last);

    std::unique_ptr<CharsetConverter> converter_;
    bool utf8_ = false;
    bool atStart_ = true;
    std::string pending_;  // the start of a UTF-8 character cut off
};

}  // namespace brisel
