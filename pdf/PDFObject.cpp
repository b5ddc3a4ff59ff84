/*
 * Implements the PDF object types and the typed views by which callers ask an object what it is. A
 * view answers null unless the concrete type overrides it, so a wrong type looks like a missing
 * one instead of raising an error. Indirect objects and references forward their views to the
 * value behind them, loading it through the PDFReader on first use, so a plain-looking getter can
 * read the file and throw. Values stay owned by their container or by the holder in the reader's
 * table; the pointers handed out here are borrowed.
 */
#include "pdf/PDFObject.h"

#include <cassert>

#include "extraction/Exception.h"
#include "extraction/TextFunctions.h"
#include "pdf/PDFConversions.h"
#include "pdf/PDFReader.h"
#include "support/Limits.h"

namespace brisel {
namespace pdf {

// These defaults make a failed view a null result. A view added here also needs a line in both
// forwarding lists below, or holders and references will answer null for a value that has it.
PDFString* PDFObject::asString() { return nullptr; }
PDFDictionary* PDFObject::asDictionary() { return nullptr; }
PDFBoolean* PDFObject::asBoolean() { return nullptr; }
PDFNumericFloat* PDFObject::asNumericFloat() { return nullptr; }
PDFNumericInteger* PDFObject::asNumericInteger() { return nullptr; }
PDFArray* PDFObject::asArray() { return nullptr; }
PDFName* PDFObject::asName() { return nullptr; }
PDFStream* PDFObject::asStream() { return nullptr; }
PDFNull* PDFObject::asNull() { return nullptr; }
PDFIndirectObject* PDFObject::asIndirectObject() { return nullptr; }
bool PDFObject::isIndirectObject() { return false; }
PDFReferenceCall* PDFObject::asReferenceCall() { return nullptr; }
bool PDFObject::isReferenceCall() { return false; }

// These go by type(), which holders and references forward, so a reference to a dictionary counts
// as a dictionary. Asking can therefore load the object.
bool PDFObject::isDictionary() { return type() == kPdfDictionary; }
bool PDFObject::isNumericInteger() { return type() == kPdfInteger; }
bool PDFObject::isArray() { return type() == kPdfArray; }

// ---------------------------------------------------------------- dictionary

int PDFDictionary::type() { return kPdfDictionary; }
PDFDictionary* PDFDictionary::asDictionary() { return this; }

// Uses find, as operator[] would insert an empty entry for a missing key. The entry comes back as
// stored: a reference is returned as the reference itself, unresolved.
PDFObject* PDFDictionary::getObj(const std::string& key)
{
    auto it = entries.find(key);
    return it == entries.end() ? nullptr : it->second.get();
}

// Null means either that the key is missing or that its value is of another type. This getter and
// the similar ones below see through references, since the view is asked of the entry and
// forwarded to its target.
PDFDictionary* PDFDictionary::getObjAsDictionary(const std::string& key)
{
    PDFObject* object = getObj(key);
    return object ? object->asDictionary() : nullptr;
}

PDFNumericInteger* PDFDictionary::getObjAsNumericInteger(const std::string& key)
{
    PDFObject* object = getObj(key);
    return object ? object->asNumericInteger() : nullptr;
}

PDFArray* PDFDictionary::getObjAsArray(const std::string& key)
{
    PDFObject* object = getObj(key);
    return object ? object->asArray() : nullptr;
}

PDFString* PDFDictionary::getObjAsString(const std::string& key)
{
    PDFObject* object = getObj(key);
    return object ? object->asString() : nullptr;
}

PDFName* PDFDictionary::getObjAsName(const std::string& key)
{
    PDFObject* object = getObj(key);
    return object ? object->asName() : nullptr;
}

PDFStream* PDFDictionary::getObjAsStream(const std::string& key)
{
    PDFObject* object = getObj(key);
    return object ? object->asStream() : nullptr;
}

// Unlike the getters above, this one loads nothing: a reference answers asReferenceCall for
// itself, so its object number can be read without touching the target.
PDFReferenceCall* PDFDictionary::getObjAsReferenceCall(const std::string& key)
{
    PDFObject* object = getObj(key);
    return object ? object->asReferenceCall() : nullptr;
}

namespace {

// Both number types must be asked, because an integer does not answer asNumericFloat nor a real
// asNumericInteger. Thus 3 and 3.0 both give 3.0, while a name or string gives the default.
double numberOr(PDFObject* object, double default_value)
{
    if (!object)
        return default_value;
    if (PDFNumericFloat* real = object->asNumericFloat())
        return real->value;
    if (PDFNumericInteger* integer = object->asNumericInteger())
        return integer->value;
    return default_value;
}

// A real is not rounded or cut to an integer: 2.0 gives the default just as a string would.
int32_t integerOr(PDFObject* object, int32_t default_value)
{
    if (!object)
        return default_value;
    if (PDFNumericInteger* integer = object->asNumericInteger())
        return integer->value;
    return default_value;
}

}  // namespace

double PDFDictionary::getValAsDouble(const std::string& key, double default_value)
{
    return numberOr(getObj(key), default_value);
}

int32_t PDFDictionary::getValAsInteger(const std::string& key, int32_t default_value)
{
    return integerOr(getObj(key), default_value);
}

std::string PDFDictionary::getValAsString(const std::string& key, const std::string& default_value)
{
    PDFObject* object = getObj(key);
    if (!object)
        return default_value;
    // The hex form is decoded inside the stored object before its bytes are copied out, so later
    // readers of the same string find it decoded.
    if (PDFString* string = object->asString()) {
        string->decodeHex();
        return string->bytes;
    }
    if (PDFName* name = object->asName())
        return name->text;
    return default_value;
}

// ---------------------------------------------------------------- scalars

int PDFBoolean::type() { return kPdfBoolean; }
PDFBoolean* PDFBoolean::asBoolean() { return this; }

int PDFNumericInteger::type() { return kPdfInteger; }
PDFNumericInteger* PDFNumericInteger::asNumericInteger() { return this; }

int PDFNumericFloat::type() { return kPdfReal; }
PDFNumericFloat* PDFNumericFloat::asNumericFloat() { return this; }

int PDFName::type() { return kPdfName; }
PDFName* PDFName::asName() { return this; }

int PDFNull::type() { return kPdfNull; }
PDFNull* PDFNull::asNull() { return this; }

int PDFString::type() { return kPdfString; }
PDFString* PDFString::asString() { return this; }

// Replaces the hex digits by the bytes they stand for, in place. Code that reads bytes directly
// has to call this first; for a string that is not hex, or is already decoded, it does nothing.
void PDFString::decodeHex()
{
    if (!isHex)
        return;
    // Without clearing the flag, a second call would take the decoded bytes for digits and decode
    // them again.
    isHex = false;
    std::string decoded;
    decoded.reserve(bytes.size() / 2 + 1);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        // An odd last digit is paired with '0': "485" is read as 48 and 50, giving "HP".
        const char pair[2] = {bytes[i], i + 1 < bytes.size() ? bytes[i + 1] : '0'};
        decoded += static_cast<char>(hexPairToByte(pair));
    }
    bytes.swap(decoded);
}

// ---------------------------------------------------------------- array

int PDFArray::type() { return kPdfArray; }
PDFArray* PDFArray::asArray() { return this; }

int32_t PDFArray::size() const
{
    return static_cast<int32_t>(elements.size());
}

// The index must lie in 0 to size() - 1, and the assert checks this only in builds that keep
// asserts. Callers compare with size() first, as the form matrix code does.
PDFObject* PDFArray::getObj(int32_t index)
{
    assert(index >= 0 && index < size());
    return elements[static_cast<size_t>(index)].get();
}

// The element is used without a null check, so every slot must hold an object; a null of the file
// is a PDFNull, not an empty pointer.
PDFDictionary* PDFArray::getObjAsDictionary(int32_t index) { return getObj(index)->asDictionary(); }
PDFNumericInteger* PDFArray::getObjAsNumericInteger(int32_t index) { return getObj(index)->asNumericInteger(); }
PDFStream* PDFArray::getObjAsStream(int32_t index) { return getObj(index)->asStream(); }
PDFName* PDFArray::getObjAsName(int32_t index) { return getObj(index)->asName(); }

// The default covers an element of the wrong type, not an index past the end.
double PDFArray::getValAsDouble(int32_t index, double default_value)
{
    return numberOr(getObj(index), default_value);
}

int32_t PDFArray::getValAsInteger(int32_t index, int32_t default_value)
{
    return integerOr(getObj(index), default_value);
}

// ---------------------------------------------------------------- stream

PDFStream::PDFStream(PDFReader* reader, std::unique_ptr<PDFDictionary> dictionary)
    : dictionary(std::move(dictionary)), reader(reader)
{
}

PDFStream::~PDFStream() = default;

int PDFStream::type() { return kPdfStream; }
PDFStream* PDFStream::asStream() { return this; }

// ---------------------------------------------------------------- indirect object

PDFIndirectObject::PDFIndirectObject(PDFReader* reader, uint32_t object_number, int32_t generation)
    : generation(generation), objectNumber(object_number), reader(reader)
{
}

namespace {

// The line a failed load adds to its exception, naming the object.
std::string loadingLine(const char* who, uint32_t objectNumber, int32_t generation)
{
    return std::string(who) + ": Error while loading object with index " + uintToString(objectNumber)
           + " and generation number " + uintToString(static_cast<uint32_t>(generation));
}

}  // namespace

void PDFIndirectObject::loadObject()
{
    // An object is read once; later calls, and every view made through them, reuse the value.
    if (value)
        return;
    try {
        // The reader fills the holder of the entry it reads, which is this
        // object: every holder belongs to one entry of the reader's table.
        PDFObject* loaded = reader->readIndirectObject(objectNumber);
        assert(value.get() == loaded);
        (void)loaded;
    } catch (Exception& e) {
        // Each level of nested loading adds its own line and passes the same exception on, so the
        // message shows the path from the object that failed to the one first asked for.
        e.appendError(loadingLine("Indirect object", objectNumber, generation));
        throw;
    }
}

// Every view goes to the loaded value.
namespace {

// A free entry or an empty object loads as PDFNull, so its views answer null like those of any
// other value of the wrong type.
PDFObject* loadedValue(PDFIndirectObject* holder)
{
    holder->loadObject();
    return holder->value.get();
}

}  // namespace

// Defines one forwarding view per use. The call on the value is virtual, so a holder whose value
// is a reference passes the question on through that reference too.
#define BR_PDF_HOLDER_VIEW(Result, name)                                                                      \
    Result PDFIndirectObject::name() { return loadedValue(this)->name(); }

BR_PDF_HOLDER_VIEW(int, type)
BR_PDF_HOLDER_VIEW(PDFString*, asString)
BR_PDF_HOLDER_VIEW(PDFDictionary*, asDictionary)
BR_PDF_HOLDER_VIEW(PDFBoolean*, asBoolean)
BR_PDF_HOLDER_VIEW(PDFNumericFloat*, asNumericFloat)
BR_PDF_HOLDER_VIEW(PDFNumericInteger*, asNumericInteger)
BR_PDF_HOLDER_VIEW(PDFArray*, asArray)
BR_PDF_HOLDER_VIEW(PDFName*, asName)
BR_PDF_HOLDER_VIEW(PDFStream*, asStream)
BR_PDF_HOLDER_VIEW(PDFNull*, asNull)

PDFIndirectObject* PDFIndirectObject::asIndirectObject() { return this; }
// Not forwarded: this tells about the holder itself and loads nothing.
bool PDFIndirectObject::isIndirectObject() { return true; }

// ---------------------------------------------------------------- reference

PDFReferenceCall::PDFReferenceCall(PDFReader* reader) : reader(reader) {}

// Keeps a borrowed pointer to the value owned by the holder in the reader's table, so all
// references to one object number share one object. The target is set only when the load returns;
// after an exception the next use tries again.
void PDFReferenceCall::loadObject()
{
    if (target)
        return;
    try {
        target = reader->readIndirectObject(objectNumber);
    } catch (Exception& e) {
        e.appendError(loadingLine("Call to reference", objectNumber, generation));
        throw;
    }
}

// Returns the first object in the chain that is not a reference, or throws.
PDFObject* PDFReferenceCall::resolve()
{
    // A target can itself be a reference (an object stream may hold "9 0 R"
    // as an object), and such references can form a loop that no load ever
    // breaks, since each target is loaded already. Follow the chain in a
    // loop with a bound instead of recursing through the views.
    PDFReferenceCall* reference = this;
    for (int hops = 0;; ++hops) {
        // Each link remembers its own target, so walking the same chain again needs no further
        // loads.
        reference->loadObject();
        PDFObject* next = reference->target;
        if (!next->isReferenceCall())
            return next;
        // With a limit of 3, the third reference must lead to a value; if its target is yet
        // another reference, hops is 2 and the chain is given up.
        if (hops + 1 >= limits::kMaxPdfReferenceChain) {
            Exception e("PDF Reader: Too many references in a row");
            // Names the reference that was asked, not the link where the walk stopped.
            e.appendError(loadingLine("Call to reference", objectNumber, generation));
            throw e;
        }
        reference = next->asReferenceCall();
    }
}

// The views run on what resolve returns, which is never a reference, so they cannot recurse along
// a chain.
#define BR_PDF_REFERENCE_VIEW(Result, name)                                                                   \
    Result PDFReferenceCall::name() { return resolve()->name(); }

BR_PDF_REFERENCE_VIEW(int, type)
BR_PDF_REFERENCE_VIEW(PDFString*, asString)
BR_PDF_REFERENCE_VIEW(PDFDictionary*, asDictionary)
BR_PDF_REFERENCE_VIEW(PDFBoolean*, asBoolean)
BR_PDF_REFERENCE_VIEW(PDFNumericFloat*, asNumericFloat)
BR_PDF_REFERENCE_VIEW(PDFNumericInteger*, asNumericInteger)
BR_PDF_REFERENCE_VIEW(PDFArray*, asArray)
BR_PDF_REFERENCE_VIEW(PDFName*, asName)
BR_PDF_REFERENCE_VIEW(PDFStream*, asStream)
BR_PDF_REFERENCE_VIEW(PDFNull*, asNull)

PDFReferenceCall* PDFReferenceCall::asReferenceCall() { return this; }
// Answered without loading, which lets resolve test each link before following it.
bool PDFReferenceCall::isReferenceCall() { return true; }

}  // namespace pdf
}  // namespace brisel
