// What the page codec knows of a keyed database's write-ahead log and its
// index in shared memory (the -shm), for whoever watches those files.
//
// Another program may cut the -shm short (a cleaner, a sync tool restoring
// the folder) while SQLite has it mapped: the next touch of a page past the
// new end would kill the process with SIGBUS. The codec notes every region
// SQLite maps; a SIGBUS inside one puts anonymous zero pages in its place,
// so the touch goes on (SQLite then finds no valid index there and reads
// the log again), and marks the region cut for the watcher, which opens the
// database again. A SIGBUS anywhere else goes to the handler that was
// installed before.
//
// The log is cut short (or its frames lost) when its file is smaller than
// what this process wrote into it since it last cut it back itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct sqlite3;

namespace brstore {

// The codec's side (async-signal-safe lookups; notes under a mutex).
void noteShmRegion(const void* owner, volatile void* base, size_t size);
void forgetShmRegions(const void* owner);
bool shmRegionCut(const void* owner);
void noteLogWritten(uint64_t device, uint64_t inode, int64_t end);
void noteLogCutBack(uint64_t device, uint64_t inode, int64_t size);
void noteLogOpened(uint64_t device, uint64_t inode, int64_t size);
void noteLogClosed(uint64_t device, uint64_t inode);

// The watcher's side.
// Whether a region of db's main database's -shm was met cut short.
bool shmWasCut(sqlite3* db);
// Whether the log at walPath is shorter than what this process wrote into
// it (cut by someone else); false when this process never wrote it.
bool logCutShort(const std::string& walPath);
// Tests: the handler in place (it is also put back whenever SQLite maps a
// region and another handler took its place).
void installShmGuard();

}  // namespace brstore
