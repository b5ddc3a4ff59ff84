/*
 * Maps a file extension to its reader by a linear scan of one constant table, before any content
 * is read.
 */
#include "extraction/entry/ExtensionTable.h"

namespace brisel {

namespace {

struct ExtensionType {
    const char* extension;
    ParserType type;
};

// Keep new rows in lower case: formatFromExtension lower-cases the name first, so a "PDF" row
// would never match.
const ExtensionType kExtensions[] = {
    {"rtf", RTF},
    {"odt", ODF_OOXML}, {"ods", ODF_OOXML}, {"odp", ODF_OOXML}, {"odg", ODF_OOXML},
    {"docx", ODF_OOXML}, {"xlsx", ODF_OOXML}, {"pptx", ODF_OOXML}, {"ppsx", ODF_OOXML},
    {"xls", XLS},
    {"xlsb", XLSB},
    {"doc", DOC},
    {"ppt", PPT}, {"pps", PPT},
    {"htm", HTML}, {"html", HTML},
    {"pages", IWORK}, {"key", IWORK}, {"numbers", IWORK},
    {"pdf", PDF},
    {"txt", TXT}, {"text", TXT},
    {"eml", EML},
    {"fodp", ODFXML}, {"fodt", ODFXML}, {"fods", ODFXML}, {"fodg", ODFXML},
};

}  // namespace

ParserType parserTypeForExtension(const std::string& extension)
{
    for (const ExtensionType& row : kExtensions)
        if (extension == row.extension)
            return row.type;
    // For "zip" or an empty extension, say; processFile then detects the type from the content.
    return AUTOMATIC;
}

}  // namespace brisel
