/*
 * Cuts PDF syntax into objects and keywords, moving one cursor, pos_, through a buffer. next() and
 * readObject() both lead to readValue(), which looks at the first byte, hands strings, names and
 * numbers to their own readers and calls itself for the contents of arrays and dictionaries. A
 * keyword is no object: readValue() returns null and passes back the word, which next() reports as
 * a token and readObject() rejects. Stray bytes inside containers are skipped, while a buffer that
 * ends inside a container or string throws.
 */
#include "pdf/legacy/PDFLexer.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "extraction/Exception.h"
#include "support/Limits.h"

namespace brisel {
namespace pdflegacy {

namespace {

// The process locale follows the environment once Qt has started; document
// numbers always use the C rules.
locale_t cLocale()
{
    // Created once and kept for the life of the process.
    static locale_t locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Clamps to the 32-bit range: 4294967296 gives 2147483647. strtoll_l itself stops at the 64-bit
// limits, so longer runs of digits meet the same clamp. Text without digits gives 0.
int32_t parseInt32(const std::string& digits)
{
    long long value = strtoll_l(digits.c_str(), nullptr, 10, cLocale());
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Under a locale with a decimal comma, plain strtod would stop at the point and read 1.5 as 1.
double parseDouble(const std::string& text)
{
    return strtod_l(text.c_str(), nullptr, cLocale());
}

bool Lexer::isWhite(unsigned char c)
{
    return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

bool Lexer::isDelimiter(unsigned char c)
{
    return isWhite(c) || std::strchr("%()/<>[]{}", c) != nullptr;
}

// A comment counts as white space; its line end is left for the next round of the loop, which
// skips it as well.
void Lexer::skipWhite()
{
    while (pos_ < size_) {
        unsigned char c = data_[pos_];
        if (isWhite(c)) {
            ++pos_;
        } else if (c == '%') {
            while (pos_ < size_ && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
        } else {
            break;
        }
    }
}

// Moves past the word only on a match, but past leading white space and comments in either case.
// What follows the word is not looked at, so "obj" also matches the start of "object".
bool Lexer::consume(const char* word)
{
    skipWhite();
    size_t n = std::strlen(word);
    if (size_ - pos_ < n || std::memcmp(data_ + pos_, word, n) != 0) return false;
    pos_ += n;
    return true;
}

Token Lexer::next(bool references)
{
    Token token;
    for (;;) {
        skipWhite();
        if (pos_ >= size_) return token;
        unsigned char c = data_[pos_];
        if (c == ')' || c == ']' || c == '>' || c == '{' || c == '}') {
            // Stray closers and PostScript braces carry nothing for us.
            ++pos_;
            continue;
        }
        break;
    }
    std::string keyword;
    token.object = readValue(0, references, &keyword);
    if (token.object) {
        token.type = Token::Object;
    } else {
        token.type = Token::Keyword;
        token.keyword = keyword;
    }
    return token;
}

ObjectPtr Lexer::readObject(bool references)
{
    skipWhite();
    if (pos_ >= size_) throw Exception("PDF Reader: Unexpected end of buffer");
    std::string keyword;
    ObjectPtr object = readValue(0, references, &keyword);
    // A keyword runs to the next delimiter and may be very long, so the message takes only its
    // start.
    if (!object) throw Exception("PDF Reader: Unexpected keyword: " + keyword.substr(0, 32));
    return object;
}

// depth counts the containers around the value, and its limit bounds the recursion and with it the
// stack that nested input can use. references is handed down unchanged: when false, 5 0 R is read
// as two integers and the keyword R. A null return means a keyword; the PDF null is an object of
// Kind::Null.
ObjectPtr Lexer::readValue(int depth, bool references, std::string* keyword)
{
    if (depth > limits::kMaxPdfNestingDepth) throw Exception("PDF Reader: Objects nested too deeply");
    skipWhite();
    if (pos_ >= size_) throw Exception("PDF Reader: Unexpected end of buffer");
    unsigned char c = data_[pos_];
    if (c == '(') return readLiteralString();
    if (c == '/') return readName();
    if (c == '<') {
        // Two angle brackets open a dictionary and one opens a hex string, so this test must come
        // before readHexString().
        if (pos_ + 1 < size_ && data_[pos_ + 1] == '<') {
            pos_ += 2;
            ObjectPtr dict(new PDFObject(Kind::Dictionary));
            for (;;) {
                skipWhite();
                if (pos_ >= size_)
                    throw Exception("PDF Reader: Unexpected end of buffer during reading a dictionary");
                if (data_[pos_] == '>') {
                    if (pos_ + 1 < size_ && data_[pos_ + 1] == '>') {
                        pos_ += 2;
                        return dict;
                    }
                    ++pos_;
                    continue;
                }
                if (data_[pos_] != '/') {
                    ++pos_;  // junk where a key belongs
                    continue;
                }
                std::string key = readName()->text;
                skipWhite();
                // Without this test readValue() would take one > of the closing pair as a keyword,
                // and the dictionary would run on past its end.
                if (pos_ < size_ && data_[pos_] == '>') continue;  // a key without a value is dropped
                std::string word;
                ObjectPtr value;
                try {
                    value = readValue(depth + 1, references, &word);
                } catch (Exception& e) {
                    e.appendError("PDF Reader: Cant read dictionary, error while reading entry: " + key);
                    throw;
                }
                if (!value) continue;  // a stray keyword
                // A repeated key keeps its last value.
                dict->entries[key] = std::move(value);
            }
        }
        return readHexString();
    }
    if (c == '[') {
        ++pos_;
        ObjectPtr array(new PDFObject(Kind::Array));
        for (;;) {
            skipWhite();
            if (pos_ >= size_) throw Exception("PDF Reader: Unexpected end of buffer during reading an array");
            unsigned char d = data_[pos_];
            if (d == ']') {
                ++pos_;
                return array;
            }
            if (d == ')' || d == '>' || d == '{' || d == '}') {
                ++pos_;
                continue;
            }
            std::string word;
            ObjectPtr element;
            try {
                element = readValue(depth + 1, references, &word);
            } catch (Exception& e) {
                e.appendError("PDF Reader: Error reading an array");
                throw;
            }
            // Keywords leave no element: [1 foo 2] becomes an array of two.
            if (element) array->elements.push_back(std::move(element));
        }
    }
    if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) return readNumberOrReference(references);
    // A keyword: letters up to the next delimiter.
    size_t start = pos_;
    while (pos_ < size_ && !isDelimiter(static_cast<unsigned char>(data_[pos_]))) ++pos_;
    // Taking at least one byte keeps loops that call this from standing still.
    if (pos_ == start) ++pos_;  // a lone delimiter such as ')' at top level
    std::string word(data_ + start, pos_ - start);
    if (word == "true" || word == "false") {
        ObjectPtr b(new PDFObject(Kind::Boolean));
        b->boolean = word == "true";
        return b;
    }
    if (word == "null") return ObjectPtr(new PDFObject(Kind::Null));
    if (keyword) *keyword = word;
    return nullptr;
}

// Looks ahead for a reference with a separate index, so pos_ is still at the first digit when the
// pattern fails and the number is read from there.
ObjectPtr Lexer::readNumberOrReference(bool references)
{
    size_t start = pos_;
    if (references && data_[pos_] >= '0' && data_[pos_] <= '9') {
        // "12 0 R" with single spaces is a reference; anything else is a number.
        size_t p = pos_;
        std::string first, second;
        while (p < size_ && data_[p] >= '0' && data_[p] <= '9') first += data_[p++];
        if (p < size_ && data_[p] == ' ') {
            ++p;
            while (p < size_ && data_[p] >= '0' && data_[p] <= '9') second += data_[p++];
            // R must be followed by a delimiter or the end of the buffer, so the operands in 0 0
            // RG stay numbers.
            if (!second.empty() && p + 1 < size_ + 1 && p < size_ && data_[p] == ' ' && p + 1 < size_ &&
                data_[p + 1] == 'R' &&
                (p + 2 >= size_ || isDelimiter(static_cast<unsigned char>(data_[p + 2])))) {
                int32_t number = parseInt32(first);
                // 0 0 R throws here and does not fall back to being read as numbers.
                if (number == 0)
                    throw Exception("PDF Reader: Error while reading \"" + first + "\" as indirect reference.");
                ObjectPtr ref(new PDFObject(Kind::Reference));
                ref->objectNumber = static_cast<uint32_t>(number);
                ref->generation = static_cast<uint32_t>(parseInt32(second));
                pos_ = p + 2;
                return ref;
            }
        }
    }
    bool negative = false, real = false;
    std::string text;
    // Signs are accepted anywhere in the run, so --5 reads as -5. A second point ends the number:
    // 1.2.3 gives 1.2 and leaves .3 for the next call.
    while (pos_ < size_) {
        char c = data_[pos_];
        if (c == '+') {
        } else if (c == '-') {
            negative = true;
        } else if (c == '.') {
            if (real) break;
            real = true;
            text += text.empty() ? "0." : ".";
        } else if (c >= '0' && c <= '9') {
            // Digits beyond this length are consumed but not stored; an integer that long is
            // already far past the clamp in parseInt32().
            if (text.size() < 64) text += c;
        } else {
            break;
        }
        ++pos_;
    }
    (void)start;
    if (real) {
        ObjectPtr number(new PDFObject(Kind::Real));
        number->real = parseDouble(text);
        if (negative) number->real = -number->real;
        return number;
    }
    // Reached when only signs were read, such as a lone minus. A lone point is stored as "0." and
    // gives the real number 0.
    if (text.empty()) throw Exception("Error while converting number " + text + " to long");
    ObjectPtr number(new PDFObject(Kind::Integer));
    int32_t value = parseInt32(text);
    // text holds no sign, so value is never below 0 and negating it cannot overflow.
    number->integer = negative ? (value == INT32_MIN ? INT32_MAX : -value) : value;
    return number;
}

// Reads up to the next delimiter and turns # with two hex digits into one byte: /A#20B gives "A
// B". A # without two such digits is kept as it is, and a slash directly before a delimiter gives
// an empty name.
ObjectPtr Lexer::readName()
{
    ++pos_;  // the slash
    ObjectPtr name(new PDFObject(Kind::Name));
    while (pos_ < size_) {
        unsigned char c = data_[pos_];
        if (isDelimiter(c)) break;
        if (c == '#' && pos_ + 2 < size_ && hexValue(data_[pos_ + 1]) >= 0 && hexValue(data_[pos_ + 2]) >= 0) {
            name->text += static_cast<char>(hexValue(data_[pos_ + 1]) * 16 + hexValue(data_[pos_ + 2]));
            pos_ += 3;
            continue;
        }
        name->text += static_cast<char>(c);
        ++pos_;
    }
    return name;
}

// Joins digits in pairs and skips anything that is not a digit, but insists on the closing >. An
// odd last digit is followed by an implied 0: <48 6> gives the bytes 48 and 60 in hex.
ObjectPtr Lexer::readHexString()
{
    ++pos_;  // '<'
    ObjectPtr string(new PDFObject(Kind::String));
    int high = -1;
    for (;;) {
        if (pos_ >= size_)
            throw Exception("PDF Reader: Unexpected end of buffer during reading PDF hex string. Current value: " +
                            string->text.substr(0, 64));
        unsigned char c = data_[pos_++];
        if (c == '>') break;
        int v = hexValue(c);
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            string->text += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    if (high >= 0) string->text += static_cast<char>(high * 16);
    return string;
}

// Copies bytes up to the parenthesis that matches the opening one: (a(b)c) gives a(b)c. Escaped
// parentheses are added in the switch below and so do not change the nesting count.
ObjectPtr Lexer::readLiteralString()
{
    ++pos_;  // '('
    ObjectPtr string(new PDFObject(Kind::String));
    std::string& out = string->text;
    int nesting = 0;
    // Throws on every call, so the reads that follow a call to it can rely on pos_ being inside
    // the buffer.
    auto fail = [&]() {
        throw Exception("PDF Reader: Unexpected end of buffer during reading PDF literal string. Current value: " +
                        out.substr(0, 64));
    };
    for (;;) {
        if (pos_ >= size_) fail();
        unsigned char c = data_[pos_++];
        if (c == '(') {
            ++nesting;
            out += '(';
        } else if (c == ')') {
            if (nesting == 0) return string;
            --nesting;
            out += ')';
        } else if (c == '\r') {
            // A carriage return, alone or with a line feed after it, becomes one line feed.
            if (pos_ < size_ && data_[pos_] == '\n') ++pos_;
            out += '\n';
        } else if (c == '\\') {
            if (pos_ >= size_) fail();
            unsigned char e = data_[pos_++];
            switch (e) {
            case 'n': case '\n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case '(': case ')': case '\\': out += static_cast<char>(e); break;
            case '\r':
                // A backslash before a carriage return joins the two lines and adds nothing to the
                // string.
                if (pos_ < size_ && data_[pos_] == '\n') ++pos_;
                break;
            default:
                if (e >= '0' && e <= '7') {
                    int value = e - '0';
                    // Takes up to two more octal digits: \101 is A, and in \0053 the 3 is plain
                    // text. Three digits can pass one byte, so \777, which is 511, is cut to 255.
                    for (int i = 0; i < 2 && pos_ < size_ && data_[pos_] >= '0' && data_[pos_] <= '7'; ++i)
                        value = value * 8 + (data_[pos_++] - '0');
                    out += static_cast<char>(value & 0xFF);
                }
                break;
            }
        } else {
            out += static_cast<char>(c);
        }
    }
}

}  // namespace pdflegacy
}  // namespace brisel
