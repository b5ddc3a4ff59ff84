/*
 * Holds a whole PDF file in memory and turns object numbers into parsed objects on demand. The
 * constructor first walks the cross-reference sections, newest to oldest, to fill a table of
 * object locations, and only then looks up the info and root dictionaries. A request goes through
 * its table entry to a parser for either a file offset or a slot in an object stream, and the
 * result is cached in that entry, which owns it; callers get raw pointers. A stream is first
 * recorded as just an offset and a length, and its bytes are decoded at first use. Cross-reference
 * streams go through this same loading path while the table is still being filled.
 */
#include "pdf/legacy/PDFReader.h"

#include <cstring>

#include "extraction/DataStream.h"
#include "extraction/Exception.h"
#include "extraction/TextFunctions.h"
#include "pdf/legacy/PDFFilters.h"
#include "support/Limits.h"

namespace brisel {
namespace pdflegacy {

namespace {

std::string numberText(uint32_t value)
{
    return uintToString(value);
}

// Marks an entry as being loaded for the life of one load, so that a chain
// that leads back to it (a Length referring to its own stream, an object
// stream stored in itself) fails instead of recursing.
class LoadGuard {
public:
    LoadGuard(XRefEntry& entry, int& depth) : entry_(entry), depth_(depth)
    {
        // Both checks come before any state changes. If one throws, the destructor does not run,
        // so the flag and depth set by the outer load stay intact.
        if (entry.loading) throw Exception("PDF Reader: Object refers to itself while being loaded");
        if (depth >= limits::kMaxPdfLoadDepth) throw Exception("PDF Reader: Objects nested too deeply");
        entry.loading = true;
        ++depth_;
    }
    ~LoadGuard()
    {
        entry_.loading = false;
        --depth_;
    }

private:
    XRefEntry& entry_;
    int& depth_;
};

}  // namespace

PDFReader::PDFReader(DataStream& stream)
{
    uint32_t size = stream.size();
    file_.resize(size);
    // An empty file skips the read, since there is no first byte to point at, and is then rejected
    // by the length check in readXRef.
    if (size > 0 && (!stream.seek(0, 0) || !stream.read(&file_[0], 1, size)))
        throw Exception("PDF Reader: Cant read xref data: Cant read the position of startxref");
    trailer_.reset(new PDFObject(Kind::Dictionary));
    readXRef();
    if (infoFound_) {
        // The info dictionary is optional: a value of another kind just leaves the pointer null. A
        // number beyond the table still throws, because readIndirectObject is called directly
        // instead of through a Reference object.
        PDFObject* info = resolve(readIndirectObject(info_));
        infoDictionary = info && info->kind == Kind::Dictionary ? info : nullptr;
    }
    if (rootFound_) {
        PDFObject* root = resolve(readIndirectObject(root_));
        rootDictionary = root && root->kind == Kind::Dictionary ? root : nullptr;
    }
    // Unlike info, a missing or wrongly typed root makes construction fail, so later code can rely
    // on rootDictionary being set.
    if (!rootDictionary) throw Exception("Root dictionary is missing!");
    metadataStream = getAs(rootDictionary, "Metadata", Kind::Stream);
}

// Grows the table so that indexes below size are valid, and never shrinks it. The parameter is 64
// bits wide so that callers can pass a sum without wrapping. Growing can move the entries, so
// fetch an XRefEntry reference after this call and do not keep one across it.
void PDFReader::ensureSize(uint64_t size)
{
    if (size > limits::kMaxPdfObjects) throw Exception("PDF Reader: Too many objects in cross reference data");
    if (table_.size() < size) table_.resize(static_cast<size_t>(size));
}

// Keeps the first Root and Info references it meets. Sections are visited newest first, so values
// from a later update of the file win over older ones. A dictionary written directly in the
// trailer is not accepted, as just the object number is stored.
void PDFReader::takeRootAndInfo(PDFObject* dict)
{
    PDFObject* root = dict->get("Root");
    if (!rootFound_ && root && root->kind == Kind::Reference) {
        rootFound_ = true;
        root_ = root->objectNumber;
    }
    PDFObject* info = dict->get("Info");
    if (!infoFound_ && info && info->kind == Kind::Reference) {
        infoFound_ = true;
        info_ = info->objectNumber;
    }
}

// Follows the chain of cross-reference sections, each of which is a text table with a trailer or a
// stream object, until no further offset is given. Entries already filled are left alone by both
// section readers, so the newest description of an object wins.
void PDFReader::readXRef()
{
    try {
        // Without this check the subtraction below would wrap around for a file shorter than 25
        // bytes.
        if (file_.size() < 25) throw Exception("PDF Reader: Cant read xref data: Cant seek to the position of startxref");
        // The newest cross-reference offset is the first number in the last
        // 25 bytes ("startxref", the offset, "%%EOF").
        const char* tail = file_.data() + file_.size() - 25;
        size_t i = 0;
        while (i < 25 && !(tail[i] >= '0' && tail[i] <= '9')) ++i;
        if (i == 25) throw Exception("PDF Reader: Cant read xref data: Cant read the position of startxref");
        std::string digits;
        while (i < 25 && tail[i] >= '0' && tail[i] <= '9') digits += tail[i++];
        uint64_t offset = static_cast<uint64_t>(parseInt32(digits));
        // Remembers each offset visited, so that a Prev entry leading back to an earlier section
        // ends the walk instead of looping.
        std::set<uint64_t> visited{offset};
        bool hybrid = false;
        for (int sections = 0;; ++sections) {
            // Reaching the section limit is not an error: the walk stops and the entries gathered
            // so far are used.
            if (sections >= limits::kMaxPdfXRefSections) return;
            if (offset >= file_.size()) throw Exception("PDF Reader: Cant seek to the cross reference data");
            Lexer lexer(file_.data(), file_.size(), static_cast<size_t>(offset));
            // Borrowed from trailer_ or from a cached stream object, so its integer must be read
            // before trailer_ is replaced in the next round.
            PDFObject* next = nullptr;
            ObjectPtr keepTrailer;
            // A table starts with the keyword "xref", while a stream section starts with an object
            // number, as in "12 0 obj".
            if (file_[offset] == 'x') {
                if (file_.compare(offset, 4, "xref") != 0) throw Exception("PDF Reader: Invalid xref keyword");
                lexer.setPosition(offset + 4);
                readXRefTable(lexer);
                ObjectPtr trailer = lexer.readObject();
                if (trailer->kind != Kind::Dictionary) throw Exception("PDF Reader: Invalid trailer");
                trailer_ = std::move(trailer);
                takeRootAndInfo(trailer_.get());
                PDFObject* xrefStm = trailer_->get("XRefStm");
                if (xrefStm && xrefStm->kind == Kind::Integer) {
                    // A table may name a companion stream section. With XRefStm 900 and Prev 100
                    // the walk goes to 900 first, and then continues at 100, taken from the
                    // trailer kept in trailer_.
                    next = xrefStm;
                    hybrid = true;
                } else {
                    next = trailer_->get("Prev");
                }
            } else {
                ObjectPtr number = lexer.readObject(false);
                if (number->kind != Kind::Integer || number->integer < 0)
                    throw Exception("PDF Reader: Invalid XRef stream");
                uint32_t n = static_cast<uint32_t>(number->integer);
                ensureSize(static_cast<uint64_t>(n) + 1);
                XRefEntry& entry = table_[n];
                // The stream has to be loadable before its own rows have been read, so its entry
                // is pointed at the current offset by hand. Marking it filled keeps those rows
                // from overwriting it.
                if (!entry.value) {
                    entry.kind = 1;
                    entry.offset = static_cast<uint32_t>(offset);
                    entry.filled = true;
                }
                PDFObject* stream = readIndirectObject(n);
                if (stream->kind != Kind::Stream) throw Exception("PDF Reader: Invalid XRef stream");
                readXRefStream(stream);
                takeRootAndInfo(stream);
                // After a companion stream the older section is the one named by the table's
                // trailer, not by the stream.
                next = hybrid ? trailer_->get("Prev") : stream->get("Prev");
            }
            if (!next || next->kind != Kind::Integer || next->integer < 0) return;
            offset = static_cast<uint64_t>(next->integer);
            if (!visited.insert(offset).second) return;
        }
    } catch (Exception& e) {
        e.appendError("PDF Reader: Error while reading reference data");
        throw;
    }
}

// Expects the lexer just after "xref" and leaves it just after "trailer", ready for the caller to
// read the dictionary. In between it works on raw lines through its own position, and the lexer is
// moved only at the end.
void PDFReader::readXRefTable(Lexer& lexer)
{
    try {
        const char* data = lexer.data();
        size_t size = lexer.size();
        size_t pos = lexer.position();
        auto readLine = [&](std::string& line) {
            line.clear();
            for (;;) {
                // Running out of data is an error even in the middle of a line, so a table that is
                // cut off cannot end the outer loop quietly.
                if (pos >= size) throw Exception("PDF Reader: Cant read line, current content: " + line.substr(0, 64));
                char c = data[pos++];
                if (c == '\n') return;
                if (c == '\r') {
                    // A CR followed by LF counts as one line end; otherwise the LF would show up
                    // as an extra blank line and be taken for a table row.
                    if (pos < size && data[pos] == '\n') ++pos;
                    return;
                }
                // The rest of an overlong line is consumed but not stored, which bounds memory
                // when the data has no line breaks.
                if (line.size() < 256) line += c;
            }
        };
        std::string line;
        readLine(line);  // the rest of the "xref" line
        for (;;) {
            size_t lineStart = pos;
            readLine(line);
            size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos) continue;
            if (line[first] == 't') {
                // The trailer dictionary follows the keyword, on the same
                // line or a later one.
                lexer.setPosition(lineStart + first);
                lexer.consume("trailer");
                return;
            }
            char* end = nullptr;
            // A subsection header gives the first object number and a count: "3 2" means that the
            // next two lines describe objects 3 and 4, and the table needs at least 5 entries.
            long long start = std::strtoll(line.c_str(), &end, 10);
            char* end2 = nullptr;
            long long count = std::strtoll(end, &end2, 10);
            // strtoll leaves its end pointer at the start when it finds no number, which is how a
            // missing value is told apart from a real 0.
            if (end == line.c_str() || end2 == end)
                throw Exception("PDF Reader: Error while coverting \"" + line.substr(0, 64) + "\" to reference info");
            if (start < 0 || count < 0 || start + count > static_cast<long long>(limits::kMaxPdfObjects))
                throw Exception("PDF Reader: Invalid cross reference section: " + line.substr(0, 64));
            ensureSize(static_cast<uint64_t>(start + count));
            for (long long i = 0; i < count; ++i) {
                readLine(line);
                // A row such as "0000000016 00000 n" has the offset in columns 0 to 9, the
                // generation from column 11 and the type letter in column 17, so 18 characters are
                // the least that can be indexed below.
                if (line.size() < 18)
                    throw Exception("PDF Reader: Line in cross reference table is too short: " + line);
                XRefEntry& entry = table_[static_cast<size_t>(start + i)];
                // A newer section has already described this object. The line has been read by
                // now, so the position stays in step with the rows.
                if (entry.filled) continue;
                char* e1 = nullptr;
                long long offset = std::strtoll(line.c_str(), &e1, 10);
                std::string genText = line.substr(11);
                char* e2 = nullptr;
                long long generation = std::strtoll(genText.c_str(), &e2, 10);
                if (e1 == line.c_str() || e2 == genText.c_str())
                    throw Exception("PDF Reader: Error while coverting \"" + line + "\" to reference info");
                entry.kind = line[17] == 'f' ? 0 : 1;
                // An offset that does not fit a signed 32-bit value is stored as 0 instead of
                // being truncated to some other position.
                entry.offset = offset < 0 || offset > INT32_MAX ? 0 : static_cast<uint32_t>(offset);
                entry.generation = static_cast<int32_t>(generation & 0x7FFFFFFF);
                entry.filled = true;
            }
        }
    } catch (Exception& e) {
        e.appendError("PDF Reader: Error while reading XRef table");
        throw;
    }
}

// Decodes the stream and reads it as fixed-size binary rows, one per object. Index lists pairs of
// first number and count; without it there is one section running from 0 to Size.
void PDFReader::readXRefStream(PDFObject* stream)
{
    try {
        PDFObject* size = getAs(stream, "Size", Kind::Integer);
        if (!size) throw Exception("PDF Reader: No Size entry in XRef stream");
        std::vector<std::pair<int64_t, int64_t>> sections;
        uint64_t total = 0;
        PDFObject* index = getAs(stream, "Index", Kind::Array);
        if (index) {
            std::vector<int64_t> numbers;
            for (size_t i = 0; i < index->elements.size(); ++i) {
                PDFObject* n = elementAs(index, i, Kind::Integer);
                if (n) numbers.push_back(n->integer);
            }
            // The numbers are used in pairs, so an odd count would make the loop below read past
            // the end.
            if (numbers.size() % 2 != 0)
                throw Exception("PDF Reader: \"Index\" entry in cross reference stream is invalid");
            for (size_t i = 0; i < numbers.size(); i += 2) {
                if (numbers[i] < 0 || numbers[i + 1] < 0 ||
                    numbers[i] + numbers[i + 1] > static_cast<int64_t>(limits::kMaxPdfObjects))
                    throw Exception("PDF Reader: \"Index\" entry in cross reference stream is invalid");
                sections.emplace_back(numbers[i], numbers[i + 1]);
                total += static_cast<uint64_t>(numbers[i + 1]);
            }
        } else {
            if (size->integer < 0) throw Exception("PDF Reader: No Size entry in XRef stream");
            sections.emplace_back(0, size->integer);
            total = static_cast<uint64_t>(size->integer);
        }
        PDFObject* w = getAs(stream, "W", Kind::Array);
        if (!w || w->elements.size() != 3)
            throw Exception("PDF Reader: Reference stream hasnt got \"W\" entry or this entry is invalid");
        uint32_t widths[3];
        for (size_t i = 0; i < 3; ++i) {
            PDFObject* n = elementAs(w, i, Kind::Integer);
            // Eight bytes is the widest field that the 64-bit accumulators below can hold.
            if (!n || n->integer < 0 || n->integer > 8) throw Exception("PDF Reader: \"W\" entry is invalid");
            widths[i] = static_cast<uint32_t>(n->integer);
        }
        const std::string& data = streamData(stream);
        uint64_t rowSize = widths[0] + widths[1] + widths[2];
        // This one check covers the rows of all sections, and it is what lets the loops below
        // advance p without testing for the end of the data.
        if (data.size() < rowSize * total)
            throw Exception("PDF Reader: XRef stream is too short, does not contain all declared entries");
        const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
        for (auto& section : sections) {
            // Must come before the entry references below are taken, since it can move the table.
            // The stream object itself is held through a pointer and stays where it is.
            ensureSize(static_cast<uint64_t>(section.first + section.second));
            for (int64_t i = 0; i < section.second; ++i) {
                XRefEntry& entry = table_[static_cast<size_t>(section.first + i)];
                if (entry.filled) {
                    // A skipped row must still be stepped over, or the rows after it would be read
                    // from the wrong place.
                    p += rowSize;
                    continue;
                }
                // A width of 0 means the kind is not stored, and the rows then describe objects at
                // plain file offsets.
                int32_t kind = 1;
                if (widths[0] > 0) {
                    for (uint32_t k = 0; k < widths[0]; ++k) kind = *p < 3 ? *p : 0, ++p;
                }
                uint64_t offset = 0, generation = 0;
                // Fields are big-endian. With widths 1, 2, 1 the row 01 01 F4 00 gives kind 1,
                // offset 1 * 256 + 244 = 500 and generation 0.
                for (uint32_t k = 0; k < widths[1]; ++k) offset = offset * 256 + *p++;
                for (uint32_t k = 0; k < widths[2]; ++k) generation = generation * 256 + *p++;
                // For kind 2 the next two fields change meaning: offset holds the number of the
                // object stream and generation the index within it, as readIndirectObject passes
                // them on.
                entry.kind = kind;
                entry.offset = static_cast<uint32_t>(offset & 0xFFFFFFFFu);
                entry.generation = static_cast<int32_t>(generation & 0x7FFFFFFF);
                entry.filled = true;
            }
        }
    } catch (Exception& e) {
        e.appendError("PDF Reader: Error while reading XRef stream");
        throw;
    }
}

// Returns the cached object, or loads it by the kind of its entry and caches it. The table keeps
// ownership. After a failure the value stays unset and the guard clears the loading flag, so a
// later call tries again.
PDFObject* PDFReader::readIndirectObject(uint32_t number)
{
    if (number >= table_.size())
        throw Exception("PDF Reader: Cannot read indirect object. Size of the table: " + numberText(table_.size()) +
                        ", index: " + numberText(number));
    // This reference and the one in the guard are held during the whole load, so code reached from
    // here must not grow the table.
    XRefEntry& entry = table_[number];
    if (entry.value) return entry.value.get();
    try {
        LoadGuard guard(entry, loadDepth_);
        ObjectPtr value;
        if (entry.kind == 1) {
            value = readObjectAt(entry.offset);
        } else if (entry.kind == 2) {
            value = readCompressedObject(entry.offset, entry.generation);
        } else {
            // Free entries and unknown kinds yield a Null object, not a null pointer, so callers
            // have to test the kind.
            value.reset(new PDFObject(Kind::Null));
        }
        entry.value = std::move(value);
    } catch (Exception& e) {
        e.appendError("PDF Reader: Error while reading indirect object");
        throw;
    } catch (std::bad_alloc&) {
        // Turned into the reader's own exception type so that the Exception handlers further up
        // also see memory failures.
        throw Exception("Bad alloc");
    }
    return entry.value.get();
}

// Parses the object at a file offset by searching for "obj" and starting right after it. For "7 0
// obj" the match is at 4 and parsing begins at 7; the two numbers in front are passed over without
// being read.
ObjectPtr PDFReader::readObjectAt(uint32_t offset)
{
    if (offset >= file_.size())
        throw Exception("PDF Reader: Cant seek to the begginig of the indirect object, position: " +
                        numberText(offset));
    const char* start = file_.data() + offset;
    const char* found = static_cast<const char*>(memmem(start, file_.size() - offset, "obj", 3));
    if (!found) {
        Exception e("Unexpected end of buffer during skipping keyword: obj");
        e.appendError("PDF Reader: Cant find \"obj\"a keyword during reading indirect object");
        throw e;
    }
    Lexer lexer(file_.data(), file_.size(), static_cast<size_t>(found - file_.data()) + 3);
    ObjectPtr value;
    try {
        lexer.skipWhite();
        // An object with nothing between "obj" and "endobj" counts as null.
        if (lexer.consume("endobj")) return ObjectPtr(new PDFObject(Kind::Null));
        value = lexer.readObject();
        size_t afterValue = lexer.position();
        if (value->kind == Kind::Dictionary && lexer.consume("stream")) {
            // The dictionary becomes the stream object in place and keeps its entries, so lookups
            // such as Length and Filter work on it directly.
            value->kind = Kind::Stream;
            readStreamFrame(lexer, value.get());
        } else {
            // Goes back to the end of the value, whatever the lookahead did, before checking what
            // follows. The end of the file or an "e", as in "endobj", is accepted; anything else
            // means a second value.
            lexer.setPosition(afterValue);
            lexer.skipWhite();
            if (!lexer.atEnd() && lexer.data()[lexer.position()] != 'e')
                throw Exception("PDF Reader: Indirect object can contain only one object inside");
        }
    } catch (Exception& e) {
        e.appendError("PDF Reader: Cant read indirect object.");
        throw;
    }
    return value;
}

// Called with the lexer just after "stream". It records where the encoded bytes lie and how many
// there are, but does not copy or decode them; streamData does that on demand.
void PDFReader::readStreamFrame(Lexer& lexer, PDFObject* stream)
{
    try {
        // Length may be a reference, so this can load another object. That load uses a Lexer of
        // its own, and the position here is unaffected.
        PDFObject* length = getAs(stream, "Length", Kind::Integer);
        if (!length || length->integer < 0)
            throw Exception("PDF Reader: Error while reading a stream: missing \"Length\" entry");
        size_t pos = lexer.position();
        // The keyword must be followed by LF or by CR LF. A CR alone is rejected, as it would
        // leave the start of the data unclear.
        if (pos < file_.size() && file_[pos] == '\r') ++pos;
        if (pos >= file_.size() || file_[pos] != '\n')
            throw Exception("PDF Reader: Error while reading a stream: invalid beggining of the stream");
        ++pos;
        stream->offset = static_cast<uint32_t>(pos);
        stream->length = static_cast<uint32_t>(length->integer);
        stream->external = stream->get("F") != nullptr;
        // The sum is made in 64 bits so that a large length cannot wrap past the check. Data in an
        // external file is exempt, because its length says nothing about this file; streamData
        // refuses to load it.
        if (!stream->external && static_cast<uint64_t>(pos) + stream->length > file_.size())
            throw Exception("PDF Reader: Error while reading a stream: cant skip stream data");
    } catch (Exception& e) {
        e.appendError("PDF Reader: Error while reading stream");
        throw;
    }
}

// Reads an object packed in an object stream. The decoded data starts with pairs of object number
// and relative offset. With N 2, First 10 and the header "11 0 12 5 ", the offsets are 0 and 5, so
// index 1 is parsed at position 15.
ObjectPtr PDFReader::readCompressedObject(uint32_t streamNumber, int32_t index)
{
    if (streamNumber >= table_.size())
        throw Exception("PDF Reader: Cannot read compressed object. Size of the table: " +
                        numberText(table_.size()) + ", index: " + numberText(streamNumber));
    PDFObject* stream;
    try {
        stream = readIndirectObject(streamNumber);
    } catch (Exception& e) {
        e.appendError("PDF Reader: Cannot read stream with compressed objects");
        throw;
    }
    if (stream->kind != Kind::Stream) throw Exception("Object stream does not exist");
    try {
        const std::string& data = streamData(stream);
        // The header is parsed once per stream and its offsets are kept, so further objects from
        // the same stream need just a lookup.
        auto known = objectStreamOffsets_.find(streamNumber);
        if (known == objectStreamOffsets_.end()) {
            PDFObject* n = getAs(stream, "N", Kind::Integer);
            PDFObject* first = getAs(stream, "First", Kind::Integer);
            if (!n || !first || n->integer < 0 || first->integer < 0)
                throw Exception("PDF Reader: Invalid object stream");
            std::vector<uint32_t> offsets;
            Lexer lexer(data.data(), data.size());
            for (int32_t i = 0; i < n->integer; ++i) {
                Token number = lexer.next(false);
                Token offset = lexer.next(false);
                if (number.type != Token::Object || offset.type != Token::Object ||
                    offset.object->kind != Kind::Integer || offset.object->integer < 0)
                    break;
                offsets.push_back(static_cast<uint32_t>(offset.object->integer));
            }
            // Both maps are filled together; the lookup of the first offset below relies on an
            // entry being there whenever the offsets are known.
            objectStreamFirst_[streamNumber] = static_cast<uint32_t>(first->integer);
            known = objectStreamOffsets_.emplace(streamNumber, std::move(offsets)).first;
        }
        if (index < 0 || static_cast<size_t>(index) >= known->second.size())
            throw Exception("PDF Reader: Index of compressed object is out of range");
        uint64_t position = static_cast<uint64_t>(objectStreamFirst_[streamNumber]) + known->second[index];
        if (position >= data.size()) throw Exception("PDF Reader: Compressed object lies outside its stream");
        Lexer lexer(data.data(), data.size(), static_cast<size_t>(position));
        return lexer.readObject();
    } catch (Exception& e) {
        e.appendError("PDF Reader: Cant load object from object stream with index " + numberText(streamNumber));
        throw;
    }
}

// Follows references until it reaches another kind of object. Null input and numbers beyond the
// table give null, so a dangling reference looks like a missing value; failures while loading
// still throw.
PDFObject* PDFReader::resolve(PDFObject* object)
{
    for (int i = 0; object && object->kind == Kind::Reference; ++i) {
        // Two objects that are just references to each other load without trouble one at a time,
        // so the load guard does not notice them. This count is what ends such a loop.
        if (i >= limits::kMaxPdfReferenceChain) throw Exception("PDF Reader: Reference chain is too long");
        if (object->objectNumber >= table_.size()) return nullptr;
        object = readIndirectObject(object->objectNumber);
    }
    return object;
}

// Looks up a key, follows references and returns the value only if it has the wanted kind. A wrong
// kind is reported like a missing key, and a stream does not pass as a dictionary.
PDFObject* PDFReader::getAs(PDFObject* dict, const std::string& key, Kind kind)
{
    if (!dict) return nullptr;
    PDFObject* value = resolve(dict->get(key));
    if (!value) return nullptr;
    if (value->kind == kind) return value;
    if (kind == Kind::Dictionary && value->kind == Kind::Stream) return nullptr;
    return nullptr;
}

PDFObject* PDFReader::elementAs(PDFObject* array, size_t index, Kind kind)
{
    if (!array || index >= array->elements.size()) return nullptr;
    PDFObject* value = resolve(array->elements[index].get());
    return value && value->kind == kind ? value : nullptr;
}

// Decodes the stream on the first call and returns the stored bytes afterwards. The loaded flag,
// not the size, marks completion, so an empty result is not decoded again.
const std::string& PDFReader::streamData(PDFObject* stream)
{
    if (stream->loaded) return stream->data;
    try {
        if (stream->external)
            throw Exception("Cannot read stream data: data is inside external file, which is not supported yet");
        // Decoding goes into a local string that is swapped in at the end, so a failure leaves the
        // stream object unchanged and not marked as loaded.
        std::string decoded;
        decodeStream(stream, decoded);
        stream->data.swap(decoded);
        stream->loaded = true;
    } catch (Exception& e) {
        e.appendError("Error while loading stream data at offset " + numberText(stream->offset) + " and size " +
                      numberText(stream->length));
        throw;
    } catch (std::bad_alloc&) {
        Exception e("Bad alloc");
        e.appendError("Error while loading stream data at offset " + numberText(stream->offset) + " and size " +
                      numberText(stream->length));
        throw e;
    }
    return stream->data;
}

// Builds parallel lists of filters and parameters, then runs the raw bytes through the filters in
// order. With no Filter entry the bytes are returned as they are.
void PDFReader::decodeStream(PDFObject* stream, std::string& out)
{
    std::vector<std::string> names;
    std::vector<PDFObject*> parameters;
    try {
        PDFObject* filter = resolve(stream->get("Filter"));
        PDFObject* parms = resolve(stream->get("DecodeParms"));
        if (filter && filter->kind == Kind::Array) {
            for (auto& element : filter->elements) {
                PDFObject* name = resolve(element.get());
                // An element that is not a name still takes a place in the list, so that later
                // filters stay lined up with their parameters.
                names.push_back(name && name->kind == Kind::Name ? name->text : std::string());
            }
        } else if (filter && filter->kind == Kind::Name) {
            names.push_back(filter->text);
        }
        if (parms && parms->kind == Kind::Array) {
            for (auto& element : parms->elements) {
                PDFObject* p = resolve(element.get());
                parameters.push_back(p && p->kind == Kind::Dictionary ? p : nullptr);
            }
        } else if (parms) {
            parameters.push_back(parms->kind == Kind::Dictionary ? parms : nullptr);
        } else {
            // Without DecodeParms each filter gets a null entry, which makes the counts match
            // below.
            parameters.assign(names.size(), nullptr);
        }
    } catch (Exception& e) {
        e.appendError("Cannot decode stream: Cant load Filter and DecodeParms");
        throw;
    }
    if (names.size() > limits::kMaxPdfFilters) throw Exception("Cannot decode stream: too many filters");
    // The lists are paired by position. Two filters with a single parameter dictionary are
    // therefore rejected, because it is unclear which filter it belongs to.
    if (parameters.size() != names.size())
        throw Exception("Cannot decode stream: number of filters does not match the number of decoding parameters");
    if (static_cast<uint64_t>(stream->offset) + stream->length > file_.size())
        throw Exception("Cannot decode stream: cant read encoded data");
    // The filters work on a copy, so file_ stays intact for other objects.
    std::string a(file_, stream->offset, stream->length);
    std::string b;
    for (size_t k = 0; k < names.size(); ++k) {
        try {
            StreamParameters p = readParameters(*this, parameters[k]);
            // Reads from a and writes to b. From the second round on b still holds the previous
            // input when the call starts, because of the swap below.
            decodeFilter(names[k], a, b, parameters[k] ? &p : nullptr);
        } catch (Exception& e) {
            e.appendError("Error while decoding stream");
            throw;
        }
        // An odd-length chain whose last filter gave nothing keeps that
        // filter's input as the data.
        if (k + 1 == names.size() && names.size() % 2 == 1 && b.empty()) break;
        // Makes this filter's output the input of the next one; after the last round a holds the
        // final data.
        a.swap(b);
    }
    out.swap(a);
}

}  // namespace pdflegacy
}  // namespace brisel
