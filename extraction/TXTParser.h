// The reader for plain text: reads the whole input, guesses its charset
// and returns it as UTF-8 (extraction/PlainTextDecoding.h, the way the
// service reads plain-text files). It has no format
// check, no metadata and no links. The mail reader runs it over the bodies of
// plain-text parts, given as memory blocks.
//
// A reader belongs to one call on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace brisel {

class TXTParser {
public:
    // Over a file named by a UTF-8 path; nothing is opened yet.
    explicit TXTParser(const std::string& fileName);
    // Over a caller's memory block, which is not copied.
    // REQUIRES: the block outlives the reader.
    TXTParser(const char* buffer, uint32_t size);
    ~TXTParser();
    TXTParser(const TXTParser&) = delete;
    TXTParser& operator=(const TXTParser&) = delete;

    // When on, extractText logs the charset it settled on.
    void setVerbose(bool verbose);
    // Where messages go (standard error until set). REQUIRES: log outlives
    // the reader.
    void setLogOutput(std::ostream& log);
    // True once an extractText call has failed; never cleared.
    bool hasError() const;

    // The whole input as UTF-8. Never throws: when the input cannot be opened
    // or read, or memory runs out, logs the reason, sets the error flag and
    // returns "". Text detected as "UTF-8" comes back byte for byte; text in
    // a charset that cannot be converted comes back unconverted, with a
    // warning and no error.
    std::string extractText();

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

// The conversion step of extractText on its own: bytes in the detected
// charset to UTF-8 (PlainTextDecoder). "UTF-8", "utf-8" and "ASCII" keep the
// bytes as they are, without a leading byte-order mark; a charset the
// converter does not know logs "Warning: Cant convert text to UTF-8 from " +
// charset (no line end) and keeps them too. Kept bytes that are no UTF-8
// become U+FFFD.
std::string convertPlainText(std::string bytes, const std::string& charset, std::ostream& log);

}  // namespace brisel
