// ODFOOXMLParser reads zipped XML office documents: OpenDocument packages
// (text, spreadsheet, presentation, drawing; body in content.xml) and Office
// Open XML packages (word-processing, spreadsheet, presentation). Each XML
// part is turned into text by the command machinery of its base class.
//
// One reader serves one operation (format check, text or metadata) on one
// thread. Every operation opens the package and closes it before it returns;
// nothing is thrown: failures are lines on the log stream and the error
// flag, and a failed text extraction returns the empty text.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "readers/xml/CommonXMLDocumentParser.h"

namespace brisel {

class ODFOOXMLParser : public CommonXMLDocumentParser {
public:
    // A reader over the file named by a UTF-8 path; opens nothing yet.
    explicit ODFOOXMLParser(const std::string& fileName);
    // A reader over a memory block (named "Memory buffer" in log lines). The
    // block is not copied. REQUIRES: it outlives the reader, unchanged.
    ODFOOXMLParser(const char* data, std::size_t size);
    ~ODFOOXMLParser() override;

    // True when the input is a ZIP package holding one of content.xml,
    // word/document.xml, xl/workbook.xml or ppt/presentation.xml and that
    // part can be read. False with the error flag clear for any other
    // input, so that detection can try the next reader; the error flag is
    // set only when the file cannot be opened or the memory block is empty.
    bool checkFormat();

    using CommonXMLDocumentParser::extractText;
    // The document's text; the empty text, with the error flag set, when
    // the package or its main part cannot be opened, read or parsed. A text
    // document's body larger than limits::kMaxZipEntrySize gives its text up
    // to there; a text longer than limits::kMaxExtractedTextBytes is cut
    // there (a line on the log says either).
    std::string extractText(XmlReadMode mode, const OutputStyle& style) override;

    // Author, last editor, dates, page and word counts from meta.xml, or
    // from docProps/core.xml and docProps/app.xml. On failure the error flag
    // is set and what was gathered so far is returned.
    DocumentMetadata getMetadata() override;

private:
    bool readBody(ZipReader& zip, const std::string& name, std::string& content, std::ostream& log);

    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
