#include "extraction/CompoundFileStorage.h"

#include <unicode/uchar.h>

#include <cstring>
#include <limits>

#include "extraction/DataStream.h"
#include "extraction/TextFunctions.h"
#include "extraction/ThreadSafeOLEStreamReader.h"
#include "extraction/Unicode.h"

// The layout follows [MS-CFB] "Compound File Binary File Format": section 2.2
// (header), 2.3 (FAT), 2.4 (mini-FAT), 2.5 (DIFAT) and 2.6 (directory).

namespace brisel {

namespace {

constexpr uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr uint32_t kNoStream = 0xFFFFFFFFu;
constexpr uint32_t kDirectoryEntrySize = 128;
constexpr uint32_t kHeaderDifatEntries = 109;
const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// [MS-CFB] 2.2 allows 512 and 4096-byte sectors; anything from 128 bytes (one
// directory entry per sector) to 32 KiB (the largest the 16-bit size holds)
// is still read. The mini sector may not be larger than the sector, or the
// mini-stream mapping would have no mini sectors per sector.
constexpr uint16_t kMinSectorShift = 7;
constexpr uint16_t kMaxSectorShift = 15;

uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The key the format's lookup compares ([MS-CFB] 2.6.4): the UTF-16 units,
// each upper-cased alone, so that the two halves of a surrogate pair stay
// as they are.
std::u16string upperKey(std::u16string units)
{
    for (char16_t& unit : units)
        unit = static_cast<char16_t>(u_toupper(unit));
    return units;
}

std::u16string upperKey(const std::string& utf8)
{
    return upperKey(utf8ToUString(utf8).str());
}

}  // namespace

struct CompoundFileStorage::DirectoryEntry {
    std::string name;
    std::u16string key;  // upperKey of the name's units
    uint32_t objectType = 0;  // 0 unallocated, 1 storage, 2 stream, 5 root
    uint8_t colour = 0;
    uint32_t leftSibling = kNoStream;
    uint32_t rightSibling = kNoStream;
    uint32_t child = kNoStream;
    uint32_t startSector = kEndOfChain;
    uint64_t size = 0;
    bool listedMark = false;
};

struct CompoundFileStorage::Implementation {
    bool valid = true;
    std::string lastError;
    std::string fileName;
    bool memoryBlock = false;
    std::unique_ptr<DataStream> stream;
    uint64_t fileSize = 0;
    uint16_t sectorSize = 0;
    uint16_t miniSectorSize = 0;
    uint32_t directorySectorCount = 0;
    uint16_t majorVersion = 0;
    uint32_t fatSectorCount = 0;
    uint32_t firstDirectorySector = 0;
    uint32_t firstMiniFatSector = 0;
    uint32_t miniFatSectorCount = 0;
    uint32_t firstDifatSector = 0;
    uint32_t difatSectorCount = 0;
    uint32_t miniStreamCutoff = 0;
    uint16_t byteOrder = 0;
    std::vector<uint32_t> difat;
    std::vector<uint32_t> fat;
    std::vector<uint32_t> miniFat;
    // Indices into entries; kNoStream while there is no current directory.
    uint32_t currentDirectory = kNoStream;
    std::vector<DirectoryEntry> entries;
    std::vector<uint32_t> children;
    std::vector<uint32_t> parentStack;
    bool listed = false;
    // The FAT chain of the mini stream, made on the first mini-stream read,
    // so that placing a mini sector does not walk the FAT again each time.
    std::vector<uint32_t> miniStreamSectors;
    bool miniStreamMapped = false;
    bool miniStreamLoops = false;

    bool fail(const char* message)
    {
        valid = false;
        lastError = message;
        return false;
    }

    bool skip(int32_t bytes)
    {
        if (!stream->seek(bytes, 1))
            return fail("Cant seek");
        return true;
    }

    bool read16(uint16_t& value, const char* message = "Error in reading 16-bit number")
    {
        uint8_t b[2];
        if (!stream->read(b, 2, 1))
            return fail(message);
        value = static_cast<uint16_t>(b[0] | b[1] << 8);
        return true;
    }

    bool read32(uint32_t& value, const char* message = "Error in reading 32-bit number")
    {
        uint8_t b[4];
        if (!stream->read(b, 4, 1))
            return fail(message);
        value = le32(b);
        return true;
    }

    bool read8(uint8_t& value, const char* message)
    {
        if (!stream->read(&value, 1, 1))
            return fail(message);
        return true;
    }

    // Offsets are kept in 64 bits: (n + 1) x sector size of a crafted n would
    // wrap in 32 bits and land on another part of the file.
    uint64_t sectorOffset(uint32_t sector) const
    {
        return (static_cast<uint64_t>(sector) + 1) * sectorSize;
    }

    bool seekSector(uint32_t sector)
    {
        uint64_t offset = sectorOffset(sector);
        if (offset > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
            !stream->seek(static_cast<int32_t>(offset), 0))
            return fail("Position of sector is outside of the file!");
        return true;
    }

    // Reads count little-endian 32-bit entries into table[at...].
    bool readEntries(std::vector<uint32_t>& table, size_t at, uint32_t count)
    {
        std::vector<uint8_t> bytes(static_cast<size_t>(count) * 4);
        if (!stream->read(bytes.data(), 4, count))
            return fail("Error in reading sector chain");
        for (uint32_t i = 0; i < count; ++i)
            table[at + i] = le32(&bytes[static_cast<size_t>(i) * 4]);
        return true;
    }

    void open();
    bool readHeader();
    bool readDifat();
    bool readFat();
    bool readMiniFat();
    bool readDirectory();
    bool readDirectoryEntry(DirectoryEntry& entry);

    bool usable() const { return valid && currentDirectory != kNoStream; }
    void dropListing();
    bool makeListing();
    const DirectoryEntry* findChild(const std::string& name);
    bool mapMiniStream();
    bool fatChain(uint32_t start, std::vector<uint64_t>& offsets);
    bool miniFatChain(uint32_t start, std::vector<uint64_t>& offsets);
};

void CompoundFileStorage::Implementation::open()
{
    if (!stream->open()) {
        valid = false;
        lastError = memoryBlock ? "Memory buffer cannot be open"
                                                : "File " + fileName + " cannot be open";
        return;
    }
    fileSize = stream->size();
    if (readHeader() && readDifat() && readFat() && readMiniFat() && readDirectory())
        currentDirectory = 0;
    stream->close();
}

bool CompoundFileStorage::Implementation::readHeader()
{
    uint8_t signature[8];
    if (!stream->read(signature, 8, 1) || std::memcmp(signature, kSignature, 8) != 0)
        return fail("Header is invalid: no OLE signature");
    uint16_t sectorShift = 0;
    uint16_t miniSectorShift = 0;
    if (!skip(18) || !read16(majorVersion) || !read16(byteOrder) || !read16(sectorShift) ||
        !read16(miniSectorShift) || !skip(6) || !read32(directorySectorCount) ||
        !read32(fatSectorCount) || !read32(firstDirectorySector) || !skip(4) ||
        !read32(miniStreamCutoff) || !read32(firstMiniFatSector) ||
        !read32(miniFatSectorCount) || !read32(firstDifatSector) || !read32(difatSectorCount))
        return false;

    // Outside these shifts the 16-bit sizes become 0 (or the shift itself is
    // undefined), and a mini sector larger than a sector divides by zero in
    // the mini-stream mapping.
    if (sectorShift < kMinSectorShift || sectorShift > kMaxSectorShift ||
        miniSectorShift > sectorShift)
        return fail("Header is invalid: sector size");
    sectorSize = static_cast<uint16_t>(1u << sectorShift);
    miniSectorSize = static_cast<uint16_t>(1u << miniSectorShift);

    // Each FAT, mini-FAT and DIFAT sector is a sector of the file, so no count
    // can exceed the file's sectors; a crafted count would otherwise size
    // tables of gigabytes before a single sector is read.
    uint64_t fileSectors = fileSize / sectorSize;
    if (fatSectorCount > fileSectors || miniFatSectorCount > fileSectors ||
        difatSectorCount > fileSectors)
        return fail("Header is invalid: sector counts exceed file size");
    return true;
}

bool CompoundFileStorage::Implementation::readDifat()
{
    difat.assign(fatSectorCount, 0);
    size_t filled = 0;
    for (uint32_t i = 0; i < kHeaderDifatEntries && filled < difat.size(); ++i)
        if (!read32(difat[filled++]))
            return false;
    uint32_t sector = firstDifatSector;
    const uint32_t perSector = sectorSize / 4 - 1;
    // Bounded by the DIFAT sector count, which the header check bounded by
    // the file's sectors.
    for (uint32_t n = 0; n < difatSectorCount && sector != kEndOfChain; ++n) {
        if (!seekSector(sector))
            return false;
        for (uint32_t i = 0; i < perSector && filled < difat.size(); ++i)
            if (!read32(difat[filled++]))
                return false;
        if (!read32(sector))
            return false;
    }
    return true;
}

bool CompoundFileStorage::Implementation::readFat()
{
    const uint32_t perSector = sectorSize / 4;
    fat.assign(static_cast<size_t>(fatSectorCount) * perSector, 0);
    for (uint32_t i = 0; i < fatSectorCount; ++i) {
        if (!seekSector(difat[i]) || !readEntries(fat, static_cast<size_t>(i) * perSector, perSector))
            return false;
    }
    return true;
}

bool CompoundFileStorage::Implementation::readMiniFat()
{
    const uint32_t perSector = sectorSize / 4;
    miniFat.assign(static_cast<size_t>(miniFatSectorCount) * perSector, 0);
    uint32_t sector = firstMiniFatSector;
    // Bounded by the mini-FAT sector count, which the header check bounded.
    for (uint32_t i = 0; i < miniFatSectorCount && sector != kEndOfChain; ++i) {
        if (!seekSector(sector) || !readEntries(miniFat, static_cast<size_t>(i) * perSector, perSector))
            return false;
        if (sector >= fat.size())
            return fail("Mini sector location is outside of the sector chain");
        sector = fat[sector];
    }
    return true;
}

bool CompoundFileStorage::Implementation::readDirectory()
{
    // A chain that comes back to a sector it passed would read the same
    // entries for ever; each FAT entry may be passed once.
    std::vector<bool> passed(fat.size(), false);
    const uint32_t perSector = sectorSize / kDirectoryEntrySize;
    uint32_t sector = firstDirectorySector;
    while (sector != kEndOfChain) {
        if (!seekSector(sector))
            return false;
        for (uint32_t i = 0; i < perSector; ++i) {
            DirectoryEntry entry;
            if (!readDirectoryEntry(entry))
                return false;
            entries.push_back(std::move(entry));
        }
        if (sector >= fat.size())
            return fail("Directory location is outside of the sector chain");
        if (passed[sector])
            return fail("Sector chain is too long");
        passed[sector] = true;
        sector = fat[sector];
    }
    if (entries.empty())
        return fail("Root directory does not exist");
    return true;
}

bool CompoundFileStorage::Implementation::readDirectoryEntry(DirectoryEntry& entry)
{
    uint8_t raw[64];
    if (!stream->read(raw, 64, 1))
        return fail("Error in reading directory name");
    uint16_t units[32];
    for (int i = 0; i < 32; ++i)
        units[i] = static_cast<uint16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
    for (int i = 0; i < 32 && units[i] != 0; ++i) {
        uint32_t value = units[i];
        if (isHighSurrogate(value)) {
            if (i == 31)
                break;
            entry.key += static_cast<char16_t>(value);
            value = value * 65536 + units[++i];
        }
        entry.key += static_cast<char16_t>(units[i]);
        entry.name += codepointToUtf8(value);
    }
    entry.key = upperKey(std::move(entry.key));
    uint8_t type = 0;
    uint8_t colour = 0;
    if (!skip(2) || !read8(type, "Error in reading type of object"))
        return false;
    if (type != 0 && type != 1 && type != 2 && type != 5)
        return fail("Invalid type of object");
    if (!read8(colour, "Error in reading color flag"))
        return false;
    if (colour > 1)
        return fail("Invalid color flag");
    entry.objectType = type;
    entry.colour = colour;
    uint32_t sizeLow = 0;
    uint32_t sizeHigh = 0;
    if (!read32(entry.leftSibling, "Error in reading left sibling") ||
        !read32(entry.rightSibling, "Error in reading directory right sibling") ||
        !read32(entry.child, "Error in reading child") || !skip(36) ||
        !read32(entry.startSector, "Error in reading sector location") ||
        !read32(sizeLow, "Error in reading sector size") ||
        !read32(sizeHigh, "Error in reading sector size"))
        return false;
    // [MS-CFB] 2.6.3: version-3 writers may leave garbage in the upper half.
    if (majorVersion == 3)
        sizeHigh = 0;
    entry.size = static_cast<uint64_t>(sizeHigh) << 32 | sizeLow;
    return true;
}

void CompoundFileStorage::Implementation::dropListing()
{
    for (uint32_t index : children)
        entries[index].listedMark = false;
    children.clear();
    listed = false;
}

bool CompoundFileStorage::Implementation::makeListing()
{
    if (listed)
        return true;
    dropListing();
    uint32_t child = entries[currentDirectory].child;
    if (child != kNoStream) {
        if (child >= entries.size()) {
            lastError = "Index of directory entry is outside the vector";
            return false;
        }
        children.push_back(child);
        entries[child].listedMark = true;
        // Breadth first over the sibling tree; the marks list each entry
        // once, so a tree that points back into itself ends too.
        for (size_t at = 0; at < children.size(); ++at) {
            const DirectoryEntry& entry = entries[children[at]];
            for (uint32_t sibling : {entry.leftSibling, entry.rightSibling}) {
                if (sibling == kNoStream)
                    continue;
                if (sibling >= entries.size()) {
                    dropListing();
                    lastError = "Index of directory entry is outside the vector";
                    return false;
                }
                if (!entries[sibling].listedMark) {
                    entries[sibling].listedMark = true;
                    children.push_back(sibling);
                }
            }
        }
    }
    listed = true;
    return true;
}

const CompoundFileStorage::DirectoryEntry*
CompoundFileStorage::Implementation::findChild(const std::string& name)
{
    if (!makeListing())
        return nullptr;
    // The bytes first: a name that does not survive the trip through UTF-16
    // (a lone surrogate in the file) is still found by the name listed.
    const std::u16string key = upperKey(name);
    for (uint32_t index : children)
        if (entries[index].name == name || entries[index].key == key)
            return &entries[index];
    return nullptr;
}

bool CompoundFileStorage::Implementation::mapMiniStream()
{
    if (miniStreamMapped)
        return !miniStreamLoops;
    miniStreamMapped = true;
    std::vector<bool> passed(fat.size(), false);
    for (uint32_t sector = entries[0].startSector; sector < fat.size(); sector = fat[sector]) {
        if (passed[sector]) {
            miniStreamLoops = true;
            return false;
        }
        passed[sector] = true;
        miniStreamSectors.push_back(sector);
    }
    return true;
}

// Appends the offsets of a FAT chain. False when the chain loops; a chain
// that leaves the FAT gives an empty list.
bool CompoundFileStorage::Implementation::fatChain(uint32_t start, std::vector<uint64_t>& offsets)
{
    std::vector<bool> passed(fat.size(), false);
    for (uint32_t sector = start; sector != kEndOfChain; sector = fat[sector]) {
        if (sector >= fat.size()) {
            offsets.clear();
            return true;
        }
        if (passed[sector])
            return false;
        passed[sector] = true;
        offsets.push_back(sectorOffset(sector));
    }
    return true;
}

// The same for a mini-FAT chain, each mini sector placed in the sector of the
// mini stream that holds it.
bool CompoundFileStorage::Implementation::miniFatChain(uint32_t start, std::vector<uint64_t>& offsets)
{
    if (!mapMiniStream()) {
        // The mini stream's own chain loops: no mini sector can be placed.
        return false;
    }
    const uint32_t perSector = sectorSize / miniSectorSize;
    std::vector<bool> passed(miniFat.size(), false);
    for (uint32_t mini = start; mini != kEndOfChain; mini = miniFat[mini]) {
        uint32_t block = mini / perSector;
        if (block >= miniStreamSectors.size() || mini >= miniFat.size()) {
            offsets.clear();
            return true;
        }
        if (passed[mini])
            return false;
        passed[mini] = true;
        offsets.push_back(sectorOffset(miniStreamSectors[block]) +
                          static_cast<uint64_t>(mini - block * perSector) * miniSectorSize);
    }
    return true;
}

CompoundFileStorage::CompoundFileStorage(const std::string& fileName) : impl(new Implementation)
{
    impl->fileName = fileName;
    impl->stream.reset(new FileStream(fileName));
    impl->open();
}

CompoundFileStorage::CompoundFileStorage(const char* buffer, uint32_t size) : impl(new Implementation)
{
    impl->fileName = "Memory buffer";
    impl->memoryBlock = true;
    impl->stream.reset(new BufferStream(buffer, size));
    impl->open();
}

CompoundFileStorage::~CompoundFileStorage() = default;

bool CompoundFileStorage::sameName(const std::string& a, const std::string& b)
{
    return upperKey(a) == upperKey(b);
}

bool CompoundFileStorage::isValid() const
{
    return impl && impl->valid;
}

std::string CompoundFileStorage::name() const
{
    return impl ? impl->fileName : std::string();
}

std::string CompoundFileStorage::getLastError() const
{
    return impl ? impl->lastError : std::string();
}

bool CompoundFileStorage::listDirectory(std::vector<std::string>& names)
{
    names.clear();
    if (!impl || !impl->usable() || !impl->makeListing())
        return false;
    for (uint32_t index : impl->children)
        names.push_back(impl->entries[index].name);
    return true;
}

bool CompoundFileStorage::enterDirectory(const std::string& name)
{
    if (!impl || !impl->usable())
        return false;
    const DirectoryEntry* child = impl->findChild(name);
    if (!child) {
        if (impl->listed)
            impl->lastError = "Specified directory does not exist";
        return false;
    }
    if (child->objectType != 1) {
        impl->lastError = "Specified object is not directory";
        return false;
    }
    impl->parentStack.push_back(impl->currentDirectory);
    impl->currentDirectory = static_cast<uint32_t>(child - impl->entries.data());
    impl->dropListing();
    return true;
}

bool CompoundFileStorage::leaveDirectory()
{
    if (!impl || !impl->usable())
        return false;
    if (impl->parentStack.empty()) {
        impl->lastError = "Already in root directory";
        return false;
    }
    impl->currentDirectory = impl->parentStack.back();
    impl->parentStack.pop_back();
    impl->dropListing();
    return true;
}

ThreadSafeOLEStreamReader* CompoundFileStorage::createStreamReader(const std::string& name)
{
    if (!impl || !impl->usable())
        return nullptr;
    Implementation& d = *impl;
    const DirectoryEntry* entry = d.findChild(name);
    if (!entry) {
        if (d.listed)
            d.lastError = "Specified stream does not exist";
        return nullptr;
    }
    if (entry->objectType != 2) {
        d.lastError = "Specified object is not a stream";
        return nullptr;
    }
    OLEStreamDescriptor descriptor;
    descriptor.size = entry->size;
    bool inFat = entry->size >= d.miniStreamCutoff;
    descriptor.sectorSize = inFat ? d.sectorSize : d.miniSectorSize;
    bool ended = inFat ? d.fatChain(entry->startSector, descriptor.sectorOffsets)
                       : d.miniFatChain(entry->startSector, descriptor.sectorOffsets);
    if (!ended) {
        d.lastError = "Stream sector chain is too long";
        return nullptr;
    }
    descriptor.stream.reset(d.stream->clone());
    std::unique_ptr<ThreadSafeOLEStreamReader> reader(new ThreadSafeOLEStreamReader(this, descriptor));
    if (!reader->isValid()) {
        d.lastError = reader->getLastError();
        return nullptr;
    }
    return reader.release();
}

bool CompoundFileStorage::open(int mode)
{
    return mode == 0;
}

void CompoundFileStorage::close()
{
    impl.reset();
}

std::string CompoundFileStorage::currentDirectoryName() const
{
    if (!impl || !impl->usable())
        return std::string();
    return impl->entries[impl->currentDirectory].name;
}

bool CompoundFileStorage::readAt(uint8_t* buffer, uint32_t length, uint32_t offset)
{
    if (!impl)
        return false;
    Implementation& d = *impl;
    if (!d.stream->open()) {
        d.lastError = "Cannot open file " + d.fileName;
        return false;
    }
    bool ok = false;
    if (offset > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
        !d.stream->seek(static_cast<int32_t>(offset), 0))
        d.lastError = "Cant seek to the selected position";
    else if (!d.stream->read(buffer, length, 1))
        d.lastError = "Cant read from file";
    else
        ok = true;
    d.stream->close();
    return ok;
}

}  // namespace brisel
