#include "readers/odfxml/ODFXMLParser.h"

#include <cstdio>
#include <vector>

#include "extraction/DataStream.h"

namespace brisel {

namespace {

// The file is searched piece by piece, with an overlap of one needle less a
// byte, so that a large file is never held in memory for the check.
constexpr size_t kSearchPiece = 64 * 1024;

bool containsDocumentTag(std::FILE* file)
{
    static const std::string kNeedle = "office:document";
    std::string window;
    std::vector<char> piece(kSearchPiece);
    size_t n;
    while ((n = std::fread(piece.data(), 1, piece.size(), file)) > 0) {
        window.append(piece.data(), n);
        if (window.find(kNeedle) != std::string::npos)
            return true;
        if (window.size() >= kNeedle.size())
            window.erase(0, window.size() - (kNeedle.size() - 1));
    }
    return false;
}

}  // namespace

struct ODFXMLParser::Implementation {
    std::string file_name;
};

ODFXMLParser::ODFXMLParser(const std::string& file_name) : impl(new Implementation)
{
    impl->file_name = file_name;
}

ODFXMLParser::~ODFXMLParser() = default;

bool ODFXMLParser::checkFormat()
{
    setError(false);
    std::FILE* file = fopenUtf8(impl->file_name.c_str(), "rb");
    if (!file) {
        getLogOutput() << "Error opening file: " << impl->file_name << "\n";
        setError(true);
        return false;
    }
    bool found = containsDocumentTag(file);
    std::fclose(file);
    return found;
}

std::string ODFXMLParser::extractText(XmlReadMode, const OutputStyle&)
{
    setError(false);
    getLogOutput() << "The flat OpenDocument reader cannot extract text yet.\n";
    setError(true);
    return std::string();
}

DocumentMetadata ODFXMLParser::getMetadata()
{
    return DocumentMetadata();
}

}  // namespace brisel
