#include "store/IcuTokenizer.h"

#include <sqlite3.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "store/Fts3Tokenizer.h"

namespace {

struct IcuTokenizer {
    sqlite3_tokenizer base;
    std::string locale;  // "" is ICU's root locale
    // A break iterator of a closed cursor, given the next one's text: ICU
    // makes a word iterator at a cost of several texts of a page. SQLite
    // serialises the calls on a connection, so at most one cursor takes it
    // at a time; the exchange keeps it safe even if that ever changed.
    std::atomic<UBreakIterator*> spare{nullptr};
};

// The tokens of one text made ahead on this thread (see IcuTokenizer.h).
thread_local const brstore::TokenizedText* tPrepared = nullptr;

struct IcuCursor {
    sqlite3_tokenizer_cursor base;
    IcuTokenizer* owner = nullptr;
    UBreakIterator* iter = nullptr;
    // Replaying tokens made ahead instead of tokenizing (iter stays null).
    const brstore::TokenizedText* prepared = nullptr;
    size_t replayed = 0;
    std::vector<UChar> text;
    std::vector<int> offsets;  // UTF-8 offset of each UTF-16 unit, plus the end
    std::string token;
    int position = 0;
    // The part of the current word-break segment not yet handed out.
    int32_t pending = 0;
    int32_t segmentEnd = 0;
    // Whether segmentEnd came from the shortcut (plainSegmentEnd), so that
    // the iterator stands behind it, and what the segment is.
    bool iteratorBehind = false;
    enum class Segment { kRules, kPlainWord, kBlanks } segment = Segment::kRules;
};

std::atomic<bool> gPlainShortcut{true};

// Characters that ICU's word rules keep inside a word but that separate
// words in what the index holds: the underscore (links are written as
// "_two_words_") and the apostrophes ("O'Brien", "l'école", which the
// window's search box turns into two words anyway). They are never tokens
// themselves, so "two_words" as a query is the phrase "two words", which
// also matches whatever apostrophe or underscore the document had.
bool separatesWords(UChar32 ch)
{
    return ch == u'_' || ch == u'\'' || ch == 0x2019;
}

// "." and "@" next to a letter or digit. ICU's word rules keep
// "gcs@debian.org", "tex.stackexchange.com", "urllib.error" and
// "viewer.Since" (a missing blank) whole, so that none of their parts would
// be found by its own prefix: split there, each part is a word. They are
// never tokens themselves beside a word either: FTS reads a query term one
// token at a time and tokenizes the rest of it again on its own, so the
// ".org" left of "example.org" must give "org" alone, as the document did.
bool joinsNameParts(const UChar* text, int32_t at, int32_t length)
{
    const UChar ch = text[at];
    if (ch != u'.' && ch != u'@')
        return false;
    if (at > 0) {
        UChar32 before;
        int32_t b = at;
        U16_PREV(text, 0, b, before);
        if (u_isalnum(before))
            return true;
    }
    if (at + 1 < length) {
        UChar32 after;
        int32_t a = at + 1;
        U16_NEXT(text, a, length, after);
        if (u_isalnum(after))
            return true;
    }
    return false;
}

// A "*" that ends the text right after a word. In a query's phrase it is
// the prefix mark of the phrase's last word ("annual rep*"), which FTS reads
// from the text itself; as a token of its own it would make the phrase ask
// for a "*" that no document holds there. At the end of a document it is a
// token no query can ask for (the window takes "*" out of every query), so
// dropping it there changes no search.
bool isPrefixMark(const UChar* text, int32_t start, int32_t end, int32_t length)
{
    return end == length && end - start == 1 && text[start] == u'*' && start > 0 && !u_isspace(text[start - 1]);
}

// Builds the text the break iterator sees: every character in its NFKC form
// (so that the ligatures U+FB00-FB06, full-width letters and other
// compatibility characters are the letters a person types), then folded
// (simple case folding), with the UTF-8 offset of each UTF-16 unit. NFKC
// works on runs from one normalisation boundary to the next (a letter and
// the marks after it); all units made of a run carry the offset of its
// first byte, so a token's offsets always cover the whole runs it holds.
class FoldedTextBuilder {
public:
    explicit FoldedTextBuilder(IcuCursor& c) : c_(c) {}

    bool init()
    {
        UErrorCode status = U_ZERO_ERROR;
        nfkc_ = unorm2_getNFKCInstance(&status);
        return U_SUCCESS(status);
    }

    // ch decoded from the bytes starting at offset.
    void add(UChar32 ch, int offset)
    {
        if (ch < 0x80) {
            // ASCII starts a run of its own and stays as it is, unless marks
            // follow it; it waits for the next character to tell.
            flush();
            ascii_ = static_cast<UChar>(ch);
            hasAscii_ = true;
            runOffset_ = offset;
            return;
        }
        if (unorm2_hasBoundaryBefore(nfkc_, ch)) {
            flush();
            runOffset_ = offset;
        } else if (hasAscii_) {
            run_.push_back(ascii_);
            hasAscii_ = false;
        } else if (run_.empty()) {
            runOffset_ = offset;
        }
        UChar units[2];
        int32_t n = 0;
        U16_APPEND_UNSAFE(units, n, ch);
        run_.insert(run_.end(), units, units + n);
    }

    // The ASCII characters bytes[from] to bytes[to - 1] (from < to), each
    // at its own offset: all but the last are followed by ASCII, which ends
    // their runs, so they go in at once.
    void addAscii(const uint8_t* bytes, int32_t from, int32_t to)
    {
        flush();
        const size_t at = c_.text.size();
        const auto count = static_cast<size_t>(to - 1 - from);
        c_.text.resize(at + count);
        c_.offsets.resize(at + count);
        UChar* text = c_.text.data() + at;
        int* offsets = c_.offsets.data() + at;
        for (size_t k = 0; k < count; ++k) {
            const UChar ch = bytes[size_t(from) + k];
            text[k] = ch >= u'A' && ch <= u'Z' ? ch + 0x20 : ch;
            offsets[k] = from + static_cast<int>(k);
        }
        ascii_ = bytes[to - 1];
        hasAscii_ = true;
        runOffset_ = to - 1;
    }

    void finish(int endOffset)
    {
        flush();
        c_.offsets.push_back(endOffset);
    }

private:
    void flush()
    {
        if (hasAscii_) {
            appendFolded(ascii_ >= u'A' && ascii_ <= u'Z' ? ascii_ + 0x20 : ascii_);
            hasAscii_ = false;
            return;
        }
        if (run_.empty())
            return;
        normalized_.resize(run_.size() * 4 + 16);
        UErrorCode status = U_ZERO_ERROR;
        int32_t n = unorm2_normalize(nfkc_, run_.data(), static_cast<int32_t>(run_.size()), normalized_.data(),
                                     static_cast<int32_t>(normalized_.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            normalized_.resize(static_cast<size_t>(n));
            status = U_ZERO_ERROR;
            n = unorm2_normalize(nfkc_, run_.data(), static_cast<int32_t>(run_.size()), normalized_.data(),
                                 static_cast<int32_t>(normalized_.size()), &status);
        }
        const UChar* from = normalized_.data();
        if (U_FAILURE(status)) {  // keep the characters as they came
            from = run_.data();
            n = static_cast<int32_t>(run_.size());
        }
        for (int32_t i = 0; i < n;) {
            UChar32 ch;
            U16_NEXT(from, i, n, ch);
            appendFolded(u_foldCase(ch, U_FOLD_CASE_DEFAULT));
        }
        run_.clear();
    }

    void appendFolded(UChar32 ch)
    {
        if (U_IS_BMP(ch)) {
            c_.text.push_back(static_cast<UChar>(ch));
            c_.offsets.push_back(runOffset_);
        } else {
            c_.text.push_back(U16_LEAD(ch));
            c_.text.push_back(U16_TRAIL(ch));
            c_.offsets.push_back(runOffset_);
            c_.offsets.push_back(runOffset_);
        }
    }

    IcuCursor& c_;
    const UNormalizer2* nfkc_ = nullptr;
    std::vector<UChar> run_;
    std::vector<UChar> normalized_;
    UChar ascii_ = 0;
    bool hasAscii_ = false;
    int runOffset_ = 0;
};

int icuCreate(int argc, const char* const* argv, sqlite3_tokenizer** out)
{
    auto* t = new (std::nothrow) IcuTokenizer{};
    if (!t)
        return SQLITE_NOMEM;
    if (argc > 0 && argv[0])
        t->locale = argv[0];
    *out = &t->base;
    return SQLITE_OK;
}

int icuDestroy(sqlite3_tokenizer* tokenizer)
{
    auto* t = reinterpret_cast<IcuTokenizer*>(tokenizer);
    if (UBreakIterator* iter = t->spare.exchange(nullptr))
        ubrk_close(iter);
    delete t;
    return SQLITE_OK;
}

// The made-ahead tokens of this thread when they are those of exactly this
// input under the root locale, else null.
const brstore::TokenizedText* preparedFor(const IcuTokenizer* t, const char* input, int nBytes)
{
    const brstore::TokenizedText* p = tPrepared;
    if (!p || !t->locale.empty() || p->text().size() != static_cast<size_t>(nBytes))
        return nullptr;
    return std::memcmp(p->text().data(), input, static_cast<size_t>(nBytes)) == 0 ? p : nullptr;
}

int icuOpen(sqlite3_tokenizer* tokenizer, const char* input, int nBytes, sqlite3_tokenizer_cursor** out)
{
    *out = nullptr;
    if (!input) {
        input = "";
        nBytes = 0;
    } else if (nBytes < 0) {
        nBytes = static_cast<int>(std::strlen(input));
    }
    auto* t = reinterpret_cast<IcuTokenizer*>(tokenizer);
    auto* c = new (std::nothrow) IcuCursor{};
    if (!c)
        return SQLITE_NOMEM;
    c->owner = t;
    if ((c->prepared = preparedFor(t, input, nBytes))) {
        *out = &c->base;
        return SQLITE_OK;
    }
    try {
        c->text.reserve(static_cast<size_t>(nBytes) + 1);
        c->offsets.reserve(static_cast<size_t>(nBytes) + 1);
        FoldedTextBuilder builder(*c);
        if (!builder.init()) {
            delete c;
            return SQLITE_ERROR;
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(input);
        int32_t i = 0;
        while (i < nBytes) {
            if (bytes[i] < 0x80) {
                int32_t j = i + 1;
                while (j < nBytes && bytes[j] < 0x80)
                    ++j;
                builder.addAscii(bytes, i, j);
                i = j;
                continue;
            }
            const int start = i;
            UChar32 ch;
            U8_NEXT(bytes, i, nBytes, ch);
            if (ch < 0)
                ch = 0xFFFD;  // an ill-formed sequence
            builder.add(ch, start);
        }
        builder.finish(nBytes);
    } catch (const std::bad_alloc&) {
        delete c;
        return SQLITE_NOMEM;
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto length = static_cast<int32_t>(c->text.size());
    if ((c->iter = t->spare.exchange(nullptr))) {
        ubrk_setText(c->iter, c->text.data(), length, &status);
    } else {
        c->iter = ubrk_open(UBRK_WORD, t->locale.c_str(), c->text.data(), length, &status);
    }
    if (U_FAILURE(status)) {
        if (c->iter)
            ubrk_close(c->iter);
        delete c;
        return SQLITE_ERROR;
    }
    ubrk_first(c->iter);
    *out = &c->base;
    return SQLITE_OK;
}

int icuClose(sqlite3_tokenizer_cursor* cursor)
{
    auto* c = reinterpret_cast<IcuCursor*>(cursor);
    if (c->iter) {
        UBreakIterator* none = nullptr;
        if (!c->owner->spare.compare_exchange_strong(none, c->iter))
            ubrk_close(c->iter);
    }
    delete c;
    return SQLITE_OK;
}

int replayNext(IcuCursor* c, const char** token, int* nBytes, int* startOffset, int* endOffset, int* position)
{
    const brstore::TokenizedText& p = *c->prepared;
    if (c->replayed >= p.count())
        return SQLITE_DONE;
    const brstore::TokenizedText::Token& t = p.token(c->replayed);
    *token = p.tokenBytes().data() + t.bytesAt;
    *nBytes = static_cast<int>(t.bytes);
    *startOffset = t.start;
    *endOffset = t.end;
    *position = static_cast<int>(c->replayed++);
    return SQLITE_OK;
}

bool isAsciiAlnum(UChar ch)
{
    return (ch >= u'a' && ch <= u'z') || (ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'Z');
}

bool isAsciiBlank(UChar ch) { return ch == u' ' || ch == u'\n' || ch == u'\t' || ch == u'\r'; }

// The end of the segment that starts at the boundary at, when the word
// rules need not be asked: ICU spends most of a plain text's time on runs
// of ASCII letters and digits between blanks, and those are settled by
// the rules alone. A run of ASCII letters and digits is one segment (letters
// and digits never break among themselves) and ends at a boundary where a
// blank follows it (nothing joins a blank to what stands before it); a run
// of blanks gives no token however the rules cut it, and ends at a boundary
// where an ASCII character other than a blank follows it (only marks,
// format characters and joiners attach to a blank, and none is ASCII).
// Returns at when the rules must decide.
int32_t plainSegmentEnd(const UChar* text, int32_t at, int32_t length, IcuCursor::Segment* kind)
{
    int32_t end = at;
    if (isAsciiAlnum(text[at])) {
        while (end < length && isAsciiAlnum(text[end]))
            ++end;
        *kind = IcuCursor::Segment::kPlainWord;
        return end == length || isAsciiBlank(text[end]) ? end : at;
    }
    if (isAsciiBlank(text[at])) {
        while (end < length && isAsciiBlank(text[end]))
            ++end;
        *kind = IcuCursor::Segment::kBlanks;
        return end == length || text[end] < 0x80 ? end : at;
    }
    return at;
}

// Moves the cursor to the segment after the one that ended at segmentEnd;
// false at the end of the text.
bool nextSegment(IcuCursor* c)
{
    const int32_t at = c->segmentEnd;
    const auto length = static_cast<int32_t>(c->text.size());
    if (at >= length)
        return false;
    IcuCursor::Segment kind = IcuCursor::Segment::kRules;
    int32_t end =
        gPlainShortcut.load(std::memory_order_relaxed) ? plainSegmentEnd(c->text.data(), at, length, &kind) : at;
    if (end > at) {
        c->iteratorBehind = true;
        c->segment = kind;
    } else {
        c->segment = IcuCursor::Segment::kRules;
        // at is a boundary: the iterator goes on from there.
        end = c->iteratorBehind ? ubrk_following(c->iter, at) : ubrk_next(c->iter);
        c->iteratorBehind = false;
        if (end == UBRK_DONE)
            return false;
    }
    c->pending = at;
    c->segmentEnd = end;
    return true;
}

// The UTF-8 form of the units start to end in c->token; false on failure.
bool tokenUtf8(IcuCursor* c, const UChar* units, int32_t count, int32_t* bytes)
{
    if (c->token.size() < 64)
        c->token.resize(std::max<size_t>(c->token.capacity(), 64));
    bool ascii = count <= static_cast<int32_t>(c->token.size());
    for (int32_t i = 0; ascii && i < count; ++i)
        ascii = units[i] < 0x80;
    if (ascii) {
        for (int32_t i = 0; i < count; ++i)
            c->token[size_t(i)] = static_cast<char>(units[i]);
        *bytes = count;
        return true;
    }
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(c->token.data(), static_cast<int32_t>(c->token.size()), bytes, units, count, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING) {
        c->token.resize(static_cast<size_t>(*bytes) + 1);
        status = U_ZERO_ERROR;
        u_strToUTF8(c->token.data(), static_cast<int32_t>(c->token.size()), bytes, units, count, &status);
    }
    return U_SUCCESS(status);
}

// The next part of a segment, from *start to its end: what is left once
// its leading blanks and word separators are skipped (*start moves past
// them), up to the next separator.
int32_t wordPart(const UChar* text, int32_t length, int32_t segmentEnd, int32_t* start)
{
    while (*start < segmentEnd) {
        int32_t next = *start;
        UChar32 ch;
        U16_NEXT(text, next, segmentEnd, ch);
        if (!u_isspace(ch) && !separatesWords(ch) && !joinsNameParts(text, *start, length))
            break;
        *start = next;
    }
    int32_t end = *start;
    while (end < segmentEnd) {
        int32_t next = end;
        UChar32 ch;
        U16_NEXT(text, next, segmentEnd, ch);
        if (separatesWords(ch) || joinsNameParts(text, end, length))
            break;
        end = next;
    }
    return end;
}

int icuNext(sqlite3_tokenizer_cursor* cursor, const char** token, int* nBytes, int* startOffset,
            int* endOffset, int* position)
{
    auto* c = reinterpret_cast<IcuCursor*>(cursor);
    if (c->prepared)
        return replayNext(c, token, nBytes, startOffset, endOffset, position);
    const UChar* text = c->text.data();
    for (;;) {
        if (c->pending >= c->segmentEnd && !nextSegment(c))
            return SQLITE_DONE;
        const int32_t segmentEnd = c->segmentEnd;
        const auto length = static_cast<int32_t>(c->text.size());
        int32_t start = c->pending;
        if (c->segment == IcuCursor::Segment::kBlanks) {
            c->pending = segmentEnd;
            continue;
        }
        // A plain word holds nothing that splits it.
        int32_t end = segmentEnd;
        if (c->segment == IcuCursor::Segment::kRules)
            end = wordPart(text, length, segmentEnd, &start);
        c->pending = end;
        if (start >= end || isPrefixMark(text, start, end, length))
            continue;

        int32_t needed = 0;
        try {
            if (!tokenUtf8(c, text + start, end - start, &needed))
                return SQLITE_ERROR;
        } catch (const std::bad_alloc&) {
            return SQLITE_NOMEM;
        }
        *token = c->token.data();
        *nBytes = needed;
        *startOffset = c->offsets[start];
        *endOffset = c->offsets[end];
        *position = c->position++;
        return SQLITE_OK;
    }
}

const sqlite3_tokenizer_module kIcuModule = {
    0, icuCreate, icuDestroy, icuOpen, icuClose, icuNext, nullptr,
};

int registerOne(sqlite3* db, const char* name)
{
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT fts3_tokenizer(?1, ?2)", -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    const sqlite3_tokenizer_module* module = &kIcuModule;
    sqlite3_bind_text(stmt, 1, name, -1, SQLITE_STATIC);
    sqlite3_bind_blob(stmt, 2, &module, sizeof module, SQLITE_TRANSIENT);
    rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return rc == SQLITE_ROW ? SQLITE_OK : (rc == SQLITE_DONE ? SQLITE_OK : rc);
}

// This thread's root-locale tokenizer for texts tokenized ahead: its
// break iterator is reused from one text to the next.
IcuTokenizer& threadTokenizer()
{
    struct Holder {
        IcuTokenizer* tokenizer = new IcuTokenizer{};
        ~Holder() { icuDestroy(&tokenizer->base); }
    };
    thread_local Holder holder;
    return *holder.tokenizer;
}

}  // namespace

namespace brstore {

bool TokenizedText::tokenize(std::string utf8)
{
    text_ = std::move(utf8);
    tokens_.clear();
    bytes_.clear();
    if (text_.size() > size_t(INT32_MAX))
        return false;
    IcuTokenizer& t = threadTokenizer();
    sqlite3_tokenizer_cursor* cursor = nullptr;
    const brstore::TokenizedText* installed = tPrepared;
    tPrepared = nullptr;  // tokenize for real, not from what is installed
    int rc = icuOpen(&t.base, text_.data(), static_cast<int>(text_.size()), &cursor);
    tPrepared = installed;
    if (rc != SQLITE_OK)
        return false;
    try {
        const char* token = nullptr;
        int n = 0, start = 0, end = 0, position = 0;
        while ((rc = icuNext(cursor, &token, &n, &start, &end, &position)) == SQLITE_OK) {
            tokens_.push_back(Token{static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(n), start, end});
            bytes_.append(token, static_cast<size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        rc = SQLITE_NOMEM;
    }
    icuClose(cursor);
    if (rc != SQLITE_DONE) {
        tokens_.clear();
        bytes_.clear();
        return false;
    }
    tokens_.shrink_to_fit();
    bytes_.shrink_to_fit();
    return true;
}

size_t TokenizedText::memory() const
{
    return text_.capacity() + bytes_.capacity() + tokens_.capacity() * sizeof(Token);
}

PreparedTokensScope::PreparedTokensScope(const TokenizedText* text) : previous_(tPrepared)
{
    tPrepared = text;
}

PreparedTokensScope::~PreparedTokensScope() { tPrepared = previous_; }

}  // namespace brstore

void setPlainWordShortcut(bool on) { gPlainShortcut = on; }

int registerIcuTokenizers(sqlite3* db)
{
    int rc = registerOne(db, "icu");
    if (rc == SQLITE_OK)
        rc = registerOne(db, "brt");
    return rc;
}
