// A process memory whose size the test sets and whose trims it counts.
#pragma once

#include "platform/memory/IProcessMemory.h"

namespace brplatform {

class FakeProcessMemory final : public IProcessMemory {
public:
    uint64_t resident = 0;
    int trims = 0;
    uint64_t residentBytes() override { return resident; }
    void trim() override { ++trims; }
};

}  // namespace brplatform
