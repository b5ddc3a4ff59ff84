// The stream filters of PDF: ASCIIHex, ASCII85, RunLength, LZW and Flate,
// the last two with TIFF and PNG predictors. Every decoder stops with an
// Exception once its output would pass the per-stream limit, so a
// compression bomb cannot exhaust memory.
#pragma once

#include <cstdint>
#include <string>

namespace brisel {
namespace pdflegacy {

class PDFObject;
class PDFReader;

// The DecodeParms values the predictors use.
struct StreamParameters {
    int32_t predictor = 1;
    int32_t colors = 1;
    int32_t bitsPerComponent = 8;
    int32_t columns = 1;
    int32_t earlyChange = 1;
};

StreamParameters readParameters(PDFReader& reader, PDFObject* dictionary);

// Decodes input into output (emptied first) by the named filter; parameters
// is null without a DecodeParms dictionary. Throws Exception for an
// unsupported filter or damaged data.
void decodeFilter(const std::string& name, const std::string& input, std::string& output,
                  const StreamParameters* parameters);

void decodeASCIIHex(const std::string& input, std::string& output);
void decodeASCII85(const std::string& input, std::string& output);
void decodeRunLength(const std::string& input, std::string& output);
void decodeLZW(const std::string& input, std::string& output, const StreamParameters* parameters);
void decodeFlate(const std::string& input, std::string& output, const StreamParameters* parameters);

}  // namespace pdflegacy
}  // namespace brisel
