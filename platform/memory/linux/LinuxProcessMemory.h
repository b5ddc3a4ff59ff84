#pragma once

#include "platform/memory/IProcessMemory.h"

#include <QByteArray>

namespace brplatform {

class LinuxProcessMemory final : public IProcessMemory {
public:
    uint64_t residentBytes() override;
    void trim() override;

    // The resident size from statm text (proc(5): size resident shared ...),
    // in bytes; 0 when the text is malformed. Exposed for tests.
    static uint64_t residentFromStatm(const QByteArray& statm, uint64_t pageSize);
};

}  // namespace brplatform
