#include "store/LogFileGuard.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <utility>

#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace brstore {

namespace {

// Regions mapped by the connections of the process: a few per database
// (32 KiB each, one per 4096 frames of its log) and connection.
constexpr size_t kRegionSlots = 4096;

struct Region {
    std::atomic<int> region{-1};
    std::atomic<uintptr_t> base{0};
    std::atomic<size_t> size{0};
    std::atomic<const void*> owner{nullptr};
    std::atomic<bool> cut{false};
};

std::array<Region, kRegionSlots> gRegions;
std::mutex gRegionsMutex;  // guards the choice of free slots
struct sigaction gPrevious;
std::atomic<bool> gInstalled{false};

void onBus(int signal, siginfo_t* info, void* context)
{
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    bool ours = false;
    for (Region& r : gRegions) {
        const uintptr_t base = r.base.load(std::memory_order_acquire);
        const size_t size = r.size.load(std::memory_order_acquire);
        if (!base || address < base || address >= base + size)
            continue;
        r.cut.store(true, std::memory_order_release);
        if (!ours)
            mmap(reinterpret_cast<void*>(base), size, PROT_READ | PROT_WRITE,
                 MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ours = true;
    }
    if (ours)
        return;
    if (gPrevious.sa_flags & SA_SIGINFO) {
        if (gPrevious.sa_sigaction) {
            gPrevious.sa_sigaction(signal, info, context);
            return;
        }
    } else if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
        gPrevious.sa_handler(signal);
        return;
    }
    // The default: the fault recurs at the instruction and ends the process.
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
}

// Another handler installed since (the crash dump filter at start) takes
// the place of this one, which then goes first again and hands it on.
void ensureHandler()
{
    struct sigaction current;
    if (sigaction(SIGBUS, nullptr, &current) != 0)
        return;
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == onBus)
        return;
    gPrevious = current;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = onBus;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
    gInstalled = true;
}

}  // namespace

void installShmGuard()
{
    std::lock_guard<std::mutex> g(gRegionsMutex);
    ensureHandler();
}

void noteShmRegion(const void* owner, int region, volatile void* base, size_t size)
{
    if (!owner || !base || !size)
        return;
    std::lock_guard<std::mutex> g(gRegionsMutex);
    ensureHandler();
    const auto address = reinterpret_cast<uintptr_t>(base);
    Region* free = nullptr;
    for (Region& r : gRegions) {
        if (r.owner.load() == owner && r.base.load() == address)
            return;
        if (!free && !r.base.load())
            free = &r;
    }
    if (!free)
        return;  // unguarded, as SQLite alone would leave it
    free->cut.store(false);
    free->region.store(region);
    free->owner.store(owner);
    free->size.store(size);
    free->base.store(address, std::memory_order_release);
}

void forgetShmRegions(const void* owner)
{
    std::lock_guard<std::mutex> g(gRegionsMutex);
    for (Region& r : gRegions) {
        if (r.owner.load() != owner)
            continue;
        r.base.store(0, std::memory_order_release);
        r.size.store(0);
        r.owner.store(nullptr);
        r.cut.store(false);
    }
}

bool shmRegionCut(const void* owner)
{
    for (Region& r : gRegions)
        if (r.base.load(std::memory_order_acquire) && r.owner.load() == owner && r.cut.load())
            return true;
    return false;
}

bool shmWasCut(sqlite3* db)
{
    sqlite3_file* file = nullptr;
    if (!db || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file)
        return false;
    return shmRegionCut(file);
}

bool logCutShort(sqlite3* db, const std::string& walPath)
{
    sqlite3_file* file = nullptr;
    if (!db || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file)
        return false;
    const volatile unsigned char* header = nullptr;
    for (Region& r : gRegions)
        if (r.base.load(std::memory_order_acquire) && r.owner.load() == file && r.region.load() == 0 && !r.cut.load())
            header = reinterpret_cast<const volatile unsigned char*>(r.base.load());
    if (!header)
        return false;
    // SQLite's header of the log index, twice: a version, a change counter,
    // whether it is set up (byte 12), the page size (14) and the number of
    // frames the log holds (16), in the machine's byte order.
    uint32_t frames[2];
    uint16_t pageSizes[2];
    for (int copy = 0; copy < 2; ++copy) {
        const volatile unsigned char* h = header + 48 * copy;
        if (h[12] != 1)
            return false;
        uint16_t page = 0;
        uint32_t n = 0;
        for (int i = 0; i < 2; ++i)
            reinterpret_cast<unsigned char*>(&page)[i] = h[14 + i];
        for (int i = 0; i < 4; ++i)
            reinterpret_cast<unsigned char*>(&n)[i] = h[16 + i];
        frames[copy] = n;
        pageSizes[copy] = page;
    }
    if (frames[0] != frames[1] || pageSizes[0] != pageSizes[1] || frames[0] == 0)
        return false;  // being written, or empty
    const int64_t pageSize = pageSizes[0] == 1 ? 65536 : pageSizes[0];
    struct stat st;
    if (lstat(walPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return int64_t(st.st_size) < walStoredBytes(int64_t(frames[0]), pageSize);
}

}  // namespace brstore
