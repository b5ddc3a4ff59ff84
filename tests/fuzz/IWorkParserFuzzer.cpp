// The input as an iWork archive.
#include "readers/iwork/IWorkParser.h"
#include "tests/fuzz/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return brfuzz::fuzzReader<brisel::IWorkParser>(data, size);
}
