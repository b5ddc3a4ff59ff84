// Charset guessing for text that does not declare its charset (plain-text
// files, HTML pages without a charset), over the uchardet library.
//
// Use: charset_detector_open, then charset_detector_feed with the data (once
// or in pieces), then charset_detector_close exactly once, which also frees
// the detector. A detector belongs to one thread; separate detectors may run
// on separate threads.
#pragma once

#include <cstddef>

namespace brisel {

class Detector;

// A new detector over all language groups, or nullptr when none can be made.
Detector* charset_detector_open();

// Hands bytes to the detector: -1 when it ran out of memory, 0 when it has
// decided already, 1 when it wants more data.
int charset_detector_feed(Detector* detector, const char* data, std::size_t length);

// Ends the input, frees the detector and returns the charset name: the one
// the detector settled on; else "ibm850" when the input was 7-bit with
// escape sequences; else "ASCII" when it was pure 7-bit ASCII (empty input
// included); else nullptr (bytes above 0x7F that no charset claimed). The
// name stays valid for the life of the process.
const char* charset_detector_close(Detector* detector);

}  // namespace brisel
