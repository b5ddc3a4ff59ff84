// Reads the fuzz input as a mail in a memory block: MIME parsing, transfer
// decodings, charsets, the HTML and plain-text parts and the header.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "readers/eml/EMLParser.h"
#include "tests/fuzz/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const brfuzz::InBudget budget;
    std::ostringstream log;
    brisel::EMLParser parser(reinterpret_cast<const char*>(data), size);
    parser.setLogOutput(log);
    parser.setVerbose(true);
    brisel::OutputStyle style;
    style.urlStyle = brisel::URL_STYLE_UNDERSCORED;
    std::string text = parser.extractText(style);
    std::vector<brisel::Link> links;
    parser.takeLinks(links);
    std::vector<brisel::Attachment> attachments;
    parser.takeAttachments(attachments);
    brisel::DocumentMetadata metadata = parser.getMetadata();
    (void)text;
    return 0;
}
