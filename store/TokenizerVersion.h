// The tokenizer version recorded in an index database. An index whose tokens
// were made by older rules than the tokenizer's (IcuTokenizer.h) would mix
// two rule sets with every new query (a name with a dot found in new files
// but not in old ones), so the service builds such an index again, once:
// the new database carries the current version.
//
// The version is SQLite's user_version field of the database header.
#pragma once

class CppSQLite3DB;

namespace brstore {

// The version db's tokens were made with; 0 for a database never stamped.
// Throws CppSQLite3Exception as the statement does.
int tokenizerVersionOf(CppSQLite3DB& db);

// Records the current tokenizer version in db (a new, empty index).
void stampTokenizerVersion(CppSQLite3DB& db);

// True when db's tokens were made by older rules than the current ones.
bool madeByOlderTokenizer(CppSQLite3DB& db);

}  // namespace brstore
