// The reader for PowerPoint presentations (an OLE2 compound file). The format
// check is complete; text extraction arrives with the PPT reader itself and
// until then fails with one line on the log.
//
// A reader serves one call on one thread.
#pragma once

#include <memory>
#include <string>

#include "extraction/OutputStyle.h"

namespace brisel {

class PPTParser {
public:
    // Over a file named by a UTF-8 path; nothing is opened yet.
    explicit PPTParser(const std::string& file_name);
    ~PPTParser();
    PPTParser(const PPTParser&) = delete;
    PPTParser& operator=(const PPTParser&) = delete;

    // True when the file is a compound file holding a "PowerPoint Document"
    // stream. Never sets the error flag.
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
