// The reader for Word 6 to 2003 documents (an OLE2 compound file). The format
// check is complete; text extraction arrives with the DOC reader itself and
// until then fails with one line on the log.
//
// A reader serves one call on one thread.
#pragma once

#include <memory>
#include <string>

#include "extraction/OutputStyle.h"

namespace brisel {

class DOCParser {
public:
    // Over a file named by a UTF-8 path; nothing is opened yet.
    explicit DOCParser(const std::string& file_name);
    ~DOCParser();
    DOCParser(const DOCParser&) = delete;
    DOCParser& operator=(const DOCParser&) = delete;

    // True when the file is a compound file whose "WordDocument" stream
    // starts with a Word signature. Sets the error flag (with a line on the
    // log) only when the file cannot be opened; another format only logs
    // "Creating parser failed.".
    bool checkFormat();
    // The document text as UTF-8; sets the error flag on failure.
    std::string extractText(const OutputStyle& style);
    // The outcome of the last checkFormat or extractText.
    bool hasError() const;

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
