/*
 * Turns the record stream of a binary presentation into text and its property sets into metadata.
 * Each operation that reads the input clears the error flag and opens the compound storage anew,
 * so operations share only the source, the log settings and that flag. Text extraction takes a
 * Text_Content stream whole when the directory lists one; otherwise parsePptStream reads record
 * headers in a loop and hands each to parsePptRecord, which must leave the reader where the next
 * header starts. Both routes charge the document's budget, and the walk also stops when the budget
 * does.
 */
#include "readers/ppt/PPTParser.h"

#include <algorithm>
#include <cstdint>
#include <iostream>

#include "extraction/CharsetConverter.h"
#include "extraction/CompoundFileStorage.h"
#include "extraction/DocumentBudget.h"
#include "extraction/OlePropertySets.h"
#include "extraction/TextFunctions.h"
#include "extraction/ThreadSafeOLEStreamReader.h"
#include "support/Limits.h"

namespace brisel {

namespace {

// Indentation levels of the verbose record trace.
constexpr size_t kMaxLoggedRecordDepth = 64;

// Compared with the 16-bit type field of a record header. Listing a type here does not make the
// walk enter it: parsePptRecord decides that, and a type it does not know is skipped by its
// length.
enum PptRecordType : uint32_t {
    RT_Document = 1000,
    RT_DocumentEnd = 1002,
    RT_1004 = 1004,
    RT_Slide = 1006,
    RT_MainMaster = 1016,
    RT_Drawing = 1036,
    RT_List = 2000,
    RT_TextCharsAtom = 4000,
    RT_TextBytesAtom = 4008,
    RT_CString = 4026,
    RT_SlideListWithText = 4080,
    OfficeArtDgContainer = 0xF002,
    OfficeArtSpgrContainer = 0xF003,
    OfficeArtSpContainer = 0xF004,
    OfficeArtClientTextbox = 0xF00D,
};

}  // namespace

struct PPTParser::Implementation {
    bool error = false;
    std::string source_name;
    bool verbose = false;
    std::ostream* log = &std::cerr;
    // Selects the source: while this is null, openStorage reads the file named by source_name, so
    // a memory block must come with a non-null pointer.
    const char* buffer = nullptr;
    size_t buffer_size = 0;

    // The storage returned is never null but may be invalid, for instance when the file cannot be
    // opened.
    std::unique_ptr<CompoundFileStorage> openStorage() const
    {
        if (buffer == nullptr)
            return std::unique_ptr<CompoundFileStorage>(new CompoundFileStorage(source_name));
        // The storage's positions are 32-bit: a larger block is no compound
        // file it could read.
        uint32_t size = buffer_size > limits::kMaxStreamFileSize ? 0 : static_cast<uint32_t>(buffer_size);
        return std::unique_ptr<CompoundFileStorage>(new CompoundFileStorage(buffer, size));
    }

    std::string readPptTextContent(CompoundFileStorage& storage, ThreadSafeOLEStreamReader& reader);
    std::string parsePptStream(ThreadSafeOLEStreamReader& reader);
    void parsePptRecord(uint32_t type, uint32_t length, ThreadSafeOLEStreamReader& reader,
                        std::string& text);
    // The count of bytes an atom may read: length, cut to the stream's rest.
    uint32_t available(ThreadSafeOLEStreamReader& reader, uint32_t length);
};

PPTParser::PPTParser(const std::string& file_name) : impl(new Implementation)
{
    impl->source_name = file_name;
}

PPTParser::PPTParser(const char* data, std::size_t size) : impl(new Implementation)
{
    impl->buffer = data;
    impl->buffer_size = size;
    impl->source_name = "Memory buffer";
}

PPTParser::~PPTParser() = default;

void PPTParser::setVerbose(bool verbose)
{
    impl->verbose = verbose;
}

// The pointer is kept and later dereferenced without a test, so it must not be null.
void PPTParser::setLogOutput(std::ostream* log)
{
    impl->log = log;
}

bool PPTParser::checkFormat()
{
    impl->error = false;
    std::unique_ptr<CompoundFileStorage> storage = impl->openStorage();
    if (!storage->isValid())
        return false;
    std::unique_ptr<ThreadSafeOLEStreamReader> reader(
        storage->createStreamReader("PowerPoint Document"));
    return reader != nullptr;
}

std::string PPTParser::extractText(const OutputStyle&)
{
    impl->error = false;
    std::unique_ptr<CompoundFileStorage> storage = impl->openStorage();
    if (!storage->isValid()) {
        *impl->log << "Error opening " << impl->source_name << " as OLE file.\n";
        impl->error = true;
        return std::string();
    }
    std::vector<std::string> names;
    // A directory that cannot be listed is no error here: the main stream is still tried below.
    if (storage->listDirectory(names)) {
        for (const std::string& name : names) {
            // The first matching name decides. If that stream cannot be opened or read, the
            // operation fails and does not fall back to the record walk.
            if (!CompoundFileStorage::sameName(name, "Text_Content"))
                continue;
            std::unique_ptr<ThreadSafeOLEStreamReader> reader(storage->createStreamReader(name));
            if (!reader) {
                *impl->log << storage->getLastError() << "\n";
                impl->error = true;
                return std::string();
            }
            return impl->readPptTextContent(*storage, *reader);
        }
    }
    std::unique_ptr<ThreadSafeOLEStreamReader> reader(
        storage->createStreamReader("PowerPoint Document"));
    if (!reader) {
        *impl->log << "Error opening " << impl->source_name << " as OLE file.\n";
        impl->error = true;
        return std::string();
    }
    return impl->parsePptStream(*reader);
}

DocumentMetadata PPTParser::getMetadata()
{
    impl->error = false;
    DocumentMetadata metadata;
    std::unique_ptr<CompoundFileStorage> storage = impl->openStorage();
    if (!parseOleSummaryInformation(*storage, *impl->log, metadata)) {
        impl->error = true;
        return metadata;
    }
    // -1 marks a page count that is not set; a count already found in the summary is kept, and the
    // slide count is not looked up.
    if (metadata.pageCount() == -1) {
        int slides = -1;
        // Without a slide count the page count stays unknown, and no "page
        // count" field is made of the -1.
        if (!readOleSlideCount(*storage, *impl->log, slides))
            impl->error = true;
        else if (slides != -1)
            metadata.setPageCount(slides);
    }
    return metadata;
}

void PPTParser::takeLinks(std::vector<Link>&) const {}

bool PPTParser::hasError() const
{
    return impl->error;
}

std::string PPTParser::Implementation::readPptTextContent(CompoundFileStorage& storage,
                                                          ThreadSafeOLEStreamReader& reader)
{
    // The stream is read into memory whole and copied as it is converted:
    // it counts against the document's budget as bytes loaded from a file at
    // least its size, and a stream longer than the budget has left keeps its
    // start.
    const uint64_t size = reader.size();
    const uint64_t kept = std::min<uint64_t>(size, DocumentBudget::currentDecodeLeft(size));
    // A cut stream is charged one byte more than it keeps: of 1000 bytes with 600 left, 600 are
    // kept and 601 charged. An uncut stream is charged its exact size.
    DocumentBudget::currentChargeDecoded(kept + (kept < size ? 1 : 0), size);
    std::string bytes(static_cast<size_t>(kept), '\0');
    if (!reader.read(reinterpret_cast<uint8_t*>(&bytes[0]), static_cast<uint32_t>(bytes.size())) ||
        !reader.isValid()) {
        *log << "Error reading Text_Content stream.\n";
        error = true;
        return std::string();
    }
    std::string code_page;
    // The raw bytes are the starting value, so they are also the result when no code page can be
    // read.
    std::string text = bytes;
    if (readOleCodePage(storage, *log, code_page)) {
        CharsetConverter converter(code_page);
        // A code page that iconv does not know leaves the bytes as they are.
        if (converter.isValid())
            text = converter.convert(bytes);
    }
    // Vertical tabs become carriage returns here, whereas the record walk writes line feeds.
    // Replacing single bytes after the conversion cannot damage UTF-8, whose multi-byte characters
    // use only bytes from 0x80 up.
    for (char& c : text)
        if (c == '\x0B')
            c = '\x0D';
    DocumentBudget::currentChargeText(text.size());
    return text;
}

// Containers need no recursion: entering one means reading on right after its header, so its first
// child is simply the next record. Nothing in the walk marks where a container ends.
std::string PPTParser::Implementation::parsePptStream(ThreadSafeOLEStreamReader& reader)
{
    std::string text;
    // Ends of the records around the current one, outermost first, used only to indent the trace.
    // After a container ending at 199 and its child ending at 57, a record ending at 85 drops the
    // 57 and stays one level deep. All ends leave out the 8 header bytes, so a last child ends
    // level with its container and still counts as inside it.
    std::vector<uint32_t> ends;
    // Every pass consumes an 8-byte header, so the walk ends with the stream.
    for (;;) {
        // Past the document's budget (its text, its time, a stop) the text
        // of the records read so far is kept.
        if (!DocumentBudget::currentMayWalk())
            return text;
        uint32_t start = reader.tell();
        uint8_t header[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        if (!reader.read(header, 8) || !reader.isValid()) {
            *log << reader.getLastError() << "\n";
            error = true;
            return text;
        }
        // A header that reaches the end of the stream closes the walk normally. Its own type and
        // length are ignored; the RT_DocumentEnd passed instead adds no text and moves nothing.
        if (reader.tell() >= reader.size()) {
            parsePptRecord(RT_DocumentEnd, 0, reader, text);
            return text;
        }
        // Both fields are little-endian, and bytes 0 and 1 are not used. Bytes E8 03 give 0x03E8,
        // which is 1000 or RT_Document.
        uint32_t type = header[2] | (header[3] << 8);
        // The casts keep the top byte from being shifted into the sign bit of an int.
        uint32_t length = static_cast<uint32_t>(header[4]) | (static_cast<uint32_t>(header[5]) << 8) |
                          (static_cast<uint32_t>(header[6]) << 16) |
                          (static_cast<uint32_t>(header[7]) << 24);
        if (verbose) {
            // A record of length 0 ends just before it starts.
            uint32_t end = start + length - 1;
            while (!ends.empty() && ends.back() < end)
                ends.pop_back();
            // Records that claim to reach past their container would nest
            // ever deeper, and every line would be longer than the last.
            if (ends.size() >= kMaxLoggedRecordDepth)
                ends.pop_back();
            *log << std::string(ends.size(), '\t') << "record=0x" << std::hex << type << ", begin=0x"
                 << start << ", end=0x" << end << std::dec << "\n";
            ends.push_back(end);
        }
        parsePptRecord(type, length, reader, text);
        if (error)
            return text;
    }
}

// Bounds both buffers and seeks by what the stream really holds, since a header can claim up to 4
// GB. A length of 500 with 120 bytes left gives 120 and a warning, but no error.
uint32_t PPTParser::Implementation::available(ThreadSafeOLEStreamReader& reader, uint32_t length)
{
    uint32_t left = reader.size() > reader.tell() ? reader.size() - reader.tell() : 0;
    if (length > left) {
        *log << "Warning: Read past EOF\n";
        return left;
    }
    return length;
}

// Expects the reader just behind the record's header. Text atoms are read, entered containers are
// left untouched so that their children come next, and everything else is passed over.
void PPTParser::Implementation::parsePptRecord(uint32_t type, uint32_t length,
                                               ThreadSafeOLEStreamReader& reader, std::string& text)
{
    const size_t before = text.size();
    const char* name = nullptr;
    bool entered = false;
    switch (type) {
    case RT_Document: name = "RT_Document"; entered = true; break;
    case RT_DocumentEnd: name = "RT_DocumentEnd"; break;
    case RT_1004: entered = true; break;
    case RT_Slide: name = "RT_Slide"; entered = true; break;
    // As entered stays false, the master goes by in one seek together with all records nested in
    // it.
    case RT_MainMaster: name = "RT_MainMaster"; break;
    case RT_Drawing: name = "RT_Drawing"; entered = true; break;
    case RT_List: name = "RT_List"; entered = true; break;
    case RT_TextCharsAtom:
    case RT_CString: name = "RT_TextCharsAtom or RT_CString"; break;
    case RT_TextBytesAtom: name = "RT_TextBytesAtom"; break;
    case RT_SlideListWithText: name = "RT_SlideListWithText"; entered = true; break;
    case OfficeArtDgContainer: name = "OfficeArtDgContainer"; entered = true; break;
    case OfficeArtSpgrContainer: name = "OfficeArtSpgrContainer"; entered = true; break;
    case OfficeArtSpContainer: name = "OfficeArtSpContainer"; entered = true; break;
    case OfficeArtClientTextbox: name = "OfficeArtClientTextbox"; entered = true; break;
    default: break;
    }
    if (verbose && name != nullptr)
        *log << name << "\n";

    if (type == RT_TextCharsAtom || type == RT_CString) {
        uint32_t count = length / 2;
        uint32_t bytes = available(reader, 2 * count);
        // A cut can leave an odd number of bytes: a length of 10 with 7 left gives 3 units, and 6
        // bytes are read.
        count = bytes / 2;
        std::vector<uint8_t> data(2 * static_cast<size_t>(count));
        reader.read(data.data(), 2 * count);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t unit = data[2 * i] | (data[2 * i + 1] << 8);
            if (unit == 13 || unit == 11) {
                text += "\n";
                continue;
            }
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count) {
                ++i;
                unit = (unit << 16) | data[2 * i] | (data[2 * i + 1] << 8);
            }
            text += codepointToUtf8(unit);
        }
        // Written even for an empty atom, so the texts of neighbouring atoms never run together.
        text += "\n";
        // An odd length leaves one byte of the atom; the next header follows it.
        if (length % 2 != 0 && reader.tell() < reader.size())
            reader.seek(1, 1);
    } else if (type == RT_TextBytesAtom) {
        uint32_t count = available(reader, length);
        std::vector<uint8_t> data(count);
        reader.read(data.data(), count);
        // No code page is involved: each byte is the code point of the same number, so 0xE9
        // becomes U+00E9.
        for (uint8_t byte : data)
            text += byte == 11 || byte == 13 ? std::string("\n") : codepointToUtf8(byte);
        text += "\n";
    } else if (!entered) {
        uint32_t skip = available(reader, length);
        if (skip > 0)
            reader.seek(static_cast<int32_t>(skip), 1);
    }
    // The one check for the reads and seeks above, whose results are not tested. Text already
    // appended stays, and the error flag ends the caller's loop.
    if (!reader.isValid()) {
        *log << reader.getLastError() << "\n";
        error = true;
    }
    // Only what this record added is charged; the caller's loop asks the budget again before the
    // next header.
    DocumentBudget::currentChargeText(text.size() - before);
}

}  // namespace brisel
