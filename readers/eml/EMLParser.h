// The reader for Internet mail messages (RFC 822 with MIME parts). The format
// check is complete; text extraction arrives with the EML reader itself and
// until then fails with one line on the log.
//
// A reader serves one call on one thread.
#pragma once

#include <memory>
#include <string>

#include "extraction/OutputStyle.h"

namespace brisel {

class EMLParser {
public:
    // Over a file named by a UTF-8 path, opened at once; a file that
    // cannot be opened shows in the first operation.
    explicit EMLParser(const std::string& file_name);
    ~EMLParser();
    EMLParser(const EMLParser&) = delete;
    EMLParser& operator=(const EMLParser&) = delete;

    // True when the message header has both a "From" and a "Date" field.
    // Sets the error flag (with a line on the log) when the file could not be
    // opened; unlike the other readers it never clears the flag.
    bool checkFormat();
    // The document text as UTF-8; sets the error flag on failure.
    std::string extractText(const OutputStyle& style);
    // Set by a failed checkFormat or extractText; never cleared.
    bool hasError() const;

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
