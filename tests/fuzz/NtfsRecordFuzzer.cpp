// Fuzzes the NTFS structures read from a volume: a FILE record (fixups,
// attribute walk, file name, data run list), the scanner's file-record and
// USN-block parsers, and (for inputs that start with a boot sector) a whole
// volume opened from memory.
#include "platform/volume/NtfsVolume.h"
#include "service/CVolumeScanner.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace brvolume;
    // As a single record of either size.
    for (size_t recordSize : {size_t(1024), size_t(4096)}) {
        std::vector<uint8_t> rec(recordSize, 0);
        std::memcpy(rec.data(), data, size < recordSize ? size : recordSize);
        applyFixups(rec.data(), rec.size());
        NtfsRecordSummary s;
        summarizeRecord(rec.data(), rec.size(), &s);
        uint64_t dataSize = 0;
        const uint8_t* runs = nullptr;
        size_t runsSize = 0;
        if (findNonResidentData(rec.data(), rec.size(), &dataSize, &runs, &runsSize)) {
            std::vector<NtfsExtent> extents;
            decodeRunList(runs, runsSize, 1u << 20, &extents);
        }
    }
    uint64_t modified = 0, fileSize = 0;
    CVolumeScanner::parseFileRecord(data, size, &modified, &fileSize);

    ScanDrive drive;
    drive.root = QStringLiteral("/nonexistent-fuzz-root");
    CVolumeScanner scanner(drive);
    scanner.setRootNumber(5);
    scanner.addUsnRecords(data, size);
    for (size_t i = 0; i + 8 <= size && i < 64 * 8; i += 8) {
        uint64_t ref = 0;
        std::memcpy(&ref, data + i, 8);
        scanner.buildPath(ref);
    }

    // As a whole volume, when it looks like one.
    if (size >= 512 && std::memcmp(data + 3, "NTFS    ", 8) == 0) {
        int fd = memfd_create("ntfs-fuzz", MFD_CLOEXEC);
        if (fd >= 0 && write(fd, data, size) == ssize_t(size)) {
            if (auto v = NtfsVolume::fromDescriptor(fd)) {
                fd = -1;
                std::vector<uint8_t> block(8192), rec(65536);
                uint64_t start = 0;
                size_t got = 0;
                for (int guard = 0; guard < 64 && v->enumUsnData(start, block.data(), block.size(), &got) && got > 8; ++guard) {
                    uint64_t next = 0;
                    std::memcpy(&next, block.data(), 8);
                    if (next <= start)
                        break;
                    start = next;
                }
                for (uint64_t n = 0; n < 64; ++n)
                    v->getFileRecord(n, rec.data(), rec.size(), &got);
            }
        }
        if (fd >= 0)
            close(fd);
    }
    return 0;
}
