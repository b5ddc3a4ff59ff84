// The reader the extraction entry uses for a file.
#pragma once

#include <cstdint>

namespace brisel {

// Stored nowhere; the values follow the system's table.
enum ParserType : int32_t {
    AUTOMATIC = 0,  // by file extension, then by content
    RTF = 1,
    ODF_OOXML = 2,  // zipped OpenDocument and Office Open XML
    XLS = 3,
    DOC = 4,
    PPT = 5,
    HTML = 6,
    IWORK = 7,
    XLSB = 8,
    PDF = 9,
    TXT = 10,
    EML = 11,
    ODFXML = 12,  // flat OpenDocument XML
};

}  // namespace brisel
