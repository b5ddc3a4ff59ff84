#include "tests/store/ExtractFileTextStub.h"

#include "extraction/entry/TextExtractor.h"

namespace extractstub {
std::function<int(const std::string&, std::string&)> behaviour;
int calls = 0;
}  // namespace extractstub

// Linked in place of the entry, whose readers the store tests do not need.
int32_t extractFileText(const std::string& path, std::string& text)
{
    ++extractstub::calls;
    return extractstub::behaviour ? extractstub::behaviour(path, text) : 1;
}
