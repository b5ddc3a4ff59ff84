#include "pdf/PDFEncodings.h"

#include "pdf/PDFFontData.h"

namespace brisel {
namespace pdf {

std::map<std::string, const uint32_t*> buildNamedEncodingTable()
{
    return {
        {"StandardEncoding", fontdata::kStandardEncoding},
        {"WinAnsiEncoding", fontdata::kWinAnsiEncoding},
        {"MacRomanEncoding", fontdata::kMacRomanEncoding},
        {"MacExpertEncoding", fontdata::kMacExpertEncoding},
        {"SymbolEncoding", fontdata::kSymbolEncoding},
        {"ZapfDingbatsEncoding", fontdata::kZapfDingbatsEncoding},
        {"PdfDocEncoding", fontdata::kPdfDocEncoding},
    };
}

const std::map<std::string, const uint32_t*>& namedEncodings()
{
    static const std::map<std::string, const uint32_t*> table = buildNamedEncodingTable();
    return table;
}

std::map<std::string, uint32_t> buildGlyphNameTable()
{
    std::map<std::string, uint32_t> table;
    for (const auto& entry : fontdata::kGlyphNames) table[entry.name] = entry.value;
    return table;
}

const std::map<std::string, uint32_t>& glyphNames()
{
    static const std::map<std::string, uint32_t> table = buildGlyphNameTable();
    return table;
}

}  // namespace pdf
}  // namespace brisel
