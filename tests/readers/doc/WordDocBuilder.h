// Assembles small Word 97 and Word 6/95 documents for the DOC reader's tests:
// a FIB, text pieces placed anywhere in the WordDocument stream, the piece
// table, and whatever PLCs a test adds to the table stream, wrapped in a
// compound file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/extraction/ole/CompoundFileBuilder.h"

namespace brtest {

class WordDocBuilder {
public:
    // Indices of the FIB's fc/lcb pairs.
    enum Pair { AndRef = 4, AndTxt = 5, Sed = 6, Hdd = 11, BtePapx = 13, FldMom = 16, FldHdr = 17, Dop = 31,
                Clx = 33, AtnOwners = 36 };

    explicit WordDocBuilder(bool word97 = true) : word97_(word97), document_(word97 ? 1024 : 512, '\0') {}

    // A piece of 16-bit (or, compressed, 8-bit) text, at the end of the
    // WordDocument stream or at a given offset. Returns its stream offset.
    uint32_t addPiece(const std::u16string& text, bool compressed = false, uint32_t at = 0)
    {
        if (at == 0)
            at = static_cast<uint32_t>(document_.size());
        std::string bytes;
        for (char16_t c : text) {
            bytes += static_cast<char>(c & 0xFF);
            if (!compressed && word97_)
                bytes += static_cast<char>(c >> 8);
        }
        if (document_.size() < at + bytes.size())
            document_.resize(at + bytes.size(), '\0');
        document_.replace(at, bytes.size(), bytes);
        const uint32_t fc = compressed ? ((at * 2) | 0x40000000u) : at;
        pieces_.push_back({cp_, cp_ + static_cast<uint32_t>(text.size()), fc});
        cp_ += static_cast<uint32_t>(text.size());
        return at;
    }

    uint32_t cp() const { return cp_; }

    // Bytes appended to the table stream (for Word 6/95 the WordDocument
    // stream, which holds the tables); returns their offset.
    uint32_t addTable(const std::string& bytes)
    {
        std::string& table = word97_ ? table_ : document_;
        const uint32_t at = static_cast<uint32_t>(table.size());
        table += bytes;
        return at;
    }
    // A PLC: positions, then the data elements (already encoded).
    void setPlc(Pair pair, const std::vector<uint32_t>& cps, const std::string& data)
    {
        std::string bytes;
        for (uint32_t c : cps)
            bytes += u32(c);
        bytes += data;
        setPair(pair, addTable(bytes), static_cast<uint32_t>(bytes.size()));
    }
    void setPair(Pair pair, uint32_t fc, uint32_t lcb) { pairs_[pair] = {fc, lcb}; }

    uint32_t ccpText = 0, ccpFtn = 0, ccpHdd = 0, ccpMcr = 0, ccpAtn = 0;
    uint16_t nFib = 0;  // 0: 193 for Word 97, 104 for Word 95
    uint16_t flags = 0;
    uint16_t lid = 0x0409;
    bool complex = true;  // Word 95: write a piece table
    bool writeClx = true;

    // The WordDocument and table streams, then the compound file.
    std::string documentStream()
    {
        std::string d = document_;
        const bool w97 = word97_;
        put16(d, 0, w97 ? 0xA5EC : 0xA5DC);
        put16(d, 2, nFib ? nFib : (w97 ? 193 : 104));
        put16(d, 6, lid);
        uint16_t f = flags;
        if (w97)
            f |= 0x0200;  // the table stream is "1Table"
        else if (complex)
            f |= 0x0004;
        put16(d, 10, f);
        size_t pairsAt = 88;
        if (w97) {
            put16(d, 32, 14);
            put16(d, 62, 22);
            put32(d, 64 + 12, ccpText);
            put32(d, 64 + 16, ccpFtn);
            put32(d, 64 + 20, ccpHdd);
            put32(d, 64 + 24, ccpMcr);
            put32(d, 64 + 28, ccpAtn);
            put16(d, 152, 93);
            pairsAt = 154;
        } else {
            put32(d, 24, pieces_.empty() ? 512 : pieces_.front().fc);
            const uint32_t textEnd =
                pieces_.empty() ? static_cast<uint32_t>(d.size()) : pieces_.back().fc + pieces_.back().cpLimit - pieces_.back().cpStart;
            put32(d, 28, textEnd);
            put32(d, 52, ccpText);
            put32(d, 56, ccpFtn);
            put32(d, 60, ccpHdd);
            put32(d, 64, ccpMcr);
            put32(d, 68, ccpAtn);
        }
        std::map<int, std::pair<uint32_t, uint32_t>> pairs = pairs_;
        std::string& table = w97 ? table_ : d;
        if (writeClx && (w97 || complex) && !pairs.count(Clx)) {
            std::string plc;
            for (const auto& p : pieces_)
                plc += u32(p.cpStart);
            plc += u32(pieces_.empty() ? 0 : pieces_.back().cpLimit);
            for (const auto& p : pieces_)
                plc += std::string(2, '\0') + u32(p.fc) + std::string(2, '\0');
            const std::string clx = std::string(1, '\x02') + u32(static_cast<uint32_t>(plc.size())) + plc;
            if (w97) {
                pairs[Clx] = {addTable(clx), static_cast<uint32_t>(clx.size())};
            } else {
                pairs[Clx] = {static_cast<uint32_t>(d.size()), static_cast<uint32_t>(clx.size())};
                d += clx;
            }
        }
        (void)table;
        for (const auto& p : pairs) {
            put32(d, pairsAt + 8 * p.first, p.second.first);
            put32(d, pairsAt + 8 * p.first + 4, p.second.second);
        }
        return d;
    }

    std::string build(CompoundFileBuilder* withStorage = nullptr)
    {
        CompoundFileBuilder own;
        CompoundFileBuilder& b = withStorage ? *withStorage : own;
        b.addStream(0, "WordDocument", documentStream());
        if (word97_)
            b.addStream(0, "1Table", table_);
        return b.build();
    }

    static std::string u16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
    static std::string u32(uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); }
    // A field descriptor: the character and, for a begin, the field type.
    static std::string fld(uint8_t ch, uint8_t flt) { return std::string{static_cast<char>(ch), static_cast<char>(flt)}; }

private:
    static void put16(std::string& s, size_t at, uint16_t v) { s.replace(at, 2, u16(v)); }
    static void put32(std::string& s, size_t at, uint32_t v) { s.replace(at, 4, u32(v)); }

    struct P {
        uint32_t cpStart, cpLimit, fc;
    };
    bool word97_;
    std::string document_;
    std::string table_ = std::string(8, '\0');  // never an empty stream
    std::vector<P> pieces_;
    uint32_t cp_ = 0;
    std::map<int, std::pair<uint32_t, uint32_t>> pairs_;
};

}  // namespace brtest
