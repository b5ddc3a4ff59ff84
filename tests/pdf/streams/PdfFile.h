// Writes small PDF files byte by byte for the tests of the cross-reference,
// object and stream readers: objects where the test puts them, classic
// tables and cross-reference streams as the test spells them, and the
// offsets of everything written, so that damaged files are easy to make.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "extraction/DataStream.h"
#include "extraction/Exception.h"
#include "pdf/PDFReader.h"
#include "tests/pdf/Backtrace.h"

namespace brisel {
namespace pdf {
namespace test {

class PdfFile {
public:
    PdfFile() : text("%PDF-1.5\n") {}

    // Appends "n 0 obj\n" + body + "\nendobj\n" and remembers where it began.
    size_t object(int number, const std::string& body) {
        offsets[number] = text.size();
        text += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        return offsets[number];
    }

    // A stream object's body with its Length.
    static std::string stream(const std::string& dictionary, const std::string& data) {
        return "<<" + dictionary + "/Length " + std::to_string(data.size()) + ">>\nstream\n" + data +
               "\nendstream";
    }

    // A classic table of one section 0..size-1 from the objects written so
    // far (others free), then the trailer. Returns the table's offset.
    size_t table(int size, const std::string& trailer) {
        const size_t at = text.size();
        text += "xref\n0 " + std::to_string(size) + "\n";
        for (int n = 0; n < size; ++n)
            text += entry(n);
        text += "trailer\n<<" + trailer + ">>\n";
        return at;
    }

    // The 20-byte entry line of object n.
    std::string entry(int n) const {
        char line[32];
        const auto found = offsets.find(n);
        if (found == offsets.end())
            std::snprintf(line, sizeof line, "0000000000 65535 f \n");
        else
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", found->second);
        return line;
    }

    // The file's tail, pointing at the newest cross-reference data. The
    // reader takes the first digit of the last 25 bytes as the offset, so a
    // comment without digits keeps those of a trailer out of that window.
    std::string finish(size_t startxref) {
        text += "%" + std::string(24, '-') + "\nstartxref\n" + std::to_string(startxref) + "\n%%EOF\n";
        return text;
    }

    std::string text;
    std::map<int, size_t> offsets;
};

// Big-endian field of width bytes.
inline std::string field(uint64_t value, int width) {
    std::string out;
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

// A PDF file in memory, opened, with a reader over it.
struct OpenFile {
    explicit OpenFile(std::string bytes)
        : bytes(std::move(bytes)),
          stream(this->bytes.data(), static_cast<uint32_t>(this->bytes.size())) {
        stream.open();
    }
    // Reads the cross-reference data and the catalog.
    std::unique_ptr<PDFReader> read() { return std::make_unique<PDFReader>(&stream); }
    // A reader over the file with the given table, nothing read.
    std::unique_ptr<PDFReader> unread() {
        return std::make_unique<PDFReader>(&stream, PDFReader::Unread{});
    }

    std::string bytes;
    BufferStream stream;
};

// A reader over bytes whose table lists objects in the file at the given
// offsets (0: free), without reading any cross-reference data.
struct Objects {
    Objects(const std::string& bytes, const std::vector<size_t>& offsets) : file(bytes) {
        reader = file.unread();
        reader->xrefTable.resize(offsets.size());
        for (size_t n = 0; n < offsets.size(); ++n) {
            if (offsets[n] == 0)
                continue;
            reader->xrefTable[n].kind = 1;
            reader->xrefTable[n].offset = static_cast<int32_t>(offsets[n]);
            reader->xrefTable[n].filled = true;
        }
    }
    OpenFile file;
    std::unique_ptr<PDFReader> reader;
};

}  // namespace test
}  // namespace pdf
}  // namespace brisel
