// A read-only reader of an NTFS volume's file table ($MFT), over a block
// device or an image file. It hands out the two byte layouts that Windows'
// volume controls give: USN-enumeration blocks (USN_RECORD_V2 shaped) and
// single file records with their update-sequence fixups applied, so that the
// volume scanner parses the same layouts on every platform.
//
// Every value read from the volume is checked before it is used; a damaged
// volume makes open() or a single record fail, never the process.
//
// Thread-safety: one NtfsVolume is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brvolume {

// The geometry taken from the boot sector (NTFS boot sector layout: OEM id at
// 3, bytes per sector at 11, sectors per cluster at 13, total sectors at 40,
// $MFT cluster at 48, clusters per file record at 64).
struct NtfsGeometry {
    uint32_t bytesPerSector = 0;
    uint32_t bytesPerCluster = 0;
    uint32_t recordSize = 0;
    uint64_t totalClusters = 0;
    uint64_t mftCluster = 0;
};

// One extent of a non-resident attribute's run list.
struct NtfsExtent {
    uint64_t vcn = 0;       // first virtual cluster of the extent
    uint64_t lcn = 0;       // first logical cluster on the volume (0 when sparse)
    uint64_t clusters = 0;  // length in clusters
    bool sparse = false;
};

// What the enumeration needs from one base file record.
struct NtfsRecordSummary {
    bool inUse = false;
    bool isDirectory = false;
    uint16_t sequence = 0;
    uint64_t baseReference = 0;  // non-zero for extension records
    bool hasName = false;
    uint64_t parentReference = 0;
    std::u16string name;  // the first non-DOS $FILE_NAME
};

// Parsing functions over caller-held bytes; each returns false on the first
// value that does not fit the bytes present. They are the fuzzed surface.
bool parseBootSector(const uint8_t* data, size_t size, NtfsGeometry* out);
// Checks and undoes the update-sequence array of a FILE record in place.
bool applyFixups(uint8_t* record, size_t size);
// Decodes a run list; extents must lie inside the volume's clusterCount.
bool decodeRunList(const uint8_t* data, size_t size, uint64_t clusterCount,
                   std::vector<NtfsExtent>* out);
// Summarises a fixed-up FILE record.
bool summarizeRecord(const uint8_t* record, size_t size, NtfsRecordSummary* out);
// Finds the unnamed $DATA attribute of a fixed-up FILE record when it is
// non-resident: its data size and its run list (pointing into record).
bool findNonResidentData(const uint8_t* record, size_t size, uint64_t* dataSize,
                         const uint8_t** runList, size_t* runListSize);

class NtfsVolume {
public:
    // Opens path read-only and reads its $MFT location. Returns null when the
    // path cannot be opened or does not hold an NTFS volume; *error (when
    // given) then says which.
    static std::unique_ptr<NtfsVolume> open(const std::string& path, std::string* error = nullptr);
    // The same over an open descriptor, which the volume takes over.
    static std::unique_ptr<NtfsVolume> fromDescriptor(int fd, std::string* error = nullptr);
    ~NtfsVolume();
    NtfsVolume(const NtfsVolume&) = delete;
    NtfsVolume& operator=(const NtfsVolume&) = delete;

    // The full reference (sequence << 48 | record number) of the root folder.
    uint64_t rootReference() const { return rootReference_; }
    uint64_t recordCount() const { return recordCount_; }
    const NtfsGeometry& geometry() const { return geometry_; }

    // USN-enumeration block: *start is the first record number to look at.
    // Writes the next start number (8 bytes), then one USN_RECORD_V2-shaped
    // record per named base record in use (RecordLength at 0, reference at 8,
    // parent at 16, attributes at 52 with 0x10 for folders and 0x20 for files,
    // name length in bytes at 56, name offset at 58, the UTF-16LE name at 60).
    // Returns false when no record is left (the end of the enumeration).
    bool enumUsnData(uint64_t start, uint8_t* out, size_t outSize, size_t* returned);

    // File record by full reference: the 8-byte reference, the 4-byte record
    // length, then the fixed-up record. False when the record is free, has
    // another sequence number, is damaged, or does not fit outSize.
    bool getFileRecord(uint64_t reference, uint8_t* out, size_t outSize, size_t* returned);

private:
    NtfsVolume() = default;
    bool init(std::string* error);
    bool readAt(uint64_t offset, uint8_t* out, size_t size);
    bool readMft(uint64_t offset, uint8_t* out, size_t size);
    bool readRecord(uint64_t number, std::vector<uint8_t>& out);

    int fd_ = -1;
    uint64_t deviceBytes_ = 0;
    NtfsGeometry geometry_;
    std::vector<NtfsExtent> mftExtents_;
    uint64_t recordCount_ = 0;
    uint64_t rootReference_ = 0;
    std::vector<uint8_t> chunk_;  // records read ahead by enumUsnData
    uint64_t chunkFirst_ = 0;
    uint64_t chunkCount_ = 0;
};

}  // namespace brvolume
