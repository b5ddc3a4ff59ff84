// The reader for HTML pages. Text comes from a SAX pass (htmlcxx) that drops
// titles, scripts and style sheets, writes paragraphs and line breaks as line
// ends, renders lists and tables through the output style and keeps links
// with their positions. The charset is taken from an XML declaration, else
// a meta tag, else the charset detector once the body starts; text is
// converted with the project's CharsetConverter. Metadata comes from the
// meta tags.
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
#include "extraction/OutputStyle.h"

namespace brisel {

class HTMLParser {
public:
    // Over a file named by a UTF-8 path; nothing is opened yet.
    explicit HTMLParser(const std::string& file_name);
    // Over a caller's memory block (named "Memory buffer" in log lines),
    // which is not copied. REQUIRES: the block outlives the reader.
    HTMLParser(const char* data, std::size_t size);
    ~HTMLParser();
    HTMLParser(const HTMLParser&) = delete;
    HTMLParser& operator=(const HTMLParser&) = delete;

    // When on, the charset decisions are logged.
    void setVerbose(bool verbose);
    // Where messages go (standard error until set). REQUIRES: log outlives
    // the reader.
    void setLogOutput(std::ostream& log);
    // The input is UTF-8 already: no charset is looked for or converted
    // (entities are still decoded). The mail reader sets it for parts it
    // has converted itself.
    void skipCharsetConversion();

    // True when "<html" or "<HTML" occurs anywhere in the input. Sets the
    // error flag (with a line on the log) when the input cannot be opened
    // or read.
    bool checkFormat();
    // The page text as UTF-8, links rendered by style; "" with the error
    // flag set when the input cannot be read.
    std::string extractText(const OutputStyle& style);
    // Author, last editor and dates from the meta tags (their raw bytes).
    DocumentMetadata getMetadata();
    // Replaces links by a copy of the links extractText found.
    void takeLinks(std::vector<Link>& links) const;
    // The outcome of the last operation.
    bool hasError() const;

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
