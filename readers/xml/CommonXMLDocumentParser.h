// CommonXMLDocumentParser is the base of the XML-based readers (zipped
// OpenDocument / OOXML packages and flat OpenDocument XML). It turns an XML
// text into plain UTF-8 text by walking the tree with an XmlPullStream and
// running, for every node, the command registered under the node's local
// name (thirteen base commands; subclasses add their own). It also holds the
// state the commands share (list styles, comments, shared strings, links),
// formats comment blocks and reads OpenDocument metadata.
//
// A reader serves one operation on one thread and is then destroyed; the
// gathered state is never reset. Commands never throw and never set the
// error flag: failures are lines on the log stream.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "extraction/DocumentMetadata.h"
#include "extraction/Link.h"
#include "extraction/OutputStyle.h"
#include "extraction/XmlReadMode.h"

namespace brisel {

class XmlPullStream;
class ZipReader;

class CommonXMLDocumentParser {
public:
    // One Office Open XML comment: its body is rendered by the walk, link
    // placeholders included.
    struct Comment {
        std::string author;
        std::string date;  // as the document stores it
        std::string text;
        std::vector<Link> links;
    };

    // One spreadsheet shared string, rendered by the walk.
    struct SharedString {
        std::string text;
        std::vector<Link> links;
    };

    // A command: runs for a node whose local name it is registered under.
    // text is the text of the current level (commands append to it);
    // childrenProcessed (false on entry) tells the walk not to descend into
    // the node; levelSuffix is appended once after the level's last node;
    // firstOnLevel is true for the level's first node; links receives the
    // links found. zip is the package, or nullptr for flat XML.
    using CommandHandler = void (*)(CommonXMLDocumentParser& parser, XmlPullStream& stream,
                                    XmlReadMode mode, const OutputStyle& style, ZipReader* zip,
                                    std::string& text, bool& childrenProcessed,
                                    std::string& levelSuffix, bool firstOnLevel,
                                    std::vector<Link>& links);

    CommonXMLDocumentParser();
    virtual ~CommonXMLDocumentParser();
    CommonXMLDocumentParser(const CommonXMLDocumentParser&) = delete;
    CommonXMLDocumentParser& operator=(const CommonXMLDocumentParser&) = delete;

    // The default command, run for nodes without a registered command: a
    // text node's value is appended (unless text is disabled); every other
    // node is left for the walk to descend into.
    virtual void handleUnknownTag(XmlPullStream& stream, XmlReadMode mode, const OutputStyle& style,
                                  ZipReader* zip, std::string& text, bool& childrenProcessed,
                                  std::string& levelSuffix, bool firstOnLevel,
                                  std::vector<Link>& links);

    // The document's text and metadata; the subclasses define them.
    virtual std::string extractText(XmlReadMode mode, const OutputStyle& style) = 0;
    virtual DocumentMetadata getMetadata() = 0;

    void setVerbose(bool verbose);
    // The stream stays the caller's and must outlive the reader; the
    // default is std::cerr.
    void setLogOutput(std::ostream* log);
    // False when the caller initialises libxml2 itself.
    void setManageXmlParser(bool manage);
    bool hasError() const;
    // Replaces links by a copy of the links of the last text extraction.
    void takeLinks(std::vector<Link>& links) const;

    // For the subclasses and the commands.
    void registerCommand(const std::string& localName, CommandHandler handler);
    int getXmlParseOptions() const;
    void setXmlParseOptions(int options);
    void setDisableText(bool disable);
    void setError(bool error);
    bool isVerbose() const;
    std::ostream& getLogOutput() const;
    bool manageXmlParser() const;
    // Per list-style name, entry level - 1 is 1 for a bulleted and 0 for a
    // numbered level (10 levels).
    std::map<std::string, std::vector<int>>& getListStyles();
    unsigned& getListDepth();
    std::vector<Link>& getLinks();
    std::map<int32_t, Comment>& getComments();
    std::vector<SharedString>& getSharedStrings();

    // Runs the command registered under localName, else handleUnknownTag.
    void executeCommand(const std::string& localName, XmlPullStream& stream, XmlReadMode mode,
                        const OutputStyle& style, ZipReader* zip, std::string& text,
                        bool& childrenProcessed, std::string& levelSuffix, bool firstOnLevel,
                        std::vector<Link>& links);

    // The level walk: the text of the nodes from the cursor to the end of
    // its level, descending where no command took care of the children.
    std::string extractText(XmlPullStream& stream, XmlReadMode mode, const OutputStyle& style,
                            ZipReader* zip, std::vector<Link>& links);

    // Moves into the current element, walks its children and moves back up;
    // the text of the children. elementName is the element's local name: in
    // OpenDocument parts blank text between its children is kept only when
    // it is a running-text element (p, h, span, a and the like).
    std::string walkChildren(const std::string& elementName, XmlPullStream& stream,
                             XmlReadMode mode, const OutputStyle& style, ZipReader* zip,
                             std::vector<Link>& links);

    // A whole XML text to plain text (mode 2: tags stripped, no parsing).
    // False, with "Error parsing XML contents.\n" logged and text unchanged,
    // when the XML does not open at all; a later well-formedness error only
    // ends the text early.
    bool parseXmlData(const std::string& xml, XmlReadMode mode, const OutputStyle& style,
                      ZipReader* zip, std::string& text, std::vector<Link>& links);

    // OpenDocument metadata (the office:meta element) into metadata; false,
    // with the error flag set, when the text does not open as XML.
    bool parseODFMetadata(const std::string& xml, DocumentMetadata& metadata);

    // Appends a blank to text unless it ends with white space, so that what
    // a command appends next starts a word of its own.
    static void separateWord(std::string& text);

    // The comment block shared by the XML, RTF and other readers.
    static std::string formatComment(const std::string& author, const std::string& date,
                                     const std::string& text);

    // libxml2's XML_PARSE_NOBLANKS. Set in the reader's options it marks
    // OpenDocument parts, whose blank text nodes the walk drops outside
    // running-text elements; the streams themselves are opened without it,
    // since libxml2 would also drop the blank between two spans and join
    // their words.
    static constexpr int kParseNoBlanks = 256;

    // An XmlPullStream over xml (which must outlive it) with the reader's
    // options, as every part that the walk renders is opened.
    std::unique_ptr<XmlPullStream> openXml(const std::string& xml) const;

    // Appends the text of the embedded object in the package entry (an
    // OpenDocument object's content.xml) where it stands. Logs "Error
    // reading " + entry when it cannot be read and "Error parsing " + entry
    // when it does not parse or is skipped: because it is already being
    // parsed (an object that contains itself), because objects nest deeper
    // than limits::kMaxEmbeddingDepth, or because the document's objects
    // have used up limits::kMaxEmbeddedObjects or would, with this one
    // (its stated size or the bytes it inflates to), pass
    // limits::kMaxEmbeddedObjectBytes; the read stops one byte past what is
    // left of that budget.
    void embedObject(const std::string& entry, XmlReadMode mode, const OutputStyle& style,
                     ZipReader* zip, std::string& text, std::vector<Link>& links);

    // Reads a whole package entry for parsing; false when it is missing,
    // cannot be read or is larger than limits::kMaxZipEntrySize (then a line
    // says so). Used for every part, so that no part can exhaust memory.
    // A limit of 1 or more stops the read after that many bytes (content
    // holds them, and the result is true), as ZipReader::read does.
    bool readPart(ZipReader& zip, const std::string& entryName, std::string& content,
                  int32_t limit = 0);

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
