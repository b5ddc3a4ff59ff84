// Reads the input as a compound file holding a XLS document, from memory: the
// format check, the text (quiet and verbose) and the metadata, each on a
// reader of its own as the extractor uses them.
#include <cstdint>
#include <ostream>
#include <streambuf>

#include "readers/xls/XLSParser.h"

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
        brisel::XLSParser parser(bytes, size);
        parser.setLogOutput(&log);
        if (!parser.checkFormat())
            return 0;
    }
    for (bool verbose : {false, true}) {
        brisel::XLSParser parser(bytes, size);
        parser.setLogOutput(&log);
        parser.setVerbose(verbose);
        parser.extractText(brisel::OutputStyle());
    }
    brisel::XLSParser parser(bytes, size);
    parser.setLogOutput(&log);
    parser.getMetadata();
    return 0;
}
