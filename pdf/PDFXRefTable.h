// The cross-reference table of one document: an entry per object number,
// indexed by number. Files name their objects sparsely at times (a damaged
// one, or a hostile one, may name object 7999999 in a file of a kilobyte),
// so the entries are kept in pages made when an entry in them is first
// used: a high number costs one page, not the whole run of numbers below
// it. Each page made is charged to the calling thread's document budget as
// bytes decoded from the file, so a table of millions of real entries ends
// the document where its streams would.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace brisel {
namespace pdf {

struct XRefEntry;

class XRefTable {
public:
    XRefTable();
    ~XRefTable();
    XRefTable(const XRefTable&) = delete;
    XRefTable& operator=(const XRefTable&) = delete;

    // One past the highest object number the table names.
    uint32_t size() const { return size_; }
    // Names every number below size (a smaller size changes nothing); the
    // entries are made when used.
    void resize(uint32_t size);
    // The entry of a number below size(), made (free and unfilled) on first
    // use. Entries never move, so references to them stay valid as the table
    // grows. Throws brisel::Exception when the document's budget refuses a
    // new page.
    XRefEntry& operator[](uint32_t number);
    // Whether a number below size() has an entry that some section filled.
    bool filled(uint32_t number) const;
    void clear();

    // The size of the file the entries come from, against which the budget
    // weighs the pages.
    void setFileBytes(uint64_t bytes) { fileBytes_ = bytes; }

private:
    std::vector<std::unique_ptr<XRefEntry[]>> pages_;
    uint32_t size_ = 0;
    uint64_t fileBytes_ = 0;
};

}  // namespace pdf
}  // namespace brisel
