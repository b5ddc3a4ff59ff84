// Reads the fuzz input as the body of PDF objects with the file syntax
// reader: dictionaries (and the frame of a stream after one), arrays,
// strings, names and lines, one after the other until the data ends or an
// object fails. References are not followed: the reader has no table.
#include <cstdint>
#include <memory>
#include <string>

#include "extraction/DataStream.h"
#include "extraction/Exception.h"
#include "pdf/PDFReader.h"

namespace {

using namespace brisel;
using namespace brisel::pdf;

// Objects read from one input at most; each read consumes at least a byte,
// so this only bounds the time an input of many tiny objects takes.
constexpr int kMaxObjects = 256;

void readObjects(DataStream& stream, int first_kind)
{
    PDFReader reader(&stream, PDFReader::Unread{});
    for (int i = 0; i < kMaxObjects; ++i) {
        try {
            switch ((first_kind + i) % 5) {
            case 0: {
                auto dictionary = std::make_unique<PDFDictionary>();
                reader.readDictionary(dictionary.get());
                PDFStream object(&reader, std::move(dictionary));
                reader.readStream(&object);
                break;
            }
            case 1: {
                PDFArray array;
                reader.readArray(&array);
                break;
            }
            case 2: {
                PDFString string;
                reader.readString(&string);
                break;
            }
            case 3: {
                PDFName name;
                reader.readName(&name);
                reader.readNumber();
                break;
            }
            default: {
                std::string line;
                reader.readLine(line);
                break;
            }
            }
        } catch (const Exception&) {
            if (stream.eof() || stream.tell() >= stream.size())
                return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BufferStream stream(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
    for (int kind = 0; kind < 5; ++kind) {
        stream.open();
        readObjects(stream, kind);
    }
    return 0;
}
