// The index databases' fixed statement table, shared by the service (which
// writes the databases) and the window (which searches them).
//
//  0 create the FTS4 table indexer (tokenizer brt)   6 hits, no type filter
//  1 its lz4-compressed variant (run by nobody)      7 count of 6
//  2 automatic merging on                            8 hits of one type
//  3 the test query run when a database is opened    9 count of 8
//  4 prepared insert (?: crc, ext, content)         10 snippet of one file
//  5 prepared update (?: content, crc)
//
// "?" marks bound parameters; "%1" to "%4" are filled by the caller in one
// pass (QString::arg with all values at once, never chained: a value
// containing "%2" must not be substituted again), with every value inside
// the quoted MATCH text having its single quotes doubled.
#pragma once

#include <QString>

// Statement n (0 to 10), decoded afresh on every call; an empty string for
// any other n. Thread-safe.
QString indexSql(qint32 n);
