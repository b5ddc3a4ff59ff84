#include "pdf/PDFParser.h"

#include <cstring>
#include <iostream>

#include "extraction/DataStream.h"

namespace brisel {

struct PDFParser::Implementation {
    std::string file_name;
    std::unique_ptr<DataStream> stream;
    bool error = false;
    bool verbose = false;
    std::ostream* log = &std::cerr;
};

PDFParser::PDFParser(const std::string& file_name) : impl(new Implementation)
{
    impl->file_name = file_name;
    impl->stream.reset(new FileStream(file_name));
}

PDFParser::~PDFParser() = default;

bool PDFParser::checkFormat()
{
    if (!impl->stream->open()) {
        *impl->log << "Cant open " << impl->file_name << " for reading\n";
        return false;
    }
    char header[5];
    bool read = impl->stream->read(header, 1, sizeof header);
    impl->stream->close();
    if (!read) {
        *impl->log << "Cant read from file " << impl->file_name << "\n";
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
    *impl->log << "The PDF reader cannot extract text yet.\n";
    impl->error = true;
    return std::string();
}

bool PDFParser::hasError() const
{
    return impl->error;
}

}  // namespace brisel
