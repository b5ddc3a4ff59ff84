/*
 * Finds cross-reference entries in two steps: the high bits of an object number pick a page, the
 * low ten bits a slot in it. resize() must cover a number before operator[] or filled() is called
 * with it, as neither checks the range.
 */
#include "pdf/PDFXRefTable.h"

#include "extraction/DocumentBudget.h"
#include "extraction/Exception.h"
#include "pdf/PDFReader.h"

namespace brisel {
namespace pdf {

namespace {

// 1024 entries: 24 KiB a page, a directory slot per thousand objects.
constexpr uint32_t kPageShift = 10;
constexpr uint32_t kPageEntries = 1u << kPageShift;

}  // namespace

XRefTable::XRefTable() = default;
// Defined here because deleting the pages needs the complete XRefEntry.
XRefTable::~XRefTable() = default;

void XRefTable::resize(uint32_t size) {
    if (size <= size_)
        return;
    size_ = size;
    // Rounds up to whole pages, in 64 bits so the sum cannot wrap: 1025 entries give (1025 + 1023)
    // >> 10 = 2.
    pages_.resize((static_cast<uint64_t>(size) + kPageEntries - 1) >> kPageShift);
}

XRefEntry& XRefTable::operator[](uint32_t number) {
    std::unique_ptr<XRefEntry[]>& page = pages_[number >> kPageShift];
    if (!page) {
        // Charged before the allocation, so a refused page stays null.
        if (!DocumentBudget::currentChargeDecoded(kPageEntries * sizeof(XRefEntry), fileBytes_))
            throw Exception("PDF Reader: The cross reference table names more objects than the document may hold");
        page = std::make_unique<XRefEntry[]>(kPageEntries);
    }
    return page[number & (kPageEntries - 1)];
}

bool XRefTable::filled(uint32_t number) const {
    const std::unique_ptr<XRefEntry[]>& page = pages_[number >> kPageShift];
    return page && page[number & (kPageEntries - 1)].filled;
}

void XRefTable::clear() {
    pages_.clear();
    size_ = 0;
}

}  // namespace pdf
}  // namespace brisel
