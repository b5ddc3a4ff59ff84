// Opens a compound file from the fuzz input, walks every storage, reads every
// stream whole and in pieces, and reads the property sets.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "extraction/CompoundFileStorage.h"
#include "extraction/DocumentMetadata.h"
#include "extraction/OlePropertySets.h"
#include "extraction/ThreadSafeOLEStreamReader.h"

namespace {

using brisel::CompoundFileStorage;
using brisel::ThreadSafeOLEStreamReader;

// Entries of a crafted directory may share one subtree or one long chain
// many times over; the walk's budget keeps a run short without hiding any
// single read.
struct Budget {
    int entries = 4096;
    uint64_t bytes = 64u << 20;
};

void readEverything(CompoundFileStorage& storage, int depth, Budget& budget)
{
    std::vector<std::string> names;
    if (!storage.listDirectory(names))
        return;
    for (const std::string& name : names) {
        if (--budget.entries < 0 || budget.bytes == 0)
            return;
        std::unique_ptr<ThreadSafeOLEStreamReader> reader(storage.createStreamReader(name));
        if (reader) {
            std::vector<uint8_t> bytes(std::min<uint64_t>({reader->size(), 1u << 20, budget.bytes}));
            budget.bytes -= bytes.size();
            reader->read(bytes.data(), static_cast<uint32_t>(bytes.size()));
            reader->seek(3, 2);
            reader->readU32();
            reader->seek(static_cast<int32_t>(reader->size() / 2), 0);
            while (reader->isValid() && reader->tell() < reader->size() && reader->tell() < (1u << 16))
                reader->readU16();
            continue;
        }
        // A directory tree can name itself; the caller's depth bounds the walk.
        if (depth < 8 && storage.enterDirectory(name)) {
            readEverything(storage, depth + 1, budget);
            storage.leaveDirectory();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 24))
        return 0;
    CompoundFileStorage storage(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
    Budget budget;
    readEverything(storage, 0, budget);
    std::ostringstream log;
    brisel::DocumentMetadata metadata;
    brisel::parseOleSummaryInformation(storage, log, metadata);
    int slides = 0;
    brisel::readOleSlideCount(storage, log, slides);
    std::string charset;
    brisel::readOleCodePage(storage, log, charset);
    return 0;
}
