/*
 * Keeps a mail part's name, bytes and fields in one heap-allocated struct. Each constructor
 * creates it and no move operations exist, so the methods use impl without a null check.
 */
#include "extraction/Attachment.h"

namespace brisel {

struct Attachment::Implementation {
    std::string fileName;
    std::string content;
    std::map<std::string, MetaValue> fields;
};

Attachment::Attachment() : impl(new Implementation) {}

Attachment::Attachment(const std::string& fileName) : Attachment()
{
    impl->fileName = fileName;
}

Attachment::Attachment(const Attachment& other) : impl(new Implementation(*other.impl)) {}

Attachment& Attachment::operator=(const Attachment& other)
{
    *impl = *other.impl;
    return *this;
}

// Defined here because unique_ptr can delete Implementation only where the struct is complete.
Attachment::~Attachment() = default;

const char* Attachment::filename() const
{
    return impl->fileName.c_str();
}

void Attachment::setFileName(const std::string& fileName)
{
    impl->fileName = fileName;
}

const char* Attachment::binaryContent() const
{
    return impl->content.data();
}

std::size_t Attachment::binaryContentSize() const
{
    return impl->content.size();
}

void Attachment::setBinaryContent(const std::string& content)
{
    impl->content = content;
}

void Attachment::addField(const std::string& name, const MetaValue& value)
{
    impl->fields[name] = value;
}

MetaValue& Attachment::operator[](const std::string& name)
{
    // The reference survives later additions of other names, since map nodes do not move.
    return impl->fields[name];
}

bool Attachment::hasField(const std::string& name) const
{
    return impl->fields.count(name) != 0;
}

const std::map<std::string, MetaValue>& Attachment::fields() const
{
    return impl->fields;
}

}  // namespace brisel
