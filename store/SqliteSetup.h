// Installs the system's SQLite layer for the whole process: the page
// encryption VFS as the default VFS, and the hooks through which every
// CppSQLite3DB connection gets lz4c/lz4d, the tokenizers icu, brt and wcicu,
// the key, and in-memory temporary storage when keyed.
//
// Both programs call initSqlite once at start, before their first open (the
// tests and tools too). Thread-safe and idempotent.
#pragma once

namespace brstore {

// Returns an SQLite result code (SQLITE_OK when the layer is in place).
int initSqlite();

// Tests only: installs the VFS and the key but no functions or tokenizers,
// to show what a connection without them does.
void initSqliteWithoutRegistrations();

// Whether an (extended) SQLite error code says that the bytes of a database
// are damaged: not a database, corrupt, or a page that failed its
// authentication tag. A busy, full or failing disk is no damage.
bool isDamageCode(int code);

}  // namespace brstore
