// The reader for Internet mail messages (RFC 822 with MIME parts, parsed
// with mimetic). The text of every textual part is returned, HTML parts
// through the HTML reader and plain parts through the plain-text reader;
// every other leaf part becomes an Attachment with its decoded bytes.
// Metadata comes from the message header.
//
// The file is opened by the constructor; each operation reads the input
// again from its start. A reader serves one call on one thread. No operation
// throws: a failure is a line on the log stream (for an input that did not
// open), the error flag and an empty result.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "extraction/Attachment.h"
#include "extraction/DocumentMetadata.h"
#include "extraction/Link.h"
#include "extraction/OutputStyle.h"

namespace brisel {

class EMLParser {
public:
    // Over a file named by a UTF-8 path, opened at once; a file that
    // cannot be opened shows in the first operation.
    explicit EMLParser(const std::string& file_name);
    // Over a copy of the caller's memory block.
    EMLParser(const char* data, std::size_t size);
    ~EMLParser();
    EMLParser(const EMLParser&) = delete;
    EMLParser& operator=(const EMLParser&) = delete;

    // When on, the transfer decodings and the part readers' progress are
    // logged.
    void setVerbose(bool verbose);
    // Where messages go (standard error until set). REQUIRES: log outlives
    // the reader.
    void setLogOutput(std::ostream& log);

    // True when the message header has both a "From" and a "Date" field (a
    // mailbox's "From " line before it is skipped, here and below).
    // Sets the error flag (with a line on the log) when the file could not be
    // opened; unlike the other readers it never clears the flag.
    bool checkFormat();
    // The text of the textual parts, each followed by "\n\n"; fills the
    // links (of the last HTML part) and the attachments. "" with the error
    // flag set when the header has neither a "From" nor a "Subject" field:
    // a file named as mail is read without the Date checkFormat asks for.
    std::string extractText(const OutputStyle& style);
    // Author, creation date and the main header fields; an empty record
    // with the error flag set when extractText would fail.
    DocumentMetadata getMetadata();
    // Replace the caller's vector by a copy of what extractText found.
    void takeLinks(std::vector<Link>& links) const;
    void takeAttachments(std::vector<Attachment>& attachments) const;
    // Set by a failed operation; never cleared.
    bool hasError() const;

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
