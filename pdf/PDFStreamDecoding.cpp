// Loading a stream's data on first use and running it through the filter
// chain its dictionary names, with the three byte-oriented filters. LZW and
// Flate live in PDFFilters.cpp.

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "extraction/DataStream.h"
#include "extraction/DocumentBudget.h"
#include "extraction/Exception.h"
#include "extraction/TextFunctions.h"
#include "pdf/PDFFilters.h"
#include "pdf/PDFObject.h"
#include "pdf/PDFReader.h"
#include "pdf/PDFStreamIterator.h"
#include "support/Limits.h"

namespace brisel {
namespace pdf {

namespace {

const char kExternalData[] =
    "Cannot read stream data: data is inside external file, which is not supported yet";

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

int hexValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Bytes that a file of this size can hold from offset on: a Length read from
// the file is checked against it before anything is allocated.
bool fitsInFile(DataStream* stream, uint32_t offset, int32_t length) {
    return length >= 0 &&
           static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) <= stream->size();
}

// The decoded data framed as "[" + bytes + "]", with a zero byte after the
// frame so that a number scanned at the last token ends inside the buffer.
std::unique_ptr<char[]> frame(const char* bytes, size_t size) {
    std::unique_ptr<char[]> data(new char[size + 3]);
    data[0] = '[';
    if (size > 0)
        std::memcpy(data.get() + 1, bytes, size);
    data[size + 1] = ']';
    data[size + 2] = '\0';
    return data;
}

// All decoded bytes of one document count against one budget: every stream
// stays in memory until the reader goes, so many streams that each stay
// below the per-stream limit must not add up to the machine's memory. Past
// the budget the document fails as it would when memory ran out.
void chargeDecodedBytes(PDFReader* reader, size_t bytes) {
    reader->decodedBytes += bytes;
    if (reader->decodedBytes > limits::kMaxPdfDocumentDecodedBytes)
        throw std::bad_alloc();
}

// What one stream may hold, decoded or loaded, from this file: the rest of
// the document's budget. Past it a stream keeps its start, as a damaged
// stream does, so the text of a bomb's first pages is read and the streams
// after it come out empty.
uint64_t decodeCap(DataStream* file) { return DocumentBudget::currentDecodeLeft(file->size()); }

}  // namespace

int getFilterCode(const std::string& name) {
    static const std::map<std::string, int> codes = {
        {"ASCIIHexDecode", 0}, {"LZWDecode", 1}, {"RunLengthDecode", 2},
        {"ASCII85Decode", 3},  {"FlateDecode", 4},
    };
    const auto found = codes.find(name);
    return found == codes.end() ? 5 : found->second;
}

void decodeASCIIHex(const std::vector<char>& input, std::vector<char>& output, uint64_t cap) {
    try {
        output.clear();
        output.reserve(input.size() / 2 + 1);
        int high = -1;
        for (char c : input) {
            if (output.size() >= cap)
                return;
            if (c >= 'a' && c <= 'f')
                c = static_cast<char>(c - 'a' + 'A');
            if (!isHexDigit(c))
                continue;
            if (high < 0) {
                high = hexValue(c);
            } else {
                output.push_back(static_cast<char>(high * 16 + hexValue(c)));
                high = -1;
            }
        }
        if (high >= 0 && output.size() < cap)
            output.push_back(static_cast<char>(high * 16));
    } catch (Exception& e) {
        e.appendError("Error while decoding a stream using ascii-hex algorithm");
        throw;
    }
}

void decodeASCII85(const std::vector<char>& input, std::vector<char>& output, uint64_t cap) {
    static const uint32_t kPowers[5] = {52200625u, 614125u, 7225u, 85u, 1u};
    try {
        output.clear();
        output.reserve(input.size());
        uint32_t value = 0;
        int count = 0;
        for (size_t i = 0; i < input.size(); ++i) {
            if (output.size() >= cap) {
                output.resize(static_cast<size_t>(cap));
                return;
            }
            const unsigned char c = static_cast<unsigned char>(input[i]);
            if (c == 0 || c == 8 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' ||
                c == 127)
                continue;
            if (c == 'z') {
                if (count != 0)
                    throw Exception("Count parameter is not equal to zero");
                output.insert(output.end(), 4, '\0');
                if (output.size() > limits::kMaxPdfStreamBytes)
                    throw std::bad_alloc();
                continue;
            }
            if (c == '~') {
                if (i + 1 < input.size() && input[i + 1] != '>')
                    throw Exception("Invalid end of compressed stream");
                break;
            }
            if (c < '!' || c > 'u')
                throw Exception("Invalid character");
            value += static_cast<uint32_t>(c - 33) * kPowers[count];
            if (++count == 5) {
                for (int shift = 24; shift >= 0; shift -= 8)
                    output.push_back(static_cast<char>(value >> shift));
                value = 0;
                count = 0;
            }
        }
        if (count > 0 && output.size() < cap) {
            // A partial group was written rounded down: adding the weight
            // of its last digit rounds it back up before it is cut.
            value += kPowers[count - 1];
            for (int k = 0, shift = 24; k < count - 1; ++k, shift -= 8)
                output.push_back(static_cast<char>(value >> shift));
        }
    } catch (Exception& e) {
        e.appendError("Error while decoding a stream using ascii-85 algorithm");
        throw;
    }
}

void decodeRunLength(const std::vector<char>& input, std::vector<char>& output, uint64_t cap) {
    try {
        output.clear();
        output.reserve(input.size());
        size_t i = 0;
        while (i < input.size()) {
            const unsigned int run = static_cast<unsigned char>(input[i++]);
            if (run == 128)
                break;
            if (run < 128) {
                const size_t copy = std::min<size_t>(run + 1, input.size() - i);
                output.insert(output.end(), input.begin() + i, input.begin() + i + copy);
                i += copy;
            } else {
                if (i >= input.size())
                    break;
                output.insert(output.end(), 257 - run, input[i++]);
            }
            // Each run may repeat a byte 128 times: a small input can ask
            // for a great deal of output.
            if (output.size() > limits::kMaxPdfStreamBytes)
                throw std::bad_alloc();
            if (output.size() >= cap) {
                output.resize(static_cast<size_t>(cap));
                return;
            }
        }
    } catch (Exception& e) {
        e.appendError("Error while decoding a stream using RLE algorithm");
        throw;
    }
}

void PDFStream::decrypt(std::vector<char>& raw) {
    if (reader->decryption)
        reader->decryption->decryptStream(raw, objectNumber, generation);
}

PDFStreamIterator* PDFStream::getIterator() {
    loadData();
    return iterator.get();
}

void PDFStream::loadData() {
    if (data)
        return;
    try {
        if (isExternal)
            throw Exception(kExternalData);
        if (!isDecoded) {
            decodeStream();
            return;
        }
        const std::string readFailure = "Cannot read stream data, size to read: " +
                                        uintToString(static_cast<uint32_t>(length)) +
                                        " from position " + uintToString(offset);
        // The read would fail anyway; checking first keeps a Length from
        // the file from sizing a huge buffer.
        if (!fitsInFile(reader->stream, offset, length))
            throw Exception(readFailure);
        const int32_t loaded = static_cast<int32_t>(
            std::min<uint64_t>(static_cast<uint64_t>(length), decodeCap(reader->stream)));
        DocumentBudget::currentChargeDecoded(static_cast<uint64_t>(loaded) + (loaded < length ? 1 : 0),
                                             reader->stream->size());
        std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(loaded) + 3]);
        buffer[0] = '[';
        const uint32_t position = reader->tell();
        if (!reader->seek(static_cast<int32_t>(offset), 0))
            throw Exception("Cannot load stream data: cant seek to the beggining of the stream, position: " +
                            uintToString(offset));
        if (!reader->read(buffer.get() + 1, 1, static_cast<uint32_t>(loaded))) {
            reader->seek(static_cast<int32_t>(position), 0);
            throw Exception(readFailure);
        }
        buffer[loaded + 1] = ']';
        buffer[loaded + 2] = '\0';
        if (!reader->seek(static_cast<int32_t>(position), 0))
            throw Exception(
                "Cannot go back to the previous position after loading stream data. Previous location: " +
                uintToString(position));
        dataSize = loaded + 2;
        if (encrypted) {
            // Decryption may shorten the data (AES drops its first block and
            // its padding).
            std::vector<char> raw(buffer.get() + 1, buffer.get() + 1 + loaded);
            decrypt(raw);
            buffer = frame(raw.data(), raw.size());
            dataSize = static_cast<int32_t>(raw.size() + 2);
        }
        data = std::move(buffer);
        iterator = std::make_shared<PDFStreamIterator>();
        iterator->init(data.get(), static_cast<uint32_t>(dataSize));
    } catch (Exception& e) {
        e.appendError("Error while loading stream data at offset " + uintToString(offset) +
                      " and size " + uintToString(static_cast<uint32_t>(length)));
        throw;
    }
}

void PDFStream::decodeStream() {
    if (isDecoded)
        return;
    if (isExternal)
        throw Exception(kExternalData);

    std::vector<PDFDictionary*> parameters;
    std::vector<std::string> filters;
    try {
        PDFObject* filter = dictionary->getObj("Filter");
        PDFObject* parms = dictionary->getObj("DecodeParms");
        if (parms) {
            if (parms->isArray()) {
                PDFArray* list = parms->asArray();
                for (int32_t i = 0; i < list->size(); ++i)
                    parameters.push_back(list->getObjAsDictionary(i));
            } else {
                parameters.push_back(parms->asDictionary());
            }
        }
        // A filter that is not a name has no code: it is reported as an
        // unsupported filter with an empty name.
        auto nameOf = [](PDFObject* object) {
            PDFName* name = object ? object->asName() : nullptr;
            return name ? name->text : std::string();
        };
        if (filter && filter->isArray()) {
            PDFArray* list = filter->asArray();
            for (int32_t i = 0; i < list->size(); ++i)
                filters.push_back(nameOf(list->getObj(i)));
        } else {
            filters.push_back(nameOf(filter));
        }
        if (!parms)
            parameters.assign(filters.size(), nullptr);
    } catch (Exception& e) {
        e.appendError("Cannot decode stream: Cant load Filter and DecodeParms");
        throw;
    }
    // Each filter decodes into a full buffer of its own; a chain longer than
    // any real file has only multiplies that work.
    if (filters.size() > limits::kMaxPdfFilters)
        throw Exception("Cannot decode stream: too many filters");
    if (parameters.size() != filters.size())
        throw Exception(
            "Cannot decode stream: number of filters does not match the number of decoding parameters");

    // The read would fail anyway; checking first keeps a Length from the
    // file from sizing a huge buffer.
    if (!fitsInFile(reader->stream, offset, length))
        throw Exception("Cannot decode stream: cant read encoded data");
    // The encoded data and each filter's output are bounded by what is left
    // of the budget; only the result stays, and only it is counted.
    const uint64_t cap = decodeCap(reader->stream);
    const int32_t loaded = static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(length), cap));
    std::vector<char> a(static_cast<size_t>(loaded));
    std::vector<char> b;
    b.reserve(static_cast<size_t>(loaded));
    const uint32_t position = reader->tell();
    if (!reader->seek(static_cast<int32_t>(offset), 0))
        throw Exception("Cannot decode stream: cant seek to the position of the stream");
    if (!reader->read(a.data(), 1, static_cast<uint32_t>(loaded))) {
        reader->seek(static_cast<int32_t>(position), 0);
        throw Exception("Cannot decode stream: cant read encoded data");
    }
    if (encrypted)
        decrypt(a);

    try {
        for (size_t k = 0; k < filters.size(); ++k) {
            const std::vector<char>& in = k % 2 == 0 ? a : b;
            std::vector<char>& out = k % 2 == 0 ? b : a;
            try {
                switch (getFilterCode(filters[k])) {
                case 0:
                    decodeASCIIHex(in, out, cap);
                    break;
                case 1:
                    decodeLZW(in, out, parameters[k], cap);
                    break;
                case 2:
                    decodeRunLength(in, out, cap);
                    break;
                case 3:
                    decodeASCII85(in, out, cap);
                    break;
                case 4:
                    decodeFlate(in, out, parameters[k], cap);
                    break;
                default:
                    throw Exception("Cannot decode stream: Filter " + filters[k] + " is not supported");
                }
                chargeDecodedBytes(reader, out.size());
            } catch (Exception& e) {
                e.appendError("Error while decoding stream");
                throw;
            }
        }
    } catch (...) {
        // Whatever failed, the file position goes back for the reader that
        // asked for this stream in the middle of another object.
        reader->seek(static_cast<int32_t>(position), 0);
        throw;
    }

    // With one filter that produced nothing, the data is the undecoded input.
    const std::vector<char>& result = filters.size() % 2 == 1 && !b.empty() ? b : a;
    // A cut counts one byte past the cap, so that the budget names its limit.
    const bool cut = cap != kNoDecodeCap && (loaded < length || a.size() >= cap || b.size() >= cap);
    DocumentBudget::currentChargeDecoded(result.size() + (cut ? 1 : 0), reader->stream->size());
    data = frame(result.data(), result.size());
    dataSize = static_cast<int32_t>(result.size() + 2);
    iterator = std::make_shared<PDFStreamIterator>();
    iterator->init(data.get(), static_cast<uint32_t>(dataSize));
    if (!reader->seek(static_cast<int32_t>(position), 0)) {
        data.reset();
        iterator.reset();
        dataSize = 0;
        throw Exception("Cannot decode stream: Cannot go back to the previous location of the file, which is " +
                        uintToString(position));
    }
    isDecoded = true;
}

}  // namespace pdf
}  // namespace brisel
