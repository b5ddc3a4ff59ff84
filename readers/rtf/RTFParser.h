// The reader for Rich Text Format documents: one pass over the bytes with a
// stack of group states. It knows the control words that carry text (\par,
// \tab, \u, \'hh, fields, annotations), the destinations whose text is not
// the document's (font and style tables, pictures, the information group)
// and the font table's charsets, and nothing else of RTF's formatting.
// Metadata comes from a plain scan of the information group's bytes.
//
// A reader serves one operation on one thread. No operation throws: a
// failure is a line on the log stream, the error flag and an empty result.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "extraction/DocumentMetadata.h"
#include "extraction/Link.h"

namespace brisel {

class RTFParser {
public:
    // Over a file named by a UTF-8 path; nothing is opened yet.
    explicit RTFParser(const std::string& file_name);
    // Over a caller's memory block (named "Memory buffer" in log lines),
    // which is not copied. REQUIRES: the block outlives the reader.
    RTFParser(const char* data, std::size_t size);
    ~RTFParser();
    RTFParser(const RTFParser&) = delete;
    RTFParser& operator=(const RTFParser&) = delete;

    // When on, every control word read and the converter's changes are
    // logged.
    void setVerbose(bool verbose);
    // Where messages go (standard error until set). REQUIRES: log outlives
    // the reader.
    void setLogOutput(std::ostream& log);

    // True when the input starts with "{\rtf". Sets the error flag (with a
    // line on the log) only when the input cannot be opened or holds fewer
    // than five bytes; another format leaves it clear.
    bool checkFormat();
    // The document text as UTF-8; "" with the error flag set when the input
    // is not RTF or its braces close more groups than they open.
    std::string extractText();
    // Author, last editor, creation and revision dates, page and word count
    // of the information group, as raw bytes; an empty record with the
    // error flag set when the input is not RTF or cannot be read.
    DocumentMetadata getMetadata();
    // RTF links are not collected: leaves links as they are.
    void takeLinks(std::vector<Link>& links) const;
    // The outcome of the last operation.
    bool hasError() const;

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
