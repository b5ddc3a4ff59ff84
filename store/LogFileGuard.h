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
// The log is cut short when its file is smaller than the frames that the
// log's index says it holds: a checkpoint that cuts it back resets the
// index first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct sqlite3;

namespace brstore {

// The codec's side (the lookups of the handler are async-signal-safe; the
// notes are taken under a mutex). owner: the database file the region was
// mapped for.
void noteShmRegion(const void* owner, int region, volatile void* base, size_t size);
void forgetShmRegions(const void* owner);
bool shmRegionCut(const void* owner);
// Bytes the codec stores for a log of frames frames of pageSize-byte pages.
int64_t walStoredBytes(int64_t frames, int64_t pageSize);

// The watcher's side.
// Whether a region of db's main database's -shm was met cut short.
bool shmWasCut(sqlite3* db);
// Whether the log at walPath (of db's main database) is shorter than the
// frames its index, as db maps it, says it holds.
bool logCutShort(sqlite3* db, const std::string& walPath);
// Tests: the handler in place (it is also put back whenever SQLite maps a
// region and another handler took its place).
void installShmGuard();

}  // namespace brstore
