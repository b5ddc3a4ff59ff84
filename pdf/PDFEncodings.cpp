#include "pdf/PDFEncodings.h"

#include "pdf/PDFFont.h"

namespace brisel {
namespace pdf {

std::map<std::string, const uint32_t*> buildNamedEncodingTable()
{
    return {};
}

const std::map<std::string, const uint32_t*>& namedEncodings()
{
    static const std::map<std::string, const uint32_t*> table = buildNamedEncodingTable();
    return table;
}

std::map<std::string, uint32_t> buildGlyphNameTable()
{
    return {};
}

const std::map<std::string, uint32_t>& glyphNames()
{
    static const std::map<std::string, uint32_t> table = buildGlyphNameTable();
    return table;
}

void loadFontEncoding(PDFFont&) {}

}  // namespace pdf
}  // namespace brisel
