// The input as a flat OpenDocument file.
#include "readers/odfxml/ODFXMLParser.h"
#include "tests/fuzz/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return brfuzz::fuzzXmlReader<brisel::ODFXMLParser>(data, size);
}
