// The process's resident memory and giving freed memory back to the system:
// the stand-in for the Windows working set.
#pragma once

#include <cstdint>

namespace brplatform {

class IProcessMemory {
public:
    virtual ~IProcessMemory() = default;
    // Resident bytes of this process; 0 when unknown.
    virtual uint64_t residentBytes() = 0;
    // Returns free heap pages to the system.
    virtual void trim() = 0;
};

// The running process: /proc/self/statm, malloc_trim and, when the program is
// linked with tcmalloc, its release of free memory.
IProcessMemory& systemProcessMemory();

}  // namespace brplatform
