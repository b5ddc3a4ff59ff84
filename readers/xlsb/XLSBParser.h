// The reader for Excel binary workbooks (XLSB). The format check is complete;
// text extraction arrives with the XLSB reader itself and until then fails with
// one line on the log.
//
// A reader serves one call on one thread.
#pragma once

#include <memory>
#include <string>

#include "extraction/OutputStyle.h"

namespace brisel {

class XLSBParser {
public:
    // Over a file named by a UTF-8 path; nothing is opened yet.
    explicit XLSBParser(const std::string& file_name);
    ~XLSBParser();
    XLSBParser(const XLSBParser&) = delete;
    XLSBParser& operator=(const XLSBParser&) = delete;

    // True when the file is a ZIP archive holding xl/workbook.bin. Never
    // sets the error flag; says on the log why it answers false.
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
