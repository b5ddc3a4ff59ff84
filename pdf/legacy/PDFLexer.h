// The PDF tokenizer and object reader over a block of bytes: the file itself,
// the decoded data of an object stream, a content stream or a CMap. Lenient
// where PDF allows (junk between objects is skipped), strict where a value
// is cut off by the end of the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf/legacy/PDFObject.h"

namespace brisel {
namespace pdflegacy {

// A token: either a complete object (numbers, strings, names, arrays,
// dictionaries, booleans, null, references) or an operator keyword.
struct Token {
    enum Type { End, Object, Keyword } type = End;
    ObjectPtr object;
    std::string keyword;
};

class Lexer {
public:
    Lexer(const char* data, size_t size, size_t position = 0)
        : data_(data), size_(size), pos_(position) {}

    // The next token; End at the end of the data. Unbalanced closing
    // delimiters are skipped. Throws Exception on a value cut short.
    // With references set, "n g R" is read as one reference.
    Token next(bool references = true);
    // The next complete object, or throws (a keyword where an object must
    // be is an error).
    ObjectPtr readObject(bool references = true);

    void skipWhite();
    // The next bytes are word (after white space); consumes them when so.
    bool consume(const char* word);
    size_t position() const { return pos_; }
    void setPosition(size_t position) { pos_ = position < size_ ? position : size_; }
    bool atEnd() const { return pos_ >= size_; }
    const char* data() const { return data_; }
    size_t size() const { return size_; }

    static bool isWhite(unsigned char c);
    static bool isDelimiter(unsigned char c);

private:
    ObjectPtr readValue(int depth, bool references, std::string* keyword);
    ObjectPtr readNumberOrReference(bool references);
    ObjectPtr readLiteralString();
    ObjectPtr readHexString();
    ObjectPtr readName();

    const char* data_;
    size_t size_;
    size_t pos_;
};

// Locale-free number conversions that saturate to 32 bits as the format's
// integers do.
int32_t parseInt32(const std::string& digits);
double parseDouble(const std::string& text);

}  // namespace pdflegacy
}  // namespace brisel
