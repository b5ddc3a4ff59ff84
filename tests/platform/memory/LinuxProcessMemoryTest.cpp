#include "platform/memory/linux/LinuxProcessMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>

using namespace brplatform;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

}  // namespace

TEST(LinuxProcessMemoryTest, ResidentSizeFromStatm)
{
    const struct {
        const char* statm;
        uint64_t pageSize;
        uint64_t bytes;
    } rows[] = {
        {"1000 250 30 1 0 100 0\n", 4096, 250u * 4096u},  // the second field, in pages
        {"1000 250 30 1 0 100 0\n", 65536, 250u * 65536u},
        {"  1000   7 30\n", 4096, 7u * 4096u},
        {"1000", 4096, 0},
        {"x y", 4096, 0},
        {"", 4096, 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(LinuxProcessMemory::residentFromStatm(row.statm, row.pageSize), row.bytes) << row.statm;
}

// The figure is the process's resident memory: a mapping counts once its
// pages are touched, not before, and leaves it when unmapped.
TEST(LinuxProcessMemoryTest, ResidentBytesFollowTheTouchedPages)
{
    constexpr size_t kSize = 64 * kMiB;
    LinuxProcessMemory m;
    const uint64_t before = m.residentBytes();
    void* area = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    const uint64_t mapped = m.residentBytes();
    std::memset(area, 1, kSize);
    const uint64_t touched = m.residentBytes();
    ::munmap(area, kSize);
    const uint64_t unmapped = m.residentBytes();
    EXPECT_LT(mapped, before + 16 * kMiB);
    EXPECT_GE(touched, mapped + 56 * kMiB);
    EXPECT_LE(unmapped + 56 * kMiB, touched);
}

// Memory the program freed goes back to the system: small blocks freed
// below one still in use stay with the allocator until trimmed.
TEST(LinuxProcessMemoryTest, TrimGivesFreedMemoryBack)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks in its quarantine";
#else
    constexpr size_t kBlock = 4096, kBlocks = (64 * kMiB) / kBlock;
    LinuxProcessMemory m;
    std::vector<char*> blocks;
    blocks.reserve(kBlocks);
    for (size_t i = 0; i < kBlocks; ++i) {
        blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), 1, kBlock);
    }
    char* pin = static_cast<char*>(std::malloc(kBlock));  // keeps the freed ones off the heap's top
    for (char* b : blocks)
        std::free(b);
    const uint64_t freed = m.residentBytes();
    m.trim();
    const uint64_t trimmed = m.residentBytes();
    std::free(pin);
    EXPECT_LE(trimmed + 48 * kMiB, freed);
#endif
}
