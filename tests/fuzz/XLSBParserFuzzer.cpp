// Reads the input as an XLSB workbook from memory: the format check, the
// text and the metadata, each on a reader of its own as the extractor uses
// them.
#include <cstdint>
#include <ostream>
#include <streambuf>

#include "readers/xlsb/XLSBParser.h"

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
    {
        brisel::XLSBParser parser(bytes, size);
        parser.setLogOutput(&log);
        if (!parser.checkFormat())
            return 0;
    }
    {
        brisel::XLSBParser parser(bytes, size);
        parser.setLogOutput(&log);
        parser.setVerbose(true);
        parser.extractText(brisel::OutputStyle());
    }
    brisel::XLSBParser parser(bytes, size);
    parser.setLogOutput(&log);
    parser.getMetadata();
    return 0;
}
