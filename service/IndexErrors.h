// How the index database controller reads a failed statement. Every SQLite
// code falls in one class, and the class alone decides what happens to the
// change that met it:
// - passing: the disk, a lock or the log's index is in the way for now (busy,
//   locked, a lock protocol another process holds up, a file that cannot be
//   opened or written for now, a full disk, an I/O error, no memory): the
//   change is kept and tried again after the retry pause, never dropped;
// - damage: the file is no index database of this system (wrong key, a page
//   failing its tag, corruption, tables missing): it is built again;
// - gone: the file is no longer the one at its path (deleted, replaced): the
//   index is opened again there (the watch of its files does the same for
//   its log and the log's index);
// - never: the statement itself can never succeed (bad data, a constraint, a
//   misuse): only then is the change left out.
#pragma once

#include "support/sqlite/CppSQLite3DB.h"

namespace brservice {

enum class IndexFault { kPassing, kDamage, kGone, kNever };

// The class of SQLite's (extended) result code; message is SQLite's text,
// which tells tables and columns that are missing from other errors.
IndexFault classifyIndexFault(int code, const char* message);
IndexFault classifyIndexFault(const CppSQLite3Exception& e);

// Damage: the file is rebuilt.
bool isDamage(const CppSQLite3Exception& e);

// Passing: the change is kept and tried again later.
bool isPassing(const CppSQLite3Exception& e);

// A short name of the class, for log lines.
const char* indexFaultName(IndexFault fault);

}  // namespace brservice
