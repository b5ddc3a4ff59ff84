// The reader for flat OpenDocument XML files (FODT, FODS, FODP, FODG): one
// XML text whose root is office:document and which holds metadata, styles
// and body together. The command machinery of CommonXMLDocumentParser walks
// the whole text; text stays disabled until the walk enters office:body, so
// that metadata, settings and styles add nothing but the characters their
// structure commands write.
//
// A reader serves one operation on one thread. Nothing is thrown: failures
// are lines on the log stream and the error flag.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "readers/xml/CommonXMLDocumentParser.h"

namespace brisel {

class ODFXMLParser : public CommonXMLDocumentParser {
public:
    // Over a file named by a UTF-8 path; nothing is opened yet.
    explicit ODFXMLParser(const std::string& file_name);
    // Over a memory block (named "Memory buffer" in log lines). The block is
    // not copied. REQUIRES: it outlives the reader, unchanged.
    ODFXMLParser(const char* data, std::size_t size);
    ~ODFXMLParser() override;

    // True when "office:document" occurs anywhere in the input. Sets the
    // error flag (with a line on the log) when the file cannot be opened or
    // the memory block is empty.
    bool checkFormat();
    using CommonXMLDocumentParser::extractText;
    // The document text as UTF-8; the empty text, with the error flag set,
    // when the input cannot be read or does not open as XML.
    std::string extractText(XmlReadMode mode, const OutputStyle& style) override;
    // Author, last editor, dates, page and word counts from office:meta; a
    // presentation or drawing without a page count gets its number of
    // pages. On failure the error flag is set and what was gathered so far
    // is returned.
    DocumentMetadata getMetadata() override;

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
