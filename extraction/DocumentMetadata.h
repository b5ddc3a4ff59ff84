// What a reader knows about a document besides its text: author, last
// editor, creation and modification time, page and word count, and further
// named fields. Each value setter also stores the value under its named
// field ("author", "last modified by", "creation date", "last modification
// date", "page count", "word count"); a value's kind (how it was obtained)
// changes only through its own setter.
//
// A plain value: copies are deep and independent; one object is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "extraction/MetaValue.h"

namespace brisel {

// How a value was obtained.
enum MetadataKind : int32_t {
    NONE = 0,       // there is no value
    EXTRACTED = 1,  // read from the document
    ESTIMATED = 2,  // estimated without the document saying it
};

class DocumentMetadata {
public:
    // Every kind NONE, empty names, both dates all zero (no date), page and
    // word count -1, no named fields.
    DocumentMetadata();
    DocumentMetadata(const DocumentMetadata& other);
    DocumentMetadata& operator=(const DocumentMetadata& other);
    ~DocumentMetadata();

    const char* author() const;
    void setAuthor(const std::string& author);
    MetadataKind authorKind() const;
    void setAuthorKind(MetadataKind kind);

    const char* lastModifiedBy() const;
    void setLastModifiedBy(const std::string& name);
    MetadataKind lastModifiedByKind() const;
    void setLastModifiedByKind(MetadataKind kind);

    const std::tm& creationDate() const;
    void setCreationDate(const std::tm& date);
    MetadataKind creationDateKind() const;
    void setCreationDateKind(MetadataKind kind);

    const std::tm& lastModificationDate() const;
    void setLastModificationDate(const std::tm& date);
    MetadataKind lastModificationDateKind() const;
    void setLastModificationDateKind(MetadataKind kind);

    int32_t pageCount() const;  // -1: none
    void setPageCount(int32_t count);
    MetadataKind pageCountKind() const;
    void setPageCountKind(MetadataKind kind);

    int32_t wordCount() const;  // -1: none
    void setWordCount(int32_t count);
    MetadataKind wordCountKind() const;
    void setWordCountKind(MetadataKind kind);

    // Stores a copy of value under name, replacing an earlier one.
    void addField(const std::string& name, const MetaValue& value);
    // The value stored under name, for reading and writing; an empty value
    // is added first when the name is not there.
    MetaValue& operator[](const std::string& name);
    bool hasField(const std::string& name) const;
    // All named fields, sorted by the bytes of their names.
    const std::map<std::string, MetaValue>& fields() const;

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
