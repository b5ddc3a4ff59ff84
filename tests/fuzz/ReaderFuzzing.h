// The one harness of the document-reader fuzz targets: the input, as a memory
// block, goes through the format check, the text (quiet and verbose; in each
// read mode for the XML readers) and the metadata, each on a reader of its
// own as the extractor uses them, each within a document budget of its own as
// the service reads it. The readers' log lines are swallowed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <vector>

#include "extraction/DocumentBudget.h"
#include "extraction/Link.h"
#include "extraction/OutputStyle.h"
#include "extraction/XmlReadMode.h"

namespace brfuzz {

class NullBuffer final : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

// One extraction's document budget, installed while it lives, as the
// service reads a document.
class InBudget {
public:
    InBudget() : scope_(budget_) {}

private:
    brisel::DocumentBudget budget_;
    brisel::DocumentBudget::Scope scope_;
};

// Extract(reader, style) runs one text extraction; it is called once quiet
// and once verbose.
template <typename Reader, typename Extract>
int fuzzReader(const uint8_t* data, size_t size, Extract extract)
{
    NullBuffer buffer;
    std::ostream log(&buffer);
    const char* bytes = reinterpret_cast<const char*>(data);

    brisel::OutputStyle style;
    style.tableStyle = brisel::TABLE_STYLE_TABS;
    style.urlStyle = brisel::URL_STYLE_UNDERSCORED;
    style.listStyle.setPrefix(" * ");

    {
        const InBudget budget;
        Reader reader(bytes, size);
        reader.setLogOutput(&log);
        if (!reader.checkFormat())
            return 0;
    }
    for (bool verbose : {false, true}) {
        const InBudget budget;
        Reader reader(bytes, size);
        reader.setLogOutput(&log);
        reader.setVerbose(verbose);
        extract(reader, style);
    }
    const InBudget budget;
    Reader reader(bytes, size);
    reader.setLogOutput(&log);
    reader.getMetadata();
    return 0;
}

template <typename Reader>
int fuzzReader(const uint8_t* data, size_t size)
{
    return fuzzReader<Reader>(data, size, [](Reader& reader, const brisel::OutputStyle& style) {
        reader.extractText(style);
    });
}

// The XML readers: every read mode, and their links taken as the extractor
// would.
template <typename Reader>
int fuzzXmlReader(const uint8_t* data, size_t size)
{
    return fuzzReader<Reader>(data, size, [](Reader& reader, const brisel::OutputStyle& style) {
        for (brisel::XmlReadMode mode : {brisel::PARSE_XML, brisel::FIX_XML, brisel::STRIP_XML}) {
            reader.extractText(mode, style);
            std::vector<brisel::Link> links;
            reader.takeLinks(links);
        }
    });
}

}  // namespace brfuzz
