// Access to the objects of one PDF document for the length of one operation:
// the cross-reference data (classic tables, streams and hybrids), indirect
// objects loaded on demand from the file or from object streams, and stream
// data decoded through the filter chain. Every object belongs to the reader.
//
// Failures are brisel::Exception with the innermost cause first.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pdf/legacy/PDFLexer.h"
#include "pdf/legacy/PDFObject.h"

namespace brisel {

class DataStream;

namespace pdflegacy {

struct XRefEntry {
    int32_t kind = 0;  // 0 free, 1 in the file, 2 in an object stream
    int32_t generation = 0;  // kind 2: index inside the object stream
    uint32_t offset = 0;  // kind 2: object number of the object stream
    bool filled = false;
    bool loading = false;
    ObjectPtr value;
};

class PDFReader {
public:
    // Reads the whole stream (already open) and its cross-reference data,
    // finds Root and Info. Throws Exception.
    explicit PDFReader(DataStream& stream);

    PDFObject* readIndirectObject(uint32_t number);
    // Follows references; null for null input. A reference to a missing or
    // free object gives a null object.
    PDFObject* resolve(PDFObject* object);

    // The entry of dict under key with references followed, as the kind
    // asked for, or null.
    PDFObject* getAs(PDFObject* dict, const std::string& key, Kind kind);
    PDFObject* elementAs(PDFObject* array, size_t index, Kind kind);
    // Decodes a stream once and returns its decoded bytes.
    const std::string& streamData(PDFObject* stream);

    PDFObject* rootDictionary = nullptr;
    PDFObject* infoDictionary = nullptr;
    PDFObject* metadataStream = nullptr;

private:
    void readXRef();
    void readXRefTable(Lexer& lexer);
    void readXRefStream(PDFObject* stream);
    void takeRootAndInfo(PDFObject* dict);
    void ensureSize(uint64_t size);
    ObjectPtr readObjectAt(uint32_t offset);
    void readStreamFrame(Lexer& lexer, PDFObject* stream);
    ObjectPtr readCompressedObject(uint32_t streamNumber, int32_t index);
    void decodeStream(PDFObject* stream, std::string& out);

    std::string file_;
    std::vector<XRefEntry> table_;
    ObjectPtr trailer_;
    bool rootFound_ = false;
    bool infoFound_ = false;
    uint32_t root_ = 0;
    uint32_t info_ = 0;
    int loadDepth_ = 0;
    // Object streams: offsets of their objects, read once per stream.
    std::map<uint32_t, std::vector<uint32_t>> objectStreamOffsets_;
    std::map<uint32_t, uint32_t> objectStreamFirst_;
};

}  // namespace pdflegacy
}  // namespace brisel
