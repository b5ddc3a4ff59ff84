#include "pdf/PDFParser.h"

#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>

#include "extraction/Exception.h"
#include "pdf/PDFFont.h"
#include "pdf/PDFParserImplementation.h"
#include "pdf/PDFReader.h"
#include "support/Limits.h"

namespace brisel {

PDFParser::Implementation::Implementation(std::unique_ptr<DataStream> stream)
    : dataStream(std::move(stream)), log(&std::cerr)
{
}

PDFParser::Implementation::~Implementation() = default;

// The reader is destroyed before a handler runs, and what the work produced
// before a failure stays with the caller.
template <class Work>
void PDFParser::Implementation::runOperation(Work work)
{
    Implementation& impl = *this;
    DataStream& stream = *impl.dataStream;
    if (!stream.open()) {
        *impl.log << "Cant open " << stream.name() << " for reading\n";
        impl.error = true;
        return;
    }
    // The tables point into the objects of one reader: a second operation
    // on the same parser starts them afresh.
    impl.pages.clear();
    impl.pageResources.clear();
    impl.pageFonts.clear();
    impl.pageFontMaps.clear();
    impl.fontCache.clear();
    impl.formFontMaps.clear();
    impl.cmapRangesUncharged = limits::kPdfUnchargedCMapRanges;
    impl.predefinedMaps = pdf::PredefinedCMapCache();
    impl.fonts.clear();
    try {
        pdf::PDFReader reader(&stream);
        if (reader.encrypted) {
            // The file needs a password nobody gave: one line says why there
            // is no text, instead of a backtrace or text made of encrypted
            // bytes.
            *impl.log << "PDF file is encrypted.\n";
            impl.error = true;
        } else {
            work(reader);
        }
    } catch (const std::bad_alloc&) {
        *impl.log << "Error parsing file : bad_alloc\n";
        impl.error = true;
    } catch (const Exception& e) {
        *impl.log << "Error parsing file. Backtrace:\n" << e.getBacktrace();
        impl.error = true;
    }
    stream.close();
}

PDFParser::PDFParser(const std::string& file_name)
    : impl(new Implementation(std::unique_ptr<DataStream>(new FileStream(file_name))))
{
}

PDFParser::PDFParser(const char* buffer, size_t size)
    : impl(new Implementation(std::unique_ptr<DataStream>(
          // Stream positions are 32-bit; the byte streams refuse larger input.
          new BufferStream(buffer, static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX))))))
{
}

PDFParser::~PDFParser() = default;

void PDFParser::setVerbose(bool verbose)
{
    impl->verbose = verbose;
}

void PDFParser::setLogOutput(std::ostream* log)
{
    impl->log = log;
}

bool PDFParser::hasError() const
{
    return impl->error;
}

void PDFParser::takeLinks(std::vector<Link>&) {}

bool PDFParser::checkFormat()
{
    DataStream& stream = *impl->dataStream;
    if (!stream.open()) {
        *impl->log << "Cant open " << stream.name() << " for reading\n";
        return false;
    }
    char header[5];
    bool read = stream.read(header, 1, sizeof header);
    stream.close();
    if (!read) {
        *impl->log << "Cant read from file " << stream.name() << "\n";
        return false;
    }
    if (std::memcmp(header, "%PDF-", sizeof header) != 0) {
        *impl->log << "No PDF header found\n";
        return false;
    }
    return true;
}

std::string PDFParser::extractText(const OutputStyle&)
{
    std::string text;
    impl->runOperation([&](pdf::PDFReader& reader) {
        impl->loadPages(reader);
        impl->loadFonts();
        impl->extractPageText(text);
    });
    return text;
}

DocumentMetadata PDFParser::getMetadata()
{
    DocumentMetadata metadata;
    impl->runOperation([&](pdf::PDFReader& reader) {
        impl->loadPages(reader);
        impl->readPdfMetadata(reader, metadata);
    });
    return metadata;
}

}  // namespace brisel
