#include "pdf/PDFStreamIterator.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "extraction/Exception.h"
#include "extraction/TextFunctions.h"
#include "pdf/PDFConversions.h"
#include "pdf/PDFObject.h"
#include "pdf/PDFReader.h"
#include "support/Limits.h"

namespace brisel {
namespace pdf {

namespace {

// Separates tokens: NUL, TAB, LF, FF, CR and space.
bool isWhite(unsigned char c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// A keyword runs until white space or the start of another token; "/", ")",
// ">", "]", "}" and FF belong to it, so "BT/F1" is one keyword.
bool endsKeyword(unsigned char c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '%' || c == '(' ||
           c == '<' || c == '[' || c == '{';
}

bool endsName(unsigned char c) {
    return isWhite(c) || std::strchr("%()/<>[]{}", c) != nullptr;
}

const char kHexDigits[] = "0123456789ABCDEF";

void appendHexByte(std::string& out, unsigned char byte) {
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 15]);
}

// Numbers in stream data do not follow the user's locale: "0.5" is a half
// whatever LC_NUMERIC says.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// The text that strtol or strtod would read at pos, copied with a NUL after it:
// the level ends where the buffer may end, and a buffer handed to the iterator
// need not be NUL-terminated. A run longer than any number the format allows
// is cut; that changes nothing but values no real file holds.
std::string numberText(const char* pos, uint32_t available) {
    constexpr uint32_t kLongestNumber = 400;
    uint32_t n = 0;
    const uint32_t limit = std::min(available, kLongestNumber);
    while (n < limit) {
        const unsigned char c = static_cast<unsigned char>(pos[n]);
        if (!isDigit(c) && c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E')
            break;
        ++n;
    }
    return std::string(pos, n);
}

}  // namespace

void PDFStreamIterator::init(char* data, uint32_t size) {
    levels.clear();
    Level root;
    root.pos = data;
    root.length = size;
    root.available = size;
    root.type = kArray;
    levels.push_back(root);
    current = 0;
}

void PDFStreamIterator::backToRoot() {
    if (levels.empty())
        return;
    char* pos = levels[0].pos;
    const uint32_t available = levels[0].available;
    levels.clear();
    init(pos, available);
}

bool PDFStreamIterator::isContainer() const {
    if (levels.empty())
        return false;
    return top().type == kArray || top().type == kDictionary;
}

void PDFStreamIterator::levelDown() {
    if (!isContainer())
        throw Exception(
            "PDF Stream iterator: cant go down. Type of object is not dictionary nor array");
    const Level& token = top();
    const uint32_t frame = token.type == kArray ? 1 : 2;
    Level inner;
    inner.pos = token.pos + frame;
    // A container token always holds its own delimiters; the guard only keeps
    // a root over fewer than two bytes from wrapping around.
    inner.available = token.length >= 2 * frame ? token.length - 2 * frame : 0;
    inner.length = 0;
    inner.type = kNull;
    levels.push_back(inner);
    ++current;
}

bool PDFStreamIterator::isLevelUpPossible() const { return current != 0; }

void PDFStreamIterator::levelUp() {
    if (current == 0)
        throw Exception("PDF Stream iterator: cant go up. Already in root element");
    levels.pop_back();
    --current;
}

bool PDFStreamIterator::hasNext() const {
    if (levels.empty())
        return false;
    const Level& level = top();
    const char* p = level.pos + level.length;
    const char* end = level.pos + level.available;
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (isWhite(c)) {
            ++p;
        } else if (c == '%') {
            while (p < end && *p != '\r' && *p != '\n')
                ++p;
        } else {
            return true;
        }
    }
    return false;
}

void PDFStreamIterator::fail(const char* message) {
    Level& level = top();
    level.length = level.available;
    level.type = kNull;
    throw Exception(message);
}

void PDFStreamIterator::next() {
    if (levels.empty())
        return;
    Level& level = top();
    level.pos += level.length;
    level.available -= level.length;
    level.length = 0;
    level.type = kNull;
    while (level.available > 0) {
        const unsigned char c = static_cast<unsigned char>(*level.pos);
        if (isWhite(c)) {
            ++level.pos;
            --level.available;
        } else if (c == '%') {
            while (level.available > 0 && *level.pos != '\r' && *level.pos != '\n') {
                ++level.pos;
                --level.available;
            }
        } else {
            break;
        }
    }
    if (level.available == 0)
        return;

    const unsigned char first = static_cast<unsigned char>(*level.pos);
    switch (first) {
    case '(':
        level.type = kString;
        level.length = 1;
        skipLiteralString();
        return;
    case '+':
    case '-':
    case '.':
        level.type = first == '.' ? kReal : kInteger;
        level.length = 1;
        skipNumber();
        return;
    case '/':
        level.type = kName;
        level.length = 1;
        skipName();
        return;
    case '<':
        if (level.available == 1) {
            // A lone "<" at the end cannot start anything: the level ends
            // here, past it, so that hasNext() does not offer it again.
            ++level.pos;
            --level.available;
            return;
        }
        if (level.pos[1] == '<') {
            level.type = kDictionary;
            level.length = 2;
            skipDictionary();
        } else {
            level.type = kString;
            level.length = 1;
            skipHexString();
        }
        return;
    case '[':
        level.type = kArray;
        level.length = 1;
        skipArray();
        return;
    case 'f':
        if (level.available >= 5 && std::memcmp(level.pos, "false", 5) == 0) {
            level.type = kBoolean;
            level.length = 5;
            return;
        }
        break;
    case 'n':
        if (level.available >= 4 && std::memcmp(level.pos, "null", 4) == 0) {
            level.type = kNull;
            level.length = 4;
            return;
        }
        break;
    case 't':
        if (level.available >= 4 && std::memcmp(level.pos, "true", 4) == 0) {
            level.type = kBoolean;
            level.length = 4;
            return;
        }
        break;
    default:
        if (isDigit(first)) {
            // "12 0 R" is a reference only when the R follows after exactly
            // two single spaces; anything else makes the digits a number.
            int spaces = 0;
            bool reference = false;
            for (uint32_t i = 0; i < level.available; ++i) {
                const unsigned char c = static_cast<unsigned char>(level.pos[i]);
                if (isDigit(c))
                    continue;
                if (c == ' ') {
                    if (++spaces > 2)
                        break;
                    continue;
                }
                reference = c == 'R' && spaces == 2;
                break;
            }
            if (reference) {
                level.type = kReference;
                skipReference();
            } else {
                level.type = kInteger;
                skipNumber();
            }
            return;
        }
        level.type = kKeyword;
        level.length = 1;
        skipKeyword();
        return;
    }
    // "f", "n" or "t" that is not false, null or true starts a keyword.
    level.type = kKeyword;
    skipKeyword();
}

void PDFStreamIterator::skipKeyword() {
    Level& level = top();
    while (level.length < level.available &&
           !endsKeyword(static_cast<unsigned char>(level.pos[level.length])))
        ++level.length;
}

void PDFStreamIterator::skipName() {
    Level& level = top();
    while (level.length < level.available &&
           !endsName(static_cast<unsigned char>(level.pos[level.length])))
        ++level.length;
}

void PDFStreamIterator::skipNumber() {
    Level& level = top();
    while (level.length < level.available) {
        const unsigned char c = static_cast<unsigned char>(level.pos[level.length]);
        if (c == '.')
            level.type = kReal;
        else if (!isDigit(c))
            break;
        ++level.length;
    }
}

void PDFStreamIterator::skipReference() {
    Level& level = top();
    while (level.length < level.available) {
        if (level.pos[level.length++] == 'R')
            return;
    }
    fail("PDF Stream iterator: invalid referece, could not found 'R' character");
}

void PDFStreamIterator::skipHexString() {
    Level& level = top();
    while (level.length < level.available) {
        char& c = level.pos[level.length++];
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c == '>')
            return;
    }
    fail("PDF Stream iterator: invalid hex string, could not found '>' character");
}

void PDFStreamIterator::skipLiteralString() {
    Level& level = top();
    int depth = 0;
    bool escaped = false;
    while (level.length < level.available) {
        const char c = level.pos[level.length++];
        if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth < 0) {
            return;
        }
    }
    fail("PDF Stream iterator: invalid literal string, could not found ')' character");
}

void PDFStreamIterator::skipArray() { skipNested('[', ']', -1, "PDF Stream iterator: invalid array"); }

// A dictionary's opening "<<" is already read, so its closing ">>" is the
// second unmatched '>'.
void PDFStreamIterator::skipDictionary() {
    skipNested('<', '>', -2, "PDF Stream iterator: invalid dictionary, could not found '>>'");
}

// Skips to just past the bracket that brings the depth to `endDepth`,
// ignoring brackets inside literal strings and comments.
void PDFStreamIterator::skipNested(char open, char close, int endDepth, const char* message) {
    Level& level = top();
    int count = 0;
    int stringDepth = 0;
    bool escaped = false;
    bool comment = false;
    while (level.length < level.available) {
        const char c = level.pos[level.length++];
        if (comment) {
            comment = c != '\r' && c != '\n';
        } else if (stringDepth > 0) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '(')
                ++stringDepth;
            else if (c == ')')
                --stringDepth;
        } else if (c == '(') {
            stringDepth = 1;
        } else if (c == '%') {
            comment = true;
        } else if (c == open) {
            ++count;
        } else if (c == close) {
            if (--count == endDepth)
                return;
        }
    }
    fail(message);
}

int PDFStreamIterator::getType() const { return levels.empty() ? kNull : top().type; }

const char* PDFStreamIterator::getData() const { return levels.empty() ? nullptr : top().pos; }

uint32_t PDFStreamIterator::getDataLength() const { return levels.empty() ? 0 : top().length; }

std::string PDFStreamIterator::toString() const {
    if (levels.empty())
        return std::string();
    return std::string(top().pos, top().length);
}

void PDFStreamIterator::toHexString(std::string& out) const {
    out.clear();
    const int type = getType();
    if (type != kString)
        throw Exception("PDF Stream iterator: Cannot convert to hex string. Type of object: " +
                        uintToString(static_cast<uint32_t>(type)));
    const Level& level = top();
    if (level.length == 0) {
        out = "00";
        return;
    }
    const char* p = level.pos;
    // Both kinds of string token end with their closing delimiter.
    const uint32_t end = level.length - 1;
    if (p[0] == '<') {
        out.reserve(end);
        for (uint32_t i = 1; i < end; ++i) {
            const char c = p[i];
            if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))
                out.push_back(c);
        }
        if (out.size() % 2 != 0)
            out.push_back('0');
        return;
    }
    out.reserve(2 * end);
    uint32_t i = 1;
    while (i < end) {
        const unsigned char c = static_cast<unsigned char>(p[i++]);
        if (c != '\\') {
            appendHexByte(out, c);
            continue;
        }
        if (i >= end)
            break;
        const unsigned char e = static_cast<unsigned char>(p[i]);
        switch (e) {
        case '\b':
        case 'b':
            out += "08";
            ++i;
            continue;
        case '\t':
        case 't':
            out += "09";
            ++i;
            continue;
        case '\n':
        case 'n':
            out += "0A";
            ++i;
            continue;
        case '\f':
        case 'f':
            out += "0C";
            ++i;
            continue;
        case '\r':
        case 'r':
            out += "0D";
            ++i;
            continue;
        case '(':
        case ')':
        case '\\':
            appendHexByte(out, e);
            ++i;
            continue;
        default:
            break;
        }
        if (isDigit(e)) {
            if (end - i >= 3) {
                const int a = static_cast<unsigned char>(p[i]) - '0';
                const int b = static_cast<unsigned char>(p[i + 1]) - '0';
                const int d = static_cast<unsigned char>(p[i + 2]) - '0';
                appendHexByte(out, static_cast<unsigned char>(((a * 64) | (b * 8) | d) & 0xFF));
                i += 3;
            } else {
                // Too short for an escape: the backslash and the digit give
                // nothing and what follows is read as plain bytes.
                ++i;
            }
            continue;
        }
        ++i;  // an unknown escape drops both bytes
    }
}

double PDFStreamIterator::toDouble() const {
    const int type = getType();
    if (type != kInteger && type != kReal)
        throw Exception("PDF Stream iterator: Error while converting to double. Current type is: " +
                        uintToString(static_cast<uint32_t>(type)));
    const std::string text = numberText(top().pos, top().available);
    return strtod_l(text.c_str(), nullptr, cLocale());
}

int32_t PDFStreamIterator::toLong() const {
    const int type = getType();
    if (type != kInteger)
        throw Exception("PDF Stream iterator: Error while converting to long. Current type is: " +
                        uintToString(static_cast<uint32_t>(type)));
    const std::string text = numberText(top().pos, top().available);
    const long value = strtol_l(text.c_str(), nullptr, 10, cLocale());
    return static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

void PDFStreamIterator::seek(uint32_t offset) {
    if (levels.empty())
        return;
    Level& level = top();
    if (offset > level.available)
        throw Exception("PDF Stream iterator: Cant seek. Offset: " + uintToString(offset) +
                        ", size of buffer: " + uintToString(level.available));
    level.pos += offset;
    level.available -= offset;
    level.length = 0;
    level.type = kNull;
}


PDFObjectPtr PDFStream::readNextObject(int depth) {
    PDFStreamIterator& it = *iterator;
    PDFObjectPtr object;
    try {
        if (reader)
            reader->holdStreamObject();
        it.next();
        const int type = it.getType();
        const char* pos = it.getData();
        const uint32_t length = it.getDataLength();
        // Each array or dictionary level is a stack frame here: a crafted
        // stream of a million "[" must end with an error, not a crash.
        if ((type == PDFStreamIterator::kDictionary || type == PDFStreamIterator::kArray) &&
            depth >= limits::kMaxPdfNestingDepth)
            throw Exception("Error while reading object in stream: arrays and dictionaries are nested too deeply");
        switch (type) {
        case PDFStreamIterator::kDictionary: {
            auto dictionary = std::make_unique<PDFDictionary>();
            PDFDictionary* raw = dictionary.get();
            object = std::move(dictionary);
            it.levelDown();
            while (it.hasNext()) {
                it.next();
                if (it.getType() != PDFStreamIterator::kName)
                    throw Exception("Error while reading dictionary in stream: key is not a name");
                std::string key(it.getData() + 1, it.getDataLength() - 1);
                raw->entries[key] = readNextObject(depth + 1);
            }
            it.levelUp();
            break;
        }
        case PDFStreamIterator::kBoolean:
            object = std::make_unique<PDFBoolean>(pos[0] == 't');
            break;
        case PDFStreamIterator::kInteger:
            object = std::make_unique<PDFNumericInteger>(it.toLong());
            break;
        case PDFStreamIterator::kReal:
            object = std::make_unique<PDFNumericFloat>(it.toDouble());
            break;
        case PDFStreamIterator::kArray: {
            auto array = std::make_unique<PDFArray>();
            PDFArray* raw = array.get();
            object = std::move(array);
            it.levelDown();
            while (it.hasNext())
                raw->elements.push_back(readNextObject(depth + 1));
            it.levelUp();
            break;
        }
        case PDFStreamIterator::kString: {
            auto string = std::make_unique<PDFString>();
            string->bytes.assign(pos + 1, length >= 2 ? length - 2 : 0);
            string->isHex = pos[0] != '(';
            object = std::move(string);
            break;
        }
        case PDFStreamIterator::kName: {
            auto name = std::make_unique<PDFName>();
            name->text.assign(pos + 1, length - 1);
            object = std::move(name);
            break;
        }
        case PDFStreamIterator::kNull:
            object = std::make_unique<PDFNull>();
            break;
        case PDFStreamIterator::kReference: {
            auto reference = std::make_unique<PDFReferenceCall>(reader);
            // The token ends with its "R", so both reads stop inside it.
            char* end = nullptr;
            reference->objectNumber = static_cast<uint32_t>(pdfStrtol32(pos, &end));
            reference->generation = pdfStrtol32(end, nullptr);
            object = std::move(reference);
            break;
        }
        default:
            throw Exception("Cannot create object from stream: Unsupported type " +
                            uintToString(static_cast<uint32_t>(type)) +
                            ", value: " + messageExcerpt(it.toString()));
        }
    } catch (Exception& e) {
        e.appendError("Error while creating object from stream");
        throw;
    } catch (std::bad_alloc&) {
        throw Exception("Bad alloc");
    }
    return object;
}

}  // namespace pdf
}  // namespace brisel
