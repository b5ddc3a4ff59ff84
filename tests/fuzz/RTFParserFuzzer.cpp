// Reads the fuzz input as an RTF memory block: text extraction (the group
// stack, control words, code pages, annotations) and the metadata scan.
#include <cstdint>
#include <sstream>
#include <string>

#include "readers/rtf/RTFParser.h"
#include "tests/fuzz/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const brfuzz::InBudget budget;
    std::ostringstream log;
    brisel::RTFParser parser(reinterpret_cast<const char*>(data), size);
    parser.setLogOutput(log);
    parser.setVerbose(true);
    std::string text = parser.extractText();
    brisel::DocumentMetadata metadata = parser.getMetadata();
    (void)text;
    return 0;
}
