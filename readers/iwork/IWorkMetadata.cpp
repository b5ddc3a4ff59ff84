/*
 * Walks the tokens of an entry once and turns tag names into member function calls through a map,
 * while flags set by enclosing tags decide whether an inner tag's value counts. The handlers take
 * no arguments: they read the shared current tag, whose attributes walk() loads before it calls
 * them. Values gather in members during the walk and reach the caller's record only in store(), at
 * the end of the data. The gathered members are not reset, so one object serves one walk.
 */
#include "readers/iwork/IWorkMetadata.h"

#include <ctime>
#include <limits>

#include "extraction/TextFunctions.h"
#include "readers/iwork/IWorkTagReader.h"

namespace brisel {

IWorkMetadata::IWorkMetadata(IWorkTagReader& reader, DocumentMetadata& metadata,
                             std::ostream* log)
    : reader_(reader), metadata_(metadata), log_(log)
{
    registerHandlers();
}

IWorkMetadata::~IWorkMetadata() = default;

void IWorkMetadata::registerHandlers()
{
    handlers_ = {
        {"sf:metadata", &IWorkMetadata::onMetadata},
        {"sf:authors", &IWorkMetadata::onAuthors},
        {"sf:string", &IWorkMetadata::onString},
        {"sl:publication-info", &IWorkMetadata::onPublicationInfo},
        {"sl:SLCreationDateProperty", &IWorkMetadata::onCreationDateProperty},
        {"sl:SLLastModifiedDateProperty", &IWorkMetadata::onLastModifiedDateProperty},
        {"sl:date", &IWorkMetadata::onDate},
        {"sf:page-start", &IWorkMetadata::onSection},
        {"ls:workspace", &IWorkMetadata::onSection},
        {"key:slide", &IWorkMetadata::onSection},
    };
}

bool IWorkMetadata::walk()
{
    for (;;) {
        if (!reader_.nextToken(tag_))
            return false;
        switch (tag_.kind) {
        case IWorkTokenKind::EndOfData:
            return store();
        case IWorkTokenKind::Text:
            break;
        default: {
            auto it = handlers_.find(tag_.name);
            if (it == handlers_.end()) {
                if (!reader_.skipTag())
                    return false;
                break;
            }
            // Handlers look attributes up in tag_, so these must be loaded before the call; a tag
            // without a handler is skipped instead.
            if (!reader_.readAttributes(tag_))
                return false;
            (this->*(it->second))();
            break;
        }
        }
    }
}

bool IWorkMetadata::store()
{
    if (count_ > 0)
        metadata_.setPageCount(count_);
    if (!authors_.empty())
        metadata_.setAuthor(decodeIWorkReferences(authors_));
    // The creation date goes first, so one that cannot be parsed also keeps the modification date
    // from being stored. An absent date is no error.
    for (auto [text, setter] :
         {std::make_pair(&creation_date_, &DocumentMetadata::setCreationDate),
          std::make_pair(&last_modification_date_, &DocumentMetadata::setLastModificationDate)}) {
        if (text->empty())
            continue;
        std::tm date{};
        if (!stringToDate(*text, date)) {
            *log_ << "Error occured during parsing date: " << *text << ".\n";
            return false;
        }
        (metadata_.*setter)(date);
    }
    return true;
}

void IWorkMetadata::onMetadata()
{
    in_metadata_ = tag_.isOpen();
}

void IWorkMetadata::onAuthors()
{
    if (in_metadata_)
        in_authors_ = tag_.isOpen();
}

void IWorkMetadata::onString()
{
    const std::string* value = tag_.attribute("sfa:string");
    // The tag counts only inside the authors element. Breaks go between names, so two authors give
    // two lines with no break at the end.
    if (!value || value->empty() || !in_authors_)
        return;
    if (!authors_.empty())
        authors_ += '\n';
    authors_ += *value;
}

void IWorkMetadata::onPublicationInfo()
{
    in_publication_info_ = tag_.isOpen();
}

void IWorkMetadata::onCreationDateProperty()
{
    if (in_publication_info_)
        in_creation_date_ = tag_.isOpen();
}

void IWorkMetadata::onLastModifiedDateProperty()
{
    if (in_publication_info_)
        in_last_modified_ = tag_.isOpen();
}

void IWorkMetadata::onDate()
{
    const std::string* value = tag_.attribute("sf:val");
    if (!value || value->empty())
        return;
    // A later value replaces an earlier one, and the creation date is tested first should both
    // flags be set.
    if (in_creation_date_)
        creation_date_ = *value;
    else if (in_last_modified_)
        last_modification_date_ = *value;
}

// One counter serves pages, sheets and slides alike; it stops at the largest int, since going past
// it would be signed overflow.
void IWorkMetadata::onSection()
{
    // Every tag but a closing one counts, empty-element tags included.
    if (tag_.kind != IWorkTokenKind::TagClose && count_ < std::numeric_limits<int>::max())
        ++count_;
}

}  // namespace brisel
