#include "readers/odfooxml/ODFOOXMLParser.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <limits>
#include <vector>

#include "extraction/DataStream.h"
#include "extraction/TextFunctions.h"
#include "extraction/XmlPullStream.h"
#include "extraction/XmlRepairer.h"
#include "extraction/ZipReader.h"
#include "support/Limits.h"

namespace brisel {

namespace {

// The main parts, in the order they are looked for: a package that holds
// both content.xml and word/document.xml is OpenDocument.
const char* const kMainParts[] = {"content.xml", "word/document.xml", "xl/workbook.xml",
                                  "ppt/presentation.xml"};

// A presentation's slides are read up to this number (and up to the first
// number that is missing).
constexpr int kMaxSlides = 2499;

void logCommand(CommonXMLDocumentParser& parser, const char* line)
{
    if (parser.isVerbose())
        parser.getLogOutput() << line;
}

// The Office Open XML commands.

// attrName, headerFooter, instrText: parts of the markup whose text is no
// document text (spreadsheet header and footer codes, field instructions);
// their whole subtree is skipped.
void commandAttrName(CommonXMLDocumentParser& parser, XmlPullStream&, XmlReadMode,
                     const OutputStyle&, ZipReader*, std::string&, bool& childrenProcessed,
                     std::string&, bool, std::vector<Link>&)
{
    logCommand(parser, "OOXML_ATTR command.\n");
    childrenProcessed = true;
}

void commandHeaderFooter(CommonXMLDocumentParser& parser, XmlPullStream&, XmlReadMode,
                         const OutputStyle&, ZipReader*, std::string&, bool& childrenProcessed,
                         std::string&, bool, std::vector<Link>&)
{
    logCommand(parser, "OOXML_HEADERFOOTER command.\n");
    childrenProcessed = true;
}

void commandInstrText(CommonXMLDocumentParser& parser, XmlPullStream&, XmlReadMode,
                      const OutputStyle&, ZipReader*, std::string&, bool& childrenProcessed,
                      std::string&, bool, std::vector<Link>&)
{
    logCommand(parser, "OOXML_INSTRTEXT command.\n");
    childrenProcessed = true;
}

bool isBlankText(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The text of a cell that holds no shared string: its value (v) or inline
// string (is). A formula (f) is no text of the sheet: glued to its value it
// would hide the value ("B2*2" and 84 gave "B2*284"). A formula whose result
// the writer did not store (scripts write such sheets) gives its formula
// text, the only text the cell has.
std::string cellValue(CommonXMLDocumentParser& parser, XmlPullStream& stream, XmlReadMode mode,
                      const OutputStyle& style, ZipReader* zip, std::vector<Link>& links)
{
    std::string value;
    std::string formula;
    stream.levelDown();
    while (stream.good()) {
        const std::string child = stream.localName();
        if (child == "f") {
            formula += stream.stringValue();
        } else {
            bool childrenProcessed = false;
            std::string levelSuffix;
            parser.executeCommand(child, stream, mode, style, zip, value, childrenProcessed,
                                  levelSuffix, false, links);
            if (stream.good() && !childrenProcessed && !child.empty() && child[0] != '#')
                value += parser.walkChildren(child, stream, mode, style, zip, links);
            value += levelSuffix;
        }
        stream.next();
    }
    stream.levelUp();
    return isBlankText(value) && !formula.empty() ? formula : value;
}

// Elements of a drawing's placement (its anchor's alignment and offsets,
// its relative size), whose text is a number or a keyword, not document
// text.
const char* const kPlacementElements[] = {"align", "posOffset", "pctWidth", "pctHeight",
                                          "pctPosHOffset", "pctPosVOffset"};

// What a Word document with tracked changes no longer says: deleted runs
// and field instructions, and text moved away (its new place is a
// w:moveTo, read as usual).
const char* const kDeletedElements[] = {"del", "delText", "delInstrText", "moveFrom"};

// The placement elements, the deleted ones, and mc:Fallback: markup
// compatibility gives a drawing twice, as the choice (DrawingML, whose text
// boxes are read) and as a fallback for older readers (VML, holding the
// same text box again); only the choice is read.
void commandNoText(CommonXMLDocumentParser&, XmlPullStream&, XmlReadMode, const OutputStyle&,
                   ZipReader*, std::string&, bool& childrenProcessed, std::string&, bool,
                   std::vector<Link>&)
{
    childrenProcessed = true;
}

// txbxContent: a text box, which stands in a run of its anchor's
// paragraph; its paragraphs are words of their own.
void commandTextBox(CommonXMLDocumentParser& parser, XmlPullStream& stream, XmlReadMode mode,
                    const OutputStyle& style, ZipReader* zip, std::string& text,
                    bool& childrenProcessed, std::string&, bool, std::vector<Link>& links)
{
    CommonXMLDocumentParser::separateWord(text);
    text += parser.walkChildren("txbxContent", stream, mode, style, zip, links);
    childrenProcessed = true;
}

// c: a spreadsheet cell. The cells of a row are separated by tabs and the
// row ends with one line end (the level suffix). A cell of type "s" holds
// the index of a shared string.
void commandCell(CommonXMLDocumentParser& parser, XmlPullStream& stream, XmlReadMode mode,
                 const OutputStyle& style, ZipReader* zip, std::string& text,
                 bool& childrenProcessed, std::string& levelSuffix, bool firstOnLevel,
                 std::vector<Link>& links)
{
    logCommand(parser, "OOXML_CELL command.\n");
    if (!firstOnLevel)
        text += "\t";
    if (stream.attribute("t") == "s") {
        std::vector<Link> indexLinks;
        const int32_t index =
            stringToInt(parser.walkChildren("c", stream, mode, style, zip, indexLinks));
        const auto& strings = parser.getSharedStrings();
        // A negative or too large index (a damaged sheet) adds nothing.
        if (static_cast<uint32_t>(index) < strings.size()) {
            const CommonXMLDocumentParser::SharedString& shared = strings[index];
            text += shared.text;
            links.insert(links.end(), shared.links.begin(), shared.links.end());
        }
    } else {
        text += cellValue(parser, stream, mode, style, zip, links);
    }
    levelSuffix = "\n";
    childrenProcessed = true;
}

// commentReference: the comment block of a Word comment where its
// reference stands.
void commandCommentReference(CommonXMLDocumentParser& parser, XmlPullStream& stream,
                             XmlReadMode, const OutputStyle&, ZipReader*, std::string& text,
                             bool&, std::string&, bool, std::vector<Link>& links)
{
    logCommand(parser, "OOXML_COMMENTREFERENCE command.\n");
    const int32_t id = stringToInt(stream.attribute("id"));
    const auto& comments = parser.getComments();
    const auto found = comments.find(id);
    if (found == comments.end()) {
        parser.getLogOutput() << "Comment with id " << intToString(id)
                              << " not found, skipping.\n";
        return;
    }
    const CommonXMLDocumentParser::Comment& comment = found->second;
    text += CommonXMLDocumentParser::formatComment(comment.author, comment.date, comment.text);
    links.insert(links.end(), comment.links.begin(), comment.links.end());
}

void commandBreak(CommonXMLDocumentParser& parser, XmlPullStream&, XmlReadMode,
                  const OutputStyle&, ZipReader*, std::string& text, bool&, std::string&, bool,
                  std::vector<Link>&)
{
    logCommand(parser, "OOXML_BREAK command.\n");
    text += "\n";
}

// Closes the package on every way out of an operation.
class OpenPackage final {
public:
    explicit OpenPackage(ZipReader& zip) : zip_(zip) {}
    ~OpenPackage() { zip_.close(); }
    OpenPackage(const OpenPackage&) = delete;
    OpenPackage& operator=(const OpenPackage&) = delete;

private:
    ZipReader& zip_;
};

}  // namespace

struct ODFOOXMLParser::Implementation {
    bool fromMemory = false;
    const char* data = nullptr;
    std::size_t size = 0;
    std::string fileName;
    ODFOOXMLParser* owner = nullptr;

    // Points zip at the source; true when it opens as a ZIP archive.
    bool openPackage(ZipReader& zip) const
    {
        if (fromMemory) {
            // ZIP offsets are 32-bit here; a larger block is no package.
            if (size > std::numeric_limits<uint32_t>::max())
                return false;
            zip.setBuffer(data, static_cast<uint32_t>(size));
        } else {
            zip.setArchiveFile(fileName);
        }
        std::ostream& log = owner->getLogOutput();
        if (&log != &std::cerr)
            zip.setLogOutput(&log);
        return zip.open();
    }

    std::string findMainPart(ZipReader& zip, std::ostream& log) const
    {
        for (const char* part : kMainParts) {
            if (zip.exists(part))
                return part;
        }
        log << "Error - no content.xml, no word/document.xml and no ppt/presentation.xml\n";
        return std::string();
    }

    // The part as the read mode wants it parsed: repaired for mode 1 (into
    // repaired, which must then outlive the result), else unchanged.
    static const std::string& prepare(const std::string& xml, XmlReadMode mode,
                                      std::string& repaired)
    {
        if (mode != FIX_XML)
            return xml;
        repaired = XmlRepairer().fix(xml);
        return repaired;
    }

    bool loadComments(ZipReader& zip, XmlReadMode mode, const OutputStyle& style);
    void loadStyles(ZipReader& zip, XmlReadMode mode, const OutputStyle& style);
    bool loadSharedStrings(ZipReader& zip, XmlReadMode mode, const OutputStyle& style);
    bool readSlides(ZipReader& zip, XmlReadMode mode, const OutputStyle& style,
                    std::string& text);
    bool readSheets(ZipReader& zip, XmlReadMode mode, const OutputStyle& style,
                    std::string& text);
    void readCoreProperties(ZipReader& zip, DocumentMetadata& metadata);
};

bool ODFOOXMLParser::Implementation::loadComments(ZipReader& zip, XmlReadMode mode,
                                                  const OutputStyle& style)
{
    std::ostream& log = owner->getLogOutput();
    std::string content;
    if (!owner->readPart(zip, "word/comments.xml", content)) {
        log << "Error reading word/comments.xml\n";
        return false;
    }
    std::string repaired;
    const std::unique_ptr<XmlPullStream> stream =
        owner->openXml(prepare(content, mode, repaired));
    if (!stream->good()) {
        log << "Error parsing word/comments.xml\n";
        return false;
    }
    stream->levelDown();
    while (stream->good()) {
        if (stream->localName() == "comment") {
            const int32_t id = stringToInt(stream->attribute("id"));
            Comment comment;
            comment.author = stream->attribute("author");
            comment.date = stream->attribute("date");
            comment.text =
                owner->walkChildren("comment", *stream, mode, style, &zip, comment.links);
            owner->getComments()[id] = comment;
        }
        stream->next();
    }
    return true;
}

void ODFOOXMLParser::Implementation::loadStyles(ZipReader& zip, XmlReadMode mode,
                                                const OutputStyle& style)
{
    std::ostream& log = owner->getLogOutput();
    std::string content;
    if (!owner->readPart(zip, "styles.xml", content)) {
        log << "Error reading styles.xml\n";
        return;
    }
    std::string repaired;
    const std::unique_ptr<XmlPullStream> stream =
        owner->openXml(prepare(content, mode, repaired));
    if (!stream->good()) {
        log << "Error parsing styles.xml\n";
        return;
    }
    // Only the walk's side effects matter: the list styles it registers.
    std::vector<Link> links;
    owner->extractText(*stream, mode, style, &zip, links);
}

bool ODFOOXMLParser::Implementation::loadSharedStrings(ZipReader& zip, XmlReadMode mode,
                                                       const OutputStyle& style)
{
    std::ostream& log = owner->getLogOutput();
    std::string content;
    if (!owner->readPart(zip, "xl/sharedStrings.xml", content)) {
        if (owner->isVerbose())
            log << "xl/sharedStrings.xml does not exist\n";
        return true;
    }
    if (mode != PARSE_XML && mode != FIX_XML) {
        log << "XML stripping not possible for xlsx format\n";
        return false;
    }
    std::string repaired;
    const std::unique_ptr<XmlPullStream> stream =
        owner->openXml(prepare(content, mode, repaired));
    if (!stream->good()) {
        log << "Error parsing xl/sharedStrings.xml\n";
        return false;
    }
    stream->levelDown();
    while (stream->good()) {
        if (stream->localName() == "si") {
            SharedString shared;
            shared.text = owner->walkChildren("si", *stream, mode, style, &zip, shared.links);
            owner->getSharedStrings().push_back(shared);
        }
        stream->next();
    }
    return true;
}

bool ODFOOXMLParser::Implementation::readSlides(ZipReader& zip, XmlReadMode mode,
                                                const OutputStyle& style, std::string& text)
{
    std::ostream& log = owner->getLogOutput();
    // One directory walk instead of a search of the archive for each slide.
    if (!zip.loadDirectory()) {
        log << "Error loading zip directory of file " << fileName << "\n";
        return false;
    }
    for (int i = 1; i <= kMaxSlides; ++i) {
        std::string content;
        if (!owner->readPart(zip, "ppt/slides/slide" + intToString(i) + ".xml", content))
            break;
        std::string slideText;
        if (!owner->parseXmlData(content, mode, style, &zip, slideText, owner->getLinks())) {
            log << "Parser error.\n";
            return false;
        }
        text += slideText;
    }
    return true;
}

bool ODFOOXMLParser::Implementation::readSheets(ZipReader& zip, XmlReadMode mode,
                                                const OutputStyle& style, std::string& text)
{
    std::ostream& log = owner->getLogOutput();
    if (!loadSharedStrings(zip, mode, style))
        return false;
    for (int32_t i = 1; i < std::numeric_limits<int32_t>::max(); ++i) {
        std::string content;
        if (!owner->readPart(zip, "xl/worksheets/sheet" + intToString(i) + ".xml", content))
            break;
        std::string sheetText;
        if (!owner->parseXmlData(content, mode, style, &zip, sheetText, owner->getLinks())) {
            log << "parser error\n";
            return false;
        }
        text += sheetText;
    }
    return true;
}

ODFOOXMLParser::ODFOOXMLParser(const std::string& fileName) : impl(new Implementation)
{
    impl->fileName = fileName;
    impl->owner = this;
    registerCommand("attrName", commandAttrName);
    registerCommand("c", commandCell);
    registerCommand("headerFooter", commandHeaderFooter);
    registerCommand("commentReference", commandCommentReference);
    registerCommand("br", commandBreak);
    registerCommand("instrText", commandInstrText);
    registerCommand("Fallback", commandNoText);
    registerCommand("txbxContent", commandTextBox);
    for (const char* name : kPlacementElements)
        registerCommand(name, commandNoText);
    for (const char* name : kDeletedElements)
        registerCommand(name, commandNoText);
}

ODFOOXMLParser::ODFOOXMLParser(const char* data, std::size_t size)
    : ODFOOXMLParser(std::string("Memory buffer"))
{
    impl->fromMemory = true;
    impl->data = data;
    impl->size = size;
}

ODFOOXMLParser::~ODFOOXMLParser() = default;

// The body of a text document (content.xml, word/document.xml) is read up
// to limits::kMaxZipEntrySize bytes: a larger one, a very long document,
// keeps its text up to there instead of losing all of it (the XML walk ends
// where the read stopped). Every other part is read whole or refused.
bool ODFOOXMLParser::readBody(ZipReader& zip, const std::string& name, std::string& content,
                              std::ostream& log)
{
    if (!zip.read(name, content, static_cast<int32_t>(limits::kMaxZipEntrySize)))
        return false;
    if (content.size() >= limits::kMaxZipEntrySize)
        log << "Entry " << name << " is larger than " << limits::kMaxZipEntrySize
            << " bytes: its text is read up to there.\n";
    return true;
}

bool ODFOOXMLParser::checkFormat()
{
    setError(false);
    std::ostream& log = getLogOutput();
    if (!impl->fromMemory) {
        std::FILE* file = fopenUtf8(impl->fileName.c_str(), "r");
        if (!file) {
            log << "Error opening file " << impl->fileName << ".\n";
            setError(true);
            return false;
        }
        std::fclose(file);
    } else if (impl->size == 0) {
        log << "Memory buffer is empty.\n";
        setError(true);
        return false;
    }
    ZipReader zip;
    OpenPackage closer(zip);
    if (!impl->openPackage(zip))
        return false;
    const std::string mainPart = impl->findMainPart(zip, log);
    if (mainPart.empty())
        return false;
    std::string firstByte;
    return zip.read(mainPart, firstByte, 1);
}

std::string ODFOOXMLParser::extractText(XmlReadMode mode, const OutputStyle& style)
{
    setError(false);
    std::ostream& log = getLogOutput();
    ZipReader zip;
    OpenPackage closer(zip);
    if (!impl->openPackage(zip)) {
        log << "Error opening file " << impl->fileName << "\n";
        setError(true);
        return std::string();
    }
    const std::string mainPart = impl->findMainPart(zip, log);
    if (mainPart.empty()) {
        log << "Could not locate main file.\n";
        setError(true);
        return std::string();
    }
    if (mainPart == "content.xml")
        setXmlParseOptions(kParseNoBlanks);
    if (zip.exists("word/comments.xml") && !impl->loadComments(zip, mode, style)) {
        log << "Error parsing comments.\n";
        setError(true);
        return std::string();
    }
    if (zip.exists("styles.xml"))
        impl->loadStyles(zip, mode, style);

    std::string text;
    if (mainPart == "ppt/presentation.xml") {
        if (!impl->readSlides(zip, mode, style, text)) {
            setError(true);
            return std::string();
        }
    } else if (mainPart == "xl/workbook.xml") {
        if (!impl->readSheets(zip, mode, style, text)) {
            setError(true);
            return std::string();
        }
    } else {
        std::string content;
        if (!readBody(zip, mainPart, content, log)) {
            log << "Error reading " << mainPart << "\n";
            setError(true);
            return std::string();
        }
        if (!parseXmlData(content, mode, style, &zip, text, getLinks())) {
            log << "Parser error.\n";
            setError(true);
            return std::string();
        }
    }
    decodeLinkMarkers(text, getLinks(), log);
    if (text.size() > limits::kMaxExtractedTextBytes) {
        text.resize(utf8Prefix(text, limits::kMaxExtractedTextBytes));
        log << "Warning: text limit of " << limits::kMaxExtractedTextBytes << " bytes reached.\n";
    }
    return text;
}

void ODFOOXMLParser::Implementation::readCoreProperties(ZipReader& zip,
                                                        DocumentMetadata& metadata)
{
    std::ostream& log = owner->getLogOutput();
    std::string core;
    if (!owner->readPart(zip, "docProps/core.xml", core)) {
        log << "Error reading docProps/core.xml\n";
        owner->setError(true);
        return;
    }
    {
        XmlPullStream stream(core, owner->manageXmlParser(), owner->getXmlParseOptions());
        if (!stream.good()) {
            owner->setError(true);
            return;
        }
        stream.levelDown();
        while (stream.good()) {
            const std::string name = stream.localName();
            if (name == "creator") {
                metadata.setAuthor(stream.stringValue());
            } else if (name == "created") {
                std::tm date = {};
                if (stringToDate(stream.stringValue(), date))
                    metadata.setCreationDate(date);
            } else if (name == "lastModifiedBy") {
                metadata.setLastModifiedBy(stream.stringValue());
            } else if (name == "modified") {
                std::tm date = {};
                if (stringToDate(stream.stringValue(), date))
                    metadata.setLastModificationDate(date);
            }
            stream.next();
        }
    }
    std::string app;
    if (!owner->readPart(zip, "docProps/app.xml", app)) {
        log << "Error reading docProps/app.xml\n";
        owner->setError(true);
        return;
    }
    XmlPullStream stream(app, owner->manageXmlParser(), owner->getXmlParseOptions());
    if (!stream.good()) {
        owner->setError(true);
        return;
    }
    stream.levelDown();
    while (stream.good()) {
        const std::string name = stream.localName();
        if (name == "Pages")
            metadata.setPageCount(stringToInt(stream.stringValue()));
        else if (name == "Words")
            metadata.setWordCount(stringToInt(stream.stringValue()));
        stream.next();
    }
}

DocumentMetadata ODFOOXMLParser::getMetadata()
{
    setError(false);
    DocumentMetadata metadata;
    std::ostream& log = getLogOutput();
    ZipReader zip;
    OpenPackage closer(zip);
    if (!impl->openPackage(zip)) {
        log << "Error opening file " << impl->fileName << "\n";
        setError(true);
        return metadata;
    }
    if (zip.exists("meta.xml")) {
        std::string meta;
        if (!readPart(zip, "meta.xml", meta) || !parseODFMetadata(meta, metadata)) {
            log << "Error reading meta.xml\n";
            setError(true);
            return metadata;
        }
    } else if (zip.exists("docProps/core.xml")) {
        impl->readCoreProperties(zip, metadata);
        if (hasError())
            return metadata;
    }
    if (metadata.pageCount() == -1) {
        if (zip.exists("ppt/presentation.xml")) {
            int32_t slides = 0;
            while (slides < std::numeric_limits<int32_t>::max() &&
                   zip.exists("ppt/slides/slide" + intToString(slides + 1) + ".xml"))
                ++slides;
            metadata.setPageCount(slides);
        } else if (zip.exists("content.xml")) {
            std::string content;
            if (readPart(zip, "content.xml", content) &&
                (content.find("<office:presentation") != std::string::npos ||
                 content.find("<office:drawing") != std::string::npos)) {
                int32_t pages = 0;
                const std::string page = "<draw:page ";
                for (size_t at = content.find(page); at != std::string::npos;
                     at = content.find(page, at + page.size()))
                    ++pages;
                metadata.setPageCount(pages);
            }
        }
    }
    return metadata;
}

}  // namespace brisel
