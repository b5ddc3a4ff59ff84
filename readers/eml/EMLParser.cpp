#include "readers/eml/EMLParser.h"

#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <iostream>
#include <istream>

#include <mimetic/mimetic.h>

#include "extraction/DataStream.h"

namespace brisel {

namespace {

// The header alone decides the format: the body, its parts and the text
// around them are skipped rather than kept in memory.
constexpr int kHeaderOnly =
    mimetic::imBody | mimetic::imChildParts | mimetic::imPreamble | mimetic::imEpilogue;

}  // namespace

struct EMLParser::Implementation {
    std::string file_name;
    // Opened the way every file of the extraction layer is, so that a named
    // pipe or a device never blocks the reader.
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer;
    std::unique_ptr<std::istream> input;
    bool error = false;
    std::ostream* log = &std::cerr;
};

EMLParser::EMLParser(const std::string& file_name) : impl(new Implementation)
{
    impl->file_name = file_name;
    if (std::FILE* file = fopenUtf8(file_name.c_str(), "rb"))
        impl->buffer.reset(new __gnu_cxx::stdio_filebuf<char>(file, std::ios::in | std::ios::binary));
    impl->input.reset(new std::istream(impl->buffer.get()));
    if (!impl->buffer)
        impl->input->setstate(std::ios::badbit);
}

EMLParser::~EMLParser()
{
    impl->input.reset();
    if (impl->buffer) {
        std::FILE* file = impl->buffer->file();
        impl->buffer.reset();
        std::fclose(file);
    }
}

bool EMLParser::checkFormat()
{
    if (!impl->input->good()) {
        *impl->log << "Error opening file " << impl->file_name << "\n";
        impl->error = true;
        return false;
    }
    mimetic::MimeEntity message;
    message.load(*impl->input, kHeaderOnly);
    // Field names compare without regard to case.
    return message.header().hasField("From") && message.header().hasField("Date");
}

std::string EMLParser::extractText(const OutputStyle&)
{
    *impl->log << "The EML reader cannot extract text yet.\n";
    impl->error = true;
    return std::string();
}

bool EMLParser::hasError() const
{
    return impl->error;
}

}  // namespace brisel
