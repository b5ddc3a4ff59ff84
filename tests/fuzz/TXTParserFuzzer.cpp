// Reads the fuzz input as a plain-text memory block: charset detection and
// conversion of arbitrary bytes.
#include <cstdint>
#include <sstream>
#include <string>

#include "extraction/TXTParser.h"
#include "tests/fuzz/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const brfuzz::InBudget budget;
    std::ostringstream log;
    brisel::TXTParser parser(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
    parser.setLogOutput(log);
    parser.setVerbose(true);
    std::string text = parser.extractText();
    (void)text;
    return 0;
}
