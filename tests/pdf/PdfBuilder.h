// Writes small PDF files for tests: numbered objects, optionally some of
// them packed in an object stream, with a classic cross-reference table or a
// Flate-compressed cross-reference stream (with the PNG Up predictor).
#pragma once

#include <map>
#include <string>
#include <vector>
#include <zlib.h>

namespace brisel {
namespace test {

inline std::string deflate(const std::string& data)
{
    // size goes in as the worst-case length, and compress overwrites it with the number of bytes
    // written, to which the resize below trims the buffer.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(data.data()),
             static_cast<uLong>(data.size()));
    out.resize(size);
    return out;
}

inline std::string streamObject(const std::string& dict, const std::string& data)
{
    // /Length counts data alone, without the line breaks around it. dict holds bare entries, since
    // the angle brackets are added here.
    return "<<" + dict + "/Length " + std::to_string(data.size()) + ">>\nstream\n" + data + "\nendstream";
}

class PdfBuilder {
public:
    // Object n (from 1) with its body (everything between "obj" and "endobj").
    void add(int number, const std::string& body) { objects_[number] = body; }
    // Object n stored in the object stream instead of the file.
    void addCompressed(int number, const std::string& body) { compressed_[number] = body; }

    // Pasted right after "/Root 1 0 R" in both trailer forms, so it has to begin with the slash of
    // a name.
    std::string trailerExtra;  // more trailer entries, e.g. "/Info 9 0 R"

    std::string build(bool xrefStream)
    {
        std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
        int maxNumber = 0;
        for (auto& o : objects_) maxNumber = std::max(maxNumber, o.first);
        for (auto& o : compressed_) maxNumber = std::max(maxNumber, o.first);
        int objStm = 0;
        if (!compressed_.empty()) {
            // The object stream takes the first number above those in use and joins objects_, so
            // that the loop below writes it and records its offset like any other object.
            objStm = ++maxNumber;
            std::string header, body;
            for (auto& o : compressed_) {
                // Each pair is an object number and its body's offset, counted from /First. Two
                // 4-byte bodies for objects 4 and 7 give "4 0 7 5 " and a line break, so /First is
                // 9.
                header += std::to_string(o.first) + " " + std::to_string(body.size()) + " ";
                body += o.second + "\n";
            }
            header += "\n";
            objects_[objStm] = streamObject("/Type/ObjStm/N " + std::to_string(compressed_.size()) + "/First " +
                                                std::to_string(header.size()) + "/Filter/FlateDecode",
                                            deflate(header + body));
        }
        std::map<int, size_t> offsets;
        for (auto& o : objects_) {
            offsets[o.first] = out.size();
            out += std::to_string(o.first) + " 0 obj\n" + o.second + "\nendobj\n";
        }
        size_t xrefOffset = out.size();
        if (!xrefStream) {
            out += "xref\n0 " + std::to_string(maxNumber + 1) + "\n0000000000 65535 f \n";
            // Entries have a fixed width of 20 bytes, hence the space before the line break.
            // Numbers without an offset are written as free: gaps, and objects in the object
            // stream, which this table form cannot locate.
            for (int n = 1; n <= maxNumber; ++n) {
                char line[32];
                if (offsets.count(n))
                    snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[n]);
                else
                    snprintf(line, sizeof line, "0000000000 00000 f \n");
                out += line;
            }
            out += "trailer\n<</Size " + std::to_string(maxNumber + 1) + "/Root 1 0 R" + trailerExtra + ">>\n";
        } else {
            // The cross-reference stream is an object too and needs a row for itself. Its offset
            // is already known, as it is appended next.
            int self = maxNumber + 1;
            offsets[self] = xrefOffset;
            // W [1 4 2]; rows predicted with PNG Up.
            std::string rows, previous(7, '\0');
            int index = 0;
            std::map<int, int> indexInStream;
            // Follows the same map order as the object stream's header, so index 0 is the lowest
            // compressed number.
            for (auto& o : compressed_) indexInStream[o.first] = index++;
            for (int n = 0; n <= self; ++n) {
                std::string row(7, '\0');
                if (offsets.count(n)) {
                    // Type 1 with a big-endian offset: 291 (0x123) gives the row 01 00 00 01 23 00
                    // 00. Row 0 matches neither branch and stays all zero, a free entry.
                    row[0] = 1;
                    for (int k = 0; k < 4; ++k) row[1 + k] = static_cast<char>((offsets[n] >> (8 * (3 - k))) & 0xFF);
                } else if (compressed_.count(n)) {
                    // Type 2 puts the object stream's number where the offset would be, then the
                    // index within it. Only the index's low byte is filled, which holds up to 255.
                    row[0] = 2;
                    for (int k = 0; k < 4; ++k) row[1 + k] = static_cast<char>((objStm >> (8 * (3 - k))) & 0xFF);
                    row[6] = static_cast<char>(indexInStream[n]);
                }
                rows += '\x02';
                // Up stores the difference to the byte above, modulo 256: 0x10 under 0x23 becomes
                // 0xED. The first row is compared with zeros and so is stored unchanged.
                for (int k = 0; k < 7; ++k) rows += static_cast<char>(row[k] - previous[k]);
                previous = row;
            }
            out += std::to_string(self) + " 0 obj\n" +
                   streamObject("/Type/XRef/Size " + std::to_string(self + 1) + "/W[1 4 2]/Root 1 0 R" +
                                    trailerExtra + "/Filter/FlateDecode/DecodeParms<</Predictor 12/Columns 7>>",
                                deflate(rows)) +
                   "\nendobj\n";
        }
        out += "startxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n";
        return out;
    }

    // Catalog 1, Pages 2, pages from 3 with fonts F1 (Helvetica, WinAnsi).
    static PdfBuilder simple(const std::vector<std::string>& pageContents)
    {
        PdfBuilder b;
        b.add(1, "<</Type/Catalog/Pages 2 0 R>>");
        std::string kids;
        int n = 3;
        // Each page takes two numbers, the page and its contents, and the font follows them all.
        // Two pages use 3 to 6, so the font is 7.
        int font = 3 + 2 * static_cast<int>(pageContents.size());
        for (auto& content : pageContents) {
            kids += std::to_string(n) + " 0 R ";
            b.add(n, "<</Type/Page/Parent 2 0 R/Contents " + std::to_string(n + 1) + " 0 R>>");
            b.add(n + 1, streamObject("", content));
            n += 2;
        }
        // The resources sit on the Pages node, from which the pages inherit them.
        b.add(2, "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(pageContents.size()) +
                     "/Resources<</Font<</F1 " + std::to_string(font) + " 0 R>>>>>>");
        b.add(font, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>");
        return b;
    }

private:
    std::map<int, std::string> objects_;
    std::map<int, std::string> compressed_;
};

}  // namespace test
}  // namespace brisel
