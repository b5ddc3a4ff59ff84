/*
 * Turns one encoded PDF stream into its decoded bytes. decodeFilter() picks a decoder by filter
 * name; LZW and Flate pass each piece they produce through emit(), which appends it to the output
 * directly or by way of a PredictorHandler that rebuilds rows first. The settings for that handler
 * come from readParameters(), and a null pointer to them means no prediction. Errors travel as
 * Exception, and the layers they pass add context before rethrowing the same object.
 */
#include "pdf/legacy/PDFFilters.h"

#include <vector>
#include <zlib.h>

#include "extraction/Exception.h"
#include "extraction/TextFunctions.h"
#include "pdf/legacy/PDFObject.h"
#include "pdf/legacy/PDFReader.h"
#include "support/Limits.h"

namespace brisel {
namespace pdflegacy {

namespace {

// Called after an append, so output can be over the limit by the last piece when this throws.
void checkSize(const std::string& output)
{
    if (output.size() > limits::kMaxPdfStreamBytes) throw Exception("Decoded stream is too large");
}

// Undoes TIFF and PNG prediction row by row; the row state carries over
// between pieces of input.
class PredictorHandler {
public:
    explicit PredictorHandler(const StreamParameters& p) : p_(p)
    {
        // From predictor 10 up, each row starts with a tag byte naming its method, so the method
        // stays -1 until the first tag is read. Lower values hold for the whole stream.
        expectTag_ = p.predictor >= 10;
        rowPredictor_ = p.predictor >= 10 ? -1 : p.predictor;
        bytesPerPixel_ = static_cast<int64_t>(p.bitsPerComponent) * p.colors / 8;
        // Columns count pixels, and the tag byte is not included: 100 columns of 3 colors at 8
        // bits make rows of 300 bytes, with the left neighbour 3 bytes back.
        int64_t rowSize = static_cast<int64_t>(p.columns) * p.colors * p.bitsPerComponent / 8;
        if (rowSize < 0 || rowSize > static_cast<int64_t>(limits::kMaxPdfStreamBytes))
            throw Exception("Predictor cannot decode data, invalid row size");
        row_.assign(static_cast<size_t>(rowSize), 0);
    }

    // Rebuilds bytes in place in row_: slots before rowPos_ already hold the current row, slots
    // from rowPos_ on still hold the row above (zeros for the first row). The position and the tag
    // state are members, so a row may be split between calls at any byte. Only full rows reach the
    // output; a partial last row is left out.
    void decode(const unsigned char* bytes, size_t count, std::string& output)
    {
        if (p_.predictor == 1) {
            output.append(reinterpret_cast<const char*>(bytes), count);
            checkSize(output);
            return;
        }
        // A row of no bytes has no slot for rowPos_ to point at.
        if (row_.empty()) return;
        for (size_t i = 0; i < count; ++i) {
            unsigned char b = bytes[i];
            if (expectTag_) {
                // Tags are shifted to the numbering of the predictor values: tag 2 becomes 12, the
                // case that adds the byte above.
                rowPredictor_ = static_cast<signed char>(b) + 10;
                expectTag_ = false;
                continue;
            }
            unsigned left = bytesPerPixel_ > 0 && rowPos_ >= static_cast<size_t>(bytesPerPixel_)
                                ? row_[rowPos_ - static_cast<size_t>(bytesPerPixel_)]
                                : 0;
            unsigned up = row_[rowPos_];
            switch (rowPredictor_) {
            case 2:
                if (p_.bitsPerComponent != 8)
                    throw Exception("Predictor cannot decode data, unsupported bpc value: " +
                                    intToString(p_.bitsPerComponent));
                // The sum wraps modulo 256: 250 + 10 gives 4.
                row_[rowPos_] = static_cast<unsigned char>(b + left);
                break;
            case 10: row_[rowPos_] = b; break;
            case 11: row_[rowPos_] = static_cast<unsigned char>(b + left); break;
            case 12: row_[rowPos_] = static_cast<unsigned char>(b + up); break;
            case 13: row_[rowPos_] = static_cast<unsigned char>(b + (left + up) / 2); break;
            case 14:
            case 15:
                throw Exception("Predictor cannot decode data, unsupported predictor value: " +
                                intToString(rowPredictor_));
            default:
                continue;  // no usable predictor: the byte is dropped
            }
            if (++rowPos_ == row_.size()) {
                rowPos_ = 0;
                expectTag_ = rowPredictor_ >= 10;
                // row_ keeps its contents after the output, because the next row reads them as the
                // row above.
                output.append(reinterpret_cast<const char*>(row_.data()), row_.size());
                checkSize(output);
            }
        }
    }

private:
    StreamParameters p_;
    bool expectTag_;
    int32_t rowPredictor_;
    int64_t bytesPerPixel_;
    size_t rowPos_ = 0;
    std::vector<unsigned char> row_;
};

void emit(PredictorHandler* predictor, const unsigned char* bytes, size_t count, std::string& output)
{
    if (predictor) {
        try {
            predictor->decode(bytes, count, output);
        } catch (Exception& e) {
            e.appendError("Error while decoding data by predictor");
            throw;
        }
    } else {
        output.append(reinterpret_cast<const char*>(bytes), count);
        checkSize(output);
    }
}

}  // namespace

// Starts from the defaults in StreamParameters, which a null dictionary returns unchanged. take()
// overwrites a field only when getAs() hands back an object.
StreamParameters readParameters(PDFReader& reader, PDFObject* dictionary)
{
    StreamParameters p;
    if (!dictionary) return p;
    try {
        auto take = [&](const char* key, int32_t& field) {
            PDFObject* value = reader.getAs(dictionary, key, Kind::Integer);
            if (value) field = value->integer;
        };
        take("Predictor", p.predictor);
        take("Colors", p.colors);
        take("BitsPerComponent", p.bitsPerComponent);
        take("Columns", p.columns);
        take("EarlyChange", p.earlyChange);
    } catch (Exception& e) {
        e.appendError("Error while creating predictor handler for decoding");
        throw;
    }
    return p;
}

// Names are compared whole, so a short form such as Fl ends in the exception. That branch leaves
// output as it was, whereas the decoders clear it first.
void decodeFilter(const std::string& name, const std::string& input, std::string& output,
                  const StreamParameters* parameters)
{
    if (name == "ASCIIHexDecode") {
        decodeASCIIHex(input, output);
    } else if (name == "LZWDecode") {
        decodeLZW(input, output, parameters);
    } else if (name == "RunLengthDecode") {
        decodeRunLength(input, output);
    } else if (name == "ASCII85Decode") {
        decodeASCII85(input, output);
    } else if (name == "FlateDecode") {
        decodeFlate(input, output, parameters);
    } else {
        throw Exception("Cannot decode stream: Filter " + name + " is not supported");
    }
}

// Pairs digits through high, which is -1 while no first digit is waiting. Other characters are
// skipped even inside a pair, so "4 1" gives the byte 0x41.
void decodeASCIIHex(const std::string& input, std::string& output)
{
    output.clear();
    int high = -1;
    for (unsigned char c : input) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            output += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    // An odd last digit counts as followed by 0: a final 4 gives 0x40.
    if (high >= 0) output += static_cast<char>(high * 16);
}

// Reads five characters as the base-85 digits of a 32-bit number, highest first, and writes it as
// four bytes. For example 9jqo^ has the digits 24, 73, 80, 78 and 61, which make 0x4D616E20, the
// text "Man ".
void decodeASCII85(const std::string& input, std::string& output)
{
    static const uint32_t powers[5] = {52200625, 614125, 7225, 85, 1};
    output.clear();
    try {
        uint32_t value = 0;
        int counter = 0;
        for (size_t i = 0; i < input.size(); ++i) {
            unsigned char c = input[i];
            if (c == 0 || c == 8 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32 || c == 127) continue;
            if (c == 'z') {
                // The short form for four zero bytes may stand only between groups, as it would
                // split a group begun before it.
                if (counter != 0) throw Exception("Count parameter is not equal to zero");
                output.append(4, '\0');
                continue;
            }
            if (c == '~') {
                // A ~ as the very last byte is accepted without its >.
                if (i + 1 < input.size() && input[i + 1] != '>') throw Exception("Invalid end of compressed stream");
                break;
            }
            if (c < '!' || c > 'u') throw Exception("Invalid character");
            value += (c - 33) * powers[counter];
            if (++counter == 5) {
                for (int k = 3; k >= 0; --k) output += static_cast<char>((value >> (8 * k)) & 0xFF);
                value = 0;
                counter = 0;
            }
        }
        if (counter > 0) {
            // A last group of n characters carries n - 1 bytes. Its missing digits counted as 0,
            // which leaves the value too low, so one unit of the last digit read is added. Digits
            // 24 and 63 make 1291504875 with top byte 76; adding 614125 gives 1292119000 and the
            // encoded byte, 77. A single leftover character yields nothing.
            value += powers[counter - 1];
            for (int k = 0; k < counter - 1; ++k) output += static_cast<char>((value >> (8 * (3 - k))) & 0xFF);
        }
        checkSize(output);
    } catch (Exception& e) {
        e.appendError("Error while decoding a stream using ascii-85 algorithm");
        throw;
    }
}

// A length byte below 128 copies the next length + 1 bytes, one above 128 repeats the next byte
// 257 - length times, and 128 ends the data. So 2 copies three bytes, and 254 repeats one byte
// three times.
void decodeRunLength(const std::string& input, std::string& output)
{
    output.clear();
    try {
        size_t i = 0;
        while (i < input.size()) {
            unsigned length = static_cast<unsigned char>(input[i++]);
            if (length == 128) break;
            if (length < 128) {
                // A run that the end of the input cuts off is shortened to what is left.
                size_t n = std::min<size_t>(length + 1, input.size() - i);
                output.append(input, i, n);
                i += n;
            } else if (i < input.size()) {
                output.append(257 - length, input[i++]);
            }
            checkSize(output);
        }
    } catch (Exception& e) {
        e.appendError("Error while decoding a stream using RLE algorithm");
        throw;
    }
}

// Rebuilds the encoder's string table while reading: each code writes out its entry, then adds the
// previous entry plus the first byte of the new one. previous and firstByte carry that state
// between codes. The data may end without code 257; leftover bits too few for a code are ignored.
void decodeLZW(const std::string& input, std::string& output, const StreamParameters* parameters)
{
    output.clear();
    try {
        std::unique_ptr<PredictorHandler> predictor;
        if (parameters) predictor.reset(new PredictorHandler(*parameters));
        output.reserve(input.size());
        if (input.empty()) return;
        std::vector<std::string> table;
        table.reserve(4096);
        // Entry 256 is an empty filler that keeps indexes equal to codes. The entry added for the
        // first code after a reset fills slot 257, which is never looked up because 257 ends the
        // loop, so real entries begin at 258.
        auto reset = [&]() {
            table.clear();
            for (int i = 0; i < 256; ++i) table.emplace_back(1, static_cast<char>(i));
            table.emplace_back();
        };
        reset();
        unsigned width = 9;
        uint32_t previous = 0;
        char firstByte = input[0];
        uint32_t buffer = 0;
        unsigned bits = 0;
        size_t pos = 0;
        for (;;) {
            // While input lasts, this leaves 17 to 24 bits waiting: enough for the widest code, 12
            // bits, and within the 32-bit buffer.
            while (bits <= 16 && pos < input.size()) {
                buffer = (buffer << 8) | static_cast<unsigned char>(input[pos++]);
                bits += 8;
            }
            if (bits < width) break;
            uint32_t code = (buffer >> (bits - width)) & ((1u << width) - 1);
            bits -= width;
            if (code == 256) {
                width = 9;
                reset();
                continue;
            }
            if (code == 257) break;
            std::string current;
            if (code < table.size()) {
                current = table[code];
            } else {
                // The code names an entry not added yet, as happens when the encoder uses one
                // right after making it. Its text is then the previous text plus that text's own
                // first byte: codes 65 and 258 give A, then AA.
                if (previous >= table.size())
                    throw Exception("Index of old and current code are bigger the size of table");
                current = table[previous] + firstByte;
            }
            emit(predictor.get(), reinterpret_cast<const unsigned char*>(current.data()), current.size(), output);
            if (!current.empty()) firstByte = current[0];
            // A full table keeps its codes until the next clear code.
            if (table.size() < 4096) {
                // After a reset, previous still holds a code from before it and may lie past the
                // shortened table.
                if (previous < table.size())
                    table.push_back(table[previous] + firstByte);
                else
                    table.push_back(current + firstByte);
            }
            previous = code;
            // The width grows one entry early: at 511 entries the next code is read as 10 bits.
            if ((table.size() == 511 || table.size() == 1023 || table.size() == 2047) && width < 12) ++width;
        }
    } catch (Exception& e) {
        e.appendError("Error while decoding a stream using lzw algorithm");
        throw;
    } catch (std::bad_alloc&) {
        throw Exception("Bad alloc");
    }
}

// Inflates in chunks of 4096 bytes and emits each before looking at the result, so bytes that come
// with the end of the stream or with an error are kept. The memory of zlib is not freed by
// unwinding, so both handlers call inflateEnd() just as the normal end does.
void decodeFlate(const std::string& input, std::string& output, const StreamParameters* parameters)
{
    output.clear();
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw Exception("Error while decoding a stream using flat algorithm");
    try {
        std::unique_ptr<PredictorHandler> predictor;
        if (parameters) predictor.reset(new PredictorHandler(*parameters));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        z.avail_in = static_cast<uInt>(input.size());
        unsigned char chunk[4096];
        for (;;) {
            z.next_out = chunk;
            z.avail_out = sizeof chunk;
            int result = inflate(&z, Z_NO_FLUSH);
            size_t produced = sizeof chunk - z.avail_out;
            if (produced > 0) emit(predictor.get(), chunk, produced, output);
            // Damaged data ends the stream quietly: what came out so far is
            // the result.
            if (result != Z_OK) break;
            // Input cut short can give Z_OK with nothing produced, and further calls would bring
            // nothing more.
            if (produced == 0 && z.avail_in == 0) break;
        }
    } catch (Exception& e) {
        inflateEnd(&z);
        e.appendError("Error while decoding a stream using flat algorithm");
        throw;
    } catch (std::bad_alloc&) {
        inflateEnd(&z);
        throw Exception("Bad alloc");
    }
    inflateEnd(&z);
}

}  // namespace pdflegacy
}  // namespace brisel
