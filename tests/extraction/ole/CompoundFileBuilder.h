// Builds small OLE2 compound-file images in memory for the tests: a header,
// one FAT (no DIFAT sectors), a mini-FAT and mini stream for the streams
// below the cutoff, and a directory whose children are chained through their
// right siblings. Tests then damage one field of the image at a time with
// put16/put32 at the offsets the builder reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brtest {

class CompoundFileBuilder {
public:
    static constexpr uint32_t kEnd = 0xFFFFFFFEu;
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    struct Entry {
        std::u16string name;
        uint8_t type = 0;  // 1 storage, 2 stream, 5 root
        uint32_t parent = kNone;
        std::string data;
        uint32_t left = kNone, right = kNone, child = kNone;
        uint32_t start = kEnd;  // set by build
        uint64_t size = 0;      // set by build (the data's size unless overridden)
        bool linksFixed = false;
    };

    uint16_t majorVersion = 3;
    uint16_t sectorShift = 9;
    uint16_t miniSectorShift = 6;
    uint32_t cutoff = 4096;

    CompoundFileBuilder();

    // Entry 0 is the root. Returns the new entry's index.
    uint32_t addStorage(uint32_t parent, const std::u16string& name);
    uint32_t addStream(uint32_t parent, const std::u16string& name, const std::string& data);
    uint32_t addStorage(uint32_t parent, const std::string& name) { return addStorage(parent, widen(name)); }
    uint32_t addStream(uint32_t parent, const std::string& name, const std::string& data)
    {
        return addStream(parent, widen(name), data);
    }
    // Replaces the automatic sibling links of one entry.
    void setLinks(uint32_t index, uint32_t left, uint32_t right, uint32_t child);

    // Lays the file out; afterwards entries()[i].start and the offsets below
    // describe the image.
    std::string build();

    const std::vector<Entry>& entries() const { return entries_; }
    uint32_t sectorSize() const { return 1u << sectorShift; }
    // Byte offset of a FAT entry, of a mini-FAT entry and of a directory entry.
    size_t fatEntryOffset(uint32_t sector) const;
    size_t miniFatEntryOffset(uint32_t miniSector) const;
    size_t directoryEntryOffset(uint32_t index) const;
    uint32_t firstDirectorySector() const { return directoryStart_; }

    static std::u16string widen(const std::string& ascii);
    static void put16(std::string& image, size_t offset, uint16_t value);
    static void put32(std::string& image, size_t offset, uint32_t value);

    // Header field offsets ([MS-CFB] 2.2).
    static constexpr size_t kMajorVersion = 0x1A;
    static constexpr size_t kSectorShift = 0x1E;
    static constexpr size_t kMiniSectorShift = 0x20;
    static constexpr size_t kFatSectorCount = 0x2C;
    static constexpr size_t kFirstDirectorySector = 0x30;
    static constexpr size_t kMiniStreamCutoff = 0x38;
    static constexpr size_t kFirstMiniFatSector = 0x3C;
    static constexpr size_t kMiniFatSectorCount = 0x40;
    static constexpr size_t kFirstDifatSector = 0x44;
    static constexpr size_t kDifatSectorCount = 0x48;
    static constexpr size_t kDifat = 0x4C;
    // Directory entry field offsets ([MS-CFB] 2.6.1).
    static constexpr size_t kEntryType = 0x42;
    static constexpr size_t kEntryColour = 0x43;
    static constexpr size_t kEntryLeft = 0x44;
    static constexpr size_t kEntryRight = 0x48;
    static constexpr size_t kEntryChild = 0x4C;
    static constexpr size_t kEntryStart = 0x74;
    static constexpr size_t kEntrySize = 0x78;

private:
    std::vector<Entry> entries_;
    std::vector<uint32_t> fatSectors_;
    std::vector<uint32_t> miniFatSectors_;
    uint32_t directoryStart_ = kEnd;
};

}  // namespace brtest
