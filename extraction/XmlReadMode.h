// How the XML-based readers treat the XML text of a document part before they
// walk it.
#pragma once

namespace brisel {

enum XmlReadMode {
    PARSE_XML = 0,  // parse the text unchanged
    FIX_XML = 1,    // repair malformed markup first, then parse
    STRIP_XML = 2,  // drop every run from "<" to the next ">", keep the rest as text
};

}  // namespace brisel
