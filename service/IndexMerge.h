// Keeps the full-text index of a drive's database merged without large
// transactions. Left to itself, SQLite's FTS4 merges a level of segments in
// one go when the level would get its 16th: at a few hundred thousand files
// that is a gigabyte written in one transaction, all of it held in memory
// until the commit. Instead, the controller switches the table's own
// automatic merging off and, after each commit, runs bounded incremental
// merges, each in a short transaction of its own, up to segments of a
// fixed top level (support/Limits.h), so that the time per file does not
// grow with the size of the index.
#pragma once

#include "support/sqlite/CppSQLite3DB.h"

#include <cstdint>

namespace brservice {

// The pages of the file in use (not on the free list): their growth over a
// batch measures how much segment data the batch added.
int64_t usedPages(CppSQLite3DB& db);

// Switches the table's automatic merging (merge work inside every write
// transaction) off; stored in the file.
void disableAutoMerge(CppSQLite3DB& db);

// With no transaction open: runs incremental merges, each a transaction of
// its own, until addedPages times the factor for every level is done or
// no level below the top one is due. Throws what SQLite threw; a failed merge
// transaction leaves the index as its last commit did.
void mergeAfterCommit(CppSQLite3DB& db, int64_t addedPages);

}  // namespace brservice
