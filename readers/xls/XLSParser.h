// The reader for Excel binary workbooks: the BIFF2 to BIFF8 records of the
// "Workbook" (or, before Excel 97, "Book") stream of an OLE2 compound file.
// One pass over the records writes every cell into the text as its record
// arrives: one line per row, cells joined by tabs, numbers and the built-in
// date formats printed as the cell shows them. No cell model is kept, and an
// encrypted workbook is detected and not decrypted.
//
// A reader serves one operation on one thread. No operation throws: a
// failure is a line on the log stream, the error flag and an empty or
// partial text.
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

class CompoundFileStorage;

class XLSParser {
public:
    // Over a file named by a UTF-8 path; nothing is opened yet.
    explicit XLSParser(const std::string& file_name);
    // Over a caller's memory block (named "Memory buffer" in log lines),
    // which is not copied. REQUIRES: the block outlives the reader.
    XLSParser(const char* data, std::size_t size);
    ~XLSParser();
    XLSParser(const XLSParser&) = delete;
    XLSParser& operator=(const XLSParser&) = delete;

    // When on, every record read and the string table's structure are
    // logged.
    void setVerbose(bool verbose);
    // Where messages go (standard error until set). REQUIRES: log outlives
    // the reader.
    void setLogOutput(std::ostream* log);
    void setLogOutput(std::ostream& log) { setLogOutput(&log); }

    // True when the input is a compound file holding a "Workbook" or "Book"
    // stream. Never logs and never sets the error flag.
    bool checkFormat();
    // The workbook's text as UTF-8 (the style is not used). The error flag is
    // set only when the input is no compound file or holds no workbook
    // stream; damage inside the records ends the text where it is found.
    std::string extractText(const OutputStyle& style);
    // The same for the workbook stream in the current directory of a storage
    // that the caller opened (a workbook embedded in another document).
    std::string extractTextFromStorage(CompoundFileStorage& storage, const OutputStyle& style);
    // Author, last editor, dates, page and word counts of the summary
    // property set; the error flag is set when it cannot be read.
    DocumentMetadata getMetadata();
    // Workbooks carry no links here: leaves links as they are.
    void takeLinks(std::vector<Link>& links) const;
    // The outcome of the last operation.
    bool hasError() const;

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
