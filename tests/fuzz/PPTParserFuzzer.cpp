// The input as a compound file holding a PPT presentation.
#include "readers/ppt/PPTParser.h"
#include "tests/fuzz/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return brfuzz::fuzzReader<brisel::PPTParser>(data, size);
}
