// Reads the input as a flat OpenDocument file from memory: the format check,
// the text in each read mode, and the metadata, each on a reader of its own
// as the extractor uses them.
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <vector>

#include "readers/odfxml/ODFXMLParser.h"

namespace {

// Swallows the readers' log lines.
class NullBuffer final : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NullBuffer buffer;
    std::ostream log(&buffer);
    const char* bytes = reinterpret_cast<const char*>(data);

    brisel::OutputStyle style;
    style.tableStyle = brisel::TABLE_STYLE_TABS;
    style.urlStyle = brisel::URL_STYLE_UNDERSCORED;
    style.listStyle.setPrefix(" * ");

    {
        brisel::ODFXMLParser parser(bytes, size);
        parser.setLogOutput(&log);
        if (!parser.checkFormat())
            return 0;
    }
    for (brisel::XmlReadMode mode : {brisel::PARSE_XML, brisel::FIX_XML, brisel::STRIP_XML}) {
        brisel::ODFXMLParser parser(bytes, size);
        parser.setLogOutput(&log);
        parser.setVerbose(true);
        parser.extractText(mode, style);
        std::vector<brisel::Link> links;
        parser.takeLinks(links);
    }
    brisel::ODFXMLParser parser(bytes, size);
    parser.setLogOutput(&log);
    parser.getMetadata();
    return 0;
}
