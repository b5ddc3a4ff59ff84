// The input as an XLSB workbook.
#include "readers/xlsb/XLSBParser.h"
#include "tests/fuzz/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return brfuzz::fuzzReader<brisel::XLSBParser>(data, size);
}
