// The SQL functions lz4c and lz4d, on every connection of both programs.
//
// Stored on disk, do not change: the compressed form of a value is its
// length in bytes as an unsigned 32-bit big-endian number, followed by one
// LZ4 block (block format, not frame format).
//
// lz4c(x): NULL for NULL, else the compressed form of x's bytes (a text
// gives its UTF-8 bytes) as a blob. lz4d(x): the value of a compressed form,
// as a blob; NULL for NULL, for 4 bytes or less, for a stated length LZ4
// cannot produce from the block or above INT_MAX (checked before anything is
// allocated), and for a block that does not decode to exactly the stated
// length using all of its bytes. Neither function ever raises an SQL error.
#pragma once

struct sqlite3;

// Creates lz4c and lz4d on db (one argument each, UTF-8, deterministic).
// Returns the result of the last creation; callers need not look at it.
int registerLz4Functions(sqlite3* db);
