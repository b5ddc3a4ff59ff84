// Reads the fuzz input as a Word binary document in memory: the format
// check, the text (pieces, paragraphs, tables, fields, headers, comments)
// and the summary metadata.
#include <cstdint>
#include <sstream>
#include <string>

#include "readers/doc/DOCParser.h"
#include "tests/fuzz/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const brfuzz::InBudget budget;
    std::ostringstream log;
    const char* bytes = reinterpret_cast<const char*>(data);
    const uint32_t length = static_cast<uint32_t>(size);
    {
        brisel::DOCParser parser(bytes, length);
        parser.setLogOutput(&log);
        parser.setVerbose(true);
        if (!parser.checkFormat())
            return 0;
    }
    brisel::DOCParser parser(bytes, length);
    parser.setLogOutput(&log);
    std::string text = parser.extractText(brisel::OutputStyle());
    brisel::DocumentMetadata metadata = parser.getMetadata();
    (void)text;
    (void)metadata;
    return 0;
}
