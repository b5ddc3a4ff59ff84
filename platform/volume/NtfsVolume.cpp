/*
 * Reads an NTFS volume straight from a block device or image file and turns its file table into
 * change-journal style records and raw file records. The free functions decode byte buffers: boot
 * sector, update sequence, run lists and attributes, each checking lengths before it reads.
 * NtfsVolume::init chains them: the boot sector gives the geometry, record 0 gives the extents of
 * the table, and from then on each record read goes through readMft and readAt. enumUsnData and
 * getFileRecord work from that state, and enumUsnData also keeps a read-ahead chunk between calls,
 * so calls on one object must not overlap.
 */
#include "platform/volume/NtfsVolume.h"

#include "support/Limits.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brvolume {

namespace {

// Layout constants of the NTFS on-disk format (FILE record header,
// attribute header, $FILE_NAME value).
constexpr uint32_t kFileMagic = 0x454C4946;  // "FILE"
constexpr uint32_t kAttrFileName = 0x30;
constexpr uint32_t kAttrData = 0x80;
constexpr uint32_t kAttrEnd = 0xFFFFFFFF;
constexpr uint16_t kRecordInUse = 0x0001;
constexpr uint16_t kRecordDirectory = 0x0002;
constexpr uint8_t kNamespaceDos = 2;
constexpr size_t kFixupStride = 512;  // the update sequence protects every 512 bytes
constexpr size_t kRecordHeaderSize = 42;
constexpr size_t kResidentHeaderSize = 24;
constexpr size_t kNonResidentHeaderSize = 64;
constexpr size_t kFileNameValueSize = 66;  // before the name itself
constexpr uint64_t kRecordNumberMask = 0x0000FFFFFFFFFFFFull;
constexpr uint64_t kRootRecord = 5;
// Records 0-15 are the volume's own metadata files ($MFT ... $Extend and
// reserved ones); an enumeration of user files leaves them out.
constexpr uint64_t kFirstUserRecord = 16;
constexpr size_t kUsnHeaderSize = 60;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeArchive = 0x20;
// Records read from the disk at once during the enumeration.
constexpr uint64_t kReadAheadRecords = 256;

// Values are put together byte by byte, so the pointer needs no alignment and the host's byte
// order does not matter.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32); }
void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
void put64(uint8_t* p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i)); }
bool isPowerOfTwo(uint64_t v) { return v && !(v & (v - 1)); }

// Walks the attributes of a fixed-up record, calling visit(type, attr, len)
// for each one that lies wholly inside the record's used bytes. Stops at the
// end marker, at the first attribute that does not fit, or when visit says so.
template <typename Visit>
bool walkAttributes(const uint8_t* record, size_t size, Visit visit)
{
    // True means the walk ended at the end marker or because visit asked for it; false means a bad
    // header, an attribute that does not fit, or no end marker. Attributes visited before a false
    // result have already been handed over.
    if (size < kRecordHeaderSize || le32(record) != kFileMagic)
        return false;
    // The used size comes from the record itself, so it is clipped to the buffer before it bounds
    // the walk.
    uint64_t used = le32(record + 24);
    if (used > size)
        used = size;
    uint64_t off = le16(record + 20);
    // Attributes are 8-byte aligned and at least a resident header long; a
    // length of 0 would otherwise never move the walk on.
    while (off + 8 <= used) {
        const uint8_t* a = record + off;
        uint32_t type = le32(a);
        if (type == kAttrEnd)
            return true;
        uint32_t len = le32(a + 4);
        if (len < kResidentHeaderSize || (len & 7) || off + len > used)
            return false;
        if (!visit(type, a, size_t(len)))
            return true;
        off += len;
    }
    return false;
}

// The value of a resident attribute, checked against the attribute's length.
bool residentValue(const uint8_t* a, size_t len, const uint8_t** value, uint32_t* valueLen)
{
    // A non-zero byte here marks a non-resident attribute, whose value lies in clusters outside
    // the record. The fixed header fields read below are inside the buffer because walkAttributes
    // passes on no attribute shorter than 24 bytes.
    if (a[8] != 0)
        return false;
    uint32_t vlen = le32(a + 16);
    uint16_t voff = le16(a + 20);
    if (uint64_t(voff) + vlen > len)
        return false;
    *value = a + voff;
    *valueLen = vlen;
    return true;
}

}  // namespace

// Fills *out only when every check passes. Later code relies on the limits set here: a cluster of
// at most 2 MiB, a record of 1024 or 4096 bytes, and a table start inside the volume.
bool parseBootSector(const uint8_t* p, size_t size, NtfsGeometry* out)
{
    if (size < 512 || std::memcmp(p + 3, "NTFS    ", 8) != 0)
        return false;
    if (p[510] != 0x55 || p[511] != 0xAA)
        return false;
    NtfsGeometry g;
    g.bytesPerSector = le16(p + 11);
    if (!isPowerOfTwo(g.bytesPerSector) || g.bytesPerSector < 256 || g.bytesPerSector > 4096)
        return false;
    // Values above 0x80 are a negative power of two (clusters over 64 KiB);
    // shifts past the cluster limit are refused before they are made.
    uint8_t spc = p[13];
    if (spc > 0x80 && 256 - spc > 12)
        return false;
    // A byte of 8 means 8 sectors; 0xF4 (244) means 1 << 12 = 4096 sectors, the largest accepted.
    // 0 passes this line and is refused as not being a power of two.
    uint64_t sectorsPerCluster = spc <= 0x80 ? spc : (1ull << (256 - spc));
    if (!isPowerOfTwo(sectorsPerCluster) || sectorsPerCluster > 4096)
        return false;
    uint64_t cluster = sectorsPerCluster * g.bytesPerSector;
    if (cluster > (2u << 20))
        return false;
    g.bytesPerCluster = uint32_t(cluster);
    uint64_t totalSectors = le64(p + 40);
    g.totalClusters = totalSectors / sectorsPerCluster;
    g.mftCluster = le64(p + 48);
    // The record size is signed: a positive value counts clusters, a negative one is a power of
    // two in bytes. 0xF6 is -10 and gives 1 << 10 = 1024 bytes; 1 with 4096-byte clusters gives
    // 4096.
    int8_t cpr = int8_t(p[64]);
    uint64_t recordSize;
    if (cpr > 0)
        recordSize = uint64_t(cpr) * cluster;
    else if (cpr < 0 && cpr >= -31)
        recordSize = 1ull << (-cpr);
    else
        return false;
    if (recordSize != 1024 && recordSize != 4096)
        return false;
    g.recordSize = uint32_t(recordSize);
    if (g.totalClusters == 0 || g.mftCluster >= g.totalClusters)
        return false;
    *out = g;
    return true;
}

// Puts back the two bytes at the end of each 512-byte piece, which on disk hold the record's
// sequence number instead. A 1024-byte record has 3 entries and its tails lie at offsets 510 and
// 1022. Run it once per buffer: afterwards the tails hold real data and normally no longer match
// the number.
bool applyFixups(uint8_t* record, size_t size)
{
    if (size < kRecordHeaderSize || size % kFixupStride || le32(record) != kFileMagic)
        return false;
    size_t usaOffset = le16(record + 4);
    size_t usaCount = le16(record + 6);
    // One entry for the sequence number plus one per protected 512-byte piece.
    if (usaCount != size / kFixupStride + 1 || (usaOffset & 1) || usaOffset < 8)
        return false;
    if (usaOffset + 2 * usaCount > size)
        return false;
    const uint8_t* usa = record + usaOffset;
    // All tails are compared before the first is changed, so a refused record is left as it was
    // read.
    for (size_t i = 1; i < usaCount; ++i) {
        uint8_t* tail = record + i * kFixupStride - 2;
        if (tail[0] != usa[0] || tail[1] != usa[1])
            return false;  // a torn or damaged write
    }
    for (size_t i = 1; i < usaCount; ++i) {
        uint8_t* tail = record + i * kFixupStride - 2;
        tail[0] = usa[2 * i];
        tail[1] = usa[2 * i + 1];
    }
    return true;
}

// Each run is a header byte (low half: size of the length, high half: size of the offset) followed
// by those two fields. The bytes 11 08 64 11 04 F6 00 give 8 clusters at 100, then 4 clusters at
// 100 - 10 = 90, with vcn 0 and 8. On false, *out may still hold the runs decoded before the bad
// one.
bool decodeRunList(const uint8_t* p, size_t size, uint64_t clusterCount, std::vector<NtfsExtent>* out)
{
    out->clear();
    size_t pos = 0;
    uint64_t vcn = 0;
    int64_t lcn = 0;
    while (pos < size) {
        uint8_t header = p[pos++];
        if (header == 0)
            return true;
        size_t lenBytes = header & 0x0F;
        size_t offBytes = header >> 4;
        if (lenBytes == 0 || lenBytes > 8 || offBytes > 8 || pos + lenBytes + offBytes > size)
            return false;
        uint64_t clusters = 0;
        for (size_t i = 0; i < lenBytes; ++i)
            clusters |= uint64_t(p[pos + i]) << (8 * i);
        pos += lenBytes;
        // The single length is tested first, so that the sum after it cannot wrap round on a huge
        // value.
        if (clusters == 0 || clusters > clusterCount || vcn + clusters > clusterCount)
            return false;
        NtfsExtent e;
        e.vcn = vcn;
        e.clusters = clusters;
        // A run without an offset has no place on disk. It moves vcn on but leaves lcn alone, so
        // the next delta still counts from the last extent that had a place.
        if (offBytes == 0) {
            e.sparse = true;
        } else {
            // The offset is a signed delta from the previous extent's cluster.
            uint64_t raw = 0;
            for (size_t i = 0; i < offBytes; ++i)
                raw |= uint64_t(p[pos + i]) << (8 * i);
            // Widens the sign bit of a short offset: F6 in one byte becomes -10. Eight bytes
            // already fill the value, and a shift by 64 would be undefined.
            if (offBytes < 8 && (raw >> (8 * offBytes - 1)) & 1)
                raw |= ~0ull << (8 * offBytes);
            int64_t delta = int64_t(raw);
            // Tested before the addition, because signed overflow is undefined in C++.
            if ((delta > 0 && lcn > INT64_MAX - delta) || (delta < 0 && lcn < INT64_MIN - delta))
                return false;
            lcn += delta;
            if (lcn < 0 || uint64_t(lcn) >= clusterCount || clusters > clusterCount - uint64_t(lcn))
                return false;
            e.lcn = uint64_t(lcn);
        }
        pos += offBytes;
        if (out->size() >= brisel::limits::kMaxRunListExtents)
            return false;
        out->push_back(e);
        vcn += clusters;
    }
    return false;  // no end marker inside the attribute
}

// Collects the header fields and one name in a single walk. The visitor returns true throughout,
// even for a malformed name, so that a later good name is still found.
bool summarizeRecord(const uint8_t* record, size_t size, NtfsRecordSummary* out)
{
    NtfsRecordSummary s;
    if (size < kRecordHeaderSize || le32(record) != kFileMagic)
        return false;
    uint16_t flags = le16(record + 22);
    s.inUse = flags & kRecordInUse;
    s.isDirectory = flags & kRecordDirectory;
    s.sequence = le16(record + 16);
    s.baseReference = le64(record + 32);
    bool nameIsDos = false;
    bool ok = walkAttributes(record, size, [&](uint32_t type, const uint8_t* a, size_t len) {
        if (type != kAttrFileName)
            return true;
        const uint8_t* v;
        uint32_t vlen;
        if (!residentValue(a, len, &v, &vlen) || vlen < kFileNameValueSize)
            return true;
        // The length is one byte, so a name has at most 255 UTF-16 units.
        size_t chars = v[64];
        if (chars == 0 || kFileNameValueSize + 2 * chars > vlen)
            return true;
        bool dos = v[65] == kNamespaceDos;
        // The first long name wins; a DOS-only short name is a last resort.
        if (s.hasName && !(nameIsDos && !dos))
            return true;
        s.parentReference = le64(v);
        s.name.resize(chars);
        for (size_t i = 0; i < chars; ++i)
            s.name[i] = char16_t(le16(v + kFileNameValueSize + 2 * i));
        s.hasName = true;
        nameIsDos = dos;
        return true;
    });
    *out = s;
    // A record whose attribute list breaks off still counts if a name was found before the break.
    return ok || s.hasName;
}

// *runList points into the record, so the record's buffer must outlive its use. The outputs are
// set only when the result is true.
bool findNonResidentData(const uint8_t* record, size_t size, uint64_t* dataSize,
                         const uint8_t** runList, size_t* runListSize)
{
    // The walk's own result cannot serve as the answer, since the visitor stops it both on success
    // and on an unusable attribute.
    bool found = false;
    walkAttributes(record, size, [&](uint32_t type, const uint8_t* a, size_t len) {
        if (type != kAttrData || a[9] != 0)  // only the unnamed data stream
            return true;
        if (a[8] == 0 || len < kNonResidentHeaderSize)
            return false;
        if (le64(a + 16) != 0)  // the base record's extent starts at cluster 0
            return false;
        uint16_t runOff = le16(a + 32);
        if (runOff < kNonResidentHeaderSize || runOff >= len)
            return false;
        *dataSize = le64(a + 48);
        *runList = a + runOff;
        *runListSize = len - runOff;
        found = true;
        return false;
    });
    return found;
}

// O_NONBLOCK keeps the open from waiting, for example on a FIFO without a writer; init then
// refuses whatever is neither a block device nor a regular file.
std::unique_ptr<NtfsVolume> NtfsVolume::open(const std::string& path, std::string* error)
{
    // Read-only, and never through a link: the scanner only ever reads.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (error)
            *error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return fromDescriptor(fd, error);
}

// Takes over the descriptor, also on failure: the object holds it before init runs, so its
// destructor closes it when init refuses the volume. The caller must not close it again.
std::unique_ptr<NtfsVolume> NtfsVolume::fromDescriptor(int fd, std::string* error)
{
    std::unique_ptr<NtfsVolume> v(new NtfsVolume);
    v->fd_ = fd;
    if (!v->init(error))
        return nullptr;
    return v;
}

NtfsVolume::~NtfsVolume()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// The order matters: readAt needs deviceBytes_, the table's position needs geometry_, and
// readRecord needs mftExtents_ and recordCount_. Record 0 is therefore read directly by its
// cluster.
bool NtfsVolume::init(std::string* error)
{
    auto fail = [&](const char* why) {
        if (error)
            *error = why;
        return false;
    };
    struct stat st;
    if (fstat(fd_, &st) != 0)
        return fail("cannot stat the volume");
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        if (ioctl(fd_, BLKGETSIZE64, &bytes) != 0)
            return fail("cannot read the device size");
        deviceBytes_ = bytes;
    } else if (S_ISREG(st.st_mode)) {
        deviceBytes_ = uint64_t(st.st_size);
    } else {
        return fail("not a block device or an image file");
    }
    uint8_t boot[512];
    if (!readAt(0, boot, sizeof boot) || !parseBootSector(boot, sizeof boot, &geometry_))
        return fail("not an NTFS volume");
    // The boot sector's size may claim more than the device holds.
    uint64_t fitting = deviceBytes_ / geometry_.bytesPerCluster;
    if (geometry_.totalClusters > fitting)
        geometry_.totalClusters = fitting;
    // parseBootSector made this test against the claimed size; it is repeated because the total
    // may just have shrunk. It also keeps the byte offset of record 0 within the device.
    if (geometry_.mftCluster >= geometry_.totalClusters)
        return fail("the file table lies outside the volume");

    // Record 0 is $MFT itself; its data run list says where the table lies.
    std::vector<uint8_t> rec(geometry_.recordSize);
    if (!readAt(geometry_.mftCluster * geometry_.bytesPerCluster, rec.data(), rec.size()) ||
        !applyFixups(rec.data(), rec.size()))
        return fail("damaged $MFT record");
    uint64_t dataSize = 0;
    const uint8_t* runs = nullptr;
    size_t runsSize = 0;
    if (!findNonResidentData(rec.data(), rec.size(), &dataSize, &runs, &runsSize) ||
        !decodeRunList(runs, runsSize, geometry_.totalClusters, &mftExtents_) || mftExtents_.empty())
        return fail("damaged $MFT data attribute");
    // Records past the extents found here could not be located, so the count is cut to what they
    // cover: 64 clusters of 4096 bytes hold 256 records of 1024.
    uint64_t mapped = 0;
    for (const NtfsExtent& e : mftExtents_)
        mapped += e.clusters;
    uint64_t records = dataSize / geometry_.recordSize;
    uint64_t mappedRecords = mapped * geometry_.bytesPerCluster / geometry_.recordSize;
    if (records > mappedRecords)
        records = mappedRecords;
    if (records > brisel::limits::kMaxNtfsRecords)
        records = brisel::limits::kMaxNtfsRecords;
    if (records <= kRootRecord)
        return fail("the file table has no root folder");
    recordCount_ = records;
    std::vector<uint8_t> root;
    if (!readRecord(kRootRecord, root))
        return fail("damaged root folder record");
    // A file reference has the sequence number in the top 16 bits and the record number in the low
    // 48: sequence 5 and record 5 give 0x0005000000000005.
    rootReference_ = (uint64_t(le16(root.data() + 16)) << 48) | kRootRecord;
    return true;
}

bool NtfsVolume::readAt(uint64_t offset, uint8_t* out, size_t size)
{
    // Compares with the bytes left rather than adding offset and size, which could wrap round.
    if (offset > deviceBytes_ || size > deviceBytes_ - offset)
        return false;
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd_, out + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 is the end of the file; it counts as failure, since callers need the full
        // size and the loop would otherwise spin.
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Reads bytes of the $MFT data stream, following its extents.
bool NtfsVolume::readMft(uint64_t offset, uint8_t* out, size_t size)
{
    const uint64_t cluster = geometry_.bytesPerCluster;
    // One request may cross extents that lie far apart on disk. With 4096-byte clusters, two
    // clusters at 100 and the next at 50, 2048 bytes from offset 7168 become 1024 bytes at 416768
    // and 1024 at 204800. On failure the pieces already read stay in the buffer.
    while (size > 0) {
        uint64_t vcn = offset / cluster;
        const NtfsExtent* hit = nullptr;
        for (const NtfsExtent& e : mftExtents_) {
            if (vcn >= e.vcn && vcn < e.vcn + e.clusters) {
                hit = &e;
                break;
            }
        }
        if (!hit || hit->sparse)
            return false;
        uint64_t inExtent = offset - hit->vcn * cluster;
        uint64_t avail = hit->clusters * cluster - inExtent;
        size_t piece = size_t(avail < size ? avail : size);
        if (!readAt(hit->lcn * cluster + inExtent, out, piece))
            return false;
        out += piece;
        offset += piece;
        size -= piece;
    }
    return true;
}

// Gives the record with its fixups applied. After a failed read or fixup the contents of out are
// not to be used.
bool NtfsVolume::readRecord(uint64_t number, std::vector<uint8_t>& out)
{
    if (number >= recordCount_)
        return false;
    out.resize(geometry_.recordSize);
    return readMft(number * geometry_.recordSize, out.data(), out.size()) &&
           applyFixups(out.data(), out.size());
}

// Fills the buffer with an 8-byte next record number followed by version 2 USN records. The caller
// passes that number as the next start until the result is false.
bool NtfsVolume::enumUsnData(uint64_t start, uint8_t* out, size_t outSize, size_t* returned)
{
    *returned = 0;
    if (outSize < 8 || start >= recordCount_)
        return false;
    if (start < kFirstUserRecord)
        start = kFirstUserRecord;
    size_t pos = 8;
    uint64_t number = start;
    const size_t rs = geometry_.recordSize;
    for (; number < recordCount_; ++number) {
        // The chunk outlives the call, so a caller that comes back after a full buffer usually
        // continues without a new read. Starting at 16, the first chunk covers records 16 to 271
        // and the next read begins at 272.
        if (number < chunkFirst_ || number >= chunkFirst_ + chunkCount_) {
            uint64_t n = recordCount_ - number;
            if (n > kReadAheadRecords)
                n = kReadAheadRecords;
            chunk_.resize(size_t(n) * rs);
            chunkFirst_ = number;
            chunkCount_ = n;
            if (!readMft(number * rs, chunk_.data(), chunk_.size())) {
                // Read record by record so that one bad extent loses only itself.
                chunkCount_ = 1;
                chunk_.resize(rs);
                if (!readMft(number * rs, chunk_.data(), rs))
                    continue;
            }
        }
        uint8_t* rec = chunk_.data() + size_t(number - chunkFirst_) * rs;
        // Fixups are applied to a copy, so that a re-read of the chunk stays valid.
        uint8_t copy[4096];
        // The fixed buffer is large enough because parseBootSector accepts no record size above
        // 4096.
        std::memcpy(copy, rec, rs);
        NtfsRecordSummary s;
        if (!applyFixups(copy, rs) || !summarizeRecord(copy, rs, &s))
            continue;
        // A non-zero base reference marks a record that only carries further attributes of another
        // file; listing it would show that file twice.
        if (!s.inUse || s.baseReference != 0 || !s.hasName)
            continue;
        size_t nameBytes = s.name.size() * 2;
        // Rounded up to 8 bytes so that the next record starts aligned: an 11-character name needs
        // 60 + 22 = 82 bytes and takes 88.
        size_t recLen = (kUsnHeaderSize + nameBytes + 7) & ~size_t(7);
        if (pos + recLen > outSize)
            break;  // the caller asks again from here
        uint8_t* u = out + pos;
        // Fields not set below, and the padding, read as 0 instead of keeping old buffer contents.
        std::memset(u, 0, recLen);
        put32(u, uint32_t(recLen));
        put16(u + 4, 2);  // major version
        put64(u + 8, (uint64_t(s.sequence) << 48) | number);
        put64(u + 16, s.parentReference);
        // Only the difference between folder and file is reported; the other attribute bits are
        // not looked up.
        put32(u + 52, s.isDirectory ? kAttributeDirectory : kAttributeArchive);
        put16(u + 56, uint16_t(nameBytes));
        put16(u + 58, uint16_t(kUsnHeaderSize));
        for (size_t i = 0; i < s.name.size(); ++i)
            put16(u + kUsnHeaderSize + 2 * i, uint16_t(s.name[i]));
        pos += recLen;
    }
    // After a full buffer this is the record that did not fit, so none is lost or repeated; after
    // the last record it is at least recordCount_, which the next call refuses.
    put64(out, number);
    *returned = pos;
    return pos > 8 || number < recordCount_;
}

// Writes the reference (8 bytes), the record length (4 bytes) and the fixed-up record from offset
// 12, so 1024-byte records need a buffer of 1036 bytes. On failure *returned is 0.
bool NtfsVolume::getFileRecord(uint64_t reference, uint8_t* out, size_t outSize, size_t* returned)
{
    *returned = 0;
    // 0x0003000000000040 asks for record 64 with sequence 3. A sequence of 0 skips the comparison
    // below and takes whichever file holds the record now.
    uint64_t number = reference & kRecordNumberMask;
    uint16_t sequence = uint16_t(reference >> 48);
    const size_t rs = geometry_.recordSize;
    if (outSize < 12 + rs)
        return false;
    std::vector<uint8_t> rec;
    if (!readRecord(number, rec))
        return false;
    NtfsRecordSummary s;
    if (!summarizeRecord(rec.data(), rec.size(), &s) || !s.inUse)
        return false;
    // A reused record belongs to another file now.
    if (sequence != 0 && s.sequence != sequence)
        return false;
    put64(out, reference);
    put32(out + 8, uint32_t(rs));
    std::memcpy(out + 12, rec.data(), rs);
    *returned = 12 + rs;
    return true;
}

}  // namespace brvolume
