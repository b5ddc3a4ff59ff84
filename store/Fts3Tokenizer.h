// The FTS3 tokenizer module interface, declared from SQLite's documented
// interface: Debian ships no header for it.
#pragma once

struct sqlite3_tokenizer_module;

struct sqlite3_tokenizer {
    const sqlite3_tokenizer_module* pModule;  // set by FTS3
};

struct sqlite3_tokenizer_cursor {
    sqlite3_tokenizer* pTokenizer;  // set by FTS3
};

struct sqlite3_tokenizer_module {
    int iVersion;
    int (*xCreate)(int argc, const char* const* argv, sqlite3_tokenizer** ppTokenizer);
    int (*xDestroy)(sqlite3_tokenizer* pTokenizer);
    int (*xOpen)(sqlite3_tokenizer* pTokenizer, const char* pInput, int nBytes,
                 sqlite3_tokenizer_cursor** ppCursor);
    int (*xClose)(sqlite3_tokenizer_cursor* pCursor);
    int (*xNext)(sqlite3_tokenizer_cursor* pCursor, const char** ppToken, int* pnBytes,
                 int* piStartOffset, int* piEndOffset, int* piPosition);
    int (*xLanguageid)(sqlite3_tokenizer_cursor* pCursor, int iLangid);  // version 1 only
};
