#include "tests/store/ExtractFileTextStub.h"

namespace extractstub {
std::function<int(const std::string&, std::string&)> behaviour;
int calls = 0;
}  // namespace extractstub

int extractFileText(const std::string& path, std::string& text)
{
    ++extractstub::calls;
    return extractstub::behaviour ? extractstub::behaviour(path, text) : 1;
}
