// The reader for flat OpenDocument XML files (FODT, FODS, FODP, FODG): one
// XML text whose body the command machinery of CommonXMLDocumentParser turns
// into text. The format check is complete; text extraction arrives with the
// flat OpenDocument reader itself and until then fails with one line on the
// log.
//
// A reader serves one call on one thread.
#pragma once

#include <memory>
#include <string>

#include "readers/xml/CommonXMLDocumentParser.h"

namespace brisel {

class ODFXMLParser : public CommonXMLDocumentParser {
public:
    // Over a file named by a UTF-8 path; nothing is opened yet.
    explicit ODFXMLParser(const std::string& file_name);
    ~ODFXMLParser() override;

    // True when "office:document" occurs anywhere in the file. Sets the
    // error flag (with a line on the log) when the file cannot be opened.
    bool checkFormat();
    using CommonXMLDocumentParser::extractText;
    // The document text as UTF-8; sets the error flag on failure.
    std::string extractText(XmlReadMode mode, const OutputStyle& style) override;
    DocumentMetadata getMetadata() override;

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
