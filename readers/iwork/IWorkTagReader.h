// The tokenizer of iWork main entries. iWork XML is read without an XML
// library: tags, their attribute pairs and text runs are taken byte by byte
// from a 1024-byte window over the entry, refilled in place.
#pragma once

#include <cstdint>
#include <string>

#include "readers/iwork/IWorkTag.h"

namespace brisel {

class IWorkEntryReader;

class IWorkTagReader {
public:
    static constexpr int32_t kWindowSize = 1024;

    // The entry reader stays the caller's.
    explicit IWorkTagReader(IWorkEntryReader& entry);

    // The next token. A tag name ends at the first blank or control byte;
    // the reader then stays inside the tag so that readAttributes or skipTag
    // can consume the rest of it, and one of them must be called before the
    // next token. False only when reading the entry failed.
    bool nextToken(IWorkTag& tag);
    // Reads the attribute pairs of the current tag into tag.attributes and
    // consumes the tag up to its '>'; a '/' outside a value makes the tag
    // TagEmpty. True at once when the tag has already ended.
    bool readAttributes(IWorkTag& tag);
    // Consumes the current tag up to its '>'.
    bool skipTag();

private:
    // Refills the window; false on a read error (or at the end of the entry
    // when data is required).
    bool refill(bool data_required);

    bool inside_tag_ = false;
    IWorkEntryReader& entry_;
    int32_t count_ = 0;
    char window_[kWindowSize + 1];
    int32_t position_ = 0;
};

// The document kind; its tag prefix decides it.
enum class IWorkDocumentKind {
    Pages = 0,    // "sl:"
    Numbers = 1,  // "ls:"
    Keynote = 2,  // "key:"
    NotIWork = 3
};

// The kind named by the first opening tag with one of the prefixes. Calls
// only nextToken, so the words of an attribute list count as tag names, and
// the reader is left inside the tag that decided: the content pass goes on
// from exactly there.
IWorkDocumentKind probeIWorkKind(IWorkTagReader& reader);

// The text with its character references decoded: the tokenizer keeps them
// as they stand in the entry. A NUL byte does not cut off what follows it.
std::string decodeIWorkReferences(const std::string& text);

}  // namespace brisel
