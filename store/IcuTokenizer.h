// The FTS3/FTS4 tokenizer on ICU's word break iterator, registered on every
// connection under two names: "icu" (the name of SQLite's own ICU
// tokenizer, which Debian's SQLite does not build) and "brt" (the index
// table's tokenizer). One module under both names, so they tokenize alike.
//
// Behaviour (stored on disk through the index; a change of it raises
// kTokenizerVersion): the input is converted to UTF-16 with each character
// in its NFKC form and then case-folded (simple folding), an offset map
// keeping the UTF-8 byte offset of every UTF-16 unit (the units a
// normalisation run makes all carry the offset of its first byte); every
// segment between two word boundaries, less its leading white space, is one
// token (punctuation segments included, empty ones skipped), numbered
// consecutively, with its byte offsets in the input; except that "_", "'"
// and U+2019 split a segment and are dropped, so that "_two_words_" and
// "O'Brien" give two tokens each; and "." and "@" next to a letter or digit
// split a segment and are dropped too ("user@example.org" gives user,
// example, org; "end." gives end); and a "*" that ends the input right
// after a word is no token (the prefix mark of a phrase's last word in a
// query, "\"annual rep*\""; no query can ask for it in a document, so the
// indexes made before keep their version). Writes and queries split alike,
// since one module serves both.
//
// The locale is the tokenizer argument when one is given, else the root
// locale, whatever LANG says: the service (often LANG=C, whose ICU default
// en_US_POSIX splits "a.b") and the window must split words alike.
//
// A text can be tokenized ahead, on another thread (TokenizedText): while
// its tokens are installed on the thread that writes it (PreparedTokensScope),
// the tokenizer asked there for exactly that text under the root locale
// hands out those tokens instead of tokenizing it again. They are the
// tokens this module makes, so nothing stored differs; the one thread that
// writes an index spends no time on words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

// The version of the rules above. Each index database records the version
// its tokens were made with (store/TokenizerVersion.h); 0 is an index of the
// rules before the first stamp (names with "." and "@" whole, no NFKC).
constexpr int kTokenizerVersion = 1;

// Registers "icu" and "brt" on db through a bound pointer, which works with
// the pointer form of fts3_tokenizer turned off. Returns an SQLite result
// code. Reads no page of the database.
int registerIcuTokenizers(sqlite3* db);

// Tests: whether runs of plain ASCII words and blanks are cut without the
// break iterator (on unless turned off); either way the tokens are the same.
void setPlainWordShortcut(bool on);

namespace brstore {

// A UTF-8 text and its tokens under the rules above (root locale).
class TokenizedText {
public:
    struct Token {
        uint32_t bytesAt;  // in tokenBytes()
        uint32_t bytes;
        int32_t start;     // byte offsets in text()
        int32_t end;
    };

    // Keeps utf8 and tokenizes it; false (no tokens kept) when that fails.
    bool tokenize(std::string utf8);

    const std::string& text() const { return text_; }
    size_t count() const { return tokens_.size(); }
    const Token& token(size_t i) const { return tokens_[i]; }
    const std::string& tokenBytes() const { return bytes_; }
    // Bytes held.
    size_t memory() const;

private:
    std::string text_;
    std::string bytes_;
    std::vector<Token> tokens_;
};

// Installs text's tokens on this thread for its lifetime (null: none).
class PreparedTokensScope {
public:
    explicit PreparedTokensScope(const TokenizedText* text);
    ~PreparedTokensScope();
    PreparedTokensScope(const PreparedTokensScope&) = delete;
    PreparedTokensScope& operator=(const PreparedTokensScope&) = delete;

private:
    const TokenizedText* previous_;
};

}  // namespace brstore
