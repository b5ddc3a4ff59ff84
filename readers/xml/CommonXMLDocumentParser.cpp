#include "readers/xml/CommonXMLDocumentParser.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iostream>

#include "extraction/DocumentBudget.h"
#include "extraction/TextFunctions.h"
#include "extraction/XmlPullStream.h"
#include "extraction/XmlRepairer.h"
#include "extraction/ZipReader.h"
#include "support/Limits.h"

namespace brisel {

namespace {

// A text node's words, counted against the document's text budget: once it
// is spent the walk ends (the stream reads no further), so a bomb's body is
// not walked to its end for text that would be cut anyway.
void appendText(std::string& text, const char* value)
{
    const size_t before = text.size();
    text += value;
    if (DocumentBudget* budget = DocumentBudget::current())
        budget->chargeText(text.size() - before);
}

// Number of list levels a list style describes (OpenDocument allows 1..10).
constexpr unsigned kListLevels = 10;

// Nodes that are not elements (text, CDATA sections, comments) have local
// names starting with "#". They have no children; moving "down" into one
// would make the cursor read, and so lose, the node that follows it.
bool isLeafNode(const std::string& localName)
{
    return !localName.empty() && localName[0] == '#';
}

bool isBlank(const char* text)
{
    for (; *text; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r')
            return false;
    }
    return true;
}

// OpenDocument elements whose content is running text. White space between
// two of their children separates words (LibreOffice writes
// "<text:span>a</text:span> <text:span>b</text:span>" for two differently
// formatted words), so it is kept; white space anywhere else is the
// indentation between block elements, which an OpenDocument part drops.
bool isInlineContainer(const std::string& localName)
{
    static const char* const kNames[] = {"p",    "h",          "span", "a",
                                         "meta", "meta-field", "ruby", "ruby-base"};
    for (const char* name : kNames) {
        if (localName == name)
            return true;
    }
    return false;
}

void logCommand(CommonXMLDocumentParser& parser, const char* line)
{
    if (parser.isVerbose())
        parser.getLogOutput() << line;
}

// A space element stands for this many blanks at most: what a document
// writes beyond that cannot change a word, and a count of a billion from a
// damaged file must not become a billion bytes.
constexpr int32_t kMaxSpaceRun = 256;

// Keeps the walk's record of the elements it stands in for exactly as long
// as one node is handled.
class PathEntry final {
public:
    PathEntry(std::vector<std::string>& path, const std::string& name) : path_(path)
    {
        path_.push_back(name);
    }
    ~PathEntry() { path_.pop_back(); }
    PathEntry(const PathEntry&) = delete;
    PathEntry& operator=(const PathEntry&) = delete;

private:
    std::vector<std::string>& path_;
};

// The base commands. Each is registered under the local name in its comment.

// text: the value of the node, when it has one (elements have none).
void commandText(CommonXMLDocumentParser& parser, XmlPullStream& stream, XmlReadMode,
                 const OutputStyle&, ZipReader*, std::string& text, bool&, std::string&, bool,
                 std::vector<Link>&)
{
    logCommand(parser, "ODFOOXML_TEXT command.\n");
    if (const char* value = stream.value())
        appendText(text, value);
}

// p: a paragraph, its text followed by a line end.
void commandParagraph(CommonXMLDocumentParser& parser, XmlPullStream& stream, XmlReadMode mode,
                      const OutputStyle& style, ZipReader* zip, std::string& text,
                      bool& childrenProcessed, std::string&, bool, std::vector<Link>& links)
{
    logCommand(parser, "ODFOOXML_PARA command.\n");
    text += parser.walkChildren("p", stream, mode, style, zip, links);
    text += "\n";
    childrenProcessed = true;
}

// tracked-changes: an OpenDocument text's record of its changes, with the
// text of every deletion and the author and date of each change. None of
// it is what the document says now.
void commandTrackedChanges(CommonXMLDocumentParser& parser, XmlPullStream&, XmlReadMode, const OutputStyle&,
                           ZipReader*, std::string&, bool& childrenProcessed, std::string&, bool,
                           std::vector<Link>&)
{
    logCommand(parser, "ODF_TRACKEDCHANGES command.\n");
    childrenProcessed = true;
}

// h: a heading, rendered as a paragraph.
void commandHeading(CommonXMLDocumentParser& parser, XmlPullStream& stream, XmlReadMode mode,
                    const OutputStyle& style, ZipReader* zip, std::string& text,
                    bool& childrenProcessed, std::string&, bool, std::vector<Link>& links)
{
    logCommand(parser, "ODF_HEADING command.\n");
    text += parser.walkChildren("h", stream, mode, style, zip, links);
    text += "\n";
    childrenProcessed = true;
}

void commandTab(CommonXMLDocumentParser& parser, XmlPullStream&, XmlReadMode, const OutputStyle&,
                ZipReader*, std::string& text, bool&, std::string&, bool, std::vector<Link>&)
{
    logCommand(parser, "ODFOOXML_TAB command.\n");
    text += "\t";
}

// a: a hyperlink. Its text goes into the output as a placeholder that the
// reader replaces once the whole text exists, so that the link's position
// in the final text can be recorded.
void commandUrl(CommonXMLDocumentParser& parser, XmlPullStream& stream, XmlReadMode mode,
                const OutputStyle& style, ZipReader* zip, std::string& text,
                bool& childrenProcessed, std::string&, bool, std::vector<Link>& links)
{
    logCommand(parser, "ODFOOXML_URL command.\n");
    const std::string url = stream.attribute("href");
    const std::string linkText = parser.walkChildren("a", stream, mode, style, zip, links);
    Link link(url, formatUrl(url, linkText, style), 0);
    encodeLinkMarker(text, link);
    links.push_back(link);
    childrenProcessed = true;
}

// list-style: which levels of a named list style are numbered.
void commandListStyle(CommonXMLDocumentParser& parser, XmlPullStream& stream, XmlReadMode,
                      const OutputStyle&, ZipReader*, std::string&, bool& childrenProcessed,
                      std::string&, bool, std::vector<Link>&)
{
    logCommand(parser, "ODFOOXML_LIST_STYLE command.\n");
    const std::string name = stream.attribute("name");
    if (name.empty())
        return;
    std::vector<int> levels(kListLevels, 1);
    stream.levelDown();
    while (stream.good()) {
        const int level = stringToInt(stream.attribute("level"));
        if (level >= 1 && level <= static_cast<int>(kListLevels))
            levels[level - 1] = stream.localName() == "list-level-style-number" ? 0 : 1;
        stream.next();
    }
    stream.levelUp();
    childrenProcessed = true;
    parser.getListStyles()[name] = levels;
}

// list: its items, bulleted or numbered by the style of its depth.
void commandList(CommonXMLDocumentParser& parser, XmlPullStream& stream, XmlReadMode mode,
                 const OutputStyle& style, ZipReader* zip, std::string& text,
                 bool& childrenProcessed, std::string&, bool, std::vector<Link>& links)
{
    logCommand(parser, "ODFOOXML_LIST command.\n");
    unsigned& depth = parser.getListDepth();
    ++depth;
    bool numbered = false;
    if (depth <= kListLevels) {
        const std::string styleName = stream.attribute("style-name");
        const auto& styles = parser.getListStyles();
        const auto found = styleName.empty() ? styles.end() : styles.find(styleName);
        numbered = found != styles.end() && found->second[depth - 1] == 0;
    }
    std::string header;
    std::vector<std::string> items;
    stream.levelDown();
    while (stream.good()) {
        const std::string child = stream.localName();
        // Only elements are items: white space between the items is no item.
        if (!isLeafNode(child)) {
            std::string itemText = parser.walkChildren(child, stream, mode, style, zip, links);
            if (child == "list-header")
                header = itemText;
            else
                items.push_back(itemText);
        }
        stream.next();
    }
    stream.levelUp();
    if (!header.empty()) {
        text += header;
        if (!items.empty())
            text += "\n";
    }
    --depth;
    text += numbered ? formatNumberedList(items) : formatList(items, style);
    childrenProcessed = true;
}

void readTableRow(CommonXMLDocumentParser& parser, XmlPullStream& stream, XmlReadMode mode,
                  const OutputStyle& style, ZipReader* zip, std::vector<Link>& links,
                  std::vector<std::vector<std::string>>& rows)
{
    std::vector<std::string> row;
    stream.levelDown();
    while (stream.good()) {
        if (stream.localName() == "table-cell")
            row.push_back(parser.walkChildren("table-cell", stream, mode, style, zip, links));
        stream.next();
    }
    stream.levelUp();
    rows.push_back(row);
}

// OpenDocument groups rows in these elements; a table's heading row (the
// one LibreOffice repeats on every page, which pandoc writes for every
// table) stands in table-header-rows.
bool isRowGroup(const std::string& localName)
{
    return localName == "table-header-rows" || localName == "table-rows" ||
           localName == "table-row-group";
}

// The rows of the current level, those inside row groups included, in
// document order.
void readTableRows(CommonXMLDocumentParser& parser, XmlPullStream& stream, XmlReadMode mode,
                   const OutputStyle& style, ZipReader* zip, std::vector<Link>& links,
                   std::vector<std::vector<std::string>>& rows)
{
    while (stream.good()) {
        const std::string name = stream.localName();
        if (name == "table-row") {
            readTableRow(parser, stream, mode, style, zip, links, rows);
        } else if (isRowGroup(name)) {
            stream.levelDown();
            readTableRows(parser, stream, mode, style, zip, links, rows);
            stream.levelUp();
        }
        stream.next();
    }
}

// table: its rows, cells separated by the table style.
void commandTable(CommonXMLDocumentParser& parser, XmlPullStream& stream, XmlReadMode mode,
                  const OutputStyle& style, ZipReader* zip, std::string& text,
                  bool& childrenProcessed, std::string&, bool, std::vector<Link>& links)
{
    logCommand(parser, "ODFOOXML_TABLE command.\n");
    std::vector<std::vector<std::string>> rows;
    stream.levelDown();
    readTableRows(parser, stream, mode, style, zip, links, rows);
    stream.levelUp();
    text += formatTable(rows, style);
    childrenProcessed = true;
}

void commandTableRow(CommonXMLDocumentParser& parser, XmlPullStream&, XmlReadMode,
                     const OutputStyle&, ZipReader*, std::string&, bool&, std::string&, bool,
                     std::vector<Link>&)
{
    logCommand(parser, "ODFOOXML_ROW command.\n");
}

void commandTableCell(CommonXMLDocumentParser& parser, XmlPullStream&, XmlReadMode,
                      const OutputStyle&, ZipReader*, std::string&, bool&, std::string&, bool,
                      std::vector<Link>&)
{
    logCommand(parser, "ODF_CELL command.\n");
}

// annotation: an OpenDocument comment, as a comment block where it stands.
void commandAnnotation(CommonXMLDocumentParser& parser, XmlPullStream& stream, XmlReadMode mode,
                       const OutputStyle& style, ZipReader* zip, std::string& text,
                       bool& childrenProcessed, std::string&, bool, std::vector<Link>& links)
{
    logCommand(parser, "ODF_ANNOTATION command.\n");
    std::string creator;
    std::string date;
    std::string body;
    stream.levelDown();
    while (stream.good()) {
        const std::string name = stream.localName();
        if (name == "creator") {
            creator = stream.stringValue();
        } else if (name == "date") {
            date = stream.stringValue();
        } else if (name == "p") {
            if (!body.empty())
                body += "\n";
            body += parser.walkChildren("p", stream, mode, style, zip, links);
        }
        stream.next();
    }
    stream.levelUp();
    text += CommonXMLDocumentParser::formatComment(creator, date, body);
    childrenProcessed = true;
}

void commandLineBreak(CommonXMLDocumentParser& parser, XmlPullStream&, XmlReadMode,
                      const OutputStyle&, ZipReader*, std::string& text, bool&, std::string&,
                      bool, std::vector<Link>&)
{
    logCommand(parser, "ODF_LINE_BREAK command.\n");
    text += "\n";
}

// s: an OpenDocument space element, its count of blanks (attribute "c",
// 1 when absent). Runs of blanks, and a blank between two differently
// formatted words, are written this way.
void commandSpace(CommonXMLDocumentParser&, XmlPullStream& stream, XmlReadMode,
                  const OutputStyle&, ZipReader*, std::string& text, bool& childrenProcessed,
                  std::string&, bool, std::vector<Link>&)
{
    const std::string count = stream.attribute("c");
    const int32_t n = count.empty() ? 1 : stringToInt(count);
    text.append(static_cast<size_t>(std::min(std::max(n, 1), kMaxSpaceRun)), ' ');
    childrenProcessed = true;
}

// note: an OpenDocument footnote or endnote, which stands in the middle of
// its anchor's paragraph. Its citation (the number) and its body are words
// of their own, apart from the anchor word and from each other.
void commandNote(CommonXMLDocumentParser& parser, XmlPullStream& stream, XmlReadMode mode,
                 const OutputStyle& style, ZipReader* zip, std::string& text,
                 bool& childrenProcessed, std::string&, bool, std::vector<Link>& links)
{
    CommonXMLDocumentParser::separateWord(text);
    text += parser.walkChildren("note", stream, mode, style, zip, links);
    CommonXMLDocumentParser::separateWord(text);
    childrenProcessed = true;
}

void commandNoteCitation(CommonXMLDocumentParser& parser, XmlPullStream& stream, XmlReadMode mode,
                         const OutputStyle& style, ZipReader* zip, std::string& text,
                         bool& childrenProcessed, std::string&, bool, std::vector<Link>& links)
{
    text += parser.walkChildren("note-citation", stream, mode, style, zip, links);
    CommonXMLDocumentParser::separateWord(text);
    childrenProcessed = true;
}

// object: an embedded OpenDocument object ("./Object 1" names the folder
// whose content.xml holds it). Its text is inserted where it stands.
void commandObject(CommonXMLDocumentParser& parser, XmlPullStream& stream, XmlReadMode mode,
                   const OutputStyle& style, ZipReader* zip, std::string& text, bool&,
                   std::string&, bool, std::vector<Link>& links)
{
    logCommand(parser, "ODF_OBJECT command.\n");
    std::string href = stream.attribute("href");
    if (href.compare(0, 2, "./") == 0)
        href.erase(0, 2);
    parser.embedObject(href + "/content.xml", mode, style, zip, text, links);
}


}  // namespace

struct CommonXMLDocumentParser::Implementation {
    bool manageXmlParser = true;
    bool verbose = false;
    bool error = false;
    std::ostream* logStream = &std::cerr;
    unsigned listDepth = 0;
    std::map<std::string, std::vector<int>> listStyles;
    std::vector<Link> links;
    std::map<int32_t, Comment> comments;
    std::vector<SharedString> sharedStrings;
    std::map<std::string, CommandHandler> commands;
    bool textDisabled = false;
    int xmlParseOptions = 0;
    CommonXMLDocumentParser* owner = nullptr;

    // Local names of the nodes the walk is handling, outermost first, so
    // that a text node knows the element it stands in.
    std::vector<std::string> elementPath;
    // Entries of the embedded objects being parsed, outermost first, and
    // the budget spent on embedded objects so far (see commandObject).
    std::vector<std::string> objectsBeingParsed;
    int embeddedObjectsRead = 0;
    uint64_t embeddedObjectBytes = 0;

    // OpenDocument parts are read with blank text nodes dropped, except
    // between the children of running-text elements.
    bool dropsBlankText() const { return (xmlParseOptions & kParseNoBlanks) != 0; }
    // libxml2 would drop all blank nodes, joining words; the walk drops the
    // right ones itself (see isInlineContainer).
    int streamOptions() const { return xmlParseOptions & ~kParseNoBlanks; }

    bool inInlineContext() const
    {
        // The top of the path is the text node itself.
        return elementPath.size() >= 2 && isInlineContainer(elementPath[elementPath.size() - 2]);
    }
};

void CommonXMLDocumentParser::embedObject(const std::string& entry, XmlReadMode mode,
                                          const OutputStyle& style, ZipReader* zip,
                                          std::string& text, std::vector<Link>& links)
{
    std::ostream& log = getLogOutput();
    // An object that contains itself (directly or through a cycle) would
    // recurse until the stack overflows, and objects that each name the
    // next several times multiply the work with every level; so an object
    // already being parsed is skipped, nesting is bounded, and all objects
    // of one document share one budget. The checks come before the read,
    // so that a skipped object costs nothing.
    std::vector<std::string>& open = impl->objectsBeingParsed;
    if (std::find(open.begin(), open.end(), entry) != open.end() ||
        open.size() >= static_cast<size_t>(limits::kMaxEmbeddingDepth) ||
        impl->embeddedObjectsRead >= limits::kMaxEmbeddedObjects ||
        impl->embeddedObjectBytes > limits::kMaxEmbeddedObjectBytes) {
        log << "Error parsing " << entry << "\n";
        return;
    }
    // What is left of the byte budget bounds the read itself: one large
    // part named again and again would otherwise be inflated in full each
    // time, only to be dropped. A part stated larger is refused unread, and
    // the read stops one byte past what is left, since a stated size can
    // lie. Either way the budget is spent and later objects are skipped.
    static_assert(limits::kMaxEmbeddedObjectBytes < 0x7FFFFFFFu, "a read limit is 32-bit");
    const uint64_t left = limits::kMaxEmbeddedObjectBytes - impl->embeddedObjectBytes;
    uint32_t statedSize = 0;
    if (zip && zip->getFileSize(entry, statedSize) && statedSize > left) {
        impl->embeddedObjectBytes = limits::kMaxEmbeddedObjectBytes + 1;
        log << "Error parsing " << entry << "\n";
        return;
    }
    std::string content;
    if (!zip || !readPart(*zip, entry, content, static_cast<int32_t>(left + 1))) {
        log << "Error reading " << entry << "\n";
        return;
    }
    ++impl->embeddedObjectsRead;
    impl->embeddedObjectBytes += content.size();
    if (impl->embeddedObjectBytes > limits::kMaxEmbeddedObjectBytes) {
        log << "Error parsing " << entry << "\n";
        return;
    }
    open.push_back(entry);
    std::string objectText;
    const bool parsed = parseXmlData(content, mode, style, zip, objectText, links);
    open.pop_back();
    if (!parsed) {
        log << "Error parsing " << entry << "\n";
        return;
    }
    text += objectText;
}

CommonXMLDocumentParser::CommonXMLDocumentParser() : impl(new Implementation)
{
    impl->owner = this;
    registerCommand("text", commandText);
    registerCommand("p", commandParagraph);
    registerCommand("tab", commandTab);
    registerCommand("a", commandUrl);
    registerCommand("list-style", commandListStyle);
    registerCommand("list", commandList);
    registerCommand("table", commandTable);
    registerCommand("table-row", commandTableRow);
    registerCommand("table-cell", commandTableCell);
    registerCommand("annotation", commandAnnotation);
    registerCommand("line-break", commandLineBreak);
    registerCommand("h", commandHeading);
    registerCommand("object", commandObject);
    registerCommand("s", commandSpace);
    registerCommand("note", commandNote);
    registerCommand("note-citation", commandNoteCitation);
    registerCommand("tracked-changes", commandTrackedChanges);
}

CommonXMLDocumentParser::~CommonXMLDocumentParser() = default;

void CommonXMLDocumentParser::handleUnknownTag(XmlPullStream& stream, XmlReadMode,
                                               const OutputStyle&, ZipReader*, std::string& text,
                                               bool& childrenProcessed, std::string&, bool,
                                               std::vector<Link>&)
{
    if (impl->textDisabled || stream.localName() != "#text")
        return;
    if (const char* value = stream.value()) {
        if (!impl->dropsBlankText() || impl->inInlineContext() || !isBlank(value))
            appendText(text, value);
    }
    childrenProcessed = true;
}

void CommonXMLDocumentParser::setVerbose(bool verbose)
{
    impl->verbose = verbose;
}

void CommonXMLDocumentParser::setLogOutput(std::ostream* log)
{
    impl->logStream = log ? log : &std::cerr;
}

void CommonXMLDocumentParser::setManageXmlParser(bool manage)
{
    impl->manageXmlParser = manage;
}

bool CommonXMLDocumentParser::hasError() const
{
    return impl->error;
}

void CommonXMLDocumentParser::takeLinks(std::vector<Link>& links) const
{
    links = impl->links;
}

void CommonXMLDocumentParser::registerCommand(const std::string& localName,
                                              CommandHandler handler)
{
    impl->commands[localName] = handler;
}

int CommonXMLDocumentParser::getXmlParseOptions() const
{
    return impl->xmlParseOptions;
}

void CommonXMLDocumentParser::setXmlParseOptions(int options)
{
    impl->xmlParseOptions = options;
}

void CommonXMLDocumentParser::setDisableText(bool disable)
{
    impl->textDisabled = disable;
}

void CommonXMLDocumentParser::setError(bool error)
{
    impl->error = error;
}

bool CommonXMLDocumentParser::isVerbose() const
{
    return impl->verbose;
}

std::ostream& CommonXMLDocumentParser::getLogOutput() const
{
    return *impl->logStream;
}

bool CommonXMLDocumentParser::manageXmlParser() const
{
    return impl->manageXmlParser;
}

std::map<std::string, std::vector<int>>& CommonXMLDocumentParser::getListStyles()
{
    return impl->listStyles;
}

unsigned& CommonXMLDocumentParser::getListDepth()
{
    return impl->listDepth;
}

std::vector<Link>& CommonXMLDocumentParser::getLinks()
{
    return impl->links;
}

std::map<int32_t, CommonXMLDocumentParser::Comment>& CommonXMLDocumentParser::getComments()
{
    return impl->comments;
}

std::vector<CommonXMLDocumentParser::SharedString>& CommonXMLDocumentParser::getSharedStrings()
{
    return impl->sharedStrings;
}

void CommonXMLDocumentParser::executeCommand(const std::string& localName, XmlPullStream& stream,
                                             XmlReadMode mode, const OutputStyle& style,
                                             ZipReader* zip, std::string& text,
                                             bool& childrenProcessed, std::string& levelSuffix,
                                             bool firstOnLevel, std::vector<Link>& links)
{
    childrenProcessed = false;
    const auto found = impl->commands.find(localName);
    if (found != impl->commands.end())
        found->second(*impl->owner, stream, mode, style, zip, text, childrenProcessed,
                      levelSuffix, firstOnLevel, links);
    else
        impl->owner->handleUnknownTag(stream, mode, style, zip, text, childrenProcessed,
                                      levelSuffix, firstOnLevel, links);
}

std::string CommonXMLDocumentParser::extractText(XmlPullStream& stream, XmlReadMode mode,
                                                 const OutputStyle& style, ZipReader* zip,
                                                 std::vector<Link>& links)
{
    std::string text;
    std::string levelSuffix;
    bool firstOnLevel = true;
    while (stream.good()) {
        const std::string localName = stream.localName();
        PathEntry entry(impl->elementPath, localName);
        bool childrenProcessed = false;
        executeCommand(localName, stream, mode, style, zip, text, childrenProcessed, levelSuffix,
                       firstOnLevel, links);
        // libxml2 refuses documents nested deeper than its limit (no option
        // lifts it here), which bounds this recursion.
        if (stream.good() && !childrenProcessed && !isLeafNode(localName)) {
            stream.levelDown();
            if (stream.good())
                text += extractText(stream, mode, style, zip, links);
            stream.levelUp();
        }
        stream.next();
        firstOnLevel = false;
    }
    if (!levelSuffix.empty())
        text += levelSuffix;
    return text;
}

std::string CommonXMLDocumentParser::walkChildren(const std::string& elementName,
                                                  XmlPullStream& stream, XmlReadMode mode,
                                                  const OutputStyle& style, ZipReader* zip,
                                                  std::vector<Link>& links)
{
    PathEntry entry(impl->elementPath, elementName);
    std::string text;
    stream.levelDown();
    if (stream.good())
        text = extractText(stream, mode, style, zip, links);
    stream.levelUp();
    return text;
}

std::unique_ptr<XmlPullStream> CommonXMLDocumentParser::openXml(const std::string& xml) const
{
    return std::unique_ptr<XmlPullStream>(
        new XmlPullStream(xml, impl->manageXmlParser, impl->streamOptions()));
}

bool CommonXMLDocumentParser::parseXmlData(const std::string& xml, XmlReadMode mode,
                                           const OutputStyle& style, ZipReader* zip,
                                           std::string& text, std::vector<Link>& links)
{
    if (mode == STRIP_XML) {
        std::string stripped;
        stripped.reserve(xml.size());
        bool inTag = false;
        for (const char c : xml) {
            if (c == '<')
                inTag = true;
            else if (c == '>')
                inTag = false;
            else if (!inTag)
                stripped += c;
        }
        text = stripped;
        return true;
    }
    std::string repaired;
    const std::string* source = &xml;
    if (mode == FIX_XML) {
        repaired = XmlRepairer().fix(xml);
        source = &repaired;
    }
    const std::unique_ptr<XmlPullStream> stream = openXml(*source);
    if (!stream->good()) {
        getLogOutput() << "Error parsing XML contents.\n";
        return false;
    }
    text = extractText(*stream, mode, style, zip, links);
    // A part that broke off before any text is a failure, not an empty
    // document.
    if (text.empty() && stream->failed()) {
        getLogOutput() << "Error parsing XML contents.\n";
        return false;
    }
    return true;
}

bool CommonXMLDocumentParser::parseODFMetadata(const std::string& xml, DocumentMetadata& metadata)
{
    XmlPullStream stream(xml, impl->manageXmlParser, kParseNoBlanks);
    if (!stream.good()) {
        setError(true);
        return false;
    }
    stream.levelDown();
    while (stream.good()) {
        if (stream.localName() == "meta") {
            stream.levelDown();
            while (stream.good()) {
                const std::string name = stream.localName();
                if (name == "initial-creator") {
                    metadata.setAuthor(stream.stringValue());
                } else if (name == "creation-date") {
                    std::tm date = {};
                    if (stringToDate(stream.stringValue(), date))
                        metadata.setCreationDate(date);
                } else if (name == "creator") {
                    metadata.setLastModifiedBy(stream.stringValue());
                } else if (name == "date") {
                    std::tm date = {};
                    if (stringToDate(stream.stringValue(), date))
                        metadata.setLastModificationDate(date);
                } else if (name == "document-statistic") {
                    const std::string pages = stream.attribute("page-count");
                    if (!pages.empty())
                        metadata.setPageCount(stringToInt(pages));
                    const std::string words = stream.attribute("word-count");
                    if (!words.empty())
                        metadata.setWordCount(stringToInt(words));
                }
                stream.next();
            }
            stream.levelUp();
        }
        stream.next();
    }
    return true;
}

void CommonXMLDocumentParser::separateWord(std::string& text)
{
    // An empty level text may follow text of an outer level (a command
    // several elements deep into a paragraph), which it cannot see.
    const char last = text.empty() ? 'x' : text.back();
    if (last != ' ' && last != '\t' && last != '\n' && last != '\r')
        text += " ";
}

std::string CommonXMLDocumentParser::formatComment(const std::string& author,
                                                   const std::string& date,
                                                   const std::string& text)
{
    std::string block = "\n[[[COMMENT BY " + author + " (" + date + ")]]]\n" + text;
    if (text.empty() || text.back() != '\n')
        block += "\n";
    block += "[[[---]]]\n";
    return block;
}

bool CommonXMLDocumentParser::readPart(ZipReader& zip, const std::string& entryName,
                                       std::string& content, int32_t limit)
{
    // The stated size is checked first so that a bomb fails before anything
    // is inflated; the read itself enforces the same bound on what really
    // comes out, since a stated size can lie.
    uint32_t statedSize = 0;
    if (zip.getFileSize(entryName, statedSize) && statedSize > limits::kMaxZipEntrySize) {
        getLogOutput() << "Entry " << entryName << " is larger than "
                       << limits::kMaxZipEntrySize << " bytes.\n";
        return false;
    }
    return zip.read(entryName, content, limit);
}

}  // namespace brisel
