// Keeps the full-text index of a drive's database merged without large
// transactions. Left to itself, SQLite's FTS4 merges a level of segments in
// one go when the level would get its 16th: at a few hundred thousand files
// that is a gigabyte written in one transaction, all of it held in memory
// until the commit. Instead, the controller switches the table's own
// automatic merging off and runs bounded incremental merges, each in a
// short transaction of its own, up to segments of a fixed top level
// (support/Limits.h), so that the time per file does not grow with the size
// of the index; the controller decides how many of them run at a time.
//
// FTS4 merges only the segments of one level, and a file written anew
// keeps its old terms in the older segments until a merge takes both in:
// the deepest segments, never merged for growth, would keep every old text
// for good. A rewrite moves every segment into the deepest level (in the
// order of their age, which is what decides which of two rows of one
// document counts) and lets the incremental merge make one segment of
// them, which drops what newer segments replaced.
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

// The merge work (segment blocks) a batch that added addedPages brings:
// each level a block passes through costs one more write of it.
int64_t mergeWorkFor(CppSQLite3DB& db, int64_t addedPages);

// Whether a merge is half done (FTS4 keeps its place in the file, and goes
// on with it at the next merge, also after a restart).
bool mergeUnderWay(CppSQLite3DB& db);

// With no transaction open: one incremental merge, a transaction of its
// own of at most kIndexMergeBlocks blocks, when a level below the top one
// is due or a merge is under way. False when there was nothing to merge.
// Throws what SQLite threw; a failed merge transaction leaves the index as
// its last commit did.
bool mergeStep(CppSQLite3DB& db);

// With no transaction open and no merge under way: begins a rewrite of the
// whole index (one transaction: the segments moved into the deepest level,
// the first merge step). False when the index has one segment or none.
bool startRewrite(CppSQLite3DB& db);

// With no merge under way: the segments below the top level, which a
// rewrite leaves one level deeper each time, are moved back to
// kIndexRewriteLevel, so that the levels stay few.
void settleRewrite(CppSQLite3DB& db);

// Whether the file was made with incremental auto-vacuum and has more than
// its share of pages free.
bool vacuumDue(CppSQLite3DB& db);
// With no transaction open, when vacuumDue: gives up to kIndexVacuumPages
// free pages back to the file system in one transaction. False when there
// was nothing to give back.
bool vacuumStep(CppSQLite3DB& db);

}  // namespace brservice
