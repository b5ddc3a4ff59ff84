// The minidump writer library: MiniDumpWriteDump for Linux on x86-64.
//
// Layout and field meanings follow the public minidump file format
// description (MINIDUMP_HEADER, MINIDUMP_DIRECTORY, MINIDUMP_SYSTEM_INFO,
// MINIDUMP_MISC_INFO, MINIDUMP_EXCEPTION_STREAM, MINIDUMP_THREAD_LIST,
// MINIDUMP_MODULE_LIST, MINIDUMP_MEMORY_LIST and the AMD64 CONTEXT record).
// Every record is written field by field, little-endian, at the offsets that
// description gives (its structures are packed to 4 bytes), so the file does
// not depend on how this compiler lays out a struct.
//
// Runs inside a signal handler: only system calls (through syscall(), so a
// sanitizer's interceptors never read the stack memory being dumped), static
// buffers, no heap, no locks, no stdio.
#include "platform/crashdump/MiniDump.h"
#include "support/Limits.h"

#include <cerrno>
#include <cpuid.h>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <new>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

using brisel::limits::kMaxDumpModules;
using brisel::limits::kMaxDumpStackBytes;

// Stored in the file: values of the minidump format, do not change.
constexpr uint32_t kSignature = 0x504D444Du;  // "MDMP"
constexpr uint32_t kVersion = 0xA793u;
constexpr uint32_t kThreadListStream = 3;
constexpr uint32_t kModuleListStream = 4;
constexpr uint32_t kMemoryListStream = 5;
constexpr uint32_t kExceptionStream = 6;
constexpr uint32_t kSystemInfoStream = 7;
constexpr uint32_t kMiscInfoStream = 15;
constexpr int kStreamCount = 6;
constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kDirectoryEntrySize = 12;
constexpr uint16_t kArchitectureAmd64 = 9;
constexpr uint8_t kProductWorkstation = 1;
// The platform id that minidump readers on Linux take for Linux.
constexpr uint32_t kPlatformLinux = 0x8201;
constexpr uint32_t kSystemInfoSize = 56;
constexpr uint32_t kMiscInfoSize = 24;
constexpr uint32_t kMiscProcessId = 1;
constexpr uint32_t kExceptionStreamSize = 168;
constexpr uint32_t kThreadSize = 48;
constexpr uint32_t kModuleSize = 108;
constexpr uint32_t kMemoryDescriptorSize = 16;
// AMD64 CONTEXT: 1232 bytes; control, integer, segment and floating-point
// parts present.
constexpr uint32_t kContextSize = 1232;
constexpr uint32_t kContextFlags = 0x00100000u | 0x1u | 0x2u | 0x4u | 0x8u;
constexpr uint32_t kFxsaveSize = 512;
// Below the stack pointer lies the red zone that leaf functions use without
// moving it; the System V x86-64 ABI makes it 128 bytes.
constexpr uint64_t kRedZone = 128;
// One line of /proc/self/maps: addresses, flags, offset, device, inode and a
// path of at most PATH_MAX bytes. Longer lines are skipped.
constexpr size_t kMapsLineBytes = 4096 + 128;

// Sequential output with a running offset; the first failure sticks.
class Output {
public:
    explicit Output(int fd) : fd_(fd) {}

    bool ok() const { return ok_; }
    uint32_t offset() const { return static_cast<uint32_t>(offset_); }

    void bytes(const void* data, size_t size)
    {
        const char* p = static_cast<const char*>(data);
        while (ok_ && size > 0) {
            const long n = syscall(SYS_write, fd_, p, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok_ = false;
                return;
            }
            p += n;
            size -= static_cast<size_t>(n);
            offset_ += static_cast<uint64_t>(n);
        }
        // An RVA is 32 bits; a dump beyond 4 GiB could not be addressed.
        if (offset_ > 0xFFFFFFFFull)
            ok_ = false;
    }

    // Memory of the process itself: a range that turns out unreadable
    // (EFAULT) is written as zeros, so the layout stays as announced.
    void memory(uint64_t address, size_t size)
    {
        while (ok_ && size > 0) {
            const long n = syscall(SYS_write, fd_, reinterpret_cast<const void*>(address), size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EFAULT) {
                zeros(size);
                return;
            }
            if (n <= 0) {
                ok_ = false;
                return;
            }
            address += static_cast<uint64_t>(n);
            size -= static_cast<size_t>(n);
            offset_ += static_cast<uint64_t>(n);
        }
    }

    void zeros(size_t size)
    {
        static const char none[256] = {};
        while (ok_ && size > 0) {
            const size_t n = size < sizeof none ? size : sizeof none;
            bytes(none, n);
            size -= n;
        }
    }

    void align(uint32_t to)
    {
        const uint32_t rest = offset() % to;
        if (rest)
            zeros(to - rest);
    }

    void u8(uint8_t v) { bytes(&v, 1); }
    void u16(uint16_t v)
    {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        bytes(b, 2);
    }
    void u32(uint32_t v)
    {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        bytes(b, 4);
    }
    void u64(uint64_t v)
    {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    void location(uint32_t size, uint32_t rva)
    {
        u32(size);
        u32(rva);
    }

    // Writes at an earlier offset without moving the running one.
    void patch(uint32_t at, const void* data, size_t size)
    {
        const char* p = static_cast<const char*>(data);
        while (ok_ && size > 0) {
            const long n = syscall(SYS_pwrite64, fd_, p, size, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok_ = false;
                return;
            }
            p += n;
            size -= static_cast<size_t>(n);
            at += static_cast<uint32_t>(n);
        }
    }

private:
    int fd_;
    uint64_t offset_ = 0;
    bool ok_ = true;
};

void store32(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(v >> (8 * i));
}
void store16(uint8_t* at, uint16_t v)
{
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}
void store64(uint8_t* at, uint64_t v)
{
    store32(at, static_cast<uint32_t>(v));
    store32(at + 4, static_cast<uint32_t>(v >> 32));
}

size_t textLength(const char* s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

bool sameText(const char* a, const char* b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// A MINIDUMP_STRING: byte length (terminator excluded), UTF-16LE units and a
// terminating zero unit. Bytes that are not UTF-8 become U+FFFD.
uint32_t writeString(Output& out, const char* utf8)
{
    out.align(4);
    const uint32_t rva = out.offset();
    const uint8_t* s = reinterpret_cast<const uint8_t*>(utf8);
    // First pass: count the units.
    uint32_t units = 0;
    for (size_t i = 0; s[i];) {
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        const uint8_t c = s[i];
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 && (s[i + 1] & 0xC0) == 0x80) {
            cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
            len = 2;
        } else if ((c & 0xF0) == 0xE0 && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80) {
            cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            len = 3;
        } else if ((c & 0xF8) == 0xF0 && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80 &&
                   (s[i + 3] & 0xC0) == 0x80) {
            cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
                 (s[i + 3] & 0x3Fu);
            len = 4;
        }
        units += (cp >= 0x10000 && cp <= 0x10FFFF) ? 2 : 1;
        i += len;
    }
    out.u32(units * 2);
    for (size_t i = 0; s[i];) {
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        const uint8_t c = s[i];
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 && (s[i + 1] & 0xC0) == 0x80) {
            cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
            len = 2;
        } else if ((c & 0xF0) == 0xE0 && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80) {
            cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            len = 3;
        } else if ((c & 0xF8) == 0xF0 && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80 &&
                   (s[i + 3] & 0xC0) == 0x80) {
            cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
                 (s[i + 3] & 0x3Fu);
            len = 4;
        }
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out.u16(static_cast<uint16_t>(0xD800 + (cp >> 10)));
            out.u16(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.u16(static_cast<uint16_t>(cp > 0xFFFF ? 0xFFFD : cp));
        }
        i += len;
    }
    out.u16(0);
    return rva;
}

// Reads /proc/self/maps line by line into a static buffer.
class MapsReader {
public:
    MapsReader() { fd_ = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc/self/maps", O_RDONLY | O_CLOEXEC)); }
    ~MapsReader()
    {
        if (fd_ >= 0)
            syscall(SYS_close, fd_);
    }
    bool isOpen() const { return fd_ >= 0; }

    // One mapping; path is empty for an anonymous one.
    struct Mapping {
        uint64_t start = 0, end = 0, offset = 0, inode = 0;
        bool readable = false, executable = false;
        const char* path = "";
    };

    // False at the end of the file or on a read error.
    bool next(Mapping& m)
    {
        for (;;) {
            char* line = nullptr;
            if (!nextLine(line))
                return false;
            if (parse(line, m))
                return true;
        }
    }

private:
    // The next line, without its newline; false at the end or on an error.
    // The tail of a line longer than the buffer is skipped with it.
    bool nextLine(char*& line)
    {
        for (;;) {
            size_t i = begin_;
            while (i < used_ && buf_[i] != '\n')
                ++i;
            if (i < used_) {
                buf_[i] = 0;
                line = buf_ + begin_;
                begin_ = i + 1;
                if (skipping_) {
                    skipping_ = false;
                    continue;
                }
                return true;
            }
            // No newline: move the partial line to the front and read more.
            for (size_t k = begin_; k < used_; ++k)
                buf_[k - begin_] = buf_[k];
            used_ -= begin_;
            begin_ = 0;
            if (used_ == sizeof buf_ - 1) {
                used_ = 0;
                skipping_ = true;
            }
            long n;
            do
                n = syscall(SYS_read, fd_, buf_ + used_, sizeof buf_ - 1 - used_);
            while (n < 0 && errno == EINTR);
            if (n <= 0) {
                if (n == 0 && used_ > 0 && !skipping_) {
                    buf_[used_] = 0;  // a last line without its newline
                    line = buf_;
                    begin_ = used_;
                    return true;
                }
                return false;
            }
            used_ += static_cast<size_t>(n);
        }
    }

    static bool hex(const char*& p, uint64_t& v)
    {
        v = 0;
        const char* start = p;
        for (;; ++p) {
            const char c = *p;
            if (c >= '0' && c <= '9')
                v = (v << 4) | uint64_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                v = (v << 4) | uint64_t(c - 'a' + 10);
            else
                break;
        }
        return p != start;
    }
    static bool dec(const char*& p, uint64_t& v)
    {
        v = 0;
        const char* start = p;
        for (; *p >= '0' && *p <= '9'; ++p)
            v = v * 10 + uint64_t(*p - '0');
        return p != start;
    }
    static void field(const char*& p)
    {
        while (*p && *p != ' ')
            ++p;
        while (*p == ' ')
            ++p;
    }

    // "start-end perms offset dev inode   path"
    static bool parse(const char* p, Mapping& m)
    {
        if (!hex(p, m.start) || *p++ != '-' || !hex(p, m.end) || *p++ != ' ')
            return false;
        if (p[0] == 0 || p[1] == 0 || p[2] == 0)
            return false;
        m.readable = p[0] == 'r';
        m.executable = p[2] == 'x';
        field(p);
        if (!hex(p, m.offset))
            return false;
        while (*p == ' ')
            ++p;
        field(p);  // device
        if (!dec(p, m.inode))
            return false;
        while (*p == ' ')
            ++p;
        m.path = p;
        return m.end > m.start;
    }

    int fd_ = -1;
    char buf_[kMapsLineBytes * 2];
    size_t used_ = 0, begin_ = 0;
    bool skipping_ = false;
};

struct Module {
    uint64_t base, end;
    uint32_t nameRva;
};

// Static so that the signal handler's stack stays small.
Module gModules[kMaxDumpModules];
char gModulePath[kMapsLineBytes];
uint8_t gContext[kContextSize];
// The maps reader's buffer is too large for a signal handler's stack.
alignas(MapsReader) unsigned char gMapsStorage[sizeof(MapsReader)];

// The readable mapping that holds address, or false.
bool findMapping(uint64_t address, uint64_t& start, uint64_t& end)
{
    MapsReader* maps = new (gMapsStorage) MapsReader;
    bool found = false;
    MapsReader::Mapping m;
    while (maps->isOpen() && maps->next(m)) {
        if (address >= m.start && address < m.end && m.readable) {
            start = m.start;
            end = m.end;
            found = true;
            break;
        }
    }
    maps->~MapsReader();
    return found;
}

// Writes each module's name and fills gModules; returns the count.
size_t writeModuleNames(Output& out)
{
    MapsReader* maps = new (gMapsStorage) MapsReader;
    size_t count = 0;
    bool open = false;  // a group is being collected in gModulePath
    bool executable = false;
    uint64_t base = 0, end = 0, inode = 0;
    auto close = [&] {
        if (open && executable && count < kMaxDumpModules) {
            gModules[count].base = base;
            gModules[count].end = end;
            gModules[count].nameRva = writeString(out, gModulePath);
            ++count;
        }
        open = false;
    };
    MapsReader::Mapping m;
    while (maps->isOpen() && maps->next(m)) {
        if (m.path[0] != '/') {
            close();
            continue;
        }
        if (open && m.inode == inode && sameText(m.path, gModulePath)) {
            end = m.end;
            executable = executable || m.executable;
            continue;
        }
        close();
        const size_t len = textLength(m.path);
        if (len >= sizeof gModulePath)
            continue;
        for (size_t i = 0; i <= len; ++i)
            gModulePath[i] = m.path[i];
        open = true;
        executable = m.executable;
        base = m.start;
        end = m.end;
        inode = m.inode;
    }
    close();
    maps->~MapsReader();
    return count;
}

// The AMD64 CONTEXT record from a signal's ucontext.
void fillContext(const ucontext_t& uc)
{
    for (uint8_t& b : gContext)
        b = 0;
    const greg_t* g = uc.uc_mcontext.gregs;
    store32(gContext + 0x30, kContextFlags);
    const uint64_t csgsfs = static_cast<uint64_t>(g[REG_CSGSFS]);
    store16(gContext + 0x38, static_cast<uint16_t>(csgsfs));        // SegCs
    store16(gContext + 0x40, static_cast<uint16_t>(csgsfs >> 16));  // SegGs
    store16(gContext + 0x3E, static_cast<uint16_t>(csgsfs >> 32));  // SegFs
    store16(gContext + 0x42, static_cast<uint16_t>(csgsfs >> 48));  // SegSs
    store32(gContext + 0x44, static_cast<uint32_t>(g[REG_EFL]));
    const struct {
        uint32_t at;
        int reg;
    } regs[] = {{0x78, REG_RAX}, {0x80, REG_RCX}, {0x88, REG_RDX}, {0x90, REG_RBX},
                {0x98, REG_RSP}, {0xA0, REG_RBP}, {0xA8, REG_RSI}, {0xB0, REG_RDI},
                {0xB8, REG_R8},  {0xC0, REG_R9},  {0xC8, REG_R10}, {0xD0, REG_R11},
                {0xD8, REG_R12}, {0xE0, REG_R13}, {0xE8, REG_R14}, {0xF0, REG_R15},
                {0xF8, REG_RIP}};
    for (const auto& r : regs)
        store64(gContext + r.at, static_cast<uint64_t>(g[r.reg]));
    // The FXSAVE image is the same in the signal frame and in the record.
    if (uc.uc_mcontext.fpregs) {
        const uint8_t* fx = reinterpret_cast<const uint8_t*>(uc.uc_mcontext.fpregs);
        for (uint32_t i = 0; i < kFxsaveSize; ++i)
            gContext[0x100 + i] = fx[i];
        store32(gContext + 0x34, uc.uc_mcontext.fpregs->mxcsr);
    }
}

int processorCount()
{
    static cpu_set_t set;
    const long n = syscall(SYS_sched_getaffinity, 0, sizeof set, &set);
    if (n <= 0)
        return 1;
    int count = 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&set);
    for (long i = 0; i < n; ++i)
        count += __builtin_popcount(bytes[i]);
    return count > 0 ? count : 1;
}

// "6.1.0-13-amd64": 6, 1, 0.
void kernelVersion(const char* release, uint32_t v[3])
{
    for (int i = 0; i < 3; ++i) {
        v[i] = 0;
        while (*release >= '0' && *release <= '9')
            v[i] = v[i] * 10 + uint32_t(*release++ - '0');
        if (*release != '.')
            break;
        ++release;
    }
}

void writeSystemInfo(Output& out, uint32_t csdRva, const uint32_t version[3])
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    uint32_t vendor[3] = {0, 0, 0};
    uint32_t versionInfo = 0, features = 0, amdFeatures = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        vendor[0] = ebx;
        vendor[1] = edx;
        vendor[2] = ecx;
    }
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        versionInfo = eax;
        features = edx;
    }
    if (__get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx))
        amdFeatures = edx;
    const uint32_t family = (versionInfo >> 8) & 0xF;
    const uint32_t extFamily = (versionInfo >> 20) & 0xFF;
    const uint32_t model = ((versionInfo >> 4) & 0xF) | (((versionInfo >> 16) & 0xF) << 4);
    const uint32_t stepping = versionInfo & 0xF;
    const int cpus = processorCount();

    out.u16(kArchitectureAmd64);
    out.u16(static_cast<uint16_t>(family == 0xF ? family + extFamily : family));
    out.u16(static_cast<uint16_t>((model << 8) | stepping));
    out.u8(static_cast<uint8_t>(cpus > 255 ? 255 : cpus));
    out.u8(kProductWorkstation);
    out.u32(version[0]);
    out.u32(version[1]);
    out.u32(version[2]);
    out.u32(kPlatformLinux);
    out.u32(csdRva);
    out.u16(0);  // suite mask
    out.u16(0);
    out.u32(vendor[0]);
    out.u32(vendor[1]);
    out.u32(vendor[2]);
    out.u32(versionInfo);
    out.u32(features);
    out.u32(amdFeatures);
}

// "Linux 6.1.0-13-amd64 #1 SMP ..." into a static buffer.
const char* systemText(const struct utsname& u)
{
    static char text[sizeof u.sysname + sizeof u.release + sizeof u.version + 4];
    size_t n = 0;
    for (const char* part : {u.sysname, " ", u.release, " ", u.version})
        for (const char* p = part; *p && n + 1 < sizeof text; ++p)
            text[n++] = *p;
    text[n] = 0;
    return text;
}

bool writeDump(int fd, const brplatform::CrashExceptionInformation& info)
{
    Output out(fd);
    const brplatform::CrashPointers* pointers = info.pointers;
    const ucontext_t* uc = pointers ? pointers->context : nullptr;
    const siginfo_t* si = pointers ? pointers->signalInfo : nullptr;

    // Header and a directory filled in at the end.
    out.u32(kSignature);
    out.u32(kVersion);
    out.u32(kStreamCount);
    out.u32(kHeaderSize);
    out.u32(0);  // checksum
    struct timespec now = {};
    syscall(SYS_clock_gettime, CLOCK_REALTIME, &now);
    out.u32(static_cast<uint32_t>(now.tv_sec));
    out.u64(static_cast<uint64_t>(brplatform::kMiniDumpNormal));
    out.zeros(kStreamCount * kDirectoryEntrySize);

    struct Stream {
        uint32_t type, size, rva;
    } streams[kStreamCount];
    int streamCount = 0;
    auto begin = [&](uint32_t type) {
        out.align(8);
        streams[streamCount] = {type, 0, out.offset()};
    };
    auto end = [&] {
        streams[streamCount].size = out.offset() - streams[streamCount].rva;
        ++streamCount;
    };

    // System information, its service-pack text being the kernel's.
    static struct utsname u;
    uint32_t version[3] = {0, 0, 0};
    const char* text = "Linux";
    if (syscall(SYS_uname, &u) == 0) {
        kernelVersion(u.release, version);
        text = systemText(u);
    }
    const uint32_t csdRva = writeString(out, text);
    begin(kSystemInfoStream);
    writeSystemInfo(out, csdRva, version);
    end();

    begin(kMiscInfoStream);
    out.u32(kMiscInfoSize);
    out.u32(kMiscProcessId);
    out.u32(static_cast<uint32_t>(syscall(SYS_getpid)));
    out.u32(0);
    out.u32(0);
    out.u32(0);
    end();

    // The faulting thread's registers, once for the exception and the thread.
    uint32_t contextRva = 0, contextSize = 0;
    uint64_t stackStart = 0, stackSize = 0;
    if (uc) {
        fillContext(*uc);
        out.align(16);
        contextRva = out.offset();
        contextSize = kContextSize;
        out.bytes(gContext, kContextSize);
        // Its stack, from the red zone below the stack pointer up to the end
        // of the mapping that holds it, bounded.
        const uint64_t sp = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
        uint64_t mapStart = 0, mapEnd = 0;
        if (findMapping(sp, mapStart, mapEnd)) {
            stackStart = (sp < kRedZone || sp - kRedZone < mapStart) ? mapStart : sp - kRedZone;
            stackSize = mapEnd - stackStart;
            if (stackSize > kMaxDumpStackBytes)
                stackSize = kMaxDumpStackBytes;
        }
    }

    begin(kExceptionStream);
    out.u32(info.threadId);
    out.u32(0);
    const int signalNumber = pointers ? pointers->signalNumber : 0;
    out.u32(static_cast<uint32_t>(signalNumber));
    out.u32(si ? static_cast<uint32_t>(si->si_code) : 0);
    out.u64(0);  // no chained record
    uint64_t address = uc ? static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]) : 0;
    const bool faultAddress = signalNumber == SIGSEGV || signalNumber == SIGBUS ||
                              signalNumber == SIGILL || signalNumber == SIGFPE;
    if (si && faultAddress)
        address = reinterpret_cast<uint64_t>(si->si_addr);
    out.u64(address);
    out.u32(0);  // parameters
    out.u32(0);
    out.zeros(15 * 8);
    out.location(contextSize, contextRva);
    end();

    out.align(16);
    const uint32_t stackRva = out.offset();
    if (stackSize)
        out.memory(stackStart, static_cast<size_t>(stackSize));

    begin(kThreadListStream);
    out.u32(1);
    out.u32(info.threadId);
    out.u32(0);  // suspend count
    out.u32(0);  // priority class
    out.u32(0);  // priority
    out.u64(0);  // thread environment block
    out.u64(stackStart);
    out.location(static_cast<uint32_t>(stackSize), stackSize ? stackRva : 0);
    out.location(contextSize, contextRva);
    end();

    const size_t modules = writeModuleNames(out);
    begin(kModuleListStream);
    out.u32(static_cast<uint32_t>(modules));
    for (size_t i = 0; i < modules; ++i) {
        const uint64_t size = gModules[i].end - gModules[i].base;
        out.u64(gModules[i].base);
        out.u32(size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size));
        out.u32(0);  // checksum
        out.u32(0);  // time stamp
        out.u32(gModules[i].nameRva);
        out.zeros(13 * 4);  // version information
        out.location(0, 0);  // CodeView record
        out.location(0, 0);  // misc record
        out.u64(0);
        out.u64(0);
    }
    end();

    begin(kMemoryListStream);
    out.u32(stackSize ? 1 : 0);
    if (stackSize) {
        out.u64(stackStart);
        out.location(static_cast<uint32_t>(stackSize), stackRva);
    }
    end();

    uint8_t directory[kStreamCount * kDirectoryEntrySize];
    for (int i = 0; i < kStreamCount; ++i) {
        store32(directory + i * kDirectoryEntrySize, streams[i].type);
        store32(directory + i * kDirectoryEntrySize + 4, streams[i].size);
        store32(directory + i * kDirectoryEntrySize + 8, streams[i].rva);
    }
    out.patch(kHeaderSize, directory, sizeof directory);
    static_assert(kExceptionStreamSize == 4 + 4 + 152 + 8, "exception stream layout");
    static_assert(kThreadSize == 4 * 4 + 8 + 16 + 8, "thread layout");
    static_assert(kModuleSize == 8 + 4 * 4 + 52 + 16 + 16, "module layout");
    static_assert(kMemoryDescriptorSize == 8 + 8, "memory descriptor layout");
    static_assert(kSystemInfoSize == 2 * 3 + 2 + 4 * 5 + 4 + 24, "system information layout");
    return out.ok() && streamCount == kStreamCount;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int MiniDumpWriteDump(
    pid_t processId, int fd, int dumpType, const brplatform::CrashExceptionInformation* exception)
{
#if defined(__x86_64__)
    if (processId != static_cast<pid_t>(syscall(SYS_getpid)) || fd < 0 ||
        dumpType != brplatform::kMiniDumpNormal || !exception)
        return 0;
    return writeDump(fd, *exception) ? 1 : 0;
#else
    (void)processId;
    (void)fd;
    (void)dumpType;
    (void)exception;
    return 0;
#endif
}
