// The front of the extraction layer: extractFileText turns the file at a
// UTF-8 path into plain UTF-8 text. TextExtractor behind it picks a reader by
// the file's extension, else by its content, runs it and, when a reader
// chosen by the extension fails, detects the type from the content and tries
// once more. Every reader writes its lines to the process's standard error.
//
// extractFileText must not run on two threads of one process at once: the
// readers share the process's standard error and locale. The indexing
// service runs office and PDF extraction on a single worker.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "extraction/OutputStyle.h"
#include "extraction/entry/ParserType.h"

namespace brisel {

class TextExtractor {
public:
    explicit TextExtractor(ParserType type);
    ~TextExtractor();
    TextExtractor(const TextExtractor&) = delete;
    TextExtractor& operator=(const TextExtractor&) = delete;

    // The table, link and list style handed to the readers.
    void setFormattingStyle(const OutputStyle& style);

    // The whole choice-and-run sequence for one file. True when a reader
    // produced the text without error. text is replaced by the output of the
    // last reader that ran (possibly partial or empty, also on failure) and
    // left alone when no reader ran.
    bool processFile(const std::string& file_name, std::string& text);

    // The type the file name's extension names (the text after the last "."
    // of the path, lower-cased), AUTOMATIC when the table has none.
    ParserType formatFromExtension(const std::string& file_name);

    // Asks the readers in a fixed order whether they recognise the content;
    // true with type set on the first that does. Plain text is never
    // detected.
    bool sniffFormat(const std::string& file_name, ParserType& type);

    // Runs the reader of that type and, when allowed, one retry with the
    // type detected from the content.
    bool parseFileAs(ParserType type, bool retry_allowed, const std::string& file_name,
                     std::string& text);

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

// Test seam: when set, called with the reader's type right where that
// reader's extractText runs, so a test can make a reader throw. nullptr
// removes it.
void setExtractHookForTesting(void (*hook)(ParserType));

}  // namespace brisel

// The file's text as UTF-8: 0 when a reader produced it without error, 1
// otherwise (text then holds whatever the last reader produced). Never
// throws: whatever a reader throws is caught, logged in one line and
// reported as 1.
int32_t extractFileText(const std::string& file_name, std::string& text);
