// The reader the extraction entry picks for a file extension. Kept apart
// from the entry itself, so that code which only asks which reader a type
// goes to (the document file's office test) does not pull in every reader.
#pragma once

#include <string>

#include "extraction/entry/ParserType.h"

namespace brisel {

// The type for an extension without its dot, compared exactly (the caller
// lower-cases when it wants to); AUTOMATIC when no reader claims it.
ParserType parserTypeForExtension(const std::string& extension);

}  // namespace brisel
