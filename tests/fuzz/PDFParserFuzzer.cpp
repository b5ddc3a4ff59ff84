// Reads the fuzz input as a PDF memory block: text extraction and document
// information over damaged cross-reference data, objects, streams, fonts
// and content.
#include <cstdint>
#include <sstream>
#include <string>

#include "pdf/PDFParser.h"
#include "tests/fuzz/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const brfuzz::InBudget budget;
    const char* bytes = reinterpret_cast<const char*>(data);
    std::ostringstream log;
    {
        brisel::PDFParser parser(bytes, size);
        parser.setLogOutput(&log);
        std::string text = parser.extractText(brisel::OutputStyle());
        (void)text;
    }
    {
        brisel::PDFParser parser(bytes, size);
        parser.setLogOutput(&log);
        brisel::DocumentMetadata meta = parser.getMetadata();
        (void)meta;
    }
    return 0;
}
