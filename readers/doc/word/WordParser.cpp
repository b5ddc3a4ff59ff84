#include "readers/doc/word/WordParser.h"

#include <algorithm>
#include <map>

#include "extraction/CharsetConverter.h"
#include "extraction/DocumentBudget.h"
#include "extraction/ThreadSafeOLEStreamReader.h"
#include "support/Limits.h"

namespace brisel {
namespace word {

namespace {

constexpr uint16_t kWord97Ident = 0xA5EC;
constexpr uint16_t kWord6Ident = 0xA5DC;
// Word 6 has nFib 101; anything older is another layout.
constexpr uint16_t kFirstWord6Fib = 101;
constexpr uint32_t kCompressedBit = 0x40000000u;
constexpr uint32_t kFkpSize = 512;

// The FIB layouts. Word 6/95 has one fixed layout whose fc/lcb pairs start
// at byte 88; Word 97 and later have three variable-length arrays after the
// 32-byte base, each preceded by its element count.
constexpr size_t kFib95PairsOffset = 88;
constexpr size_t kFibBaseSize = 32;

// Index of each fc/lcb pair used here; the order is the same in both layouts.
enum PairIndex {
    kPlcfandRef = 4,
    kPlcfandTxt = 5,
    kPlcfSed = 6,
    kPlcfHdd = 11,
    kPlcfBtePapx = 13,
    kPlcfFldMom = 16,
    kPlcfFldHdr = 17,
    kDop = 31,
    kClx = 33,
    kGrpXstAtnOwners = 36,
    kPairsNeeded = 37,
};

uint16_t get16(const std::string& s, uint64_t at)
{
    if (at + 2 > s.size())
        return 0;
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}

uint32_t get32(const std::string& s, uint64_t at)
{
    if (at + 4 > s.size())
        return 0;
    return static_cast<uint32_t>(get16(s, at)) | (static_cast<uint32_t>(get16(s, at + 2)) << 16);
}

uint8_t get8(const std::string& s, uint64_t at)
{
    return at < s.size() ? static_cast<uint8_t>(s[at]) : 0;
}

// The 8-bit text of Word 97 compressed pieces is Windows-1252.
char16_t cp1252(uint8_t b)
{
    static const char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    return (b >= 0x80 && b < 0xA0) ? high[b - 0x80] : b;
}

// The ANSI code page of a Word 6/95 document, from its language id.
const char* codePageOfLid(uint16_t lid)
{
    switch (lid) {
    case 0x0419: case 0x0402: case 0x0422: case 0x0423: case 0x0C1A: return "CP1251";
    case 0x0405: case 0x0415: case 0x040E: case 0x041B: case 0x0424: case 0x041A: return "CP1250";
    case 0x0408: return "CP1253";
    case 0x041F: return "CP1254";
    case 0x040D: return "CP1255";
    case 0x0401: return "CP1256";
    case 0x0425: case 0x0426: case 0x0427: return "CP1257";
    case 0x041E: return "CP874";
    case 0x0411: return "CP932";
    case 0x0804: case 0x1004: return "CP936";
    case 0x0412: return "CP949";
    case 0x0404: case 0x0C04: return "CP950";
    default: return nullptr;
    }
}

// The first byte of a two-byte character in the East Asian code pages;
// their text is stored a byte per character position, so a character of
// two bytes covers two positions.
bool isLeadByte(const std::string& code_page, uint8_t b)
{
    if (code_page == "CP932")
        return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    if (code_page == "CP936" || code_page == "CP949" || code_page == "CP950")
        return b >= 0x81 && b <= 0xFE;
    return false;
}

// Bytes of the operand of a Word 6/95 section property (sprm codes 131 to
// 171, whose sizes follow the operand class of their Word 97 codes); 0 for
// one whose operand gives its own length, -1 for a code that is no section
// property.
int word6SectionOperandSize(uint8_t sprm)
{
    if (sprm < 131 || sprm > 171)
        return -1;
    if (sprm == 133)
        return 0;
    if (sprm == 136 || sprm == 137)
        return 3;
    static const uint8_t twoBytes[] = {140, 141, 144, 145, 148, 149, 154, 155, 156, 157,
                                       160, 161, 164, 165, 166, 167, 168, 169, 170, 171};
    return std::find(std::begin(twoBytes), std::end(twoBytes), sprm) != std::end(twoBytes) ? 2 : 1;
}

// The header and footer stories a Word 6/95 section has (its grpfIhdt, the
// bits of HeaderType), from the section properties at fc in the
// WordDocument stream; -1 when they cannot be read. Without properties a
// section has none.
int word6SectionHeaders(const std::string& document, uint32_t fc)
{
    constexpr uint8_t kSprmSGprfIhdt = 153;
    if (fc == 0xFFFFFFFFu)
        return 0;
    const uint64_t end = uint64_t(fc) + 2 + get16(document, fc);
    if (uint64_t(fc) + 2 > document.size() || end > document.size())
        return -1;
    for (uint64_t at = uint64_t(fc) + 2; at < end;) {
        const uint8_t sprm = get8(document, at);
        const int size = word6SectionOperandSize(sprm);
        if (size < 0)
            return -1;
        if (sprm == kSprmSGprfIhdt)
            return at + 2 <= end ? get8(document, at + 1) & 0x3F : -1;
        at += 1 + (size > 0 ? size : 1 + uint64_t(get8(document, at + 1)));
    }
    return 0;
}

// A PLC: n + 1 positions followed by n data elements of a fixed size.
struct Plc {
    std::vector<uint32_t> cps;
    std::vector<uint64_t> dataOffsets;  // absolute offsets in the table stream
};

bool readPlc(const std::string& table, uint32_t fc, uint32_t lcb, uint32_t dataSize, Plc& plc)
{
    plc = Plc();
    if (lcb < 4 || uint64_t(fc) + lcb > table.size())
        return false;
    const uint64_t n = (uint64_t(lcb) - 4) / (4 + dataSize);
    for (uint64_t i = 0; i <= n; ++i)
        plc.cps.push_back(get32(table, fc + 4 * i));
    const uint64_t data = uint64_t(fc) + 4 * (n + 1);
    for (uint64_t i = 0; i < n; ++i)
        plc.dataOffsets.push_back(data + dataSize * i);
    return true;
}

// A header or footer story: its place in the header table and its type.
struct HeaderStory {
    uint64_t index;
    int type;
};

// One paragraph as split from the character stream.
struct Paragraph {
    std::u16string text;                               // without the mark
    std::vector<std::pair<size_t, uint8_t>> fieldTypes;  // index of a 0x13 in text, flt
    std::vector<uint32_t> chunkOffsets;
    uint16_t mark = 0;                                 // 0x0D, 0x07, 0x0C or 0 at story end
    uint32_t markOffset = 0;
    bool markOffsetKnown = false;
    ParagraphProperties props;
    bool innerCellEnd = false, innerTtp = false;
};

}  // namespace

bool readFib(const std::string& s, Fib& fib)
{
    fib = Fib();
    if (s.size() < kFibBaseSize)
        return false;
    fib.wIdent = get16(s, 0);
    fib.nFib = get16(s, 2);
    fib.lid = get16(s, 6);
    const uint16_t flags = get16(s, 10);
    fib.fComplex = flags & 0x0004;
    fib.fEncrypted = flags & 0x0100;
    fib.fWhichTblStm = flags & 0x0200;
    fib.fcMin = get32(s, 24);
    fib.fcMac = get32(s, 28);
    uint64_t pairs = 0;
    if (fib.nFib > kLastWord95Fib) {
        const uint64_t csw = get16(s, kFibBaseSize);
        const uint64_t rgLw = kFibBaseSize + 2 + 2 * csw + 2;
        const uint64_t cslw = get16(s, rgLw - 2);
        if (cslw < 11 || rgLw + 4 * cslw + 2 > s.size())
            return false;
        fib.ccpText = get32(s, rgLw + 12);
        fib.ccpFtn = get32(s, rgLw + 16);
        fib.ccpHdd = get32(s, rgLw + 20);
        fib.ccpMcr = get32(s, rgLw + 24);
        fib.ccpAtn = get32(s, rgLw + 28);
        const uint64_t cbRgFcLcb = get16(s, rgLw + 4 * cslw);
        pairs = rgLw + 4 * cslw + 2;
        if (cbRgFcLcb < kPairsNeeded || pairs + 8 * kPairsNeeded > s.size())
            return false;
    } else {
        pairs = kFib95PairsOffset;
        if (pairs + 8 * kPairsNeeded > s.size())
            return false;
        fib.ccpText = get32(s, 52);
        fib.ccpFtn = get32(s, 56);
        fib.ccpHdd = get32(s, 60);
        fib.ccpMcr = get32(s, 64);
        fib.ccpAtn = get32(s, 68);
    }
    auto pair = [&](int index, uint32_t& fc, uint32_t& lcb) {
        fc = get32(s, pairs + 8 * index);
        lcb = get32(s, pairs + 8 * index + 4);
    };
    pair(kPlcfandRef, fib.fcPlcfandRef, fib.lcbPlcfandRef);
    pair(kPlcfandTxt, fib.fcPlcfandTxt, fib.lcbPlcfandTxt);
    pair(kPlcfSed, fib.fcPlcfSed, fib.lcbPlcfSed);
    pair(kPlcfHdd, fib.fcPlcfHdd, fib.lcbPlcfHdd);
    pair(kPlcfBtePapx, fib.fcPlcfBtePapx, fib.lcbPlcfBtePapx);
    pair(kPlcfFldMom, fib.fcPlcfFldMom, fib.lcbPlcfFldMom);
    pair(kPlcfFldHdr, fib.fcPlcfFldHdr, fib.lcbPlcfFldHdr);
    pair(kDop, fib.fcDop, fib.lcbDop);
    pair(kClx, fib.fcClx, fib.lcbClx);
    pair(kGrpXstAtnOwners, fib.fcGrpXstAtnOwners, fib.lcbGrpXstAtnOwners);
    return true;
}

struct WordParser::Implementation {
    std::unique_ptr<CompoundFileStorage> storage;
    Fib fib;
    bool ok = false;
    TextHandler* text = nullptr;
    TableHandler* tables = nullptr;
    SubDocumentHandler* subDocuments = nullptr;
    TextHandler defaultText;
    TableHandler defaultTables;
    SubDocumentHandler defaultSubDocuments;

    std::string document;  // the WordDocument stream
    std::string table;     // the table stream (the same bytes for Word 6/95)
    bool word97 = false;
    bool havePieces = false;
    std::vector<Piece> pieces;
    char16_t highBytes[128] = {};  // Word 6/95: the code page's upper half
    // Word 6/95 in an East Asian code page: its name, and the characters of
    // two bytes met so far (lead byte << 8 | trail byte).
    std::string doubleByteCodePage;
    std::unique_ptr<CharsetConverter> doubleByte;
    std::map<uint16_t, std::u16string> doubleByteCharacters;

    Plc papxBte;
    bool havePapx = false;
    std::map<uint32_t, uint8_t> mainFields, headerFields;  // CP of a field begin -> flt
    uint64_t charactersLeft = limits::kMaxWordTextCharacters;

    size_t currentChunks = 0;
    uint32_t currentLastChunk = 0;

    bool readStream(const std::string& name, std::string& out)
    {
        std::unique_ptr<ThreadSafeOLEStreamReader> reader(storage->createStreamReader(name));
        if (!reader || !reader->isValid())
            return false;
        // The stream's size is what its directory entry claims; reading in
        // blocks keeps the memory to the bytes really there.
        out.clear();
        const uint32_t size = reader->size();
        uint8_t block[65536];
        while (out.size() < size) {
            const uint32_t want = std::min<uint32_t>(sizeof block, size - static_cast<uint32_t>(out.size()));
            const uint32_t before = reader->tell();
            if (!reader->read(block, want) || reader->tell() - before != want)
                return false;
            out.append(reinterpret_cast<const char*>(block), want);
        }
        return true;
    }

    std::string tableName() const
    {
        if (fib.nFib > kLastWord95Fib)
            return fib.fWhichTblStm ? "1Table" : "0Table";
        return "WordDocument";
    }

    bool readPieces()
    {
        pieces.clear();
        if (word97 || fib.fComplex) {
            if (uint64_t(fib.fcClx) + fib.lcbClx > table.size() || fib.lcbClx == 0)
                return false;
            uint64_t at = fib.fcClx;
            const uint64_t end = uint64_t(fib.fcClx) + fib.lcbClx;
            // Each step moves at least one byte forward, so this ends.
            while (at < end) {
                const uint8_t clxt = get8(table, at);
                if (clxt == 1) {
                    at += 3 + uint64_t(get16(table, at + 1));
                } else if (clxt == 2) {
                    const uint32_t lcb = get32(table, at + 1);
                    Plc plc;
                    if (at + 5 + lcb > end || !readPlc(table, static_cast<uint32_t>(at + 5), lcb, 8, plc))
                        return false;
                    for (size_t i = 0; i < plc.dataOffsets.size(); ++i) {
                        Piece p;
                        p.cpStart = plc.cps[i];
                        p.cpLimit = plc.cps[i + 1];
                        p.fc = get32(table, plc.dataOffsets[i] + 2);
                        // Pieces follow one another without gaps; one that
                        // goes back or is empty would make positions ambiguous.
                        if (p.cpLimit <= p.cpStart || (!pieces.empty() && p.cpStart != pieces.back().cpLimit))
                            return false;
                        pieces.push_back(p);
                    }
                    return !pieces.empty();
                } else {
                    return false;
                }
            }
            return false;
        }
        // A Word 6/95 document saved in full is one run of 8-bit text.
        if (fib.fcMac <= fib.fcMin || fib.fcMac > document.size())
            return false;
        Piece p;
        p.cpStart = 0;
        p.cpLimit = fib.fcMac - fib.fcMin;
        p.fc = fib.fcMin;
        pieces.push_back(p);
        return true;
    }

    // Byte offset and width of the characters of a piece.
    void pieceLayout(const Piece& p, uint64_t& offset, unsigned& width) const
    {
        if (p.fc & kCompressedBit) {
            offset = (p.fc & ~kCompressedBit) / 2;
            width = 1;
        } else {
            offset = p.fc;
            width = word97 ? 2 : 1;
        }
    }

    char16_t decode(uint64_t at, unsigned width, bool compressed) const
    {
        if (width == 2)
            return static_cast<char16_t>(get16(document, at));
        const uint8_t b = get8(document, at);
        if (compressed || word97 || b < 0x80)
            return cp1252(b);
        return highBytes[b - 0x80];
    }

    // The character of two bytes starting at the lead byte at offset at
    // (one or two UTF-16 units; none for a pair the code page lacks).
    const std::u16string& doubleByteCharacter(uint64_t at)
    {
        const uint16_t key = static_cast<uint16_t>(get8(document, at) << 8 | get8(document, at + 1));
        auto found = doubleByteCharacters.find(key);
        if (found != doubleByteCharacters.end())
            return found->second;
        const char bytes[2] = {static_cast<char>(key >> 8), static_cast<char>(key & 0xFF)};
        const std::string u = doubleByte->convert(bytes, 2);
        std::u16string units;
        for (size_t i = 0; i + 1 < u.size(); i += 2)
            units += static_cast<char16_t>(static_cast<uint8_t>(u[i]) | (static_cast<uint8_t>(u[i + 1]) << 8));
        return doubleByteCharacters.emplace(key, units).first->second;
    }

    bool doubleByteAt(uint64_t at, unsigned width, bool compressed) const
    {
        return doubleByte && width == 1 && !compressed && at + 1 < document.size() &&
               isLeadByte(doubleByteCodePage, get8(document, at));
    }

    void prepareCodePage()
    {
        for (int i = 0; i < 128; ++i)
            highBytes[i] = cp1252(static_cast<uint8_t>(0x80 + i));
        const char* name = codePageOfLid(fib.lid);
        if (word97 || !name)
            return;
        CharsetConverter converter(name, "UTF-16LE");
        if (!converter.isValid())
            return;
        if (isLeadByte(name, 0x81)) {
            doubleByteCodePage = name;
            doubleByte.reset(new CharsetConverter(name, "UTF-16LE"));
        }
        for (int i = 0; i < 128; ++i) {
            const char b = static_cast<char>(0x80 + i);
            const std::string u = converter.convert(&b, 1);
            highBytes[i] = u.size() == 2 ? static_cast<char16_t>(static_cast<uint8_t>(u[0]) | (static_cast<uint8_t>(u[1]) << 8)) : 0;
        }
    }

    void readFields(uint32_t fc, uint32_t lcb, std::map<uint32_t, uint8_t>& out)
    {
        Plc plc;
        if (!readPlc(table, fc, lcb, 2, plc))
            return;
        for (size_t i = 0; i < plc.dataOffsets.size(); ++i)
            if ((get8(table, plc.dataOffsets[i]) & 0x1F) == 0x13)
                out[plc.cps[i]] = get8(table, plc.dataOffsets[i] + 1);
    }

    // The paragraph properties stored for the paragraph whose mark lies at
    // the given WordDocument offset. Only Word 97 sprms are read; Word 6/95
    // paragraphs come out as plain paragraphs.
    void paragraphProperties(Paragraph& para) const
    {
        if (!havePapx || !word97 || !para.markOffsetKnown)
            return;
        const uint32_t off = para.markOffset;
        const auto& fcs = papxBte.cps;
        size_t i = 0;
        // The FCs of the bin table rise; find the page covering off.
        auto it = std::upper_bound(fcs.begin(), fcs.end(), off);
        if (it == fcs.begin() || it == fcs.end())
            return;
        i = static_cast<size_t>(it - fcs.begin()) - 1;
        if (i >= papxBte.dataOffsets.size())
            return;
        const uint64_t page = uint64_t(get32(table, papxBte.dataOffsets[i]) & 0x3FFFFF) * kFkpSize;
        if (page + kFkpSize > document.size())
            return;
        const uint8_t crun = get8(document, page + kFkpSize - 1);
        const uint64_t bxStart = page + 4 * (uint64_t(crun) + 1);
        if (bxStart + 13 * uint64_t(crun) > page + kFkpSize - 1)
            return;
        size_t run = crun;
        for (size_t k = 0; k < crun; ++k) {
            const uint32_t a = get32(document, page + 4 * k), b = get32(document, page + 4 * (k + 1));
            if (a <= off && off < b) {
                run = k;
                break;
            }
        }
        if (run == crun)
            return;
        const uint8_t bOffset = get8(document, bxStart + 13 * run);
        if (bOffset == 0)
            return;
        uint64_t at = page + 2 * uint64_t(bOffset);
        uint64_t cb = get8(document, at);
        uint64_t len = 0;
        if (cb == 0) {
            len = 2 * uint64_t(get8(document, at + 1));
            at += 2;
        } else {
            len = 2 * cb - 1;
            at += 1;
        }
        uint64_t end = std::min(at + len, page + kFkpSize - 1);
        at += 2;  // istd
        while (at + 2 <= end) {
            const uint16_t sprm = get16(document, at);
            at += 2;
            uint64_t size = 0;
            switch (sprm >> 13) {
            case 0: case 1: size = 1; break;
            case 2: case 4: case 5: size = 2; break;
            case 3: size = 4; break;
            case 7: size = 3; break;
            default:
                if (sprm == 0xD608 || sprm == 0xD606)
                    size = 2 + (get16(document, at) ? get16(document, at) - 1u : 0u);
                else
                    size = 1 + uint64_t(get8(document, at));
                break;
            }
            if (at + size > end)
                break;
            switch (sprm) {
            case 0x2416: para.props.fInTable = get8(document, at) != 0; break;
            case 0x2417: para.props.fTtp = get8(document, at) != 0; break;
            case 0x6649: para.props.itap = static_cast<int>(std::min<uint32_t>(get32(document, at), 64)); break;
            case 0x244B: para.innerCellEnd = get8(document, at) != 0; break;
            case 0x244C: para.innerTtp = get8(document, at) != 0; break;
            default: break;
            }
            at += size;
        }
        if (para.props.fInTable && para.props.itap == 0)
            para.props.itap = 1;
    }

    // Splits the characters [cpStart, cpEnd) into paragraphs. fields maps
    // a story-relative CP of a field begin to its type.
    bool splitStory(uint32_t cpStart, uint32_t cpEnd, uint32_t fieldBase, const std::map<uint32_t, uint8_t>& fields,
                    const std::vector<uint32_t>& sectionEnds, std::vector<Paragraph>& out)
    {
        out.clear();
        Paragraph para;
        size_t lastPiece = SIZE_MAX;
        // Pieces rise by position: start at the first one that reaches
        // cpStart, stop at the first one past cpEnd, so that many short
        // stories over many pieces stay linear.
        const auto first = std::upper_bound(pieces.begin(), pieces.end(), cpStart,
                                            [](uint32_t cp, const Piece& p) { return cp < p.cpLimit; });
        for (size_t pi = static_cast<size_t>(first - pieces.begin()); pi < pieces.size(); ++pi) {
            const Piece& p = pieces[pi];
            if (p.cpStart >= cpEnd)
                break;
            const uint32_t from = std::max(p.cpStart, cpStart);
            const uint32_t to = std::min(p.cpLimit, cpEnd);
            if (from >= to)
                continue;
            uint64_t offset = 0;
            unsigned width = 1;
            pieceLayout(p, offset, width);
            const bool compressed = p.fc & kCompressedBit;
            for (uint32_t cp = from; cp < to; ++cp) {
                const uint64_t at = offset + uint64_t(cp - p.cpStart) * width;
                if (at + width > document.size())
                    break;  // the rest of this piece lies outside the stream
                // Each character is at least a byte of the document's text;
                // past its budget (or a stop) the text so far is kept.
                if (charactersLeft == 0 || !DocumentBudget::currentChargeText(1))
                    return true;
                --charactersLeft;
                if (para.text.empty() && para.chunkOffsets.empty())
                    lastPiece = SIZE_MAX;
                if (lastPiece != pi) {
                    para.chunkOffsets.push_back(static_cast<uint32_t>(at));
                    lastPiece = pi;
                }
                if (doubleByteAt(at, width, compressed) && cp + 1 < to) {
                    // Marks and field characters are single bytes: the pair
                    // is text.
                    para.text += doubleByteCharacter(at);
                    ++cp;
                    continue;
                }
                const char16_t c = decode(at, width, compressed);
                const bool sectionMark =
                    c == 0x0C && std::binary_search(sectionEnds.begin(), sectionEnds.end(), cp + 1);
                if (c == 0x0D || c == 0x07 || sectionMark) {
                    para.mark = c;
                    para.markOffset = static_cast<uint32_t>(at);
                    para.markOffsetKnown = true;
                    paragraphProperties(para);
                    if (!hold(std::move(para), out))
                        return true;
                    para = Paragraph();
                    lastPiece = SIZE_MAX;
                    continue;
                }
                if (c == 0x13) {
                    auto f = fields.find(cp - fieldBase);
                    para.fieldTypes.emplace_back(para.text.size(), f == fields.end() ? 0 : f->second);
                }
                para.text.push_back(c);
            }
        }
        if (!para.text.empty())
            hold(std::move(para), out);
        return true;
    }

    // A paragraph is held until its section is delivered, and its record
    // costs far more than the one character of its mark: a run of marks that
    // the pieces name again and again would hold millions of them. The
    // record counts as bytes decoded from the document; false once the
    // budget is spent, so that the story ends with the paragraphs it has.
    bool hold(Paragraph&& para, std::vector<Paragraph>& out)
    {
        const uint64_t cost = sizeof(Paragraph) + para.chunkOffsets.capacity() * sizeof(uint32_t) +
                              para.fieldTypes.capacity() * sizeof(para.fieldTypes[0]);
        out.push_back(std::move(para));
        return DocumentBudget::currentChargeDecoded(cost, document.size());
    }

    void deliverParagraph(const Paragraph& para)
    {
        currentChunks = para.chunkOffsets.size();
        currentLastChunk = para.chunkOffsets.empty() ? 0 : para.chunkOffsets.back();
        text->paragraphStart(para.props);
        wvWare::UString run;
        auto flush = [&]() {
            if (!run.isEmpty()) {
                text->runOfText(run);
                run = wvWare::UString();
            }
        };
        size_t nextField = 0;
        for (size_t i = 0; i < para.text.size(); ++i) {
            const char16_t c = para.text[i];
            switch (c) {
            case 0x13: {
                flush();
                FLD fld;
                fld.ch = 0x13;
                while (nextField < para.fieldTypes.size() && para.fieldTypes[nextField].first < i)
                    ++nextField;
                if (nextField < para.fieldTypes.size() && para.fieldTypes[nextField].first == i)
                    fld.flt = para.fieldTypes[nextField].second;
                text->fieldStart(fld);
                break;
            }
            case 0x14: flush(); text->fieldSeparator(); break;
            case 0x15: flush(); text->fieldEnd(); break;
            case 0x0C: flush(); text->pageBreak(); break;
            case 0x00: case 0x1F: break;  // optional hyphen: invisible
            case 0x1E: run.append(u'-'); break;  // non-breaking hyphen
            case 0x02: flush(); text->footnoteFound(); break;
            case 0x01: case 0x03: case 0x04: case 0x05: case 0x06: case 0x08:
                flush();
                text->specialCharacter(c);
                break;
            default: run.append(c); break;
            }
        }
        flush();
        text->paragraphEnd();
    }

    // Delivers paragraphs, gathering table rows through the table handler.
    void deliver(const std::vector<Paragraph>& paras)
    {
        size_t i = 0;
        while (i < paras.size()) {
            if (!paras[i].props.fInTable) {
                deliverParagraph(paras[i]);
                ++i;
                continue;
            }
            size_t j = i;
            while (j < paras.size() && paras[j].props.fInTable && !(paras[j].props.fTtp && paras[j].props.itap <= 1))
                ++j;
            const size_t rowEnd = j < paras.size() && paras[j].props.fInTable ? j + 1 : j;
            text->tableRowFound([&]() {
                tables->tableRowStart();
                bool cellOpen = false;
                for (size_t k = i; k < rowEnd; ++k) {
                    const Paragraph& p = paras[k];
                    // Row-end marks close a row, they are not cells of it.
                    if ((p.props.fTtp && p.props.itap <= 1) || p.innerTtp)
                        continue;
                    if (!cellOpen) {
                        tables->tableCellStart();
                        cellOpen = true;
                    }
                    deliverParagraph(p);
                    if (p.mark == 0x07 && p.props.itap <= 1) {
                        tables->tableCellEnd();
                        cellOpen = false;
                    }
                }
                if (cellOpen)
                    tables->tableCellEnd();
                tables->tableRowEnd();
            });
            i = rowEnd;
        }
    }

    // For each section the header and footer stories it has: their place
    // in the header table and their type. Word 97 keeps six places per
    // section after six separator stories; Word 6/95 stores only the stories
    // that exist, as the document's separator flags and each section's
    // header flags say.
    std::vector<std::vector<HeaderStory>> headerStories(const Plc& sed, size_t sections) const
    {
        static const int types[6] = {HeaderEven, HeaderOdd, FooterEven, FooterOdd, HeaderFirst, FooterFirst};
        std::vector<std::vector<HeaderStory>> out(sections);
        uint64_t index = 6;
        if (!word97) {
            const uint8_t separators = fib.lcbDop >= 2 ? get8(table, uint64_t(fib.fcDop) + 1) & 0x3F : 0;
            index = static_cast<uint64_t>(__builtin_popcount(separators));
        }
        for (size_t s = 0; s < sections; ++s) {
            int present = 0x3F;
            if (!word97) {
                present = s < sed.dataOffsets.size() ? word6SectionHeaders(document, get32(table, sed.dataOffsets[s] + 2)) : 0;
                // Past a section whose flags cannot be read, no story can be
                // placed.
                if (present < 0)
                    break;
            }
            for (int k = 0; k < 6; ++k)
                if (present & types[k])
                    out[s].push_back({index++, types[k]});
        }
        return out;
    }

    bool run()
    {
        if (!readStream("WordDocument", document))
            return false;
        if (word97) {
            if (!readStream(tableName(), table))
                return false;
        } else {
            table = document;
        }
        prepareCodePage();
        havePieces = readPieces();
        if (!havePieces)
            return false;
        havePapx = readPlc(table, fib.fcPlcfBtePapx, fib.lcbPlcfBtePapx, word97 ? 4 : 2, papxBte);
        if (!word97) {
            havePapx = false;
        }
        readFields(fib.fcPlcfFldMom, fib.lcbPlcfFldMom, mainFields);
        readFields(fib.fcPlcfFldHdr, fib.lcbPlcfFldHdr, headerFields);

        // Section boundaries (CPs of the main text), rising and inside it.
        std::vector<uint32_t> sectionEnds;
        Plc sed;
        if (readPlc(table, fib.fcPlcfSed, fib.lcbPlcfSed, 12, sed))
            for (size_t s = 1; s < sed.cps.size(); ++s)
                if (sed.cps[s] <= fib.ccpText && (sectionEnds.empty() || sed.cps[s] > sectionEnds.back()))
                    sectionEnds.push_back(sed.cps[s]);
        if (sectionEnds.empty() || sectionEnds.back() < fib.ccpText)
            sectionEnds.push_back(fib.ccpText);

        Plc hdd;
        std::vector<std::vector<HeaderStory>> stories;
        if (readPlc(table, fib.fcPlcfHdd, fib.lcbPlcfHdd, 0, hdd))
            stories = headerStories(sed, sectionEnds.size());
        const uint64_t headerBase = uint64_t(fib.ccpText) + fib.ccpFtn;

        subDocuments->bodyStart();
        uint32_t sectionStart = 0;
        std::vector<Paragraph> paras;
        for (size_t s = 0; s < sectionEnds.size(); ++s) {
            text->sectionStart();
            text->headersFound([&]() {
                subDocuments->headersStart();
                for (const HeaderStory& header : s < stories.size() ? stories[s] : std::vector<HeaderStory>()) {
                    if (header.index + 1 >= hdd.cps.size())
                        break;
                    const uint64_t a = headerBase + hdd.cps[header.index], b = headerBase + hdd.cps[header.index + 1];
                    if (a >= b || b > headerBase + fib.ccpHdd || b > 0xFFFFFFFFu)
                        continue;
                    subDocuments->headerStart(header.type);
                    std::vector<Paragraph> story;
                    splitStory(static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(headerBase),
                               headerFields, {}, story);
                    deliver(story);
                    subDocuments->headerEnd();
                }
                subDocuments->headersEnd();
            });
            splitStory(sectionStart, sectionEnds[s], 0, mainFields, sectionEnds, paras);
            deliver(paras);
            text->sectionEnd();
            sectionStart = sectionEnds[s];
        }
        subDocuments->bodyEnd();
        currentChunks = 0;
        return true;
    }
};

WordParser::WordParser() : impl(new Implementation) {}

WordParser::~WordParser() = default;

std::unique_ptr<WordParser> WordParser::create(const std::string& file_name)
{
    return open(std::unique_ptr<CompoundFileStorage>(new CompoundFileStorage(file_name)));
}

std::unique_ptr<WordParser> WordParser::create(const char* buffer, uint32_t size)
{
    return open(std::unique_ptr<CompoundFileStorage>(new CompoundFileStorage(buffer, size)));
}

std::unique_ptr<WordParser> WordParser::open(std::unique_ptr<CompoundFileStorage> storage)
{
    if (!storage->isValid())
        return nullptr;
    std::string head;
    {
        std::unique_ptr<ThreadSafeOLEStreamReader> reader(storage->createStreamReader("WordDocument"));
        if (!reader || !reader->isValid() || reader->size() < 2)
            return nullptr;
        // The FIB of every version fits in its first kilobyte.
        head.assign(std::min<uint32_t>(reader->size(), 1024), '\0');
        if (!reader->read(reinterpret_cast<uint8_t*>(&head[0]), static_cast<uint32_t>(head.size())))
            return nullptr;
    }
    const uint16_t ident = get16(head, 0);
    if (ident != kWord97Ident && ident != kWord6Ident)
        return nullptr;
    std::unique_ptr<WordParser> parser(new WordParser);
    Implementation& d = *parser->impl;
    d.storage = std::move(storage);
    const bool fibOk = readFib(head, d.fib);
    d.word97 = d.fib.nFib > kLastWord95Fib;
    d.ok = fibOk && d.fib.nFib >= kFirstWord6Fib && !d.fib.fEncrypted;
    if (d.ok && d.word97) {
        std::unique_ptr<ThreadSafeOLEStreamReader> table(d.storage->createStreamReader(d.tableName()));
        d.ok = table && table->isValid();
    }
    return parser;
}

bool WordParser::isOk() const { return impl->ok; }
void WordParser::setTextHandler(TextHandler* handler) { impl->text = handler; }
void WordParser::setTableHandler(TableHandler* handler) { impl->tables = handler; }
void WordParser::setSubDocumentHandler(SubDocumentHandler* handler) { impl->subDocuments = handler; }

bool WordParser::parse()
{
    if (!impl->ok)
        return false;
    if (!impl->text)
        impl->text = &impl->defaultText;
    if (!impl->tables)
        impl->tables = &impl->defaultTables;
    if (!impl->subDocuments)
        impl->subDocuments = &impl->defaultSubDocuments;
    impl->charactersLeft = limits::kMaxWordTextCharacters;
    return impl->run();
}

const Fib& WordParser::fib() const { return impl->fib; }
CompoundFileStorage& WordParser::storage() { return *impl->storage; }
std::string WordParser::tableStreamName() const { return impl->tableName(); }
bool WordParser::hasPieceTable() const { return impl->havePieces; }
const std::vector<Piece>& WordParser::pieces() const { return impl->pieces; }
size_t WordParser::currentParagraphChunks() const { return impl->currentChunks; }
uint32_t WordParser::currentParagraphLastChunkOffset() const { return impl->currentLastChunk; }

bool WordParser::readAtrd(ThreadSafeOLEStreamReader& stream, int16_t& ibst)
{
    uint8_t record[30];
    const uint32_t before = stream.tell();
    if (!stream.read(record, sizeof record) || stream.tell() - before != sizeof record)
        return false;
    ibst = static_cast<int16_t>(record[20] | (record[21] << 8));
    return true;
}

}  // namespace word
}  // namespace brisel
