// A part of a mail that is not text: its file name, its bytes (NUL bytes
// included) and further named fields.
//
// A plain value: copies are deep and independent.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "extraction/MetaValue.h"

namespace brisel {

class Attachment {
public:
    Attachment();  // no name, no content, no fields
    explicit Attachment(const std::string& fileName);
    Attachment(const Attachment& other);
    Attachment& operator=(const Attachment& other);
    ~Attachment();

    const char* filename() const;
    void setFileName(const std::string& fileName);

    // The content's first byte and the number of bytes; the pointer stays
    // valid until the content is replaced or the attachment destroyed.
    const char* binaryContent() const;
    std::size_t binaryContentSize() const;
    // Replaces the content by every byte of content, NUL bytes included.
    void setBinaryContent(const std::string& content);

    // Stores a copy of value under name, replacing an earlier one.
    void addField(const std::string& name, const MetaValue& value);
    // The value stored under name, for reading and writing; an empty value
    // is added first when the name is not there.
    MetaValue& operator[](const std::string& name);
    bool hasField(const std::string& name) const;
    const std::map<std::string, MetaValue>& fields() const;

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
