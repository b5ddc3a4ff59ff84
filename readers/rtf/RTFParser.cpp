#include "readers/rtf/RTFParser.h"

#include <cstring>
#include <iostream>

#include "extraction/DataStream.h"

namespace brisel {

struct RTFParser::Implementation {
    std::string file_name;
    std::unique_ptr<DataStream> stream;
    bool error = false;
    std::ostream* log = &std::cerr;
};

RTFParser::RTFParser(const std::string& file_name) : impl(new Implementation)
{
    impl->file_name = file_name;
    impl->stream.reset(new FileStream(file_name));
}

RTFParser::~RTFParser() = default;

bool RTFParser::checkFormat()
{
    impl->error = false;
    if (!impl->stream->open()) {
        *impl->log << "Error opening file " << impl->file_name << ".\n";
        impl->error = true;
        return false;
    }
    char signature[5];
    if (!impl->stream->read(signature, 1, sizeof signature)) {
        impl->stream->close();
        *impl->log << "Error reading signature from file " << impl->file_name << ".\n";
        impl->error = true;
        return false;
    }
    impl->stream->close();
    return std::memcmp(signature, "{\\rtf", sizeof signature) == 0;
}

std::string RTFParser::extractText()
{
    impl->error = false;
    *impl->log << "The RTF reader cannot extract text yet.\n";
    impl->error = true;
    return std::string();
}

bool RTFParser::hasError() const
{
    return impl->error;
}

}  // namespace brisel
