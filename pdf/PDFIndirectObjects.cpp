// Loading indirect objects by number, from their place in the file or out of
// an object stream. Each object is read at most once per reader and belongs
// to the holder of its cross-reference entry.

#include <new>
#include <set>
#include <string>
#include <vector>

#include "extraction/DataStream.h"
#include "extraction/Exception.h"
#include "extraction/TextFunctions.h"
#include "pdf/PDFReader.h"
#include "pdf/PDFStreamIterator.h"
#include "support/Limits.h"

namespace brisel {
namespace pdf {

namespace {

// Counts the loads running inside each other for as long as one runs.
class LoadScope {
public:
    explicit LoadScope(int& depth) : depth(depth) { ++depth; }
    ~LoadScope() { --depth; }
    LoadScope(const LoadScope&) = delete;
    LoadScope& operator=(const LoadScope&) = delete;

private:
    int& depth;
};

// Marks an object stream as being loaded for as long as one of its objects
// is read from it.
class ObjectStreamMark {
public:
    ObjectStreamMark(std::set<uint32_t>& loading, uint32_t number) : loading(loading), number(number) {
        loading.insert(number);
    }
    ~ObjectStreamMark() { loading.erase(number); }
    ObjectStreamMark(const ObjectStreamMark&) = delete;
    ObjectStreamMark& operator=(const ObjectStreamMark&) = delete;

private:
    std::set<uint32_t>& loading;
    uint32_t number;
};

}  // namespace

namespace {

void readObjectBody(PDFReader& reader, PDFIndirectObject* holder) {
    DataStream* stream = reader.stream;
    auto stepBack = [stream](int32_t count) { stream->seek(-count, 1); };
    try {
        reader.skipKeyword("obj");
    } catch (Exception& e) {
        e.appendError("PDF Reader: Cant find \"obj\"a keyword during reading indirect object");
        throw;
    }

    const char* oneObject = "PDF Reader: Indirect object can contain only one object inside";
    try {
        for (;;) {
            const int c = stream->getc();
            if (c < 0)
                throw Exception("PDF Reader: Unexpected end of buffer during reading indirect object");
            if (c == 'e')
                break;
            PDFObjectPtr object;
            switch (c) {
            case '%':
                reader.skipComment();
                continue;
            case '(': {
                if (holder->value)
                    throw Exception(oneObject);
                auto string = std::make_unique<PDFString>();
                stepBack(1);
                reader.readString(string.get());
                object = std::move(string);
                break;
            }
            case '+':
            case '-':
            case '.':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                if (holder->value)
                    throw Exception(oneObject);
                stepBack(1);
                object = reader.readNumber();
                break;
            case '/': {
                if (holder->value)
                    throw Exception(oneObject);
                auto name = std::make_unique<PDFName>();
                stepBack(1);
                reader.readName(name.get());
                object = std::move(name);
                break;
            }
            case '<': {
                if (holder->value)
                    throw Exception(oneObject);
                const int second = stream->getc();
                if (second < 0)
                    throw Exception("PDF Reader: Unexpected end of buffer during reading indirect object");
                stepBack(2);
                if (second == '<') {
                    auto dictionary = std::make_unique<PDFDictionary>();
                    reader.readDictionary(dictionary.get());
                    object = std::move(dictionary);
                } else {
                    auto string = std::make_unique<PDFString>();
                    reader.readString(string.get());
                    object = std::move(string);
                }
                break;
            }
            case '[': {
                if (holder->value)
                    throw Exception(oneObject);
                auto array = std::make_unique<PDFArray>();
                stepBack(1);
                reader.readArray(array.get());
                object = std::move(array);
                break;
            }
            case 't':
            case 'f': {
                if (holder->value)
                    throw Exception(oneObject);
                auto boolean = std::make_unique<PDFBoolean>();
                stepBack(1);
                reader.readBoolean(boolean.get());
                object = std::move(boolean);
                break;
            }
            case 'n': {
                if (holder->value)
                    throw Exception(oneObject);
                auto null = std::make_unique<PDFNull>();
                stepBack(1);
                reader.readNull(null.get());
                object = std::move(null);
                break;
            }
            case 's': {
                if (!dynamic_cast<PDFDictionary*>(holder->value.get()))
                    throw Exception(
                        "PDF Reader: Error while reading indirect object: Stream cannot exist without dictionary");
                std::unique_ptr<PDFDictionary> dictionary(
                    static_cast<PDFDictionary*>(holder->value.release()));
                // The stream goes into the holder before its frame is read, so
                // a Length that refers back to this object finds the stream
                // instead of reading it again.
                holder->value = std::make_unique<PDFStream>(&reader, std::move(dictionary));
                stepBack(1);
                reader.readStream(static_cast<PDFStream*>(holder->value.get()));
                continue;
            }
            default:
                continue;  // white space, a stray ">" and the like
            }
            holder->value = std::move(object);
        }
    } catch (Exception& e) {
        e.appendError("PDF Reader: Cant read indirect object.");
        throw;
    } catch (std::bad_alloc&) {
        throw Exception("Bad alloc");
    }

    char keyword[5];
    if (!stream->read(keyword, 1, 5))
        throw Exception(
            "PDF Reader: Unexpected end of buffer during reading indirect object, error while reading endobj keyword");
    if (std::string(keyword, 5) != "ndobj")
        throw Exception("PDF Reader: Invalid keyword for end of the object");
    if (!holder->value)
        holder->value = std::make_unique<PDFNull>();  // an empty object
}

PDFObject* readCompressedObject(PDFReader& reader, uint32_t object_number, PDFIndirectObject* holder) {
    XRefTable& xrefTable = reader.xrefTable;
    const uint32_t streamNumber = static_cast<uint32_t>(xrefTable[object_number].offset);
    const uint32_t index = static_cast<uint32_t>(xrefTable[object_number].generation);
    if (streamNumber >= xrefTable.size())
        throw Exception("PDF Reader: Cannot read compressed object. Size of the table: " +
                        uintToString(static_cast<uint32_t>(xrefTable.size())) +
                        ", index: " + uintToString(streamNumber));
    // An object stream listed as stored in itself, directly or through
    // others, would otherwise load itself without end.
    if (reader.objectStreamsLoading.count(streamNumber))
        throw Exception("PDF Reader: Object stream cycle detected, object stream number " +
                        uintToString(streamNumber));
    ObjectStreamMark mark(reader.objectStreamsLoading, streamNumber);

    XRefEntry& streamEntry = xrefTable[streamNumber];
    if (!streamEntry.holder)
        streamEntry.holder =
            std::make_unique<PDFIndirectObject>(&reader, streamNumber, streamEntry.generation);
    PDFIndirectObject* streamHolder = streamEntry.holder.get();
    if (!streamHolder->value) {
        try {
            reader.readIndirectObject(streamNumber);
        } catch (Exception& e) {
            e.appendError("PDF Reader: Cannot read stream with compressed objects");
            throw;
        }
    }
    PDFStream* objectStream = streamHolder->asStream();
    if (!objectStream)
        throw Exception("Object stream does not exist");
    PDFObjectPtr value;
    try {
        value = objectStream->getCompressedObject(index);
    } catch (Exception& e) {
        e.appendError("PDF Reader: Cant load object from object stream with index " +
                      uintToString(streamNumber));
        throw;
    }
    // A value once handed out is never replaced; a nested load that got here
    // first keeps its object.
    if (!holder->value)
        holder->value = std::move(value);
    return holder->value.get();
}

}  // namespace

PDFObject* PDFReader::readIndirectObject(uint32_t object_number) {
    if (object_number >= xrefTable.size())
        throw Exception("PDF Reader: Cannot read indirect object. Size of the table: " +
                        uintToString(static_cast<uint32_t>(xrefTable.size())) +
                        ", index: " + uintToString(object_number));
    try {
        // The table does not change while objects load, but the entry is
        // looked up again after every nested load all the same; the holder
        // itself never moves.
        if (!xrefTable[object_number].holder)
            xrefTable[object_number].holder = std::make_unique<PDFIndirectObject>(
                this, object_number, xrefTable[object_number].generation);
        PDFIndirectObject* holder = xrefTable[object_number].holder.get();
        if (holder->value)
            return holder->value.get();

        // A Length by reference, an object stream and the objects in it can
        // lead from one load to the next; a crafted file could chain them
        // deeper than the stack holds.
        LoadScope scope(loadDepth);
        if (loadDepth > limits::kMaxPdfLoadDepth)
            throw Exception("PDF Reader: Too many objects loaded inside each other, at object " +
                            uintToString(object_number));

        const int32_t kind = xrefTable[object_number].kind;
        if (kind == 0) {
            holder->value = std::make_unique<PDFNull>();
            return holder->value.get();
        }
        if (kind == 2)
            return readCompressedObject(*this, object_number, holder);

        const int32_t offset = xrefTable[object_number].offset;
        const uint32_t position = stream->tell();
        if (!stream->seek(offset, 0))
            throw Exception("PDF Reader: Cant seek to the begginig of the indirect object, position: " +
                            uintToString(static_cast<uint32_t>(offset)));
        try {
            readObjectBody(*this, holder);
        } catch (...) {
            // Nothing half-read stays behind, and the reader that asked for
            // this object in the middle of another finds its position again.
            holder->value.reset();
            stream->seek(static_cast<int32_t>(position), 0);
            throw;
        }
        if (!stream->seek(static_cast<int32_t>(position), 0)) {
            holder->value.reset();
            throw Exception("Cant seek to the prevoius positon after reading an object");
        }
        // Objects inside object streams are in the clear once their stream
        // is decrypted; only those read from the file carry their own key.
        if (decryption)
            decryption->decryptObject(holder->value.get(), object_number, holder->generation);
        return holder->value.get();
    } catch (Exception& e) {
        e.appendError("PDF Reader: Error while reading indirect object");
        throw;
    }
}

PDFObjectPtr PDFStream::getCompressedObject(uint32_t index) {
    try {
        loadData();
        if (!isObjectStream)
            throw Exception("Stream does not contain any compressed objects");
        if (!objectTableRead) {
            PDFNumericInteger* count = dictionary->getObjAsNumericInteger("N");
            if (!count)
                throw Exception("Object stream must contain \"N\" entry in its dictionary");
            PDFNumericInteger* first = dictionary->getObjAsNumericInteger("First");
            if (!first)
                throw Exception("Object stream must contain \"First\" entry in its dictionary");
            iterator->backToRoot();
            iterator->levelDown();
            // N comes from the file: the table grows only with the pairs the
            // data really holds (a missing number ends the read with an
            // error), and nothing is reserved for N up front.
            try {
                for (int32_t i = 0; i < count->value; ++i) {
                    iterator->next();
                    const uint32_t number = static_cast<uint32_t>(iterator->toLong());
                    iterator->next();
                    const uint32_t offset = static_cast<uint32_t>(iterator->toLong());
                    objectTable.emplace_back(offset + static_cast<uint32_t>(first->value), number);
                }
            } catch (...) {
                objectTable.clear();
                throw;
            }
            objectTableRead = true;
        }
        iterator->backToRoot();
        iterator->levelDown();
        if (index >= objectTable.size())
            throw Exception("Specified compressed object does not exist in the stream");
        const uint32_t offset = objectTable[index].first;
        try {
            iterator->seek(offset);
        } catch (Exception& e) {
            e.appendError("Cant seek to the compressed object, offset: " + uintToString(offset));
            throw;
        }
        return readNextObject();
    } catch (Exception& e) {
        e.appendError("Error while reading compressed object number " + uintToString(index) +
                      " in the stream");
        throw;
    }
}

}  // namespace pdf
}  // namespace brisel
