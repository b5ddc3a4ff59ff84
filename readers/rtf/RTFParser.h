// The reader for Rich Text Format documents. The format check is complete;
// text extraction arrives with the RTF reader itself and until then fails
// with one line on the log.
//
// A reader serves one call on one thread.
#pragma once

#include <memory>
#include <string>

namespace brisel {

class RTFParser {
public:
    // Over a file named by a UTF-8 path; nothing is opened yet.
    explicit RTFParser(const std::string& file_name);
    ~RTFParser();
    RTFParser(const RTFParser&) = delete;
    RTFParser& operator=(const RTFParser&) = delete;

    // True when the file starts with "{\rtf". Sets the error flag (with a
    // line on the log) only when the file cannot be opened or holds fewer
    // than five bytes; another format leaves it clear.
    bool checkFormat();
    // The document text as UTF-8; sets the error flag on failure.
    std::string extractText();
    // The outcome of the last checkFormat or extractText.
    bool hasError() const;

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
