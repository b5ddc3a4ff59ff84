// A document budget of 1 MiB of decoding whatever the file's size, installed
// for the test's scope, and what the reading took of it; with the bytes the
// heap holds, where the sanitizer's allocator can tell.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extraction/DocumentBudget.h"

extern "C" __attribute__((weak)) size_t __sanitizer_get_current_allocated_bytes();

namespace brisel {
namespace test {

struct SmallBudget {
    static DocumentBudget::Caps caps()
    {
        DocumentBudget::Caps caps = DocumentBudget::defaults();
        caps.inflatedBytes = caps.inflateGraceBytes = 1u << 20;
        return caps;
    }
    uint64_t used() const { return (1u << 20) - budget.inflateLeft(0); }
    DocumentBudget budget{caps()};
    DocumentBudget::Scope scope{budget};
};

// Zero where the allocator cannot tell.
inline size_t heapBytes()
{
    return __sanitizer_get_current_allocated_bytes ? __sanitizer_get_current_allocated_bytes() : 0;
}

}  // namespace test
}  // namespace brisel
