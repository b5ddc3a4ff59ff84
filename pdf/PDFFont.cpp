#include "pdf/PDFFont.h"

namespace brisel {
namespace pdf {

PDFFont::~PDFFont()
{
    if (ownsEncodingTable) delete[] encodingTable;
}

std::map<std::string, FontMetrics> buildStandardFontMetrics()
{
    return {};
}

const std::map<std::string, FontMetrics>& standardFontMetrics()
{
    static const std::map<std::string, FontMetrics> table = buildStandardFontMetrics();
    return table;
}

void loadFontDictionary(PDFFont&) {}
void loadFontWidths(PDFFont&) {}
void loadFontDescriptor(PDFFont&) {}

}  // namespace pdf
}  // namespace brisel
