// Reads the main entry of an iWork archive piece by piece, so that the
// tokenizer never holds the whole entry in memory.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace brisel {

class ZipReader;

class IWorkEntryReader {
public:
    // The archive stays the caller's and must be open while this reads.
    IWorkEntryReader(ZipReader& zip, const std::string& entry_name, std::ostream* log);

    // Fills buffer with up to length bytes of the entry and sets count; the
    // buffer holds length + 1 bytes (a NUL follows the bytes read). At the
    // end of the entry count is 0 and the call succeeds, unless the caller
    // requires data: then it fails with a log line, every time, so that a
    // caller waiting for the end of a tag cannot loop on an exhausted entry.
    // An entry that inflates beyond limits::kMaxZipEntrySize fails the read.
    bool read(char* buffer, int32_t length, bool data_required, int32_t& count);

private:
    ZipReader& zip_;
    bool end_reached_ = false;
    uint64_t delivered_ = 0;
    std::ostream* log_;
    std::string entry_name_;
};

}  // namespace brisel
