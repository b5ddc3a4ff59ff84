// One named value of a document's metadata (DocumentMetadata) or of a mail
// attachment (Attachment): a text, an integer or a calendar time, which
// always carries a text form as well.
//
// A plain value: copies are deep and independent; one object is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace brisel {

class MetaValue {
public:
    // Empty: type 3, empty text, integer 0, all-zero date.
    MetaValue();
    explicit MetaValue(const std::string& text);
    explicit MetaValue(int32_t value);
    explicit MetaValue(const std::tm& date);
    MetaValue(const MetaValue& other);
    MetaValue& operator=(const MetaValue& other);
    ~MetaValue();

    // Each setter changes the type and the text form; the other stored
    // values stay as they were.
    void setString(const std::string& text);
    // The text form is the unsigned 32-bit decimal: -1 reads "4294967295".
    void setInt(int32_t value);
    // The text form is dateToString of the date ("" when its year is 0).
    void setDate(const std::tm& date);

    // The stored values, whatever the type.
    const char* getString() const;
    int32_t getInt() const;
    const std::tm& getDate() const;

    bool isText() const;   // type 0
    bool isInt() const;    // type 1
    bool isDate() const;   // type 2
    bool isEmpty() const;  // type 3

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
