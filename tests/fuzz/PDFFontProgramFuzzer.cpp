// Reads the fuzz input as each kind of embedded font program whose built-in
// encoding the PDF reader uses (Type 1 clear text, bare CFF, TrueType with
// both symbolic settings): a hostile program must never crash the reader or
// make it read outside the program.
#include <cstdint>
#include <algorithm>
#include <memory>

#include "pdf/PDFFontPrograms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    // A copy of exactly the input's size, so that a read past its end is
    // caught however the fuzzer lays out its buffer.
    std::unique_ptr<unsigned char[]> program(new unsigned char[size]);
    std::copy(data, data + size, program.get());
    uint32_t table[256];
    brisel::pdf::readType1Encoding(reinterpret_cast<const char*>(program.get()), size, table);
    brisel::pdf::readCffEncoding(program.get(), size, table);
    brisel::pdf::readTrueTypeEncoding(program.get(), size, false, table);
    brisel::pdf::readTrueTypeEncoding(program.get(), size, true, table);
    return 0;
}
