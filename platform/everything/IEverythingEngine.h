// The file-search engine the enumerator asks first (the Everything SDK's
// calls, one to one). On Linux no such engine runs: EverythingStandIn
// answers every query as an engine that is not running, so the enumerator's
// own scan serves. FakeEverythingEngine (fake/) gives tests a table of results.
//
// The result calls may be made from several threads at once between one
// query and the next.
#pragma once

#include <QString>
#include <cstdint>

class IEverythingEngine {
public:
    // Request flags: file name, full path and file name, size, date modified, attributes.
    static constexpr uint32_t kRequestFlags = 0x155;
    static constexpr uint32_t kAttributeDirectory = 0x10;

    virtual ~IEverythingEngine() = default;
    virtual void setSearch(const QString& text) = 0;
    virtual void setRequestFlags(uint32_t flags) = 0;
    // False when the engine does not answer (not installed, not running).
    virtual bool query(bool wait) = 0;
    virtual uint32_t numResults() = 0;
    virtual uint32_t resultAttributes(uint32_t index) = 0;
    virtual QString resultFileName(uint32_t index) = 0;
    virtual bool resultSize(uint32_t index, int64_t* size) = 0;
    virtual QString resultFullPathName(uint32_t index) = 0;
    // The date modified as a FILETIME count.
    virtual bool resultDateModified(uint32_t index, uint64_t* fileTime) = 0;
};
