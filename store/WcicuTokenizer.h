// "wcicu", the system's own FTS5 tokenizer on ICU: every grapheme cluster
// (ICU character break iterator) is one token, normalised to NFKD, fully
// case-folded and given as UTF-8, except clusters that begin with "*", a
// zero-width space or white space. Registered on every connection, used by
// no table of the system.
//
// The tokenizer's argument is an ICU locale, cut to 15 bytes; without one
// the root locale applies, whatever LANG says.
#pragma once

#include <string>

struct sqlite3;

// Registers "wcicu" through FTS5's API object of db; SQLite's own FTS5
// tokenizers stay as they are. Returns an SQLite result code. Reads no page
// of the database.
int registerWcicuTokenizer(sqlite3* db);

// The text of the last wcicu failure in the process, empty after a call
// that tokenized its whole text (shared by all threads; at most 1023 bytes).
std::string wcicuLastError();
