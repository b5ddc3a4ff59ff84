/*
 * Turns one file or memory block into UTF-8 text in a single pass. Both constructors put their
 * source behind a DataStream, so extractText runs the same steps for either: open, read
 * everything, close, choose a charset, decode. A failed open or read is thrown as an exception and
 * caught at the end of that pass, where it becomes a log message and the error flag.
 */
#include "extraction/TXTParser.h"

#include <iostream>
#include <new>
#include <utility>

#include "extraction/DataStream.h"
#include "extraction/Exception.h"
#include "extraction/PlainTextDecoding.h"
#include "extraction/TextFunctions.h"

namespace brisel {

struct TXTParser::Implementation {
    bool error = false;
    std::string sourceName;
    bool verbose = false;
    // Not owned; a pointer, so that setLogOutput can aim it elsewhere.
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

std::string convertPlainText(std::string bytes, const std::string& charset, std::ostream& log)
{
    PlainTextDecoder decoder(charset);
    if (!decoder.knowsCharset())
        log << "Warning: Cant convert text to UTF-8 from " << charset;
    // The whole text is one part, so last is true and a character cut off at its end is not held
    // back for a next part.
    return decoder.decode(bytes.data(), bytes.size(), true);
}

std::string TXTParser::extractText()
{
    std::ostream& log = *impl->log;
    try {
        DataStream& stream = *impl->stream;
        if (!stream.open())
            throw Exception("Could not open file: " + impl->sourceName);
        std::string content(stream.size(), '\0');
        if (!stream.read(&content[0], 1, static_cast<uint32_t>(content.size())))
            throw Exception("Could not read from file: " + impl->sourceName);
        stream.close();

        const PlainTextCharset charset = plainTextCharset(content.data(), content.size());
        // The source only selects the message: the name is filled in for all three cases, so the
        // conversion below needs no branch of its own.
        switch (charset.source) {
        case PlainTextCharset::Source::kFound:
            if (impl->verbose)
                log << "Estimated encoding: " << charset.name << "\n";
            break;
        case PlainTextCharset::Source::kNoDetector:
            log << "Warning: Could not create charset detector\n";
            break;
        case PlainTextCharset::Source::kUndetected:
            if (impl->verbose)
                log << "Could not detect encoding. Document is assumed to be encoded in ASCII\n";
            break;
        }
        return convertPlainText(std::move(content), charset.name, log);
    } catch (const Exception& e) {
        impl->stream->close();
        log << "Error parsing file. Backtrace:\n" << e.getBacktrace();
        impl->error = true;
    } catch (const std::bad_alloc&) {
        // Memory may run out before or after the close above, so close must bear a second call.
        impl->stream->close();
        log << "Error parsing file : bad_alloc\n";
        impl->error = true;
    }
    // Reached only after a failure; hasError tells this empty result from an empty text.
    return std::string();
}

}  // namespace brisel
