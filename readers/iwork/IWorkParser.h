// The reader for Apple iWork documents (Pages, Numbers, Keynote): a ZIP
// archive whose one main XML entry holds everything the reader extracts. The
// entry is streamed through a small tokenizer of its own, never held whole.
//
// A reader serves one operation on one thread. Every operation opens the
// archive and closes it before it returns. Nothing is thrown: failures are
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

class IWorkParser {
public:
    // Over a file named by a UTF-8 path; nothing is opened yet.
    explicit IWorkParser(const std::string& file_name);
    // Over a memory block (named "Memory buffer"). The block is not copied.
    // REQUIRES: it outlives the reader, unchanged.
    IWorkParser(const char* data, std::size_t size);
    ~IWorkParser();
    IWorkParser(const IWorkParser&) = delete;
    IWorkParser& operator=(const IWorkParser&) = delete;

    // Stored only: every message of this reader is written whatever it says.
    void setVerbose(bool verbose);
    // The stream stays the caller's and must outlive the reader; the
    // default is std::cerr.
    void setLogOutput(std::ostream* log);

    // True when the input is a ZIP archive whose main entry (index.xml,
    // index.apxl or presentation.apxl; the last one present) has an opening
    // tag named with the prefix "sl:", "ls:" or "key:". Never sets the error
    // flag; says on the log why it answers false.
    bool checkFormat();
    // The document text as UTF-8. Tables are always laid out with tabs, so
    // the style is not used. On a read error the text is empty and the error
    // flag set.
    std::string extractText(const OutputStyle& style);
    // Authors, creation and modification dates, and the number of pages,
    // sheets or slides.
    DocumentMetadata getMetadata();
    // iWork documents report no links here: adds nothing.
    void takeLinks(std::vector<Link>& links) const;
    // The outcome of the last operation.
    bool hasError() const;

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
