// The reader for PowerPoint binary presentations: an OLE2 compound file
// with a "PowerPoint Document" stream. One flat walk over the stream's
// records enters the containers that hold slide text (the document, slides,
// the slide list, drawings and their shapes' text boxes), takes the
// characters of every text atom it meets and skips everything else by its
// length, master slides included. A "Text_Content" stream in the root, when
// present, is taken instead of the walk.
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

class PPTParser {
public:
    // Over a file named by a UTF-8 path; nothing is opened yet.
    explicit PPTParser(const std::string& file_name);
    // Over a caller's memory block (named "Memory buffer" in log lines),
    // which is not copied. REQUIRES: the block outlives the reader.
    PPTParser(const char* data, std::size_t size);
    ~PPTParser();
    PPTParser(const PPTParser&) = delete;
    PPTParser& operator=(const PPTParser&) = delete;

    // When on, every record of the walk is logged, indented by its depth.
    void setVerbose(bool verbose);
    // Where messages go (standard error until set). REQUIRES: log outlives
    // the reader.
    void setLogOutput(std::ostream* log);
    void setLogOutput(std::ostream& log) { setLogOutput(&log); }

    // True when the input is a compound file holding a "PowerPoint
    // Document" stream. Never logs and never sets the error flag.
    bool checkFormat();
    // The presentation's text as UTF-8 (the style is not used); the error
    // flag is set when the input is no presentation or a stream cannot be
    // read, with the text read so far.
    std::string extractText(const OutputStyle& style);
    // Author, last editor, dates and word count of the summary property
    // set; the page count is the slide count. The error flag is set when
    // a property set cannot be read.
    DocumentMetadata getMetadata();
    // Presentations carry no links here: leaves links as they are.
    void takeLinks(std::vector<Link>& links) const;
    // The outcome of the last operation.
    bool hasError() const;

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
