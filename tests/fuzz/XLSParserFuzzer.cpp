// The input as a compound file holding an XLS workbook.
#include "readers/xls/XLSParser.h"
#include "tests/fuzz/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return brfuzz::fuzzReader<brisel::XLSParser>(data, size);
}
