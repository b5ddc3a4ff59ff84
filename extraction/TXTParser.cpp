#include "extraction/TXTParser.h"

#include <algorithm>
#include <iostream>
#include <new>
#include <utility>

#include "extraction/CharsetConverter.h"
#include "extraction/CharsetDetector.h"
#include "extraction/DataStream.h"
#include "extraction/Exception.h"
#include "extraction/TextFunctions.h"

namespace brisel {

struct TXTParser::Implementation {
    bool error = false;
    std::string sourceName;
    bool verbose = false;
    std::ostream* log = &std::cerr;
    std::unique_ptr<DataStream> stream;
};

TXTParser::TXTParser(const std::string& fileName) : impl(new Implementation)
{
    impl->sourceName = fileName;
    impl->stream.reset(new FileStream(fileName));
}

TXTParser::TXTParser(const char* buffer, uint32_t size) : impl(new Implementation)
{
    impl->sourceName = "Memory buffer";
    impl->stream.reset(new BufferStream(buffer, size));
}

TXTParser::~TXTParser() = default;

void TXTParser::setVerbose(bool verbose)
{
    impl->verbose = verbose;
}

void TXTParser::setLogOutput(std::ostream& log)
{
    impl->log = &log;
}

bool TXTParser::hasError() const
{
    return impl->error;
}

namespace {

// UTF-16 text without a byte-order mark, which uchardet takes for ASCII (it
// passes over the NUL bytes): "UTF-16LE" or "UTF-16BE" when the head of the
// data has line ends of one byte order only (CR or LF beside a NUL), or else
// when one byte column is mostly NUL and the other nearly free of it (Latin
// text); nullptr otherwise.
const char* utf16WithoutMark(const std::string& bytes)
{
    const size_t pairs = std::min<size_t>(bytes.size(), 64 * 1024) / 2;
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

bool hasByteOrderMark(const std::string& bytes)
{
    if (bytes.size() < 2)
        return false;
    const std::string head = bytes.substr(0, 2);
    return head == "\xFF\xFE" || head == "\xFE\xFF";
}

}  // namespace

std::string convertPlainText(std::string bytes, const std::string& charset, std::ostream& log)
{
    // Bytes that are no UTF-8 where UTF-8 is meant become U+FFFD: the index
    // and the window take only well-formed text.
    if (charset == "utf-8" || charset == "UTF-8")
        return repairUtf8(std::move(bytes));
    CharsetConverter converter(charset, "UTF-8");
    if (!converter.isValid()) {
        log << "Warning: Cant convert text to UTF-8 from " << charset;
        return repairUtf8(std::move(bytes));
    }
    return converter.convert(bytes);
}

std::string TXTParser::extractText()
{
    std::ostream& log = *impl->log;
    Detector* detector = nullptr;
    try {
        DataStream& stream = *impl->stream;
        if (!stream.open())
            throw Exception("Could not open file: " + impl->sourceName);
        std::string content(stream.size(), '\0');
        if (!stream.read(&content[0], 1, static_cast<uint32_t>(content.size())))
            throw Exception("Could not read from file: " + impl->sourceName);
        stream.close();

        std::string charset;
        const char* utf16 = hasByteOrderMark(content) ? nullptr : utf16WithoutMark(content);
        detector = utf16 ? nullptr : charset_detector_open();
        if (utf16) {
            charset = utf16;
            if (impl->verbose)
                log << "Estimated encoding: " << charset << "\n";
        } else if (!detector) {
            log << "Warning: Could not create charset detector\n";
            charset = "UTF-8";
        } else {
            charset_detector_feed(detector, content.data(), content.size());
            const char* name = charset_detector_close(detector);
            detector = nullptr;
            if (name) {
                charset = name;
                if (impl->verbose)
                    log << "Estimated encoding: " << charset << "\n";
            } else {
                charset = "ASCII";
                if (impl->verbose)
                    log << "Could not detect encoding. Document is assumed to be encoded in ASCII\n";
            }
        }
        return convertPlainText(std::move(content), charset, log);
    } catch (const Exception& e) {
        if (detector)
            charset_detector_close(detector);
        impl->stream->close();
        log << "Error parsing file. Backtrace:\n" << e.getBacktrace();
        impl->error = true;
    } catch (const std::bad_alloc&) {
        if (detector)
            charset_detector_close(detector);
        impl->stream->close();
        log << "Error parsing file : bad_alloc\n";
        impl->error = true;
    }
    return std::string();
}

}  // namespace brisel
