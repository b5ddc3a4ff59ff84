/*
 * Stores a document's metadata twice over: as typed members behind the named getters, and as a map
 * of named values for generic access. The value setters write both, while the kinds live only in
 * the typed members. The link runs one way, so a change made through addField() or operator[] does
 * not reach the named getters.
 */
#include "extraction/DocumentMetadata.h"

namespace brisel {

// Until set, the counts are -1, the strings empty and the dates all zero, which is no calendar
// date as tm_mday starts at 1. The kinds start as NONE and are set apart from the values:
// setPageCount(12) leaves pageCountKind as it was.
struct DocumentMetadata::Implementation {
    MetadataKind authorKind = NONE;
    std::string author;
    MetadataKind creationDateKind = NONE;
    std::tm creationDate{};
    MetadataKind lastModifiedByKind = NONE;
    std::string lastModifiedBy;
    MetadataKind lastModificationDateKind = NONE;
    std::tm lastModificationDate{};
    MetadataKind pageCountKind = NONE;
    int32_t pageCount = -1;
    MetadataKind wordCountKind = NONE;
    int32_t wordCount = -1;
    std::map<std::string, MetaValue> fields;
};

DocumentMetadata::DocumentMetadata() : impl(new Implementation) {}

// Copies the whole Implementation, so later changes to either object do not show in the other.
DocumentMetadata::DocumentMetadata(const DocumentMetadata& other)
    : impl(new Implementation(*other.impl))
{
}

// Assigns into the existing Implementation, so a reference from creationDate() or fields() stays
// valid and shows the new contents. Assigning an object to itself changes nothing.
DocumentMetadata& DocumentMetadata::operator=(const DocumentMetadata& other)
{
    *impl = *other.impl;
    return *this;
}

DocumentMetadata::~DocumentMetadata() = default;

// The pointer leads into the stored string: setting the author again, assigning to this object or
// destroying it can invalidate it.
const char* DocumentMetadata::author() const
{
    return impl->author.c_str();
}

void DocumentMetadata::setAuthor(const std::string& author)
{
    impl->author = author;
    // The key is what hasField() and operator[] must be given, letter for letter, as the map
    // compares names exactly.
    addField("author", MetaValue(author));
}

MetadataKind DocumentMetadata::authorKind() const
{
    return impl->authorKind;
}

void DocumentMetadata::setAuthorKind(MetadataKind kind)
{
    impl->authorKind = kind;
}

const char* DocumentMetadata::lastModifiedBy() const
{
    return impl->lastModifiedBy.c_str();
}

void DocumentMetadata::setLastModifiedBy(const std::string& name)
{
    impl->lastModifiedBy = name;
    addField("last modified by", MetaValue(name));
}

MetadataKind DocumentMetadata::lastModifiedByKind() const
{
    return impl->lastModifiedByKind;
}

void DocumentMetadata::setLastModifiedByKind(MetadataKind kind)
{
    impl->lastModifiedByKind = kind;
}

// Refers to the stored date, so a later setCreationDate() changes what the caller sees through it.
const std::tm& DocumentMetadata::creationDate() const
{
    return impl->creationDate;
}

void DocumentMetadata::setCreationDate(const std::tm& date)
{
    impl->creationDate = date;
    addField("creation date", MetaValue(date));
}

MetadataKind DocumentMetadata::creationDateKind() const
{
    return impl->creationDateKind;
}

void DocumentMetadata::setCreationDateKind(MetadataKind kind)
{
    impl->creationDateKind = kind;
}

const std::tm& DocumentMetadata::lastModificationDate() const
{
    return impl->lastModificationDate;
}

void DocumentMetadata::setLastModificationDate(const std::tm& date)
{
    impl->lastModificationDate = date;
    addField("last modification date", MetaValue(date));
}

MetadataKind DocumentMetadata::lastModificationDateKind() const
{
    return impl->lastModificationDateKind;
}

void DocumentMetadata::setLastModificationDateKind(MetadataKind kind)
{
    impl->lastModificationDateKind = kind;
}

int32_t DocumentMetadata::pageCount() const
{
    return impl->pageCount;
}

void DocumentMetadata::setPageCount(int32_t count)
{
    impl->pageCount = count;
    // After setPageCount(12) both pageCount() and the "page count" field hold 12; a later
    // addField("page count", ...) replaces only the field.
    addField("page count", MetaValue(count));
}

MetadataKind DocumentMetadata::pageCountKind() const
{
    return impl->pageCountKind;
}

void DocumentMetadata::setPageCountKind(MetadataKind kind)
{
    impl->pageCountKind = kind;
}

int32_t DocumentMetadata::wordCount() const
{
    return impl->wordCount;
}

void DocumentMetadata::setWordCount(int32_t count)
{
    impl->wordCount = count;
    addField("word count", MetaValue(count));
}

MetadataKind DocumentMetadata::wordCountKind() const
{
    return impl->wordCountKind;
}

void DocumentMetadata::setWordCountKind(MetadataKind kind)
{
    impl->wordCountKind = kind;
}

// A second value under the same name replaces the first.
void DocumentMetadata::addField(const std::string& name, const MetaValue& value)
{
    impl->fields[name] = value;
}

// An absent name is added with a default value, so even reading through this makes hasField() true
// afterwards; ask hasField() first where that matters.
MetaValue& DocumentMetadata::operator[](const std::string& name)
{
    return impl->fields[name];
}

bool DocumentMetadata::hasField(const std::string& name) const
{
    return impl->fields.count(name) != 0;
}

// The live map, in order of name. It holds only what was set or touched, so a new object gives an
// empty map although pageCount() answers -1.
const std::map<std::string, MetaValue>& DocumentMetadata::fields() const
{
    return impl->fields;
}

}  // namespace brisel
