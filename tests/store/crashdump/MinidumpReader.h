// A small reader of minidump files for the crash tests, written from the
// public format description on its own (it shares nothing with the writer):
// the header, the stream directory, and the exception, thread, module,
// memory, system and miscellaneous streams the service's dumps hold. Every
// offset and size is checked against the file; a failure names what was
// wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brtest {

// One entry of the thread list. The register context is only measured here; the registers
// themselves are read through the exception stream.
struct MinidumpThread {
    uint32_t threadId = 0;
    uint64_t stackStart = 0;
    std::string stack;  // the stack bytes the dump holds
    uint32_t contextSize = 0;
};

struct MinidumpModule {
    uint64_t base = 0;
    uint32_t size = 0;
    std::string name;  // UTF-8
};

// What a read gathers. Lists are appended to and never cleared, so each read needs a fresh object,
// and after a failed read it holds whatever was parsed up to that point.
struct Minidump {
    uint32_t version = 0;
    uint32_t streamCount = 0;
    uint64_t flags = 0;
    std::vector<uint32_t> streamTypes;

    // False means the dump had no exception stream. The context fields can still be 0 when it is
    // true, because a context size of 0 is accepted.
    bool hasException = false;
    uint32_t exceptionThreadId = 0;
    uint32_t exceptionCode = 0;
    uint32_t exceptionFlags = 0;
    uint64_t exceptionAddress = 0;
    uint32_t contextFlags = 0;
    uint64_t contextRip = 0;
    uint64_t contextRsp = 0;

    std::vector<MinidumpThread> threads;
    std::vector<MinidumpModule> modules;
    uint32_t memoryRanges = 0;
    uint16_t architecture = 0;
    uint32_t platformId = 0;
    std::string systemText;
    // Stays 0 when the miscellaneous stream does not mark its process id as valid.
    uint32_t processId = 0;
};

// Works on the whole file in memory. Offsets from the file are absolute and pass through within()
// before the number readers use them, since those readers check nothing themselves.
class MinidumpReader {
public:
    explicit MinidumpReader(std::string bytes) : data_(std::move(bytes)) {}

    // Reads the dump; false with error() set when it is not a readable one.
    bool read(Minidump& dump)
    {
        // The header takes 32 bytes, so the fixed offsets up to the flags at 24 to 31 can be read
        // after this.
        if (data_.size() < 32)
            return fail("shorter than its header");
        if (data_.compare(0, 4, "MDMP") != 0)
            return fail("no MDMP signature");
        dump.version = u32(4);
        dump.streamCount = u32(8);
        const uint32_t directory = u32(12);
        dump.flags = u64(24);
        // Only the low 16 bits identify the format; the upper half may hold anything, so
        // 0x1234A793 passes too.
        if ((dump.version & 0xFFFF) != 0xA793)
            return fail("version is not 0xA793");
        // A directory entry is 12 bytes: type, size and offset. The product is taken in 64 bits
        // because 0x20000000 entries need 0x180000000 bytes, which would wrap to 0x80000000 in 32.
        if (!within(directory, uint64_t(dump.streamCount) * 12))
            return fail("stream directory outside the file");
        for (uint32_t i = 0; i < dump.streamCount; ++i) {
            const uint64_t at = directory + uint64_t(i) * 12;
            const uint32_t type = u32(at), size = u32(at + 4), rva = u32(at + 8);
            dump.streamTypes.push_back(type);
            // Checking the whole stream here lets each parser compare its fields with size alone.
            if (!within(rva, size))
                return fail("stream " + std::to_string(type) + " outside the file");
            bool ok = true;
            switch (type) {
            case 3: ok = threadList(rva, size, dump); break;
            case 4: ok = moduleList(rva, size, dump); break;
            case 5: ok = memoryList(rva, size, dump); break;
            case 6: ok = exception(rva, size, dump); break;
            case 7: ok = systemInfo(rva, size, dump); break;
            case 15: ok = miscInfo(rva, size, dump); break;
            // Other stream types are no error: their type is recorded and their content is
            // skipped.
            default: break;
            }
            if (!ok)
                return false;
        }
        return true;
    }

    const std::string& error() const { return error_; }

private:
    // Returns false so that a check can report and leave in one statement.
    bool fail(const std::string& what)
    {
        error_ = what;
        return false;
    }
    bool within(uint64_t at, uint64_t size) const
    {
        // The first test keeps the subtraction from wrapping, and not adding at and size avoids
        // overflow. In a 100-byte file, offset 90 with size 10 passes and size 11 fails; offset
        // 100 passes only with size 0.
        return at <= data_.size() && size <= data_.size() - at;
    }
    uint16_t u16(uint64_t at) const
    {
        // The casts to uint8_t stop a signed char from spreading its sign bit. Bytes 0x93 0xA7
        // give 0xA793, low byte first.
        return uint16_t(uint8_t(data_[at]) | uint8_t(data_[at + 1]) << 8);
    }
    uint32_t u32(uint64_t at) const { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; }
    uint64_t u64(uint64_t at) const { return uint64_t(u32(at)) | uint64_t(u32(at + 4)) << 32; }

    // A MINIDUMP_STRING (UTF-16LE) as UTF-8.
    bool string(uint32_t rva, std::string& out)
    {
        if (!within(rva, 4))
            return fail("string outside the file");
        // The length counts bytes, not characters, and leaves out the terminator. An odd length
        // cannot be UTF-16.
        const uint32_t bytes = u32(rva);
        if (bytes % 2 || !within(uint64_t(rva) + 4, bytes))
            return fail("string length outside the file");
        out.clear();
        for (uint32_t i = 0; i < bytes; i += 2) {
            uint32_t cp = u16(rva + 4 + i);
            if (cp >= 0xD800 && cp < 0xDC00 && i + 2 < bytes) {
                const uint32_t low = u16(rva + 4 + i + 2);
                // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 +
                // 0x200 = 0x1F600. The extra step of i then passes over the second half.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
            if (cp < 0x80) {
                out += char(cp);
            } else if (cp < 0x800) {
                out += char(0xC0 | cp >> 6);
                out += char(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                // Three bytes carry 4, 6 and 6 bits: U+65E5 becomes E6 97 A5.
                out += char(0xE0 | cp >> 12);
                out += char(0x80 | ((cp >> 6) & 0x3F));
                out += char(0x80 | (cp & 0x3F));
            } else {
                out += char(0xF0 | cp >> 18);
                out += char(0x80 | ((cp >> 12) & 0x3F));
                out += char(0x80 | ((cp >> 6) & 0x3F));
                out += char(0x80 | (cp & 0x3F));
            }
        }
        return true;
    }

    bool exception(uint32_t rva, uint32_t size, Minidump& dump)
    {
        // The fields used end at byte 168: thread id and padding (8), the exception record (152),
        // then the context's size and offset (8).
        if (size < 168)
            return fail("exception stream too short");
        dump.hasException = true;
        dump.exceptionThreadId = u32(rva);
        dump.exceptionCode = u32(rva + 8);
        dump.exceptionFlags = u32(rva + 12);
        dump.exceptionAddress = u64(rva + 24);
        const uint32_t contextSize = u32(rva + 160), contextRva = u32(rva + 164);
        // A dump without registers is still valid, and the context fields keep their zeros.
        if (contextSize == 0)
            return true;
        // The AMD64 context record: flags at 0x30, Rsp at 0x98, Rip at 0xF8.
        if (contextSize < 1232 || !within(contextRva, contextSize))
            return fail("thread context outside the file or too short");
        dump.contextFlags = u32(contextRva + 0x30);
        dump.contextRsp = u64(contextRva + 0x98);
        dump.contextRip = u64(contextRva + 0xF8);
        return true;
    }

    bool threadList(uint32_t rva, uint32_t size, Minidump& dump)
    {
        if (size < 4)
            return fail("thread list too short");
        const uint32_t count = u32(rva);
        // Each entry is 48 bytes after the 4-byte count, so one thread needs a stream of at least
        // 52. Checking the count first bounds the loop.
        if (uint64_t(count) * 48 + 4 > size)
            return fail("thread list longer than its stream");
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t at = rva + 4 + uint64_t(i) * 48;
            MinidumpThread t;
            t.threadId = u32(at);
            t.stackStart = u64(at + 24);
            const uint32_t stackSize = u32(at + 32), stackRva = u32(at + 36);
            if (!within(stackRva, stackSize))
                return fail("thread stack outside the file");
            t.stack = data_.substr(stackRva, stackSize);
            t.contextSize = u32(at + 40);
            // A context of size 0 passes as long as its offset lies within the file.
            if (!within(u32(at + 44), t.contextSize))
                return fail("thread context outside the file");
            dump.threads.push_back(t);
        }
        return true;
    }

    bool moduleList(uint32_t rva, uint32_t size, Minidump& dump)
    {
        if (size < 4)
            return fail("module list too short");
        const uint32_t count = u32(rva);
        if (uint64_t(count) * 108 + 4 > size)
            return fail("module list longer than its stream");
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t at = rva + 4 + uint64_t(i) * 108;
            MinidumpModule m;
            m.base = u64(at);
            m.size = u32(at + 8);
            // string() has already set the error, so false is passed on without a new message.
            if (!string(u32(at + 20), m.name))
                return false;
            dump.modules.push_back(m);
        }
        return true;
    }

    bool memoryList(uint32_t rva, uint32_t size, Minidump& dump)
    {
        if (size < 4)
            return fail("memory list too short");
        // Only the number of ranges is kept. The loop below checks that each range's bytes lie in
        // the file, with the size at 8 and the offset at 12 of a 16-byte entry.
        dump.memoryRanges = u32(rva);
        if (uint64_t(dump.memoryRanges) * 16 + 4 > size)
            return fail("memory list longer than its stream");
        for (uint32_t i = 0; i < dump.memoryRanges; ++i) {
            const uint64_t at = rva + 4 + uint64_t(i) * 16;
            if (!within(u32(at + 12), u32(at + 8)))
                return fail("memory range outside the file");
        }
        return true;
    }

    bool systemInfo(uint32_t rva, uint32_t size, Minidump& dump)
    {
        if (size < 56)
            return fail("system information too short");
        dump.architecture = u16(rva);
        dump.platformId = u32(rva + 20);
        // The text lies outside this stream, so string() checks its offset against the whole file.
        return string(u32(rva + 24), dump.systemText);
    }

    bool miscInfo(uint32_t rva, uint32_t size, Minidump& dump)
    {
        // The structure also states its own size in its first field, and both sizes must cover 24
        // bytes.
        if (size < 24 || u32(rva) < 24)
            return fail("misc information too short");
        // Bit 0 of the flags says whether the process id is filled in.
        if (u32(rva + 4) & 1)
            dump.processId = u32(rva + 8);
        return true;
    }

    std::string data_;
    std::string error_;
};

}  // namespace brtest
