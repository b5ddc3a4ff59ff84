/*
 * Gives FTS5 a tokenizer that makes one token of each grapheme cluster it does not skip. A call
 * converts the UTF-8 input to UTF-16 with a map back to byte offsets, walks it with an ICU break
 * iterator, then normalises, folds and re-encodes each piece before the callback gets it. Buffers
 * and iterator belong to a Work record made for that call, so concurrent calls share only the
 * last-error text, which has a mutex. The helpers report failure as 1 when they have set a message
 * and as SQLITE_NOMEM when memory ran out.
 */
#include "store/WcicuTokenizer.h"

#include <sqlite3.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <new>

namespace {

constexpr int kLocaleBytes = 16;      // 15 bytes and the terminating NUL
constexpr int kTokenUnits = 256;      // UTF-16 units of one token
constexpr int kFirstTokenBuffer = 512;
constexpr int kLastErrorBytes = 1024;

// The last-error text. Guarded, unlike a bare buffer: several search
// threads may tokenize at once.
std::mutex gErrorMutex;
char gLastError[kLastErrorBytes];  // guarded by gErrorMutex

void setLastError(const char* format, ...)
{
    std::lock_guard<std::mutex> lock(gErrorMutex);
    va_list args;
    va_start(args, format);
    // Cuts a longer text at 1023 bytes and still terminates it.
    std::vsnprintf(gLastError, sizeof gLastError, format, args);
    va_end(args);
}

void clearLastError()
{
    std::lock_guard<std::mutex> lock(gErrorMutex);
    gLastError[0] = 0;
}

// "%04hX " for each unit, as the failure messages show the input.
std::string hexUnits(const UChar* units, int count)
{
    std::string out;
    // The cast below limits a unit to four digits; with the space and the NUL that takes 6 bytes.
    char buf[8];
    for (int i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, "%04hX ", static_cast<unsigned short>(units[i]));
        out += buf;
    }
    return out;
}

// Must stay a plain struct: it comes from sqlite3_malloc and goes to sqlite3_free, with no
// constructor or destructor run.
struct Tokenizer {
    char locale[kLocaleBytes];
};

// The work record of one tokenize call.
struct Work {
    UBreakIterator* iter = nullptr;
    UChar* text = nullptr;
    // offsets[k] is the input byte at which unit k's character begins, and offsets[units] is where
    // the text ends. The entry of a trail surrogate already holds the end of its character.
    int32_t* offsets = nullptr;
    int32_t units = 0;
    char* token = nullptr;
    int32_t tokenCapacity = 0;
    int32_t runPos = 0, runEnd = 0;
    bool runActive = false;

    // Right after a return at any stage, since members not reached are still null and sqlite3_free
    // accepts null. The iterator is closed first because it refers to text and has no copy of its
    // own.
    ~Work()
    {
        if (iter)
            ubrk_close(iter);
        sqlite3_free(text);
        sqlite3_free(offsets);
        sqlite3_free(token);
    }
};

int wcicuCreate(void*, const char** args, int nArgs, Fts5Tokenizer** out)
{
    auto* t = static_cast<Tokenizer*>(sqlite3_malloc(sizeof(Tokenizer)));
    if (!t)
        return SQLITE_NOMEM;
    // Zeroing first keeps the last byte NUL: strncpy adds no terminator when the argument has 15
    // bytes or more.
    std::memset(t->locale, 0, sizeof t->locale);
    if (nArgs > 0 && args[0])
        std::strncpy(t->locale, args[0], kLocaleBytes - 1);
    *out = reinterpret_cast<Fts5Tokenizer*>(t);
    return SQLITE_OK;
}

void wcicuDelete(Fts5Tokenizer* tokenizer)
{
    sqlite3_free(tokenizer);
}

// Converts text to UTF-16 with the offset map. Returns 0, 1 (message set)
// or SQLITE_NOMEM.
int convert(Work& w, const char* text, int nText)
{
    // Room for the input length plus 4, rounded down to a multiple of 4:
    // always more units than the input has bytes.
    const int64_t capacity = ((int64_t{nText} + 4) / 4) * 4;
    w.text = static_cast<UChar*>(sqlite3_malloc64(sizeof(UChar) * capacity));
    // One entry more than there are units, because the end of the last unit needs an offset too.
    w.offsets = static_cast<int32_t*>(sqlite3_malloc64(sizeof(int32_t) * (capacity + 1)));
    if (!w.text || !w.offsets)
        return SQLITE_NOMEM;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    w.offsets[0] = 0;
    int32_t i = 0;
    int32_t u = 0;
    while (i < nText) {
        UChar32 c;
        U8_NEXT(bytes, i, nText, c);
        if (c == 0)
            break;  // a NUL ends the text
        if (c < 0)
            c = 0x20;  // an ill-formed sequence acts as a space
        // Checked before any write; a character above 0xFFFF needs room for two units.
        if (c > 0x10FFFF || (c > 0xFFFF && u + 2 > capacity) || u + 1 > capacity) {
            setLastError("Writing UTF-16 character failed. Code point: 0x%x", static_cast<unsigned>(c));
            return 1;
        }
        if (c <= 0xFFFF) {
            w.text[u++] = static_cast<UChar>(c);
        } else {
            w.text[u++] = U16_LEAD(c);
            w.offsets[u] = i;
            w.text[u++] = U16_TRAIL(c);
        }
        // U8_NEXT has already moved i past the character, so this is the start of the next one.
        // For "a" followed by U+1F600 (4 bytes) the units number 3 and the offsets are 0, 1, 5, 5.
        w.offsets[u] = i;
    }
    w.units = u;
    return 0;
}

// Builds the token of units [start, end) into w.token; returns its length,
// or -1 (message set) or -SQLITE_NOMEM.
int32_t buildToken(Work& w, int32_t start, int32_t end)
{
    const UChar* src = w.text + start;
    // Only the token's text is cut at 256 units; the offsets passed to FTS5 still span the whole
    // cluster.
    const int32_t n = std::min<int32_t>(end - start, kTokenUnits);
    UChar normal[kTokenUnits];
    UChar folded[kTokenUnits];
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfkd = unorm2_getNFKDInstance(&status);
    int32_t nn = U_SUCCESS(status) ? unorm2_normalize(nfkd, src, n, normal, kTokenUnits, &status) : 0;
    // NFKD can lengthen the text. If it outgrows the buffer, ICU sets an overflow status and the
    // tokenize call fails; nothing is cut silently.
    if (U_FAILURE(status) || nn > kTokenUnits) {
        setLastError("Normalize token failed. ICU status: %d, input: %s", status, hexUnits(src, n).c_str());
        return -1;
    }
    status = U_ZERO_ERROR;
    int32_t nf = u_strFoldCase(folded, kTokenUnits, normal, nn, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status) || nf > kTokenUnits) {
        setLastError("FoldCase token failed. ICU status: %d, input: %s", status, hexUnits(normal, nn).c_str());
        return -1;
    }
    // Allocated for the first token and reused by later ones of the same call.
    if (!w.token) {
        w.token = static_cast<char*>(sqlite3_malloc(kFirstTokenBuffer));
        if (!w.token)
            return -SQLITE_NOMEM;
        w.tokenCapacity = kFirstTokenBuffer;
    }
    status = U_ZERO_ERROR;
    int32_t len = 0;
    u_strToUTF8(w.token, w.tokenCapacity, &len, folded, nf, &status);
    // On overflow ICU still sets len to the full length, so the second attempt fits. It can happen
    // because 256 units may need up to 768 bytes, more than the first 512. If the realloc fails,
    // the old block stays in w.token and ~Work frees it.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        char* bigger = static_cast<char*>(sqlite3_realloc(w.token, len + 1));
        if (!bigger)
            return -SQLITE_NOMEM;
        w.token = bigger;
        w.tokenCapacity = len + 1;
        // ICU functions return at once when entered with a failure status, so without this reset
        // the retry would write nothing.
        status = U_ZERO_ERROR;
        u_strToUTF8(w.token, w.tokenCapacity, &len, folded, nf, &status);
    }
    if (U_FAILURE(status)) {
        setLastError("Transform token to UTF-8 failed. ICU status: %d, input: %s", status,
                     hexUnits(folded, nf).c_str());
        return -1;
    }
    return len;
}

bool isIdeographic(int32_t status)
{
    return status >= UBRK_WORD_IDEO && status < UBRK_WORD_IDEO_LIMIT;
}

int tokenize(Work& w, const Tokenizer* t, void* ctx, const char* text, int nText,
             int (*xToken)(void*, int, const char*, int, int, int))
{
    int rc = convert(w, text, nText);
    if (rc != 0)
        return rc;
    UErrorCode status = U_ZERO_ERROR;
    w.iter = ubrk_open(UBRK_CHARACTER, t->locale, w.text, w.units, &status);
    if (U_FAILURE(status)) {
        setLastError("Open UBreakIterator failed. ICU error code: %d", status);
        return 1;
    }
    ubrk_first(w.iter);
    if (w.units == 0)
        return 0;
    for (;;) {
        int32_t start;
        int32_t end;
        if (w.runActive && w.runPos < w.runEnd) {
            start = w.runPos;
            end = start + 1;
            if (U16_IS_LEAD(w.text[start]) && end < w.runEnd && U16_IS_TRAIL(w.text[end]))
                ++end;
            w.runPos = end;
        } else {
            w.runActive = false;
            start = ubrk_current(w.iter);
            end = ubrk_next(w.iter);
            if (end == UBRK_DONE) {
                clearLastError();
                return 0;
            }
            const int32_t rule = ubrk_getRuleStatus(w.iter);
            if (rule < UBRK_WORD_LETTER) {
                UChar32 first;
                int32_t k = start;
                // Reads through the copy k, as start is still needed for the token. The first code
                // point alone decides, so a space with a combining mark is skipped whole.
                // Ill-formed bytes became spaces in convert and yield no token of their own
                // either.
                U16_NEXT(w.text, k, end, first);
                if (first == 0x2A || first == 0x200B || u_isspace(first))
                    continue;
            } else if (isIdeographic(rule)) {
                int32_t runEnd = end;
                for (;;) {
                    const int32_t next = ubrk_next(w.iter);
                    if (next == UBRK_DONE || !isIdeographic(ubrk_getRuleStatus(w.iter))) {
                        break;
                    }
                    runEnd = next;
                }
                ubrk_isBoundary(w.iter, runEnd);  // leave the iterator at the run's end
                w.runActive = true;
                end = start + 1;
                if (U16_IS_LEAD(w.text[start]) && end < runEnd && U16_IS_TRAIL(w.text[end]))
                    ++end;
                w.runPos = end;
                w.runEnd = runEnd;
            }
        }
        const int32_t len = buildToken(w, start, end);
        // Turns buildToken's negative results into return codes: -1 becomes 1, and -7 becomes 7,
        // SQLITE_NOMEM.
        if (len < 0)
            return len == -1 ? 1 : -len;
        // The offsets count bytes of the original input, not of the token: the ligature U+FB01
        // takes 3 bytes there but gives the 2-byte token "fi".
        rc = xToken(ctx, 0, w.token, len, w.offsets[start], w.offsets[end]);
        // SQLITE_DONE is the callback's way to say it needs no more tokens, so stopping early
        // counts as success.
        if (rc != SQLITE_OK)
            return rc == SQLITE_DONE ? SQLITE_OK : rc;
        if (w.offsets[end] >= nText)
            return 0;
    }
}

int wcicuTokenize(Fts5Tokenizer* tokenizer, void* ctx, int /*flags*/, const char* text, int nText,
                  int (*xToken)(void*, int, const char*, int, int, int))
{
    if (!text)
        text = "";
    // For a length below 1 the text is measured, so a caller that passes one must pass a
    // terminated string. The null check has to come first, as strlen cannot take null.
    if (nText < 1)
        nText = static_cast<int>(std::strlen(text));
    auto* w = static_cast<Work*>(sqlite3_malloc(sizeof(Work)));
    if (!w)
        return SQLITE_NOMEM;
    // The memory is raw. Without this constructor call the members would not be null, and ~Work
    // would free stray pointers.
    new (w) Work;
    int rc = tokenize(*w, reinterpret_cast<const Tokenizer*>(tokenizer), ctx, text, nText, xToken);
    // Each return of tokenize leads here, which is why it is a function of its own and needs no
    // cleanup.
    w->~Work();
    sqlite3_free(w);
    return rc;
}

fts5_api* fts5Api(sqlite3* db)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK)
        return nullptr;
    // The SQL function fts5() writes its API pointer through this bound address. It does so only
    // if the type string matches; otherwise api stays null and the caller reports an error.
    sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return api;
}

}  // namespace

int registerWcicuTokenizer(sqlite3* db)
{
    fts5_api* api = fts5Api(db);
    if (!api || api->iVersion < 2)
        return SQLITE_ERROR;
    fts5_tokenizer tokenizer = {wcicuCreate, wcicuDelete, wcicuTokenize};
    // FTS5 copies the struct, so a local one is enough.
    return api->xCreateTokenizer(api, "wcicu", api, &tokenizer, nullptr);
}

std::string wcicuLastError()
{
    // The returned string is built while the lock is held, so another thread cannot change the
    // text halfway.
    std::lock_guard<std::mutex> lock(gErrorMutex);
    return gLastError;
}
