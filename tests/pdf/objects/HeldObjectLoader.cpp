// The object tests put loaded objects into the reader's table themselves, so
// they need of PDFReader::readIndirectObject only its first steps: the size
// check and the return of an object already held. This weak stand-in gives
// those steps until the tree holds the loader, and goes away with its
// arrival (a weak symbol, so that it can never clash with it).
#include "extraction/Exception.h"
#include "extraction/TextFunctions.h"
#include "pdf/PDFReader.h"

namespace brisel {
namespace pdf {

__attribute__((weak)) PDFObject* PDFReader::readIndirectObject(uint32_t object_number)
{
    if (object_number >= xrefTable.size())
        throw Exception("PDF Reader: Cannot read indirect object. Size of the table: "
                        + uintToString(static_cast<uint32_t>(xrefTable.size())) + ", index: " + uintToString(object_number));
    XRefEntry& entry = xrefTable[object_number];
    if (entry.holder && entry.holder->value)
        return entry.holder->value.get();
    throw Exception("object not held");
}

}  // namespace pdf
}  // namespace brisel
