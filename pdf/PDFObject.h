// The values of a PDF document. Every value the reader meets, read from the
// file or built from decoded stream data, is one object of this tree; the
// rest of the PDF reader navigates documents only through its kind codes, its
// typed views and the dictionary and array getters.
//
// Indirect objects and references are placeholders that fetch their target
// through the PDFReader on first use, so asking a reference for a dictionary
// gives the referenced dictionary. Any view or type() call on an object that
// may be a reference can therefore throw brisel::Exception (the load failed);
// the getters themselves never throw for a missing key or a wrong kind.
//
// Ownership: a dictionary owns its values, an array its elements, a stream
// its dictionary and its data, an indirect object (the holder of one
// cross-reference entry) its value. A reference only borrows its target,
// which lives as long as the reader. The tree is used by the one thread that
// runs the extraction.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace brisel {
namespace pdf {

class PDFReader;
class PDFStreamIterator;

class PDFDictionary;
class PDFBoolean;
class PDFNumericInteger;
class PDFNumericFloat;
class PDFArray;
class PDFString;
class PDFName;
class PDFStream;
class PDFNull;
class PDFIndirectObject;
class PDFReferenceCall;

// Kind codes answered by PDFObject::type(). A null stands for free and empty
// objects too. Forwarding objects answer with the kind of what they stand for.
constexpr int kPdfDictionary = 0;
constexpr int kPdfBoolean = 1;
constexpr int kPdfInteger = 2;
constexpr int kPdfReal = 3;
constexpr int kPdfArray = 4;
constexpr int kPdfString = 5;
constexpr int kPdfName = 6;
constexpr int kPdfStream = 7;
constexpr int kPdfNull = 8;

class PDFObject {
public:
    virtual ~PDFObject() = default;

    virtual int type() = 0;
    // Each view gives this object as that class, or null when it is of
    // another kind. References and indirect objects load their target first
    // and answer for it.
    virtual PDFString* asString();
    virtual PDFDictionary* asDictionary();
    virtual PDFBoolean* asBoolean();
    virtual PDFNumericFloat* asNumericFloat();
    virtual PDFNumericInteger* asNumericInteger();
    virtual PDFArray* asArray();
    virtual PDFName* asName();
    virtual PDFStream* asStream();
    virtual PDFNull* asNull();
    // These four are never forwarded: they tell what the object itself is.
    virtual PDFIndirectObject* asIndirectObject();
    virtual bool isIndirectObject();
    virtual PDFReferenceCall* asReferenceCall();
    virtual bool isReferenceCall();

    // Kind tests through type(), so on a reference they load the target.
    bool isDictionary();
    bool isNumericInteger();
    bool isArray();

protected:
    PDFObject() = default;
    PDFObject(const PDFObject&) = default;
    PDFObject& operator=(const PDFObject&) = default;
};

using PDFObjectPtr = std::unique_ptr<PDFObject>;

class PDFDictionary final : public PDFObject {
public:
    PDFDictionary() = default;
    PDFDictionary(const PDFDictionary&) = delete;
    PDFDictionary& operator=(const PDFDictionary&) = delete;

    int type() override;
    PDFDictionary* asDictionary() override;

    // The entry under key (the name without its slash) as stored, a
    // reference staying a reference; null when absent.
    PDFObject* getObj(const std::string& key);
    // The entry's view, following a reference; null when absent or of
    // another kind.
    PDFDictionary* getObjAsDictionary(const std::string& key);
    PDFNumericInteger* getObjAsNumericInteger(const std::string& key);
    PDFArray* getObjAsArray(const std::string& key);
    PDFString* getObjAsString(const std::string& key);
    PDFName* getObjAsName(const std::string& key);
    PDFStream* getObjAsStream(const std::string& key);
    // The stored reference itself, not followed; null for any other entry.
    PDFReferenceCall* getObjAsReferenceCall(const std::string& key);
    // A real, else an integer as a double, else default_value.
    double getValAsDouble(const std::string& key, double default_value);
    // An integer (a real gives default_value), else default_value.
    int32_t getValAsInteger(const std::string& key, int32_t default_value);
    // A string's bytes (hexadecimal digits decoded first), else a name's
    // text, else default_value.
    std::string getValAsString(const std::string& key, const std::string& default_value);

    // Ordered by byte comparison of the keys; a stored value is never null.
    std::map<std::string, PDFObjectPtr> entries;
};

class PDFBoolean final : public PDFObject {
public:
    explicit PDFBoolean(bool value = false) : value(value) {}

    int type() override;
    PDFBoolean* asBoolean() override;

    bool value;
};

class PDFNumericInteger final : public PDFObject {
public:
    explicit PDFNumericInteger(int32_t value = 0) : value(value) {}

    int type() override;
    PDFNumericInteger* asNumericInteger() override;

    int32_t value;
};

class PDFNumericFloat final : public PDFObject {
public:
    explicit PDFNumericFloat(double value = 0.0) : value(value) {}

    int type() override;
    PDFNumericFloat* asNumericFloat() override;

    double value;
};

class PDFArray final : public PDFObject {
public:
    PDFArray() = default;
    PDFArray(const PDFArray&) = delete;
    PDFArray& operator=(const PDFArray&) = delete;

    int type() override;
    PDFArray* asArray() override;

    int32_t size() const;
    // REQUIRES: 0 <= index < size(). The index is not checked.
    PDFObject* getObj(int32_t index);
    PDFDictionary* getObjAsDictionary(int32_t index);
    PDFNumericInteger* getObjAsNumericInteger(int32_t index);
    PDFStream* getObjAsStream(int32_t index);
    PDFName* getObjAsName(int32_t index);
    double getValAsDouble(int32_t index, double default_value);
    int32_t getValAsInteger(int32_t index, int32_t default_value);

    // In document order; a stored element is never null.
    std::vector<PDFObjectPtr> elements;
};

class PDFString final : public PDFObject {
public:
    PDFString() = default;

    int type() override;
    PDFString* asString() override;

    // While isHex is set, bytes holds upper-case hexadecimal digits, two per
    // byte: turns them into the bytes once (a final lone digit is read as if
    // followed by "0") and clears isHex. Every reader of bytes calls it first.
    void decodeHex();

    bool isHex = false;
    std::string bytes;
};

class PDFName final : public PDFObject {
public:
    PDFName() = default;

    int type() override;
    PDFName* asName() override;

    // The name without its slash.
    std::string text;
};

// A stream object: its dictionary and where its raw data lies in the file.
// The data is loaded and decoded on first use (loadData), not when the
// stream is read.
class PDFStream final : public PDFObject {
public:
    PDFStream(PDFReader* reader, std::unique_ptr<PDFDictionary> dictionary);
    ~PDFStream() override;
    PDFStream(const PDFStream&) = delete;
    PDFStream& operator=(const PDFStream&) = delete;

    int type() override;
    PDFStream* asStream() override;

    // Loads the raw data once and runs it through the filter chain; throws
    // brisel::Exception, and the stream then stays unloaded.
    void loadData();
    // The iterator over the decoded data, after loadData().
    PDFStreamIterator* getIterator();
    // The filter chain, for loadData() only.
    void decodeStream();
    // The raw data read from the file, deciphered when it is encrypted.
    void decrypt(std::vector<char>& raw);
    // A new object (owned by the caller) built from the iterator's next
    // token; depth counts the arrays and dictionaries it is nested in.
    PDFObjectPtr readNextObject(int depth = 0);
    // Object number index of this object stream, as a new object owned by
    // the caller.
    PDFObjectPtr getCompressedObject(uint32_t index);

    std::unique_ptr<PDFDictionary> dictionary;
    // The decoded data with one "[" before it and one "]" after it, then one
    // zero byte that is not counted in dataSize, so that a number scanned at
    // the last token ends inside the buffer. Null until loaded.
    std::unique_ptr<char[]> data;
    // Bytes of data including the two brackets.
    int32_t dataSize = 0;
    // File position of the first raw byte (after the "stream" line).
    uint32_t offset = 0;
    // The Length of the raw data in the file.
    int32_t length = 0;
    // The dictionary has an F entry: the data lies in an external file.
    bool isExternal = false;
    // The dictionary has an N entry.
    bool isObjectStream = false;
    // No decoding is pending: cleared by readStream when the dictionary
    // names filters, set again once the chain has run.
    bool isDecoded = true;
    // The raw data is enciphered with the key of the object it belongs to.
    bool encrypted = false;
    uint32_t objectNumber = 0;
    int32_t generation = 0;
    // objectTable has been read.
    bool objectTableRead = false;
    // Per compressed object: (offset in the decoded data, object number).
    std::vector<std::pair<uint32_t, uint32_t>> objectTable;
    // Null until the data is loaded. Shared ownership only so that this
    // header needs no definition of the iterator; the stream is its one
    // owner.
    std::shared_ptr<PDFStreamIterator> iterator;
    // The reader whose file holds the data (borrowed).
    PDFReader* reader;
};

class PDFNull final : public PDFObject {
public:
    PDFNull() = default;

    int type() override;
    PDFNull* asNull() override;
};

// The holder of one cross-reference entry: it owns the object read for that
// entry and loads it through the reader on first use. Only the entries of
// the reader's table make these.
class PDFIndirectObject final : public PDFObject {
public:
    PDFIndirectObject(PDFReader* reader, uint32_t object_number, int32_t generation);
    PDFIndirectObject(const PDFIndirectObject&) = delete;
    PDFIndirectObject& operator=(const PDFIndirectObject&) = delete;

    int type() override;
    PDFString* asString() override;
    PDFDictionary* asDictionary() override;
    PDFBoolean* asBoolean() override;
    PDFNumericFloat* asNumericFloat() override;
    PDFNumericInteger* asNumericInteger() override;
    PDFArray* asArray() override;
    PDFName* asName() override;
    PDFStream* asStream() override;
    PDFNull* asNull() override;
    PDFIndirectObject* asIndirectObject() override;
    bool isIndirectObject() override;

    // Reads the value through the reader when it is not loaded yet. On
    // failure the exception gets one line naming this object, and the
    // object stays unloaded so that a later call tries again.
    void loadObject();

    int32_t generation;
    uint32_t objectNumber;
    // Set by PDFReader::readIndirectObject, which fills the holder of the
    // entry it reads.
    PDFObjectPtr value;
    PDFReader* reader;
};

// A reference "n g R". It borrows its target, loaded through the reader on
// first use; copies share the target.
class PDFReferenceCall final : public PDFObject {
public:
    explicit PDFReferenceCall(PDFReader* reader);
    PDFReferenceCall(const PDFReferenceCall& other) = default;
    PDFReferenceCall& operator=(const PDFReferenceCall& other) = default;

    int type() override;
    PDFString* asString() override;
    PDFDictionary* asDictionary() override;
    PDFBoolean* asBoolean() override;
    PDFNumericFloat* asNumericFloat() override;
    PDFNumericInteger* asNumericInteger() override;
    PDFArray* asArray() override;
    PDFName* asName() override;
    PDFStream* asStream() override;
    PDFNull* asNull() override;
    PDFReferenceCall* asReferenceCall() override;
    bool isReferenceCall() override;

    // Loads the target when it is not loaded yet. On failure the exception
    // gets one line naming this reference, and the reference stays unloaded
    // so that a later call tries again.
    void loadObject();
    // The object at the end of the chain that starts here (a target may
    // itself be a reference, which objects in object streams can be); throws
    // when the chain is longer than the reader follows.
    PDFObject* resolve();

    uint32_t objectNumber = 0;
    int32_t generation = 0;
    PDFObject* target = nullptr;
    PDFReader* reader;
};

}  // namespace pdf
}  // namespace brisel
