#include "extraction/TXTParser.h"

#include <iostream>
#include <new>

#include "extraction/CharsetConverter.h"
#include "extraction/CharsetDetector.h"
#include "extraction/DataStream.h"
#include "extraction/Exception.h"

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

std::string convertPlainText(const std::string& bytes, const std::string& charset, std::ostream& log)
{
    if (charset == "utf-8" || charset == "UTF-8")
        return bytes;
    CharsetConverter converter(charset, "UTF-8");
    if (!converter.isValid()) {
        log << "Warning: Cant convert text to UTF-8 from " << charset;
        return bytes;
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
        detector = charset_detector_open();
        if (!detector) {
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
        return convertPlainText(content, charset, log);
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
