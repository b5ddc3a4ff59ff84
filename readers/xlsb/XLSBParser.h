// The reader for Excel binary workbooks (XLSB): a ZIP package whose parts are
// sequences of binary records. The text is tab-separated, one line per row
// and a blank line after each worksheet; the metadata comes from the
// package's document properties. Parts are streamed record by record, so
// that only one record body is held at a time.
//
// A reader serves one operation on one thread. Every operation opens the
// package and closes it before it returns. Nothing is thrown: failures are
// lines on the log stream and the error flag.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "extraction/DocumentMetadata.h"
#include "extraction/Link.h"
#include "extraction/OutputStyle.h"

namespace brisel {

class XLSBParser {
public:
    // Over a file named by a UTF-8 path; nothing is opened yet.
    explicit XLSBParser(const std::string& file_name);
    // Over a memory block (named "Memory buffer"). The block is not copied.
    // REQUIRES: it outlives the reader, unchanged.
    XLSBParser(const char* data, std::size_t size);
    ~XLSBParser();
    XLSBParser(const XLSBParser&) = delete;
    XLSBParser& operator=(const XLSBParser&) = delete;

    void setVerbose(bool verbose);
    // The stream stays the caller's and must outlive the reader; the
    // default is std::cerr.
    void setLogOutput(std::ostream* log);

    // True when the input is a ZIP archive holding xl/workbook.bin. Never
    // sets the error flag; says on the log why it answers false.
    bool checkFormat();
    // The workbook's text as UTF-8. A record that cannot be read ends the
    // text with the error flag set; what was written until then is kept.
    std::string extractText(const OutputStyle& style);
    // Author, last editor, dates and page count from docProps; the error
    // flag is set when the properties are missing or cannot be read.
    DocumentMetadata getMetadata();
    // Workbooks carry no links here: adds nothing.
    void takeLinks(std::vector<Link>& links) const;
    // The outcome of the last operation.
    bool hasError() const;

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
