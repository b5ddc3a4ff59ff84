// The reader for PDF documents. The format check is complete; text extraction
// arrives with the PDF reader itself and until then fails with one line on the
// log.
//
// A reader serves one call on one thread.
#pragma once

#include <memory>
#include <string>

#include "extraction/OutputStyle.h"

namespace brisel {

class PDFParser {
public:
    // Over a file named by a UTF-8 path; nothing is opened yet.
    explicit PDFParser(const std::string& file_name);
    ~PDFParser();
    PDFParser(const PDFParser&) = delete;
    PDFParser& operator=(const PDFParser&) = delete;

    // True when the file starts with "%PDF-". Never touches the error flag;
    // says on the log why it answers false.
    bool checkFormat();
    // The document text as UTF-8; sets the error flag on failure.
    std::string extractText(const OutputStyle& style);
    // Set by a failed extractText; checkFormat leaves it alone.
    bool hasError() const;

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
