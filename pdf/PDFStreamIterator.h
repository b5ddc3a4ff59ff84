// The tokenizer over decoded stream data: content streams, object streams,
// cross-reference streams, CMaps and XMP packets. A token is a view (start and
// length) into the caller's buffer, never a copy; an array or a dictionary is
// one token that the caller may enter with levelDown() and leave with
// levelUp(), so an operand the caller ignores costs one linear scan.
//
// Scanning a hexadecimal string upper-cases its letters in the buffer itself,
// which is why the buffer is not const.
//
// A stream's data is framed as "[" + decoded bytes + "]", so the root token of
// a freshly initialised iterator is one array covering everything; readers
// call backToRoot() and levelDown() before their first next().
//
// One thread uses an iterator. Failures throw brisel::Exception. After a failed
// next() the broken token has type kNull and covers the rest of its level, so
// a caller that goes on reaches the end of the level instead of rescanning the
// same bytes forever.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brisel {
namespace pdf {

class PDFStreamIterator {
public:
    // Token kinds. Where a kind is also an object kind the codes agree.
    static constexpr int kDictionary = 0;
    static constexpr int kBoolean = 1;
    static constexpr int kInteger = 2;
    static constexpr int kReal = 3;
    static constexpr int kArray = 4;
    static constexpr int kString = 5;
    static constexpr int kName = 6;
    static constexpr int kNull = 8;  // "null", or the end of a level (length 0)
    static constexpr int kReference = 10;
    static constexpr int kKeyword = 11;

    struct Level {
        char* pos = nullptr;     // first byte of the current token
        uint32_t length = 0;     // bytes of the current token
        uint32_t available = 0;  // bytes from pos to the end of the level
        int32_t type = kNull;
    };

    PDFStreamIterator() = default;

    // Starts over with one root level whose token is an array of size bytes.
    // REQUIRES: data holds size bytes and outlives the iterator's use.
    void init(char* data, uint32_t size);
    // Drops every level but the root and starts the root over.
    void backToRoot();

    bool isContainer() const;
    // Enters the current array or dictionary token; throws for other kinds.
    void levelDown();
    bool isLevelUpPossible() const;
    // Leaves the innermost level; throws at the root.
    void levelUp();

    // True when another token follows in this level: white space and comments
    // before the level's end do not count.
    bool hasNext() const;
    // Scans the next token of the current level; at the end of the level the
    // token is kNull with length 0. Throws for an unterminated string,
    // reference, array or dictionary.
    void next();

    int getType() const;
    const char* getData() const;
    uint32_t getDataLength() const;

    // The current token's bytes.
    std::string toString() const;
    // The bytes of the current string token as upper-case hex digit text,
    // escapes of a literal string resolved; "00" for an empty token. Throws
    // when the token is not a string.
    void toHexString(std::string& out) const;
    // The number at the current token (integer or real), read the way strtod
    // reads it in the C locale. Throws for other kinds.
    double toDouble() const;
    // The integer at the current token, read as strtol does in base 10 and
    // saturated to 32 bits as the format's integers are. Throws for other
    // kinds.
    int32_t toLong() const;

    // Moves the current level's position forward by offset bytes; the token
    // becomes empty. Throws when fewer bytes are available.
    void seek(uint32_t offset);

private:
    Level& top() { return levels[current]; }
    const Level& top() const { return levels[current]; }
    // A failed scan: the token swallows the rest of the level as kNull.
    [[noreturn]] void fail(const char* message);

    void skipKeyword();
    void skipName();
    void skipNumber();
    void skipReference();
    void skipHexString();
    void skipLiteralString();
    void skipArray();
    void skipDictionary();
    void skipNested(char open, char close, int endDepth, const char* message);

    std::vector<Level> levels;
    size_t current = 0;
};

}  // namespace pdf
}  // namespace brisel
