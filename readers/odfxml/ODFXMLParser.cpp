#include "readers/odfxml/ODFXMLParser.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "extraction/DataStream.h"
#include "extraction/DocumentBudget.h"
#include "extraction/TextFunctions.h"
#include "extraction/XmlPullStream.h"
#include "support/Limits.h"

namespace brisel {

namespace {

const char kDocumentTag[] = "office:document";

// The file is searched piece by piece, with an overlap of one needle less a
// byte, so that a large file is never held in memory for the check.
constexpr size_t kSearchPiece = 64 * 1024;

bool containsDocumentTag(std::FILE* file)
{
    const std::string needle = kDocumentTag;
    std::string window;
    std::vector<char> piece(kSearchPiece);
    size_t n;
    while ((n = std::fread(piece.data(), 1, piece.size(), file)) > 0) {
        window.append(piece.data(), n);
        if (window.find(needle) != std::string::npos)
            return true;
        if (window.size() >= needle.size())
            window.erase(0, window.size() - (needle.size() - 1));
    }
    return false;
}

void logCommand(CommonXMLDocumentParser& parser, const char* line)
{
    if (parser.isVerbose())
        parser.getLogOutput() << line;
}

// body: text starts at the document body. Only the qualified name counts,
// so a body element of another vocabulary (inside an embedded object, say)
// leaves the text state alone.
void commandBody(CommonXMLDocumentParser& parser, XmlPullStream& stream, XmlReadMode,
                 const OutputStyle&, ZipReader*, std::string&, bool&, std::string&, bool,
                 std::vector<Link>&)
{
    if (stream.name() != "office:body")
        return;
    logCommand(parser, "ODF_BODY Command\n");
    parser.setDisableText(false);
}

// object: an embedded object stands inline in a flat file, as a whole
// document of its own. Its metadata and styles stay silent like those of the
// outer document; its own body enables its text. Text is on again after it,
// since objects stand only inside the body.
void commandObject(CommonXMLDocumentParser& parser, XmlPullStream& stream, XmlReadMode mode,
                   const OutputStyle& style, ZipReader* zip, std::string& text,
                   bool& childrenProcessed, std::string&, bool, std::vector<Link>& links)
{
    logCommand(parser, "ODF_OBJECT Command\n");
    parser.setDisableText(true);
    text += parser.walkChildren("object", stream, mode, style, zip, links);
    parser.setDisableText(false);
    childrenProcessed = true;
}

// binary-data: Base64 picture data, no text.
void commandBinaryData(CommonXMLDocumentParser& parser, XmlPullStream&, XmlReadMode,
                       const OutputStyle&, ZipReader*, std::string&, bool& childrenProcessed,
                       std::string&, bool, std::vector<Link>&)
{
    logCommand(parser, "ODF_BINARY_DATA Command\n");
    childrenProcessed = true;
}

}  // namespace

struct ODFXMLParser::Implementation {
    bool fromMemory = false;
    const char* data = nullptr;
    std::size_t size = 0;
    std::string fileName;
    ODFXMLParser* owner = nullptr;

    // The whole input into content; false, with the error flag and a line
    // on the log, when it cannot be read.
    bool readInput(std::string& content) const;
};

bool ODFXMLParser::Implementation::readInput(std::string& content) const
{
    std::ostream& log = owner->getLogOutput();
    content.clear();
    if (fromMemory) {
        // An empty block is no document (and never the name of a file).
        if (size == 0) {
            log << "Memory buffer is empty.\n";
            owner->setError(true);
            return false;
        }
        if (size > limits::kMaxFlatXmlFileSize) {
            log << "Memory buffer is larger than " << limits::kMaxFlatXmlFileSize
                << " bytes.\n";
            owner->setError(true);
            return false;
        }
        content.assign(data, size);
        return true;
    }
    std::FILE* file = fopenUtf8(fileName.c_str(), "rb");
    if (!file) {
        log << "Error opening file: " << fileName << "\n";
        owner->setError(true);
        return false;
    }
    std::vector<char> piece(kSearchPiece);
    size_t n;
    bool tooLarge = false;
    while ((n = std::fread(piece.data(), 1, piece.size(), file)) > 0) {
        if (content.size() + n > limits::kMaxFlatXmlFileSize) {
            tooLarge = true;
            break;
        }
        // The file is held whole, so it counts as bytes loaded: past the
        // document's budget the walk reads what was loaded, as it reads a
        // part cut by the inflate limit.
        const uint64_t left = DocumentBudget::currentDecodeLeft(content.size() + n);
        const size_t kept = static_cast<size_t>(std::min<uint64_t>(n, left));
        content.append(piece.data(), kept);
        if (!DocumentBudget::currentChargeDecoded(kept + (kept < n ? 1 : 0), content.size()))
            break;
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (tooLarge) {
        log << "File " << fileName << " is larger than " << limits::kMaxFlatXmlFileSize
            << " bytes.\n";
    } else if (failed) {
        log << "Error reading file: " << fileName << "\n";
    }
    if (tooLarge || failed) {
        content.clear();
        owner->setError(true);
        return false;
    }
    return true;
}

ODFXMLParser::ODFXMLParser(const std::string& file_name) : impl(new Implementation)
{
    impl->fileName = file_name;
    impl->owner = this;
    registerCommand("body", commandBody);
    registerCommand("object", commandObject);
    registerCommand("binary-data", commandBinaryData);
}

ODFXMLParser::ODFXMLParser(const char* data, std::size_t size)
    : ODFXMLParser(std::string("Memory buffer"))
{
    impl->fromMemory = true;
    impl->data = data;
    impl->size = size;
}

ODFXMLParser::~ODFXMLParser() = default;

bool ODFXMLParser::checkFormat()
{
    setError(false);
    if (impl->fromMemory) {
        if (impl->size == 0) {
            getLogOutput() << "Memory buffer is empty.\n";
            setError(true);
            return false;
        }
        const char* end = impl->data + impl->size;
        const size_t length = std::strlen(kDocumentTag);
        return std::search(impl->data, end, kDocumentTag, kDocumentTag + length) != end;
    }
    std::FILE* file = fopenUtf8(impl->fileName.c_str(), "rb");
    if (!file) {
        getLogOutput() << "Error opening file: " << impl->fileName << "\n";
        setError(true);
        return false;
    }
    bool found = containsDocumentTag(file);
    std::fclose(file);
    return found;
}

std::string ODFXMLParser::extractText(XmlReadMode mode, const OutputStyle& style)
{
    setError(false);
    std::string content;
    if (!impl->readInput(content))
        return std::string();
    setXmlParseOptions(kParseNoBlanks);
    setDisableText(true);
    std::string text;
    if (!parseXmlData(content, mode, style, nullptr, text, getLinks())) {
        getLogOutput() << "Error parsing Flat XML file\n";
        setError(true);
        return std::string();
    }
    decodeLinkMarkers(text, getLinks(), getLogOutput());
    return text;
}

DocumentMetadata ODFXMLParser::getMetadata()
{
    setError(false);
    DocumentMetadata metadata;
    std::string content;
    if (!impl->readInput(content))
        return metadata;
    if (!parseODFMetadata(content, metadata)) {
        getLogOutput() << "Error parsing Flat XML file\n";
        setError(true);
    }
    if (metadata.pageCount() == -1 &&
        (content.find("<office:presentation") != std::string::npos ||
         content.find("<office:drawing") != std::string::npos)) {
        int32_t pages = 0;
        const std::string page = "<draw:page ";
        for (size_t at = content.find(page); at != std::string::npos;
             at = content.find(page, at + page.size()))
            ++pages;
        metadata.setPageCount(pages);
    }
    return metadata;
}

}  // namespace brisel
