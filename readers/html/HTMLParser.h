// The reader for HTML pages. The format check is complete; text extraction
// arrives with the HTML reader itself and until then fails with one line on the
// log.
//
// A reader serves one call on one thread.
#pragma once

#include <memory>
#include <string>

#include "extraction/OutputStyle.h"

namespace brisel {

class HTMLParser {
public:
    // Over a file named by a UTF-8 path; nothing is opened yet.
    explicit HTMLParser(const std::string& file_name);
    ~HTMLParser();
    HTMLParser(const HTMLParser&) = delete;
    HTMLParser& operator=(const HTMLParser&) = delete;

    // True when "<html" or "<HTML" occurs anywhere in the file. Sets the
    // error flag (with a line on the log) when the file cannot be opened or
    // read.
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
