// The reader for Apple iWork documents (Pages, Keynote, Numbers). The format
// check is complete; text extraction arrives with the iWork reader itself and
// until then fails with one line on the log.
//
// A reader serves one call on one thread.
#pragma once

#include <memory>
#include <string>

#include "extraction/OutputStyle.h"

namespace brisel {

class IWorkParser {
public:
    // Over a file named by a UTF-8 path; nothing is opened yet.
    explicit IWorkParser(const std::string& file_name);
    ~IWorkParser();
    IWorkParser(const IWorkParser&) = delete;
    IWorkParser& operator=(const IWorkParser&) = delete;

    // True when the file is a ZIP archive whose main entry (index.xml,
    // index.apxl or presentation.apxl; the last one present) has a tag named
    // with the prefix "sl:", "ls:" or "key:". Never sets the error flag; says
    // on the log why it answers false.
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
