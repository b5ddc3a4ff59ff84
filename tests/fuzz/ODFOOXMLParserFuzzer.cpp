// The input as a zipped OpenDocument / OOXML package.
#include "readers/odfooxml/ODFOOXMLParser.h"
#include "tests/fuzz/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return brfuzz::fuzzXmlReader<brisel::ODFOOXMLParser>(data, size);
}
