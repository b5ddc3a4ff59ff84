// The Linux stand-in for the Everything SDK: an engine that is not running.
// Every query fails and yields no result, so the enumerator scans the drives
// itself.
#pragma once

#include "platform/everything/IEverythingEngine.h"

class EverythingStandIn final : public IEverythingEngine {
public:
    void setSearch(const QString&) override {}
    void setRequestFlags(uint32_t) override {}
    bool query(bool) override { return false; }
    uint32_t numResults() override { return 0; }
    uint32_t resultAttributes(uint32_t) override { return 0; }
    QString resultFileName(uint32_t) override { return QString(); }
    bool resultSize(uint32_t, int64_t*) override { return false; }
    QString resultFullPathName(uint32_t) override { return QString(); }
    bool resultDateModified(uint32_t, uint64_t*) override { return false; }
};
