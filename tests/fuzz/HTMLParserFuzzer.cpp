// Reads the fuzz input as an HTML memory block: the SAX pass with its lists,
// tables, links and charsets, and the meta tags.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "readers/html/HTMLParser.h"
#include "tests/fuzz/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const brfuzz::InBudget budget;
    std::ostringstream log;
    brisel::HTMLParser parser(reinterpret_cast<const char*>(data), size);
    parser.setLogOutput(log);
    parser.setVerbose(true);
    brisel::OutputStyle style;
    style.urlStyle = brisel::URL_STYLE_UNDERSCORED;
    style.listStyle.setPrefix(" * ");
    std::string text = parser.extractText(style);
    std::vector<brisel::Link> links;
    parser.takeLinks(links);
    brisel::DocumentMetadata metadata = parser.getMetadata();
    (void)text;
    return 0;
}
