#include "readers/html/HTMLParser.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "extraction/DataStream.h"

namespace brisel {

namespace {

// The file is searched piece by piece, with an overlap of one needle less a
// byte, so that a large file is never held in memory for the check.
constexpr uint32_t kSearchPiece = 64 * 1024;

enum class Search { Found, NotFound, ReadFailed };

Search containsHtmlTag(DataStream& stream)
{
    static const std::string kLower = "<html", kUpper = "<HTML";
    const size_t overlap = kLower.size() - 1;
    uint32_t left = stream.size();
    std::string window;
    std::vector<char> piece(kSearchPiece);
    while (left > 0) {
        uint32_t n = std::min(left, kSearchPiece);
        if (!stream.read(piece.data(), 1, n))
            return Search::ReadFailed;
        left -= n;
        window.append(piece.data(), n);
        if (window.find(kLower) != std::string::npos || window.find(kUpper) != std::string::npos)
            return Search::Found;
        if (window.size() > overlap)
            window.erase(0, window.size() - overlap);
    }
    return Search::NotFound;
}

}  // namespace

struct HTMLParser::Implementation {
    std::string file_name;
    std::unique_ptr<DataStream> stream;
    bool error = false;
    std::ostream* log = &std::cerr;
};

HTMLParser::HTMLParser(const std::string& file_name) : impl(new Implementation)
{
    impl->file_name = file_name;
    impl->stream.reset(new FileStream(file_name));
}

HTMLParser::~HTMLParser() = default;

bool HTMLParser::checkFormat()
{
    impl->error = false;
    if (!impl->stream->open()) {
        *impl->log << "Error opening file " << impl->file_name << ".\n";
        impl->error = true;
        return false;
    }
    Search result = containsHtmlTag(*impl->stream);
    impl->stream->close();
    if (result == Search::ReadFailed) {
        *impl->log << "Error reading file " << impl->file_name << ".\n";
        impl->error = true;
        return false;
    }
    return result == Search::Found;
}

std::string HTMLParser::extractText(const OutputStyle&)
{
    impl->error = false;
    *impl->log << "The HTML reader cannot extract text yet.\n";
    impl->error = true;
    return std::string();
}

bool HTMLParser::hasError() const
{
    return impl->error;
}

}  // namespace brisel
