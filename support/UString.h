// A minimal 16-bit string: the readers hold UTF-16 text in it where the
// original code used its Word library's string class. Only what the
// extraction layer and the readers use is offered.
#pragma once

#include <cstddef>
#include <string>

namespace wvWare {

using UChar = char16_t;

class UString {
public:
    UString() = default;
    UString(const UChar* data, std::size_t length) : text_(data, length) {}
    explicit UString(std::u16string text) : text_(std::move(text)) {}

    std::size_t length() const { return text_.size(); }
    bool isEmpty() const { return text_.empty(); }
    const UChar* data() const { return text_.data(); }
    UChar operator[](std::size_t i) const { return text_[i]; }

    UString& append(UChar c) { text_.push_back(c); return *this; }
    UString& append(const UString& other) { text_ += other.text_; return *this; }

    const std::u16string& str() const { return text_; }
    bool operator==(const UString& other) const { return text_ == other.text_; }
    bool operator!=(const UString& other) const { return text_ != other.text_; }

private:
    std::u16string text_;
};

}  // namespace wvWare
