// The cross-reference data of a document: classic "xref" tables with their
// trailers, cross-reference streams and hybrid files, read once from the
// newest revision back to the oldest. The newest entry for an object number
// wins; the newest Root and Info references win.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "extraction/DataStream.h"
#include "extraction/DocumentBudget.h"
#include "extraction/Exception.h"
#include "extraction/TextFunctions.h"
#include "pdf/PDFConversions.h"
#include "pdf/PDFReader.h"
#include "pdf/PDFStreamIterator.h"
#include "support/Limits.h"

namespace brisel {
namespace pdf {

namespace {

// The window at the end of the file in which "startxref" and the offset of
// the newest cross-reference data are looked for: writers may put bytes
// after "%%EOF", so the keyword need not stand in the last line.
constexpr int32_t kStartXRefWindow = 1024;
// Without the keyword the offset is the first number of the last bytes.
constexpr int32_t kLastBytesWindow = 25;
// The rebuild scans the file in blocks of this size, each read with the
// bytes of a header that a block boundary may cut.
constexpr uint32_t kScanBlock = 1u << 20;
constexpr uint32_t kScanOverlap = 64;
// How far behind an object header the rebuild looks for the marks of a
// catalog or a cross-reference stream.
constexpr uint32_t kHeaderLookahead = 512;

bool isPdfSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The offset written after the last "startxref" of the window, or after
// the first digit of its last bytes; -1 when there is none.
int64_t startXRefOffset(const char* window, int32_t size) {
    const std::string text(window, static_cast<size_t>(size));
    size_t at = text.rfind("startxref");
    size_t i = 0;
    if (at != std::string::npos) {
        i = at + 9;
        while (i < text.size() && isPdfSpace(text[i]))
            ++i;
    } else {
        i = text.size() > static_cast<size_t>(kLastBytesWindow) ? text.size() - kLastBytesWindow : 0;
        while (i < text.size() && !isDigit(text[i]))
            ++i;
    }
    if (i >= text.size() || !isDigit(text[i]))
        return -1;
    int64_t offset = 0;
    for (; i < text.size() && isDigit(text[i]); ++i)
        offset = std::min<int64_t>(offset * 10 + (text[i] - '0'), INT32_MAX);
    return offset;
}

// Where a scanned "obj" keyword at position at of block has its header: the
// object number and generation before it, each after blanks. -1 when the
// bytes before it are no header.
int64_t headerStart(const char* block, size_t at, int64_t& number, int64_t& generation) {
    size_t i = at;
    auto skipBack = [&](bool digits) {
        size_t start = i;
        while (i > 0 && (digits ? isDigit(block[i - 1]) : isPdfSpace(block[i - 1])))
            --i;
        return start - i;
    };
    if (skipBack(false) == 0)
        return -1;
    const size_t generationEnd = i;
    const size_t generationDigits = skipBack(true);
    if (generationDigits == 0 || generationDigits > 5 || skipBack(false) == 0)
        return -1;
    const size_t numberEnd = i;
    const size_t numberDigits = skipBack(true);
    if (numberDigits == 0 || numberDigits > 10)
        return -1;
    if (i > 0 && !isPdfSpace(block[i - 1]) && block[i - 1] != '>' && block[i - 1] != ']' && block[i - 1] != ')')
        return -1;
    number = std::strtoll(std::string(block + i, numberEnd - i).c_str(), nullptr, 10);
    generation = std::strtoll(std::string(block + generationEnd - generationDigits, generationDigits).c_str(), nullptr, 10);
    return static_cast<int64_t>(i);
}

// Keeps a section's object numbers inside the table the reader can hold:
// the table is a vector indexed by number, so a header such as
// "0 2000000000" must not size it, and a negative number must not index it.
bool sectionFits(int64_t first, int64_t count) {
    return first >= 0 && count >= 0 && first + count <= static_cast<int64_t>(limits::kMaxPdfObjects);
}

// Copies a Root or Info reference that the newest dictionary holding one
// gives; a direct dictionary is not taken.
void takeReference(PDFDictionary& dictionary, const char* key, bool& found, PDFReferenceCall& into) {
    if (found)
        return;
    PDFReferenceCall* reference = dictionary.getObjAsReferenceCall(key);
    if (!reference)
        return;
    into.objectNumber = reference->objectNumber;
    into.generation = reference->generation;
    found = true;
}

}  // namespace

void PDFReader::readXRef() {
    try {
        const int32_t fileSize = static_cast<int32_t>(std::min<uint32_t>(stream->size(), INT32_MAX));
        const int32_t windowSize = std::min(kStartXRefWindow, fileSize);
        if (windowSize < 1 || !stream->seek(-windowSize, 2))
            throw Exception("PDF Reader: Cant read xref data: Cant seek to the position of startxref");
        std::vector<char> window(static_cast<size_t>(windowSize));
        if (!stream->read(window.data(), 1, static_cast<uint32_t>(windowSize)))
            throw Exception("PDF Reader: Cant read xref data: Cant read the position of startxref");
        const int64_t start = startXRefOffset(window.data(), windowSize);
        if (start < 0)
            throw Exception("PDF Reader: Cant read xref data: Cant read the position of startxref");
        int32_t offset = static_cast<int32_t>(start);

        std::set<int32_t> visited{offset};
        bool hybrid = false;
        for (;;) {
            if (!stream->seek(offset, 0))
                throw Exception("PDF Reader: Cant seek to the cross reference data");
            // Writers may leave blanks between the offset and the data.
            int c = stream->getc();
            while (c >= 0 && isPdfSpace(static_cast<char>(c)))
                c = stream->getc();
            if (c < 0)
                throw Exception("PDF Reader: Unexpected end of buffer");
            offset = static_cast<int32_t>(stream->tell()) - 1;
            PDFNumericInteger* next = nullptr;
            if (c == 'x') {
                std::string line;
                readLine(line);
                if (line.compare(0, 3, "ref") != 0)
                    throw Exception("PDF Reader: Invalid xref keyword");
                readXRefTable();
                trailer.entries.clear();
                readDictionary(&trailer);
                noteEncryption(trailer);
                takeReference(trailer, "Root", rootFound, *root);
                takeReference(trailer, "Info", infoFound, *info);
                next = trailer.getObjAsNumericInteger("XRefStm");
                if (next)
                    hybrid = true;
                else
                    next = trailer.getObjAsNumericInteger("Prev");
            } else {
                stream->unGetc(c);
                PDFObjectPtr number = readNumber();
                PDFNumericInteger* integer = number->asNumericInteger();
                // The stream's own number indexes the table: it must be one
                // the table can hold.
                if (!integer || !sectionFits(integer->value, 1))
                    throw Exception("PDF Reader: Invalid XRef stream");
                const uint32_t objectNumber = static_cast<uint32_t>(integer->value);
                number.reset();
                xrefTable.resize(objectNumber + 1);
                XRefEntry& entry = xrefTable[objectNumber];
                entry.kind = 1;
                entry.offset = offset;
                entry.filled = true;
                PDFStream* xrefStream = readIndirectObject(objectNumber)->asStream();
                if (!xrefStream)
                    throw Exception("PDF Reader: Invalid XRef stream");
                readXRefStream(xrefStream);
                noteEncryption(*xrefStream->dictionary);
                takeReference(*xrefStream->dictionary, "Root", rootFound, *root);
                takeReference(*xrefStream->dictionary, "Info", infoFound, *info);
                // Once a hybrid file's trailer pointed here, the chain goes
                // on with that trailer's Prev.
                next = (hybrid ? trailer : *xrefStream->dictionary).getObjAsNumericInteger("Prev");
            }
            if (!next)
                return;
            offset = next->value;
            // A chain that comes back to a section read before ends there; so
            // does one longer than any real revision history.
            if (!visited.insert(offset).second || visited.size() > limits::kMaxPdfXRefSections)
                return;
        }
    } catch (Exception& e) {
        e.appendError("PDF Reader: Error while reading reference data");
        throw;
    }
}

void PDFReader::rebuildXRef() {
    // The references keep the objects they loaded, which go with the old
    // table.
    root = std::make_unique<PDFReferenceCall>(this);
    info = std::make_unique<PDFReferenceCall>(this);
    infoDictionary = rootDictionary = nullptr;
    metadataStream = nullptr;
    trailer.entries.clear();
    xrefTable.clear();
    rootFound = infoFound = false;
    encrypted = false;
    encryptEntry.reset();
    firstId.clear();
    decryption.reset();
    const uint32_t fileSize = stream->size();
    std::vector<int64_t> trailers;
    // Objects whose first bytes name a catalog or a cross-reference stream.
    std::vector<uint32_t> catalogs, xrefStreams;
    std::vector<char> block;
    for (uint32_t blockStart = 0; blockStart < fileSize; blockStart += kScanBlock) {
        // A scan of a large file takes seconds: a stop ends it (its text
        // would not be kept anyway).
        if (DocumentBudget::currentStopped())
            throw Exception("PDF Reader: the rebuild of the cross reference table was stopped");
        const uint32_t headBytes = std::min(blockStart, kScanOverlap);
        const uint32_t readFrom = blockStart - headBytes;
        const uint32_t length = std::min<uint32_t>(fileSize - readFrom, headBytes + kScanBlock + kHeaderLookahead);
        block.resize(length);
        if (!stream->seek(static_cast<int32_t>(readFrom), 0) || !stream->read(block.data(), 1, length))
            throw Exception("PDF Reader: Cant read the file to rebuild its cross reference table");
        // Keywords that start in this block's own part; the overlap before
        // it gives the header bytes, the lookahead after it the body.
        const size_t ownEnd = std::min<size_t>(length, headBytes + kScanBlock);
        for (size_t i = headBytes; i < ownEnd; ++i) {
            const char c = block[i];
            if (c == 'o' && i + 3 <= length && block[i + 1] == 'b' && block[i + 2] == 'j' &&
                (i + 3 == length || !isalnum(static_cast<unsigned char>(block[i + 3])))) {
                int64_t number = 0, generation = 0;
                const int64_t header = headerStart(block.data(), i, number, generation);
                if (header < 0 || !sectionFits(number, 1))
                    continue;
                xrefTable.resize(static_cast<uint32_t>(number + 1));
                XRefEntry& entry = xrefTable[static_cast<size_t>(number)];
                // A later header of the same number is a newer revision.
                entry.kind = 1;
                entry.offset = static_cast<int32_t>(readFrom + header);
                entry.generation = static_cast<int32_t>(std::min<int64_t>(generation, INT32_MAX));
                entry.filled = true;
                const std::string body(block.data() + i, std::min<size_t>(length - i, kHeaderLookahead));
                const std::string start = body.substr(0, std::min(body.find("endobj"), body.find("stream")));
                if (start.find("/Catalog") != std::string::npos)
                    catalogs.push_back(static_cast<uint32_t>(number));
                if (start.find("/XRef") != std::string::npos)
                    xrefStreams.push_back(static_cast<uint32_t>(number));
            } else if (c == 't' && i + 7 <= length && std::memcmp(block.data() + i, "trailer", 7) == 0) {
                trailers.push_back(static_cast<int64_t>(readFrom + i));
            }
        }
    }
    // Compressed objects are known only to cross-reference streams; the
    // entries found by the scan stay as they are.
    for (uint32_t number : xrefStreams) {
        try {
            PDFStream* xrefStream = readIndirectObject(number)->asStream();
            if (!xrefStream)
                continue;
            readXRefStream(xrefStream);
            noteEncryption(*xrefStream->dictionary);
            takeReference(*xrefStream->dictionary, "Root", rootFound, *root);
            takeReference(*xrefStream->dictionary, "Info", infoFound, *info);
        } catch (const Exception&) {
        }
    }
    // The newest trailer with a Root, from the end of the file.
    for (auto it = trailers.rbegin(); it != trailers.rend() && !rootFound; ++it) {
        PDFDictionary candidate;
        try {
            if (!seek(static_cast<int32_t>(*it + 7), 0))
                continue;
            readDictionary(&candidate);
        } catch (const Exception&) {
            continue;
        }
        // A reference that names no object of the file is no help.
        const auto known = [&](const char* key) {
            PDFReferenceCall* reference = candidate.getObjAsReferenceCall(key);
            return reference && reference->objectNumber < xrefTable.size() &&
                   xrefTable.filled(reference->objectNumber);
        };
        if (known("Info"))
            takeReference(candidate, "Info", infoFound, *info);
        if (!known("Root"))
            continue;
        noteEncryption(candidate);
        takeReference(candidate, "Root", rootFound, *root);
        trailer.entries.swap(candidate.entries);
    }
    // Without any trailer, the last object that calls itself a catalog.
    if (!rootFound && !catalogs.empty()) {
        const uint32_t number = catalogs.back();
        root->objectNumber = number;
        root->generation = xrefTable[number].generation;
        rootFound = true;
    }
}

void PDFReader::readXRefTable() {
    try {
        std::string line;
        for (;;) {
            const uint32_t lineStart = tell();
            readLine(line);
            if (!line.empty() && line[0] == 't') {
                // A trailer dictionary on the keyword's own line (as qpdf
                // writes "trailer << /Root 1 0 R >>") is the trailer: the
                // dictionary is read from just behind the keyword.
                if (line.compare(0, 7, "trailer") == 0 && line.find("<<") != std::string::npos)
                    seek(static_cast<int32_t>(lineStart + 7), 0);
                return;
            }
            const std::string conversionError =
                "PDF Reader: Error while coverting \"" + messageExcerpt(line) + "\" to reference info";
            const char* text = line.c_str();
            char* end = nullptr;
            const int32_t first = pdfStrtol32(text, &end);
            if (first == 0 && end == text)
                throw Exception(conversionError);
            const char* rest = end;
            const int32_t count = pdfStrtol32(rest, &end);
            if (count == 0 && end == rest)
                throw Exception(conversionError);
            if (!sectionFits(first, count))
                throw Exception("PDF Reader: Cross reference section is out of range: " + messageExcerpt(line));
            xrefTable.resize(static_cast<uint32_t>(static_cast<int64_t>(first) + count));
            for (int32_t i = 0; i < count; ++i) {
                readLine(line);
                if (line.size() < 18)
                    throw Exception("PDF Reader: Line in cross reference table is too short: " +
                                    messageExcerpt(line));
                XRefEntry& entry = xrefTable[static_cast<size_t>(first) + i];
                if (entry.filled)
                    continue;
                const std::string entryError =
                    "PDF Reader: Error while coverting \"" + messageExcerpt(line) + "\" to reference info";
                const char* entryText = line.c_str();
                const int32_t entryOffset = pdfStrtol32(entryText, &end);
                if (entryOffset == 0 && end == entryText)
                    throw Exception(entryError);
                const int32_t generation = pdfStrtol32(entryText + 11, &end);
                if (generation == 0 && end == entryText + 11)
                    throw Exception(entryError);
                entry.offset = entryOffset;
                entry.generation = generation;
                entry.kind = line[17] == 'f' ? 0 : 1;
                entry.filled = true;
            }
        }
    } catch (Exception& e) {
        e.appendError("PDF Reader: Error while reading XRef table");
        throw;
    }
}

void PDFReader::readXRefStream(PDFStream* xrefStream) {
    try {
        PDFDictionary& dictionary = *xrefStream->dictionary;
        PDFNumericInteger* size = dictionary.getObjAsNumericInteger("Size");
        if (!size)
            throw Exception("PDF Reader: No Size entry in XRef stream");
        const char* invalidIndex = "PDF Reader: \"Index\" entry in cross reference stream is invalid";

        // Subsections as (first object number, count).
        std::vector<std::pair<int64_t, int64_t>> sections;
        if (PDFArray* index = dictionary.getObjAsArray("Index")) {
            std::vector<int64_t> numbers;
            for (int32_t i = 0; i < index->size(); ++i) {
                if (PDFNumericInteger* number = index->getObjAsNumericInteger(i))
                    numbers.push_back(number->value);
            }
            if (numbers.size() % 2 != 0)
                throw Exception(invalidIndex);
            for (size_t i = 0; i < numbers.size(); i += 2)
                sections.emplace_back(numbers[i], numbers[i + 1]);
        } else {
            sections.emplace_back(0, size->value);
        }
        int64_t total = 0;
        for (const auto& section : sections) {
            if (!sectionFits(section.first, section.second))
                throw Exception(invalidIndex);
            total += section.second;
        }

        PDFArray* w = dictionary.getObjAsArray("W");
        if (!w || w->size() != 3)
            throw Exception("PDF Reader: Reference stream hasnt got \"W\" entry or this entry is invalid");
        int64_t widths[3];
        for (int32_t i = 0; i < 3; ++i) {
            PDFNumericInteger* width = w->getObjAsNumericInteger(i);
            // A negative width would move the reading backwards out of the
            // data.
            if (!width || width->value < 0)
                throw Exception("PDF Reader: \"W\" entry is invalid");
            widths[i] = width->value;
        }
        const int64_t entrySize = widths[0] + widths[1] + widths[2];
        // Entries of no bytes would let the declared counts alone, with no
        // data behind them, size the table.
        if (entrySize == 0 && total > 0)
            throw Exception("PDF Reader: \"W\" entry is invalid");

        xrefStream->getIterator();
        const unsigned char* data = reinterpret_cast<const unsigned char*>(xrefStream->data.get()) + 1;
        const int64_t dataLength = static_cast<int64_t>(xrefStream->dataSize) - 2;
        if (dataLength < entrySize * total)
            throw Exception("PDF Reader: XRef stream is too short, does not contain all declared entries");

        // Fields are read big-endian into unsigned values; a field wider
        // than four bytes keeps its low 32 bits.
        auto field = [&data](int64_t width) {
            uint64_t value = 0;
            for (int64_t i = 0; i < width; ++i)
                value = (value << 8) | *data++;
            return value;
        };
        for (const auto& section : sections) {
            xrefTable.resize(static_cast<uint32_t>(section.first + section.second));
            for (int64_t i = 0; i < section.second; ++i) {
                XRefEntry& entry = xrefTable[static_cast<size_t>(section.first + i)];
                if (entry.filled) {
                    data += entrySize;
                    continue;
                }
                int32_t kind = 1;
                for (int64_t k = 0; k < widths[0]; ++k) {
                    const unsigned char byte = *data++;
                    kind = byte < 3 ? byte : 0;
                }
                entry.kind = kind;
                entry.offset = static_cast<int32_t>(static_cast<uint32_t>(field(widths[1])));
                entry.generation = static_cast<int32_t>(static_cast<uint32_t>(field(widths[2])));
                entry.filled = true;
            }
        }
    } catch (Exception& e) {
        e.appendError("PDF Reader: Error while reading XRef stream");
        throw;
    }
}

}  // namespace pdf
}  // namespace brisel
