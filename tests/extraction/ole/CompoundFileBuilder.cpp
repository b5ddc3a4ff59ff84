/*
 * Builds the image of an OLE compound file in memory from a tree of storages and streams. Entries
 * are collected first, with the root as entry 0, and the index that each add returns serves as the
 * parent of later ones. build() then links siblings, packs small streams, counts sectors, hands
 * them out in file order and writes the tables, the directory and the header. The offset methods
 * use positions that build() stored, so they hold only after it and for its latest image.
 */
#include "tests/extraction/ole/CompoundFileBuilder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace brtest {

namespace {

// Rounds up: 513 bytes in sectors of 512 give 2, and 0 bytes give 0. The divisor must not be zero.
uint32_t ceilDiv(uint64_t a, uint64_t b)
{
    return static_cast<uint32_t>((a + b - 1) / b);
}

}  // namespace

CompoundFileBuilder::CompoundFileBuilder()
{
    // The root must be entry 0: build() stores the start and size of the mini stream there.
    Entry root;
    root.name = widen("Root Entry");
    root.type = 5;
    entries_.push_back(root);
}

std::u16string CompoundFileBuilder::widen(const std::string& ascii)
{
    // One char becomes one UTF-16 unit without decoding, so this is right for ASCII only.
    return std::u16string(ascii.begin(), ascii.end());
}

void CompoundFileBuilder::put16(std::string& image, size_t offset, uint16_t value)
{
    // Low byte first, as the format wants; at() throws on an offset outside the image.
    image.at(offset) = static_cast<char>(value & 0xFF);
    image.at(offset + 1) = static_cast<char>(value >> 8);
}

void CompoundFileBuilder::put32(std::string& image, size_t offset, uint32_t value)
{
    put16(image, offset, static_cast<uint16_t>(value & 0xFFFF));
    put16(image, offset + 2, static_cast<uint16_t>(value >> 16));
}

// The parent is not checked here; build() links children only below entries of type 1 or 5.
uint32_t CompoundFileBuilder::addStorage(uint32_t parent, const std::u16string& name)
{
    Entry e;
    e.name = name;
    e.type = 1;
    e.parent = parent;
    entries_.push_back(e);
    return static_cast<uint32_t>(entries_.size() - 1);
}

uint32_t CompoundFileBuilder::addStream(uint32_t parent, const std::u16string& name,
                                        const std::string& data)
{
    Entry e;
    e.name = name;
    e.type = 2;
    e.parent = parent;
    e.data = data;
    entries_.push_back(e);
    return static_cast<uint32_t>(entries_.size() - 1);
}

void CompoundFileBuilder::setLinks(uint32_t index, uint32_t left, uint32_t right, uint32_t child)
{
    Entry& e = entries_.at(index);
    e.left = left;
    e.right = right;
    e.child = child;
    // Keeps build() from replacing these links. They are stored unchecked, so a cycle or an index
    // without an entry goes into the image as given.
    e.linksFixed = true;
}

// With 512-byte sectors a FAT sector holds 128 entries, so sector 130 is entry 2 of the second
// one. The added 1 skips the header, which fills one sector.
size_t CompoundFileBuilder::fatEntryOffset(uint32_t sector) const
{
    uint32_t per = sectorSize() / 4;
    return (static_cast<size_t>(fatSectors_.at(sector / per)) + 1) * sectorSize() + (sector % per) * 4;
}

size_t CompoundFileBuilder::miniFatEntryOffset(uint32_t miniSector) const
{
    uint32_t per = sectorSize() / 4;
    return (static_cast<size_t>(miniFatSectors_.at(miniSector / per)) + 1) * sectorSize() +
           (miniSector % per) * 4;
}

// The directory sectors lie in one run, so arithmetic finds an entry without following the FAT.
// The index is not checked.
size_t CompoundFileBuilder::directoryEntryOffset(uint32_t index) const
{
    uint32_t per = sectorSize() / 128;
    return (static_cast<size_t>(directoryStart_) + index / per + 1) * sectorSize() + (index % per) * 128;
}

std::string CompoundFileBuilder::build()
{
    const uint32_t S = sectorSize();
    const uint32_t M = 1u << miniSectorShift;
    const uint32_t perFat = S / 4;
    const uint32_t perDir = S / 128;

    // Sibling links: each storage's children chained through right siblings.
    for (uint32_t s = 0; s < entries_.size(); ++s) {
        if (entries_[s].type != 1 && entries_[s].type != 5)
            continue;
        std::vector<uint32_t> kids;
        // Starting at 1 keeps the root from becoming a child, whatever its parent field holds.
        for (uint32_t i = 1; i < entries_.size(); ++i)
            if (entries_[i].parent == s)
                kids.push_back(i);
        if (!entries_[s].linksFixed)
            entries_[s].child = kids.empty() ? kNone : kids[0];
        // Children 1, 3 and 4 become child 1, then right links 1 to 3 and 3 to 4, in the order of
        // adding and not of names.
        for (size_t k = 0; k < kids.size(); ++k) {
            Entry& kid = entries_[kids[k]];
            if (kid.linksFixed)
                continue;
            kid.left = kNone;
            kid.right = k + 1 < kids.size() ? kids[k + 1] : kNone;
        }
    }

    // Mini stream and the big streams.
    std::string mini;
    std::vector<uint32_t> miniFat;
    uint32_t bigSectors = 0;
    for (Entry& e : entries_) {
        if (e.type != 2)
            continue;
        e.size = e.data.size();
        if (e.data.empty()) {
            e.start = kEnd;
        } else if (e.data.size() < cutoff) {
            // With mini sectors of 64 bytes and 2 in use, a stream of 150 bytes takes 3: first is
            // 2 and the new entries are 3, 4 and kEnd. The padding then brings the mini stream to
            // 320 bytes, where the next stream starts.
            uint32_t first = static_cast<uint32_t>(miniFat.size());
            uint32_t n = ceilDiv(e.data.size(), M);
            for (uint32_t i = 0; i < n; ++i)
                miniFat.push_back(i + 1 < n ? first + i + 1 : kEnd);
            e.start = first;
            mini += e.data;
            mini.resize(static_cast<size_t>(miniFat.size()) * M, '\0');
        } else {
            bigSectors += ceilDiv(e.data.size(), S);
        }
    }
    uint32_t miniFatCount = ceilDiv(miniFat.size(), perFat);
    uint32_t dirCount = ceilDiv(entries_.size(), perDir);
    uint32_t miniStreamCount = ceilDiv(mini.size(), S);
    uint32_t others = miniFatCount + dirCount + miniStreamCount + bigSectors;
    // The FAT also lists its own sectors, so its size depends on itself. With 128 entries per
    // sector, 127 other sectors fit one FAT sector, while 128 need two.
    uint32_t fatCount = 1;
    while (static_cast<uint64_t>(fatCount) * perFat < fatCount + others)
        ++fatCount;
    if (fatCount > 109)
        throw std::runtime_error("CompoundFileBuilder: image too large for the header DIFAT");
    uint32_t total = fatCount + others;

    std::vector<uint32_t> fat(static_cast<size_t>(fatCount) * perFat, kNone);
    std::string body(static_cast<size_t>(total) * S, '\0');
    uint32_t next = 0;
    // Takes the next sectors as one consecutive run and links them in the FAT. The order of the
    // calls is thus the order in the file, and their counts must add up to the total above. A
    // count of 0 takes nothing and gives kEnd.
    auto chain = [&](uint32_t count) {
        uint32_t first = next;
        for (uint32_t i = 0; i < count; ++i)
            fat[first + i] = i + 1 < count ? first + i + 1 : kEnd;
        next += count;
        return count ? first : kEnd;
    };
    auto sectorData = [&](uint32_t sector) { return &body[static_cast<size_t>(sector) * S]; };

    fatSectors_.clear();
    for (uint32_t i = 0; i < fatCount; ++i) {
        fatSectors_.push_back(next);
        // Marks a sector as part of the FAT itself, which belongs to no chain.
        fat[next++] = 0xFFFFFFFDu;
    }
    uint32_t miniFatStart = chain(miniFatCount);
    miniFatSectors_.clear();
    for (uint32_t i = 0; i < miniFatCount; ++i)
        miniFatSectors_.push_back(miniFatStart + i);
    directoryStart_ = chain(dirCount);
    uint32_t miniStreamStart = chain(miniStreamCount);
    if (miniStreamCount)
        std::memcpy(sectorData(miniStreamStart), mini.data(), mini.size());
    for (Entry& e : entries_) {
        // Must choose the streams by the same cutoff as the counting pass, or the runs would not
        // match the sectors reserved.
        if (e.type != 2 || e.data.size() < cutoff)
            continue;
        e.start = chain(ceilDiv(e.data.size(), S));
        std::memcpy(sectorData(e.start), e.data.data(), e.data.size());
    }
    // Readers find the mini stream through the root entry, so this is set before the directory is
    // written.
    entries_[0].start = miniStreamCount ? miniStreamStart : kEnd;
    entries_[0].size = mini.size();

    for (uint32_t i = 0; i < fatCount; ++i)
        for (uint32_t k = 0; k < perFat; ++k)
            put32(body, static_cast<size_t>(fatSectors_[i]) * S + k * 4,
                  fat[static_cast<size_t>(i) * perFat + k]);
    for (uint32_t i = 0; i < miniFatCount * perFat; ++i)
        put32(body, static_cast<size_t>(miniFatStart) * S + i * 4, i < miniFat.size() ? miniFat[i] : kNone);

    for (uint32_t i = 0; i < dirCount * perDir; ++i) {
        // The body has no header yet, so the 1 that directoryEntryOffset adds is absent here.
        size_t at = static_cast<size_t>(directoryStart_) * S + (i % perDir) * 128 + (i / perDir) * S;
        if (i >= entries_.size()) {
            // In an unused slot a link of 0 would point at the root, so the links are set to
            // kNone.
            put32(body, at + kEntryLeft, kNone);
            put32(body, at + kEntryRight, kNone);
            put32(body, at + kEntryChild, kNone);
            continue;
        }
        const Entry& e = entries_[i];
        size_t units = std::min<size_t>(e.name.size(), 32);
        for (size_t u = 0; u < units; ++u)
            put16(body, at + 2 * u, static_cast<uint16_t>(e.name[u]));
        // The length is in bytes and counts the closing zero: "Root Entry" has 10 units and gives
        // 22. It is capped at the 64 bytes of the field.
        put16(body, at + 0x40, static_cast<uint16_t>(std::min<size_t>(64, (units + 1) * 2)));
        body[at + kEntryType] = static_cast<char>(e.type);
        body[at + kEntryColour] = 1;
        put32(body, at + kEntryLeft, e.left);
        put32(body, at + kEntryRight, e.right);
        put32(body, at + kEntryChild, e.child);
        put32(body, at + kEntryStart, e.start);
        put32(body, at + kEntrySize, static_cast<uint32_t>(e.size));
        put32(body, at + kEntrySize + 4, static_cast<uint32_t>(e.size >> 32));
    }

    std::string header(S, '\0');
    const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(&header[0], signature, 8);
    put16(header, 0x18, 0x3E);
    put16(header, kMajorVersion, majorVersion);
    put16(header, 0x1C, 0xFFFE);
    put16(header, kSectorShift, sectorShift);
    put16(header, kMiniSectorShift, miniSectorShift);
    // Version 3 files must have 0 here; later ones give the number of directory sectors.
    put32(header, 0x28, majorVersion == 3 ? 0 : dirCount);
    put32(header, kFatSectorCount, fatCount);
    put32(header, kFirstDirectorySector, directoryStart_);
    put32(header, kMiniStreamCutoff, cutoff);
    put32(header, kFirstMiniFatSector, miniFatCount ? miniFatStart : kEnd);
    put32(header, kMiniFatSectorCount, miniFatCount);
    put32(header, kFirstDifatSector, kEnd);
    put32(header, kDifatSectorCount, 0);
    for (uint32_t i = 0; i < 109; ++i)
        put32(header, kDifat + i * 4, i < fatCount ? fatSectors_[i] : kNone);
    // The header fills exactly one sector, so sector n starts at (n + 1) * S in the file.
    return header + body;
}

}  // namespace brtest
