// The metadata pass over an iWork main entry: authors, creation and
// modification dates, and the number of pages, sheets or slides. The record
// is written only once the entry has been read to its end.
#pragma once

#include <map>
#include <ostream>
#include <string>

#include "extraction/DocumentMetadata.h"
#include "readers/iwork/IWorkTag.h"

namespace brisel {

class IWorkTagReader;

class IWorkMetadata {
public:
    // The reader, the record and the log stay the caller's.
    IWorkMetadata(IWorkTagReader& reader, DocumentMetadata& metadata, std::ostream* log);
    ~IWorkMetadata();
    IWorkMetadata(const IWorkMetadata&) = delete;
    IWorkMetadata& operator=(const IWorkMetadata&) = delete;

    // Reads the entry to its end and stores what it found. False when the
    // tokenizer failed (nothing stored) or a date cannot be read (what was
    // stored before it stays).
    bool walk();

private:
    using Handler = void (IWorkMetadata::*)();
    void registerHandlers();
    bool store();

    void onMetadata();
    void onAuthors();
    void onString();
    void onPublicationInfo();
    void onCreationDateProperty();
    void onLastModifiedDateProperty();
    void onDate();
    void onSection();

    IWorkTagReader& reader_;
    DocumentMetadata& metadata_;
    bool in_metadata_ = false;
    bool in_authors_ = false;
    bool in_publication_info_ = false;
    bool in_creation_date_ = false;
    bool in_last_modified_ = false;
    int count_ = 0;
    IWorkTag tag_;
    std::map<std::string, Handler> handlers_;
    std::string authors_;
    std::string creation_date_;
    std::string last_modification_date_;
    std::ostream* log_;
};

}  // namespace brisel
