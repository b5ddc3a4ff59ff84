// A process memory whose size the test sets and whose trims it counts.
#pragma once

#include "platform/memory/IProcessMemory.h"

#include <atomic>

namespace brplatform {

class FakeProcessMemory final : public IProcessMemory {
public:
    // Read and counted on the indexer's status thread while the test looks on.
    std::atomic<uint64_t> resident{0};
    std::atomic<int> trims{0};
    uint64_t residentBytes() override { return resident; }
    void trim() override { ++trims; }
};

}  // namespace brplatform
