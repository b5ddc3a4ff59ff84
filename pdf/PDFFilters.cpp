#include "pdf/PDFFilters.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>
#include <string>

#include "extraction/Exception.h"
#include "extraction/TextFunctions.h"
#include "pdf/PDFObject.h"
#include "support/Limits.h"

namespace brisel {
namespace pdf {

namespace {

// Each decoder stops at the per-stream limit, the way an allocation failure
// would: a bomb of a few kilobytes must not take the whole machine's memory.
void checkOutputSize(size_t size) {
    if (size > limits::kMaxPdfStreamBytes)
        throw std::bad_alloc();
}

// Hands decoded bytes on: through the predictor when the filter has one.
// False once the output holds cap bytes: it is cut there and the decoding
// ends.
bool emit(PredictorHandler* predictor, const char* bytes, size_t count, std::vector<char>& output,
          uint64_t cap) {
    if (predictor) {
        try {
            predictor->decode(bytes, count, output);
        } catch (Exception& e) {
            e.appendError("Error while decoding data by predictor");
            throw;
        }
    } else {
        const size_t room = output.size() < cap ? static_cast<size_t>(cap - output.size()) : 0;
        count = std::min(count, room);
        checkOutputSize(output.size() + count);
        output.insert(output.end(), bytes, bytes + count);
    }
    checkOutputSize(output.size());
    if (output.size() < cap)
        return true;
    output.resize(static_cast<size_t>(cap));
    return false;
}

void readParameter(PDFDictionary* parameters, const char* key, int32_t& field) {
    if (PDFNumericInteger* value = parameters->getObjAsNumericInteger(key))
        field = value->value;
}

}  // namespace

PredictorHandler::PredictorHandler(PDFDictionary* parameters) {
    try {
        readParameter(parameters, "Predictor", predictor);
        readParameter(parameters, "Colors", colors);
        readParameter(parameters, "BitsPerComponent", bitsPerComponent);
        readParameter(parameters, "Columns", columns);
        readParameter(parameters, "EarlyChange", earlyChange);
        // The row buffer is sized from these file values: negative ones
        // would wrap the sizes, huge ones exhaust memory. Without prediction
        // the row is never used, so a copying filter keeps any values.
        int64_t rowSize = 0;
        if (predictor != 1) {
            if (colors < 0 || bitsPerComponent < 0 || columns < 0)
                throw Exception("Predictor parameters are invalid: Colors " + intToString(colors) +
                                ", BitsPerComponent " + intToString(bitsPerComponent) +
                                ", Columns " + intToString(columns));
            // Three 31-bit factors: their product needs more than 64 bits.
            const __int128 bits = static_cast<__int128>(columns) * colors * bitsPerComponent;
            if (bits / 8 > static_cast<__int128>(limits::kMaxPdfPredictorRowBytes))
                throw Exception("Predictor row is too long: Columns " + intToString(columns) + ", Colors " +
                                intToString(colors) + ", BitsPerComponent " + intToString(bitsPerComponent));
            rowSize = static_cast<int64_t>(bits / 8);
        }
        expectTag = static_cast<uint32_t>(predictor) >= 10;
        rowPredictor = expectTag ? -1 : predictor;
        rowPos = 0;
        // Only ever compared with positions inside the row, so a value too
        // large for the field may be cut to its largest.
        bytesPerPixel = static_cast<int32_t>(
            std::min<int64_t>(static_cast<int64_t>(bitsPerComponent) * colors / 8, INT32_MAX));
        row.assign(static_cast<size_t>(rowSize), 0);
    } catch (Exception& e) {
        e.appendError("Error while creating predictor handler for decoding");
        throw;
    }
}

void PredictorHandler::decode(const char* bytes, size_t count, std::vector<char>& output) {
    if (predictor == 1) {
        output.insert(output.end(), bytes, bytes + count);
        return;
    }
    const uint32_t rowSize = static_cast<uint32_t>(row.size());
    for (size_t i = 0; i < count; ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (expectTag) {
            rowPredictor = static_cast<signed char>(b) + 10;
            expectTag = false;
        } else if (rowPos < rowSize) {
            const uint32_t pixel = static_cast<uint32_t>(bytesPerPixel);
            const unsigned char left = rowPos >= pixel ? row[rowPos - pixel] : 0;
            const unsigned char up = row[rowPos];
            bool stored = true;
            switch (rowPredictor) {
            case 2:
                if (bitsPerComponent != 8)
                    throw Exception("Predictor cannot decode data, unsupported bpc value: " +
                                    intToString(bitsPerComponent));
                row[rowPos] = static_cast<unsigned char>(b + left);
                break;
            case 10:
                row[rowPos] = b;
                break;
            case 11:
                row[rowPos] = static_cast<unsigned char>(b + left);
                break;
            case 12:
                row[rowPos] = static_cast<unsigned char>(b + up);
                break;
            case 13:
                row[rowPos] = static_cast<unsigned char>(b + (left + up) / 2);
                break;
            case 14:
            case 15:
                throw Exception("Predictor cannot decode data, unsupported predictor value: " +
                                intToString(rowPredictor));
            default:
                stored = false;  // an unknown row type drops its bytes
                break;
            }
            if (stored)
                ++rowPos;
        }
        if (rowPos == rowSize) {
            rowPos = 0;
            expectTag = rowPredictor >= 10;
            output.insert(output.end(), row.begin(), row.end());
        }
    }
}

void decodeLZW(const std::vector<char>& input, std::vector<char>& output, PDFDictionary* parameters,
               uint64_t cap) {
    try {
        try {
            output.clear();
            output.reserve(input.size());
            if (input.empty())
                return;
            std::unique_ptr<PredictorHandler> predictor;
            if (parameters)
                predictor = std::make_unique<PredictorHandler>(parameters);

            // Codes are at most 12 bits wide, so entries past 4096 could
            // never be used: the table stops growing there.
            constexpr size_t kTableCapacity = 4096;
            constexpr size_t kInitialEntries = 257;
            std::vector<std::string> table;
            table.reserve(kTableCapacity);
            for (int i = 0; i < 256; ++i)
                table.emplace_back(1, static_cast<char>(i));
            table.emplace_back();  // 256, the clear code

            int width = 9;
            uint32_t mask = 511;
            uint32_t previous = 0;
            char firstByte = input[0];
            uint32_t buffer = 0;
            int bits = 0;
            size_t next = 0;
            std::string current;
            for (;;) {
                while (bits <= 16 && next < input.size()) {
                    buffer = (buffer << 8) | static_cast<unsigned char>(input[next++]);
                    bits += 8;
                }
                if (bits < width)
                    break;
                const uint32_t code = (buffer >> (bits - width)) & mask;
                bits -= width;
                buffer &= (1u << bits) - 1;
                if (code == 256) {
                    width = 9;
                    mask = 511;
                    table.resize(kInitialEntries);
                    continue;
                }
                if (code == 257)
                    break;
                if (code < table.size()) {
                    current = table[code];
                } else {
                    if (previous >= table.size())
                        throw Exception("Index of old and current code are bigger the size of table");
                    current = table[previous];
                    current.push_back(firstByte);
                }
                if (!emit(predictor.get(), current.data(), current.size(), output, cap))
                    return;
                firstByte = current[0];
                if (table.size() < kTableCapacity) {
                    std::string entry = previous < table.size() ? table[previous] : current;
                    entry.push_back(firstByte);
                    table.push_back(std::move(entry));
                }
                previous = code;
                const size_t entries = table.size();
                if ((entries == 511 || entries == 1023 || entries == 2047) && width < 12) {
                    ++width;
                    mask = (mask << 1) | 1;
                }
            }
        } catch (Exception& e) {
            e.appendError("Error while decoding a stream using lzw algorithm");
            throw;
        }
    } catch (std::bad_alloc&) {
        throw Exception("Bad alloc");
    }
}

namespace {

// Ends the zlib stream on every way out of decodeFlate.
struct InflateGuard {
    z_stream* stream;
    ~InflateGuard() { inflateEnd(stream); }
};

}  // namespace

void decodeFlate(const std::vector<char>& input, std::vector<char>& output, PDFDictionary* parameters,
                 uint64_t cap) {
    try {
        try {
            output.clear();
            z_stream stream{};
            if (inflateInit_(&stream, "1.2.5", static_cast<int>(sizeof(z_stream))) != Z_OK)
                throw Exception("inflateInit has failed");
            InflateGuard guard{&stream};
            std::unique_ptr<PredictorHandler> predictor;
            if (parameters)
                predictor = std::make_unique<PredictorHandler>(parameters);

            constexpr uInt kChunk = 4096;
            char chunk[kChunk];
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
            // The input is one stream's raw data, bounded far below 4 GiB.
            stream.avail_in = static_cast<uInt>(input.size());
            do {
                stream.next_out = reinterpret_cast<Bytef*>(chunk);
                stream.avail_out = kChunk;
                const int result = inflate(&stream, Z_NO_FLUSH);
                // A damaged or truncated stream keeps what came out before
                // the damage, the bytes of this last call included: zlib
                // writes only good data, and a small stream would otherwise
                // lose all of its text to damage near its end.
                if (!emit(predictor.get(), chunk, kChunk - stream.avail_out, output, cap))
                    return;
                if (result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_MEM_ERROR)
                    return;
            } while (stream.avail_out == 0);
        } catch (Exception& e) {
            e.appendError("Error while decoding a stream using flat algorithm");
            throw;
        }
    } catch (std::bad_alloc&) {
        throw Exception("Bad alloc");
    }
}

}  // namespace pdf
}  // namespace brisel
