// The decoders of the stream filter chain: the compressing filters LZWDecode
// and FlateDecode with the PNG and TIFF predictors that their DecodeParms may
// ask for, and the byte-oriented ASCIIHexDecode, ASCII85Decode and
// RunLengthDecode.
//
// Each decoder turns a whole input buffer into an output buffer in one call,
// emptying the output first, and keeps nothing between calls. Failures throw
// brisel::Exception; the output of one stream is bounded (support/Limits.h),
// so a decompression bomb ends as "Bad alloc" (LZW, Flate) or std::bad_alloc
// (the others) instead of exhausting memory. Safe to use from any thread; no
// call shares state with another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brisel {
namespace pdf {

class PDFDictionary;

// Undoes the row prediction of one filter's output, piece by piece: the row
// state carries over from one decode() call to the next.
class PredictorHandler {
public:
    // Reads Predictor, Colors, BitsPerComponent, Columns and EarlyChange of
    // parameters (absent or non-integer entries keep 1, 1, 8, 1, 1). Throws
    // when an entry cannot be loaded or when a predicted row would be
    // negative or larger than the limit.
    explicit PredictorHandler(PDFDictionary* parameters);

    // Appends the decoded bytes of this piece to output: with no prediction
    // the bytes themselves, else each complete row. Throws for TIFF data
    // with a component size other than 8 bits and for Paeth rows.
    void decode(const char* bytes, size_t count, std::vector<char>& output);

private:
    int32_t predictor = 1;
    int32_t colors = 1;
    int32_t bitsPerComponent = 8;
    int32_t columns = 1;
    int32_t earlyChange = 1;  // read, but the LZW decoder always changes early
    bool expectTag = false;
    int32_t rowPredictor = 1;
    uint32_t rowPos = 0;
    int32_t bytesPerPixel = 1;
    std::vector<unsigned char> row;
};

// Every decoder ends once its output holds cap bytes (what the document's
// budget lets be decoded), keeping them: the start of a bomb is read like
// any stream. Without a cap only the per-stream limit holds.
constexpr uint64_t kNoDecodeCap = UINT64_MAX;

// parameters is the filter's DecodeParms dictionary or null; a dictionary
// brings a PredictorHandler, also when it only copies.
void decodeLZW(const std::vector<char>& input, std::vector<char>& output, PDFDictionary* parameters,
               uint64_t cap = kNoDecodeCap);
// A deflate stream that zlib rejects part-way yields its good prefix and no
// error.
void decodeFlate(const std::vector<char>& input, std::vector<char>& output, PDFDictionary* parameters,
                 uint64_t cap = kNoDecodeCap);

void decodeASCIIHex(const std::vector<char>& input, std::vector<char>& output, uint64_t cap = kNoDecodeCap);
void decodeASCII85(const std::vector<char>& input, std::vector<char>& output, uint64_t cap = kNoDecodeCap);
void decodeRunLength(const std::vector<char>& input, std::vector<char>& output, uint64_t cap = kNoDecodeCap);

// The filter chain's code for a filter name: ASCIIHexDecode 0, LZWDecode 1,
// RunLengthDecode 2, ASCII85Decode 3, FlateDecode 4, and 5 (unsupported)
// for every other name, abbreviations included.
int getFilterCode(const std::string& name);

}  // namespace pdf
}  // namespace brisel
