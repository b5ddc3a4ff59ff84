// The reader for Word 6 to 2003 documents (an OLE2 compound file): the text
// of the main document with its tables, fields, comments, headers and
// footers, the text of embedded Excel workbooks, and the summary metadata.
//
// A reader serves one call on one thread. Failures are lines on the log
// stream and the error flag; nothing is thrown.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "extraction/DocumentMetadata.h"
#include "extraction/Link.h"
#include "extraction/OutputStyle.h"

namespace brisel {

class DOCParser {
public:
    // Over a file named by a UTF-8 path; nothing is opened yet.
    explicit DOCParser(const std::string& file_name);
    // Over a memory block, named "Memory buffer". REQUIRES: the block
    // outlives the reader.
    DOCParser(const char* buffer, uint32_t size);
    ~DOCParser();
    DOCParser(const DOCParser&) = delete;
    DOCParser& operator=(const DOCParser&) = delete;

    void setVerbose(bool verbose);
    // REQUIRES: the stream outlives the reader.
    void setLogOutput(std::ostream* log);

    // True when the input is a Word document the reader can read. Sets the
    // error flag (with a line on the log) only when the file cannot be
    // opened; another format only logs "Creating parser failed.".
    bool checkFormat();
    // The document text as UTF-8; sets the error flag on failure.
    std::string extractText(const OutputStyle& style);
    // Author, dates and counts from the summary information.
    DocumentMetadata getMetadata();
    // The outcome of the last operation.
    bool hasError() const;
    // Word documents give no links.
    void takeLinks(std::vector<Link>& links);

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
