// The document properties of an OLE2 compound file: the summary and document
// summary property-set streams ([MS-OLEPS]) in the storage's root. Only the
// first property set of a stream is read, and only the few properties the
// readers need.
//
// Each function makes and destroys its own stream reader on the caller's
// thread, writes its diagnostics to log (English lines ending in "\n") and
// returns true on success. Nothing throws except on allocation failure.
#pragma once

#include <ostream>
#include <string>

namespace brisel {

class CompoundFileStorage;
class DocumentMetadata;

// Author, last author, creation and last-save times, page and word counts.
// Fields set before a failure stay set.
bool parseOleSummaryInformation(CompoundFileStorage& storage, std::ostream& log,
                                DocumentMetadata& metadata);

// The slide count of the document summary information; -1 when the stream
// has none.
bool readOleSlideCount(CompoundFileStorage& storage, std::ostream& log, int& slideCount);

// The code page of the document summary information as "cp" + number; the
// name is set only on success. A stream without a code page fails silently.
bool readOleCodePage(CompoundFileStorage& storage, std::ostream& log, std::string& charset);

}  // namespace brisel
