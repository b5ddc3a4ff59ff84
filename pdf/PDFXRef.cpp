// The cross-reference data of a document: classic "xref" tables with their
// trailers, cross-reference streams and hybrid files, read once from the
// newest revision back to the oldest. The newest entry for an object number
// wins; the newest Root and Info references win.

#include <set>
#include <string>
#include <vector>

#include "extraction/DataStream.h"
#include "extraction/Exception.h"
#include "extraction/TextFunctions.h"
#include "pdf/PDFConversions.h"
#include "pdf/PDFReader.h"
#include "pdf/PDFStreamIterator.h"
#include "support/Limits.h"

namespace brisel {
namespace pdf {

namespace {

// The window at the end of the file in which the offset of the newest
// cross-reference data is looked for.
constexpr int32_t kStartXRefWindow = 25;

// Keeps a section's object numbers inside the table the reader can hold:
// the table is a vector indexed by number, so a header such as
// "0 2000000000" must not size it, and a negative number must not index it.
bool sectionFits(int64_t first, int64_t count) {
    return first >= 0 && count >= 0 && first + count <= static_cast<int64_t>(limits::kMaxPdfObjects);
}

void growTable(std::vector<XRefEntry>& table, int64_t size) {
    if (static_cast<int64_t>(table.size()) < size)
        table.resize(static_cast<size_t>(size));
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
        if (!stream->seek(-kStartXRefWindow, 2))
            throw Exception("PDF Reader: Cant read xref data: Cant seek to the position of startxref");
        char window[kStartXRefWindow];
        if (!stream->read(window, 1, kStartXRefWindow))
            throw Exception("PDF Reader: Cant read xref data: Cant read the position of startxref");
        // The first digit in the window starts the offset, whatever stands
        // before it; "startxref" itself is not looked for.
        int i = 0;
        while (i < kStartXRefWindow && (window[i] < '0' || window[i] > '9'))
            ++i;
        if (i == kStartXRefWindow)
            throw Exception("PDF Reader: Cant read xref data: Cant read the position of startxref");
        int64_t start = 0;
        for (; i < kStartXRefWindow && window[i] >= '0' && window[i] <= '9'; ++i)
            start = std::min<int64_t>(start * 10 + (window[i] - '0'), INT32_MAX);
        int32_t offset = static_cast<int32_t>(start);

        std::set<int32_t> visited{offset};
        bool hybrid = false;
        for (;;) {
            if (!stream->seek(offset, 0))
                throw Exception("PDF Reader: Cant seek to the cross reference data");
            const int c = stream->getc();
            if (c < 0)
                throw Exception("PDF Reader: Unexpected end of buffer");
            PDFNumericInteger* next = nullptr;
            if (c == 'x') {
                std::string line;
                readLine(line);
                if (line.compare(0, 3, "ref") != 0)
                    throw Exception("PDF Reader: Invalid xref keyword");
                readXRefTable();
                trailer.entries.clear();
                readDictionary(&trailer);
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
                growTable(xrefTable, static_cast<int64_t>(objectNumber) + 1);
                XRefEntry& entry = xrefTable[objectNumber];
                entry.kind = 1;
                entry.offset = offset;
                entry.filled = true;
                PDFStream* xrefStream = readIndirectObject(objectNumber)->asStream();
                if (!xrefStream)
                    throw Exception("PDF Reader: Invalid XRef stream");
                readXRefStream(xrefStream);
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

void PDFReader::readXRefTable() {
    try {
        std::string line;
        for (;;) {
            readLine(line);
            if (!line.empty() && line[0] == 't')
                return;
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
            growTable(xrefTable, static_cast<int64_t>(first) + count);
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
            growTable(xrefTable, section.first + section.second);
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
