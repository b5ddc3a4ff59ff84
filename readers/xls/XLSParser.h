// The reader for Excel workbooks (BIFF in an OLE2 compound file). The format
// check is complete; text extraction arrives with the XLS reader itself and
// until then fails with one line on the log.
//
// A reader serves one call on one thread.
#pragma once

#include <memory>
#include <string>

#include "extraction/OutputStyle.h"

namespace brisel {

class XLSParser {
public:
    // Over a file named by a UTF-8 path; nothing is opened yet.
    explicit XLSParser(const std::string& file_name);
    ~XLSParser();
    XLSParser(const XLSParser&) = delete;
    XLSParser& operator=(const XLSParser&) = delete;

    // True when the file is a compound file holding a "Workbook" or "Book"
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
