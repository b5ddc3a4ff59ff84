// Access to the objects of one PDF document for the length of one text or
// metadata extraction. Construction reads the cross-reference data (classic
// tables, cross-reference streams and hybrids, newest revision first) and
// finds the catalog ("Root"), the document information ("Info") and the
// catalog's XMP "Metadata" stream; indirect objects are then loaded on
// demand, each at most once. The reader owns every object it reads (through
// the holders of its table), so all of them live exactly as long as it.
//
// The syntax members read PDF syntax at the stream's current position and
// leave it just behind what they consumed; file reads of streams and
// indirect objects put the position back where they found it, so they can
// run while another object is being read.
//
// Every failure is a brisel::Exception whose messages read from the
// innermost cause outwards. A reader and its objects are used by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pdf/PDFDecryption.h"
#include "pdf/PDFObject.h"
#include "pdf/PDFXRefTable.h"
#include "support/Limits.h"

namespace brisel {

class DataStream;

namespace pdf {

// One cross-reference entry per object number. A new entry is free and
// unfilled, so an object number that no section names reads as free. The
// entry owns the holder of its object; entries are never copied, so each
// holder is destroyed exactly once.
struct XRefEntry {
    XRefEntry() = default;
    XRefEntry(XRefEntry&&) noexcept = default;
    XRefEntry& operator=(XRefEntry&&) noexcept = default;
    XRefEntry(const XRefEntry&) = delete;
    XRefEntry& operator=(const XRefEntry&) = delete;

    // 0 free, 1 stored in the file, 2 stored in an object stream.
    int32_t kind = 0;
    // Kind 1: the generation number; kind 2: the index inside the object
    // stream.
    int32_t generation = 0;
    // Kind 1: byte offset of the object's header; kind 2: the object number
    // of the object stream.
    int32_t offset = 0;
    // Some section has set this entry; older sections leave it alone.
    bool filled = false;
    // Made by readIndirectObject on the first load; owns the loaded object.
    std::unique_ptr<PDFIndirectObject> holder;
};

class PDFReader {
public:
    // Builds the reader over an opened stream, which it borrows and never
    // closes: reads the cross-reference data (rebuilding it when it is
    // damaged), then the Info and Root objects and the Metadata stream; an
    // encrypted document that the empty user password does not open stops
    // after the cross-reference data, with encrypted set. Throws brisel::Exception ("Root dictionary is missing!"
    // when no catalog is found).
    explicit PDFReader(DataStream* stream);

    // Builds the reader without reading anything: an empty table, no root.
    // For code that reads single objects from data whose layout it knows
    // (the tests of the syntax, table and object members).
    struct Unread {};
    PDFReader(DataStream* stream, Unread) : stream(stream) {}

    // Every object read goes with the table's holders; the stream stays open.
    ~PDFReader() = default;
    PDFReader(const PDFReader&) = delete;
    PDFReader& operator=(const PDFReader&) = delete;

    // The object with this number, owned by its entry's holder (never null,
    // never to be deleted by the caller). A second call returns the same
    // object without reading. Throws brisel::Exception.
    PDFObject* readIndirectObject(uint32_t object_number);

    // The stream's own seek, read and tell, unchanged; streams load their raw
    // data through them.
    bool seek(int32_t offset, int whence);
    bool read(void* buffer, uint32_t size, uint32_t count);
    uint32_t tell();

    // File syntax at the current position. Each throws brisel::Exception;
    // on failure the caller destroys the object it was filling.
    // The line without its end marker (LF, CR, CR LF, or a "%" whose comment
    // stays unread).
    void readLine(std::string& line);
    // The rest of a comment, after its "%".
    void skipComment();
    // Everything up to and including the first occurrence of keyword.
    void skipKeyword(const std::string& keyword);
    // Junk, then "/" and the name.
    void readName(PDFName* name);
    // Junk, then a literal "(...)" or hexadecimal "<...>" string; the bytes
    // are decoded (isHex stays false).
    void readString(PDFString* string);
    // "true" or "false" (the letters after the first are not compared).
    void readBoolean(PDFBoolean* boolean);
    // "null".
    void readNull(PDFNull* null);
    // A number: a new PDFNumericInteger, or a PDFNumericFloat when it holds
    // a ".".
    PDFObjectPtr readNumber();
    // "n g R".
    void readReference(PDFReferenceCall* reference);
    // Junk, then "[" ... "]".
    void readArray(PDFArray* array);
    // Junk, then "<<" ... ">>".
    void readDictionary(PDFDictionary* dictionary);
    // The "stream" keyword after the stream's dictionary: sets length,
    // offset and the flags, and skips the data and "endstream".
    void readStream(PDFStream* stream);

    // Cross-reference data. readXRef reads the whole chain (called once, by
    // the constructor); readXRefTable the sections of one classic table, the
    // stream standing just after the "xref" line, up to and including the
    // "trailer" line; readXRefStream the entries of one cross-reference
    // stream.
    void readXRef();
    // When the cross-reference data cannot be read or leads to no catalog:
    // a new table from the "N G obj" headers found by scanning the whole
    // file (the last one of a number wins), the entries of the
    // cross-reference streams among them, and Root and Info from the last
    // trailer that has a Root (else the last catalog object).
    void rebuildXRef();
    void readXRefTable();
    void readXRefStream(PDFStream* stream);

    // Borrowed, opened by the caller.
    DataStream* stream;
    // Indexed by object number; it only grows.
    XRefTable xrefTable;
    // The classic trailer read last.
    PDFDictionary trailer;
    // A trailer or cross-reference stream dictionary with a Root (Info)
    // reference has been seen.
    bool rootFound = false;
    bool infoFound = false;
    // A trailer or cross-reference stream dictionary has an Encrypt entry
    // that the empty user password does not open: nothing is loaded, since
    // the strings and streams cannot be read.
    bool encrypted = false;
    // The newest Encrypt entry and the first element of the ID beside it.
    PDFObjectPtr encryptEntry;
    std::string firstId;
    // Set once the empty user password opened the document: strings and
    // streams of objects read from the file after that are decrypted.
    std::unique_ptr<PDFDecryption> decryption;
    // References to the catalog and the information dictionary, with the
    // numbers of the first (newest) ones found.
    std::unique_ptr<PDFReferenceCall> root = std::make_unique<PDFReferenceCall>(this);
    std::unique_ptr<PDFReferenceCall> info = std::make_unique<PDFReferenceCall>(this);
    // Views through root and info; the catalog is never null after the
    // loading constructor.
    PDFDictionary* rootDictionary = nullptr;
    PDFDictionary* infoDictionary = nullptr;
    // The catalog's Metadata entry as a stream (data not decoded), or null.
    PDFStream* metadataStream = nullptr;

    // Loading state that stops files whose objects lead back to themselves
    // or nest without end: the object streams being loaded now, and how many
    // readIndirectObject calls are running inside each other.
    std::set<uint32_t> objectStreamsLoading;
    int loadDepth = 0;
    // Bytes the filter chains of this document have produced, against the
    // document's decoding budget.
    uint64_t decodedBytes = 0;

    // Counts one object made from an object stream's data: a number of two
    // bytes there is a record of some fifty, and a few kilobytes of file
    // inflate to millions of them. Past the document's first
    // limits::kPdfUnchargedStreamObjects each counts against its budget as
    // bytes decoded. Throws Exception once the budget is spent: the object
    // being read fails as a damaged one does.
    void holdStreamObject();
    size_t unchargedStreamObjects = limits::kPdfUnchargedStreamObjects;

private:
    // Keeps the dictionary's Encrypt entry and ID when it is the first
    // (newest) one met, and sets encrypted.
    void noteEncryption(PDFDictionary& dictionary);
    // Opens an encrypted document with the empty user password; false
    // (encrypted staying set) when that fails.
    bool openEncryption();
    // Info, Root and the Metadata stream from the references found.
    void loadCatalog();
    // Makes the empty object that the byte first (already read) starts
    // inside an array or a dictionary and steps back to its start. Null when
    // the byte starts no object, or when it starts a number (*number is then
    // set: readNumber makes that object).
    PDFObjectPtr startValue(int first, bool in_dictionary, bool* number);
    // Reads the object that startValue made.
    void fillValue(PDFObject* object);
    // Steps back over count bytes just read.
    void stepBack(int32_t count);
    // Arrays and dictionaries being read inside each other.
    int nestingDepth = 0;
};

}  // namespace pdf
}  // namespace brisel
