// The reader for PDF documents: the text of every page in reading order
// (lines and spaces come from the glyph positions) and the document
// information (author, dates, page count). Encrypted documents are opened
// when their user password is empty, as viewers open them without asking.
//
// A reader serves one call on one thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "extraction/DocumentMetadata.h"
#include "extraction/Link.h"
#include "extraction/OutputStyle.h"

namespace brisel {

class PDFParser {
public:
    // Over a file named by a UTF-8 path; nothing is opened yet.
    explicit PDFParser(const std::string& file_name);
    // Over a caller's memory block, which is not copied and must outlive the
    // reader.
    PDFParser(const char* buffer, size_t size);
    ~PDFParser();
    PDFParser(const PDFParser&) = delete;
    PDFParser& operator=(const PDFParser&) = delete;

    void setVerbose(bool verbose);
    void setLogOutput(std::ostream* log);

    // True when the input starts with "%PDF-". Never touches the error flag;
    // says on the log why it answers false.
    bool checkFormat();
    // The document text as UTF-8; on failure the text of the pages read
    // before it, the error flag and a backtrace on the log.
    std::string extractText(const OutputStyle& style);
    // Author, creation and modification dates and page count.
    DocumentMetadata getMetadata();
    // PDF documents yield no links; the vector is left alone.
    void takeLinks(std::vector<Link>& links);
    // Set by a failed extractText or getMetadata; checkFormat leaves it alone.
    bool hasError() const;

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
