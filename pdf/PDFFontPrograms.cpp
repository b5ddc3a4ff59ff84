/*
 * Turns the encoding held inside an embedded Type 1, CFF or TrueType font into a table of 256
 * packed characters. The three readers at the end are the entry points, and the helpers above them
 * share no state beyond the arguments passed in. Type 1 text goes through a tokenizer, while the
 * two binary formats go through a bounds-checked byte view whose ok flag stays cleared after a
 * failed read. Each reader first finds its tables, then maps codes to glyphs or names, and last
 * maps names to characters. The CFF path must read its leading structures in sequence, because
 * each one starts where the previous one ends.
 */
#include "pdf/PDFFontPrograms.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pdf/PDFConversions.h"
#include "pdf/PDFEncodings.h"
#include "pdf/PDFFontData.h"

namespace brisel {
namespace pdf {

namespace {

// ---- Type 1 clear text ----------------------------------------------------

bool isPostScriptSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

bool isPostScriptDelimiter(char c)
{
    // strchr also matches the terminating NUL, so this is true for '\0' as well. The tokenizer
    // skips white space first, and NUL counts as white space there, so a NUL never becomes a token
    // of its own.
    return std::strchr("()<>[]{}/%", c) != nullptr;
}

// The clear-text tokens of a Type 1 program: names keep their slash,
// delimiters stand alone, comments are skipped.
class PostScriptTokens {
public:
    PostScriptTokens(const char* data, size_t size) : p_(data), end_(data + size) {}

    // Returns false only when nothing but white space and comments is left. Delimiters end a token
    // without being consumed, so "dup 65/A put" gives "dup", "65", "/A" and "put" although no
    // space precedes the slash.
    bool next(std::string& token)
    {
        token.clear();
        while (p_ < end_) {
            if (isPostScriptSpace(*p_)) {
                ++p_;
            } else if (*p_ == '%') {
                while (p_ < end_ && *p_ != '\n' && *p_ != '\r') ++p_;
            } else {
                break;
            }
        }
        if (p_ >= end_) return false;
        const char* start = p_;
        // The slash is itself a delimiter, so it has to be stepped over here; otherwise the scan
        // below would stop at once and the name would be lost.
        if (*p_ == '/') ++p_;
        else if (isPostScriptDelimiter(*p_)) return token.assign(p_++, 1), true;
        while (p_ < end_ && !isPostScriptSpace(*p_) && !isPostScriptDelimiter(*p_)) ++p_;
        token.assign(start, static_cast<size_t>(p_ - start));
        return true;
    }

    // Moves to the byte after the first occurrence of needle; false when
    // there is none.
    bool skipPast(const char* needle)
    {
        const size_t length = std::strlen(needle);
        const char* found = std::search(p_, end_, needle, needle + length);
        // On failure the read position stays where it was. std::search reports "not found" as
        // end_, which no real match of a non-empty needle can equal.
        if (found == end_) return false;
        p_ = found + length;
        return true;
    }

private:
    const char* p_;
    const char* end_;
};

// A PostScript integer, also in radix form (8#101); -1 when the token is no
// integer in 0 to 255.
int codeOfToken(const std::string& token)
{
    int radix = 10;
    size_t i = 0;
    const size_t hash = token.find('#');
    if (hash != std::string::npos) {
        // Starting from 0 makes an empty radix, as in "#101", fail the range test below. The test
        // inside the loop runs before each multiplication, so a long run of digits cannot overflow
        // the int.
        radix = 0;
        for (size_t k = 0; k < hash; ++k) {
            if (token[k] < '0' || token[k] > '9' || radix > 36) return -1;
            radix = radix * 10 + (token[k] - '0');
        }
        if (radix < 2 || radix > 36) return -1;
        i = hash + 1;
    }
    // Catches both an empty token and one that ends at the hash, such as "8#", which would
    // otherwise count as 0.
    if (i >= token.size()) return -1;
    int value = 0;
    for (; i < token.size(); ++i) {
        const char c = token[i];
        // 99 stands for "no digit": it exceeds the largest radix, 36, so the next test refuses the
        // character.
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : 99;
        if (digit >= radix) return -1;
        value = value * radix + digit;
        // Checking after each digit, not once at the end, keeps value small enough that the
        // multiplication cannot overflow.
        if (value > 255) return -1;
    }
    return value;
}

// ---- Big-endian reads bounded by the data ---------------------------------

class Bytes {
public:
    Bytes(const unsigned char* data, size_t size) : data_(data), size_(size) {}

    size_t size() const { return size_; }
    // Comparing count with the space that remains avoids the sum offset + count, which could wrap
    // round and pass for a small number.
    bool has(size_t offset, size_t count) const { return offset <= size_ && count <= size_ - offset; }
    // The value at offset, or 0 (with ok cleared) when it lies outside.
    uint32_t get(size_t offset, size_t count, bool& ok) const
    {
        if (!has(offset, count)) {
            // ok is only ever cleared here, never set. A caller can therefore make several reads
            // and test the flag once, but must set it to true before the first one.
            ok = false;
            return 0;
        }
        uint32_t value = 0;
        for (size_t i = 0; i < count; ++i) value = (value << 8) | data_[offset + i];
        return value;
    }
    // Does no bounds check; the caller must have established that the offset lies inside the data.
    const unsigned char* at(size_t offset) const { return data_ + offset; }

private:
    const unsigned char* data_;
    size_t size_;
};

// ---- CFF ------------------------------------------------------------------

// A CFF INDEX: its element count and where element i lies.
struct CffIndex {
    // Zero until read succeeds in fetching a count, which makes element refuse any index on an
    // INDEX that is empty or was not read.
    uint32_t count = 0;
    size_t offsetsAt = 0;  // the offset array
    uint32_t offsetSize = 0;
    size_t dataBase = 0;   // element offsets count from the byte before this
    size_t end = 0;        // first byte after the INDEX

    // Reads the INDEX at position; false when it does not fit into the data.
    bool read(const Bytes& bytes, size_t position)
    {
        bool ok = true;
        count = bytes.get(position, 2, ok);
        if (!ok) return false;
        // An empty INDEX consists of the two count bytes alone, with no offset size or offset
        // array, so what follows starts right after them.
        if (count == 0) {
            end = position + 2;
            return true;
        }
        offsetSize = bytes.get(position + 2, 1, ok);
        if (!ok || offsetSize < 1 || offsetSize > 4) return false;
        offsetsAt = position + 3;
        // There is one more offset than there are elements, the last one marking the end of the
        // data. Widening count to size_t first keeps the product from wrapping at 32 bits.
        if (!bytes.has(offsetsAt, (size_t{count} + 1) * offsetSize)) return false;
        // Offsets start at 1, hence the minus one. With position 4, one element and one-byte
        // offsets, the array is bytes 7 and 8 and dataBase is 8, so offset 1 means byte 9; a last
        // offset of 5 puts end at 13.
        dataBase = offsetsAt + (size_t{count} + 1) * offsetSize - 1;
        size_t last = bytes.get(offsetsAt + size_t{count} * offsetSize, offsetSize, ok);
        if (!ok || !bytes.has(dataBase, last)) return false;
        end = dataBase + last;
        return true;
    }

    // Element i as [begin, end); false when its offsets are out of order or
    // outside the INDEX.
    bool element(const Bytes& bytes, uint32_t i, size_t& begin, size_t& stop) const
    {
        if (i >= count) return false;
        bool ok = true;
        const size_t first = bytes.get(offsetsAt + size_t{i} * offsetSize, offsetSize, ok);
        const size_t second = bytes.get(offsetsAt + (size_t{i} + 1) * offsetSize, offsetSize, ok);
        // Offset 0 would point into the offset array, so it is refused. Equal offsets are allowed
        // and give an empty element.
        if (!ok || first < 1 || second < first || dataBase + second > end) return false;
        begin = dataBase + first;
        stop = dataBase + second;
        return true;
    }
};

// The Top DICT entries that locate the encoding: charset (15), Encoding
// (16), CharStrings (17); isCid for a ROS operator (12 30).
struct CffTopDict {
    double charset = 0;
    double encoding = 0;
    // Stays negative when the operator is missing, which cffOffset then refuses. The zeros above
    // are instead valid defaults: the ISOAdobe charset and StandardEncoding.
    double charStrings = -1;
    bool isCid = false;
};

// A DICT puts operands before their operator, so numbers are collected until an operator byte
// arrives, which takes the last one and empties the list. Operators of no interest empty it too,
// so their operands cannot leak into the next entry.
bool readCffTopDict(const Bytes& bytes, size_t begin, size_t stop, CffTopDict& top)
{
    std::vector<double> operands;
    size_t p = begin;
    bool ok = true;
    while (p < stop) {
        const uint32_t b0 = bytes.get(p, 1, ok);
        if (!ok) return false;
        if (b0 <= 21) {
            uint32_t op = b0;
            ++p;
            if (b0 == 12) {
                // Byte 12 announces a two-byte operator. Adding 1200 keeps these apart from the
                // one-byte ones: 12 30 becomes 1230.
                op = 1200 + bytes.get(p, 1, ok);
                ++p;
            }
            const double operand = operands.empty() ? 0 : operands.back();
            if (op == 15) top.charset = operand;
            else if (op == 16) top.encoding = operand;
            else if (op == 17) top.charStrings = operand;
            else if (op == 1230) top.isCid = true;
            operands.clear();
        } else if (b0 == 28) {
            // The cast to a signed type restores the sign: bytes FF FF read as 65535 and become
            // -1.
            operands.push_back(static_cast<int16_t>(bytes.get(p + 1, 2, ok)));
            p += 3;
        } else if (b0 == 29) {
            operands.push_back(static_cast<int32_t>(bytes.get(p + 1, 4, ok)));
            p += 5;
        } else if (b0 == 30) {
            // A real number: its nibbles end at 0xF; only integers matter here.
            ++p;
            while (p < stop && (bytes.get(p, 1, ok) & 0x0F) != 0x0F && (bytes.get(p, 1, ok) >> 4) != 0x0F) ++p;
            ++p;
            // The placeholder takes the real number's place in the list, so that an operator
            // following it does not pick up an earlier operand by mistake.
            operands.push_back(0);
        } else if (b0 >= 32 && b0 <= 246) {
            // Converting to double before subtracting matters, since b0 is unsigned: 100 - 139
            // must give -39, not a huge value.
            operands.push_back(static_cast<double>(b0) - 139);
            p += 1;
        } else if (b0 >= 247 && b0 <= 250) {
            // Continues where the one-byte form ends at 107: bytes 247 0 give 108, and 250 255
            // give 3 * 256 + 255 + 108 = 1131.
            operands.push_back((static_cast<double>(b0) - 247) * 256 + bytes.get(p + 1, 1, ok) + 108);
            p += 2;
        } else if (b0 >= 251 && b0 <= 254) {
            // The mirror image for negative numbers: 251 0 gives -108 and 254 255 gives -1131.
            operands.push_back(-(static_cast<double>(b0) - 251) * 256 - bytes.get(p + 1, 1, ok) - 108);
            p += 2;
        } else {
            ++p;  // reserved
        }
        if (!ok) return false;
        // A DICT holds a handful of operands per operator; a run of
        // thousands is damage.
        if (operands.size() > 64) return false;
    }
    return true;
}

// Offsets from the Top DICT must lie inside the data.
bool cffOffset(double value, const Bytes& bytes, size_t& offset)
{
    // The range is tested before the cast, because converting a negative or too large double to
    // size_t is undefined. The negated comparison would also refuse a NaN.
    if (!(value >= 0) || value >= static_cast<double>(bytes.size())) return false;
    offset = static_cast<size_t>(value);
    return true;
}

// Glyph index to string number through the charset.
bool readCffCharset(const Bytes& bytes, double charsetValue, uint32_t glyphCount, std::vector<uint32_t>& sids)
{
    // Glyphs that the charset does not reach keep string 0, which is .notdef.
    sids.assign(glyphCount, 0);
    if (charsetValue == 0) {
        // ISOAdobe: glyph i is string i.
        for (uint32_t gid = 0; gid < glyphCount && gid < 229; ++gid) sids[gid] = gid;
        return true;
    }
    size_t p = 0;
    if (charsetValue < 3 || !cffOffset(charsetValue, bytes, p)) return false;  // the expert sets: names unknown
    bool ok = true;
    const uint32_t format = bytes.get(p++, 1, ok);
    // Glyph 0 is .notdef by definition and is not stored in the charset, so the first entry
    // belongs to glyph 1.
    uint32_t gid = 1;
    if (format == 0) {
        for (; gid < glyphCount && ok; ++gid, p += 2) sids[gid] = bytes.get(p, 2, ok);
    } else if (format == 1 || format == 2) {
        const size_t leftSize = format == 1 ? 1 : 2;
        // Each range names a run of glyphs: first 34 with left 2 gives strings 34, 35 and 36 to
        // three glyphs in a row. A range covers at least one glyph, so the loop always advances
        // until the glyphs or the data run out.
        while (gid < glyphCount && ok) {
            const uint32_t first = bytes.get(p, 2, ok);
            const uint32_t left = bytes.get(p + 2, leftSize, ok);
            p += 2 + leftSize;
            for (uint32_t k = 0; k <= left && gid < glyphCount && ok; ++k) sids[gid++] = first + k;
        }
    } else {
        return false;
    }
    return ok;
}

std::string cffString(const Bytes& bytes, const CffIndex& strings, uint32_t sid)
{
    // Low string numbers refer to the built-in list; the rest index the font's own String INDEX,
    // counted from the end of that list. A number beyond both gives an empty string.
    if (sid < fontdata::kCffStandardStringCount) return fontdata::kCffStandardStrings[sid];
    size_t begin = 0, stop = 0;
    if (!strings.element(bytes, sid - fontdata::kCffStandardStringCount, begin, stop)) return std::string();
    return std::string(reinterpret_cast<const char*>(bytes.at(begin)), stop - begin);
}

// ---- TrueType -------------------------------------------------------------

// One cmap subtable of format 0, 4 or 6.
struct CmapSubtable {
    size_t offset = 0;
    uint32_t format = 0;
    bool present = false;
};

// Returns glyph 0, the missing glyph, for an absent table, an unmapped code or a read outside the
// data, so callers need only one test.
uint32_t cmapGlyph(const Bytes& bytes, const CmapSubtable& table, uint32_t code)
{
    if (!table.present) return 0;
    bool ok = true;
    const size_t t = table.offset;
    uint32_t glyph = 0;
    if (table.format == 0) {
        if (code < 256) glyph = bytes.get(t + 6 + code, 1, ok);
    } else if (table.format == 6) {
        const uint32_t first = bytes.get(t + 6, 2, ok);
        const uint32_t count = bytes.get(t + 8, 2, ok);
        // The comparison with first must come before the subtraction, which is unsigned. With
        // first 32 and count 95, code 65 is entry 33, found 66 bytes into the glyph array.
        if (code >= first && code - first < count) glyph = bytes.get(t + 10 + size_t{code - first} * 2, 2, ok);
    } else if (table.format == 4) {
        // The stored field is twice the number of segments, hence the halving.
        const uint32_t segments = bytes.get(t + 6, 2, ok) / 2;
        // Four parallel arrays of two-byte entries follow one another, with two padding bytes
        // after the end codes. For 4 segments they start at t + 14, t + 24, t + 32 and t + 40.
        const size_t ends = t + 14, starts = ends + size_t{segments} * 2 + 2;
        const size_t deltas = starts + size_t{segments} * 2, rangeOffsets = deltas + size_t{segments} * 2;
        for (uint32_t s = 0; s < segments && ok; ++s) {
            const uint32_t end = bytes.get(ends + size_t{s} * 2, 2, ok);
            // Segments are ordered by end code, so the first one that ends at or after the code is
            // the only candidate. If it starts after the code, the code lies in a gap and has no
            // glyph.
            if (code > end) continue;
            const uint32_t start = bytes.get(starts + size_t{s} * 2, 2, ok);
            if (code < start) break;
            const uint32_t delta = bytes.get(deltas + size_t{s} * 2, 2, ok);
            const size_t rangeAt = rangeOffsets + size_t{s} * 2;
            const uint32_t range = bytes.get(rangeAt, 2, ok);
            if (range == 0) {
                // The addition is modulo 65536, which lets delta act as a negative number: 0x41 +
                // 0xFFE3 = 0x10024, masked to glyph 0x24.
                glyph = (code + delta) & 0xFFFF;
            } else {
                // The range offset counts from the position of its own entry, not from the start
                // of the subtable, which is why rangeAt is kept.
                glyph = bytes.get(rangeAt + range + size_t{code - start} * 2, 2, ok);
                // A 0 in the glyph array means "missing" and must stay 0; adding delta would turn
                // it into some unrelated glyph.
                if (glyph != 0) glyph = (glyph + delta) & 0xFFFF;
            }
            break;
        }
    }
    return ok ? glyph : 0;
}

// Glyph to character of a (3,1) format 4 subtable, the first code of each
// glyph.
void invertUnicodeCmap(const Bytes& bytes, const CmapSubtable& table, std::map<uint32_t, uint32_t>& glyphChars)
{
    if (!table.present || table.format != 4) return;
    bool ok = true;
    const uint32_t segments = bytes.get(table.offset + 6, 2, ok) / 2;
    const size_t ends = table.offset + 14, starts = ends + size_t{segments} * 2 + 2;
    for (uint32_t s = 0; s < segments && ok; ++s) {
        const uint32_t end = bytes.get(ends + size_t{s} * 2, 2, ok);
        const uint32_t start = bytes.get(starts + size_t{s} * 2, 2, ok);
        // Codes 0 to 0xFFFF at most once over all segments, since a cmap's
        // segments ascend; a damaged one is cut at 0xFFFF codes in all.
        for (uint32_t code = start; code <= end && ok && code < 0xFFFF; ++code) {
            // Going through cmapGlyph keeps the delta and range offset rules in one place, at the
            // price of a new segment search per code.
            const uint32_t glyph = cmapGlyph(bytes, table, code);
            // emplace leaves an existing entry alone, so a glyph reached from both 0x20 and 0xA0
            // stays a plain space when the segments ascend. Surrogate codes are left out because
            // they are not characters by themselves.
            if (glyph != 0 && (code < 0xD800 || code > 0xDFFF)) glyphChars.emplace(glyph, code);
        }
        if (glyphChars.size() > 0xFFFF) break;
    }
}

// The post table's glyph names (format 2), by glyph; empty when it has none.
void readPostNames(const Bytes& bytes, size_t post, size_t postLength, std::vector<std::string>& names)
{
    bool ok = true;
    // The version is a 16.16 fixed-point number, so 2.0 reads as 0x00020000. On the early returns
    // names is left untouched.
    if (bytes.get(post, 4, ok) != 0x00020000 || !ok) return;
    const uint32_t glyphCount = bytes.get(post + 32, 2, ok);
    if (!ok || !bytes.has(post + 34, size_t{glyphCount} * 2)) return;
    // The Pascal strings after the index array, in order.
    std::vector<std::string> extra;
    size_t p = post + 34 + size_t{glyphCount} * 2;
    const size_t end = std::min(bytes.size(), post + postLength);
    while (p < end) {
        const size_t length = *bytes.at(p);
        // A string that would run past the table ends the list, but those already collected remain
        // usable.
        if (p + 1 + length > end) break;
        extra.emplace_back(reinterpret_cast<const char*>(bytes.at(p + 1)), length);
        p += 1 + length;
    }
    names.resize(glyphCount);
    for (uint32_t gid = 0; gid < glyphCount; ++gid) {
        const uint32_t index = bytes.get(post + 34 + size_t{gid} * 2, 2, ok);
        // Low indexes pick a name from the standard Macintosh list and higher ones count on into
        // the strings collected above: with 258 standard names, index 260 is extra[2]. An index
        // beyond both leaves the name empty.
        if (index < fontdata::kMacGlyphNameCount) names[gid] = fontdata::kMacGlyphNames[index];
        else if (index - fontdata::kMacGlyphNameCount < extra.size()) names[gid] = extra[index - fontdata::kMacGlyphNameCount];
    }
}

}  // namespace

// Slides a window of three tokens over the encoding array and acts when "put" arrives, so loops
// and other PostScript around the entries need no interpreting.
bool readType1Encoding(const char* data, size_t size, uint32_t* table)
{
    // The encoding lies in the clear text, before the encrypted part.
    const char* eexec = std::search(data, data + size, "eexec", "eexec" + 5);
    // When there is no "eexec", the search returns the end of the data and the whole input is
    // treated as clear text.
    PostScriptTokens tokens(data, static_cast<size_t>(eexec - data));
    if (!tokens.skipPast("/Encoding")) return false;
    std::string token;
    if (!tokens.next(token)) return false;
    if (token == "StandardEncoding") {
        std::copy(fontdata::kStandardEncoding, fontdata::kStandardEncoding + 256, table);
        return true;
    }
    std::fill(table, table + 256, 0u);
    // "dup code /name put" until the "def" (or "readonly def") that ends it.
    std::string previous[3];
    bool any = false;
    // The loop tests its condition last because the first token was already fetched above for the
    // StandardEncoding check.
    do {
        if (token == "def") break;
        // At "put" in "dup 65 /A put", previous holds "/A", "65" and "dup". The usual filler loop
        // "index exch /.notdef put" has "index" in the place of "dup" and is passed over.
        if (token == "put" && previous[2] == "dup" && !previous[0].empty() && previous[0][0] == '/') {
            const int code = codeOfToken(previous[1]);
            if (code >= 0) {
                // substr(1) drops the slash that the tokenizer keeps. If a code is set twice, the
                // later entry wins.
                table[code] = unicodeOfGlyphName(previous[0].substr(1));
                any = true;
            }
        }
        previous[2] = previous[1];
        previous[1] = previous[0];
        previous[0] = token;
    } while (tokens.next(token));
    return any;
}

bool readCffEncoding(const unsigned char* data, size_t size, uint32_t* table)
{
    const Bytes bytes(data, size);
    bool ok = true;
    // The third header byte gives the header's length, and with it the start of the Name INDEX.
    const uint32_t headerSize = bytes.get(2, 1, ok);
    CffIndex names, topDicts, strings, charStrings;
    // The INDEXes lie back to back and no offset to them is stored, so the names must be read,
    // although unused, to find what follows.
    if (!ok || !names.read(bytes, headerSize) || !topDicts.read(bytes, names.end) ||
        !strings.read(bytes, topDicts.end))
        return false;
    size_t begin = 0, stop = 0;
    CffTopDict top;
    if (!topDicts.element(bytes, 0, begin, stop) || !readCffTopDict(bytes, begin, stop, top) || top.isCid)
        return false;
    // Values 0 and 1 name predefined encodings and are not offsets. They are dealt with before
    // CharStrings and the charset, which are not needed for them.
    if (top.encoding == 0) {
        std::copy(fontdata::kStandardEncoding, fontdata::kStandardEncoding + 256, table);
        return true;
    }
    if (top.encoding == 1) {
        std::copy(fontdata::kMacExpertEncoding, fontdata::kMacExpertEncoding + 256, table);
        return true;
    }
    size_t at = 0;
    // CharStrings is read only for its element count, which is the number of glyphs and so the
    // length of the charset.
    if (!cffOffset(top.charStrings, bytes, at) || !charStrings.read(bytes, at)) return false;
    std::vector<uint32_t> sids;
    if (!readCffCharset(bytes, top.charset, charStrings.count, sids)) return false;
    if (!cffOffset(top.encoding, bytes, at)) return false;

    std::fill(table, table + 256, 0u);
    // Goes from string number to glyph name to packed character; the result is the character, not
    // the name.
    const auto nameOfSid = [&](uint32_t sid) { return unicodeOfGlyphName(cffString(bytes, strings, sid)); };
    const uint32_t format = bytes.get(at, 1, ok);
    size_t p = at + 1;
    // The encoding lists glyphs in order from glyph 1, since .notdef is never encoded. gid must
    // therefore advance for each code, also where no entry is written.
    uint32_t gid = 1;
    // The low seven bits are the format and the top bit announces supplements, so the two are
    // tested separately.
    if ((format & 0x7F) == 0) {
        const uint32_t codes = bytes.get(p++, 1, ok);
        for (uint32_t i = 0; i < codes && ok; ++i, ++gid) {
            const uint32_t code = bytes.get(p++, 1, ok);
            // The code comes from one byte and cannot leave the table, but gid can pass the number
            // of glyphs when the encoding lists more codes than the font has.
            if (ok && gid < sids.size()) table[code] = nameOfSid(sids[gid]);
        }
    } else if ((format & 0x7F) == 1) {
        const uint32_t ranges = bytes.get(p++, 1, ok);
        for (uint32_t i = 0; i < ranges && ok; ++i) {
            const uint32_t first = bytes.get(p, 1, ok);
            const uint32_t left = bytes.get(p + 1, 1, ok);
            p += 2;
            // First 65 with left 2 covers codes 65, 66 and 67 for three glyphs in a row. first +
            // left can reach 510, so the limit of 256 is what keeps the writes inside the table.
            for (uint32_t code = first; code <= first + left && code < 256 && ok; ++code, ++gid)
                if (gid < sids.size()) table[code] = nameOfSid(sids[gid]);
        }
    } else {
        return false;
    }
    if (ok && (format & 0x80)) {
        // Supplements: further codes for glyphs named by string number.
        const uint32_t count = bytes.get(p++, 1, ok);
        for (uint32_t i = 0; i < count && ok; ++i, p += 3) {
            const uint32_t code = bytes.get(p, 1, ok);
            const uint32_t sid = bytes.get(p + 1, 2, ok);
            // A supplement gives its string number directly, without the charset, and replaces
            // whatever the code had before.
            if (ok) table[code] = nameOfSid(sid);
        }
    }
    return ok;
}

// Works in two steps, code to glyph through one cmap subtable and glyph to character through names
// or the inverted Unicode cmap, because a font's codes alone need not say which characters they
// show.
bool readTrueTypeEncoding(const unsigned char* data, size_t size, bool symbolic, uint32_t* table)
{
    const Bytes bytes(data, size);
    bool ok = true;
    const uint32_t tableCount = bytes.get(4, 2, ok);
    size_t cmap = 0, post = 0, postLength = 0;
    bool hasCmap = false;
    for (uint32_t i = 0; i < tableCount && ok; ++i) {
        // The directory follows a 12-byte header in records of 16 bytes: tag, checksum, offset and
        // length.
        const size_t record = 12 + size_t{i} * 16;
        const uint32_t tag = bytes.get(record, 4, ok);
        const uint32_t offset = bytes.get(record + 8, 4, ok);
        const uint32_t length = bytes.get(record + 12, 4, ok);
        // A table that does not fit in the data is ignored as if absent. If the record itself
        // cannot be read, ok is cleared and the loop ends.
        if (!ok || !bytes.has(offset, length)) continue;
        if (tag == 0x636D6170) {  // 'cmap'
            cmap = offset;
            hasCmap = true;
        } else if (tag == 0x706F7374) {  // 'post'
            post = offset;
            postLength = length;
        }
    }
    if (!hasCmap) return false;
    // A truncated directory may have cleared the flag after a usable cmap was found, so it is set
    // again for the reads that follow.
    ok = true;
    CmapSubtable symbol, mac, unicode;
    const uint32_t subtables = bytes.get(cmap + 2, 2, ok);
    for (uint32_t i = 0; i < subtables && ok; ++i) {
        const size_t record = cmap + 4 + size_t{i} * 8;
        const uint32_t platform = bytes.get(record, 2, ok);
        const uint32_t encoding = bytes.get(record + 2, 2, ok);
        // Subtable offsets count from the start of the cmap table, not from the start of the font.
        const size_t offset = cmap + bytes.get(record + 4, 4, ok);
        const uint32_t format = bytes.get(offset, 2, ok);
        if (!ok) break;
        // Only formats that cmapGlyph can look up may fill a slot; another format would seem
        // present yet never give a glyph.
        if (format != 0 && format != 4 && format != 6) continue;
        CmapSubtable* slot = platform == 3 && encoding == 0   ? &symbol
                             : platform == 1 && encoding == 0 ? &mac
                             : platform == 3 && encoding == 1 ? &unicode
                                                              : nullptr;
        // The first usable subtable of a kind is kept and later duplicates are ignored.
        if (slot && !slot->present) *slot = CmapSubtable{offset, format, true};
    }

    std::vector<std::string> glyphNamesOfPost;
    if (postLength > 0) readPostNames(bytes, post, postLength, glyphNamesOfPost);
    std::map<uint32_t, uint32_t> glyphChars;
    // The Unicode subtable is inverted even when codes go through another one, since it may be the
    // only source of characters for glyphs without a usable name.
    invertUnicodeCmap(bytes, unicode, glyphChars);

    if (symbolic || (!symbol.present && !mac.present && !unicode.present))
        std::fill(table, table + 256, 0u);
    else
        std::copy(fontdata::kStandardEncoding, fontdata::kStandardEncoding + 256, table);
    bool any = false;
    for (uint32_t code = 1; code < 256; ++code) {
        uint32_t glyph = 0;
        // The first subtable present is the only one consulted; a code it lacks is not tried in
        // the others. In the symbol case, code 0x41 is tried as 0x41, 0xF041, 0xF141 and 0xF241
        // until one has a glyph.
        if (symbol.present) {
            for (uint32_t base : {0u, 0xF000u, 0xF100u, 0xF200u})
                if ((glyph = cmapGlyph(bytes, symbol, base + code)) != 0) break;
        } else if (mac.present) {
            glyph = cmapGlyph(bytes, mac, code);
        } else if (unicode.present) {
            glyph = cmapGlyph(bytes, unicode, code);
            if (glyph == 0 && symbolic) glyph = cmapGlyph(bytes, unicode, 0xF000 + code);
        }
        // The entry keeps its starting value: 0, or the StandardEncoding character for a font that
        // is not symbolic.
        if (glyph == 0) continue;
        uint32_t value = 0;
        if (glyph < glyphNamesOfPost.size()) value = unicodeOfGlyphName(glyphNamesOfPost[glyph]);
        if (value == 0) {
            auto found = glyphChars.find(glyph);
            // Codes below 0x20 are controls, and 0xF000 to 0xF0FF only repeat the font's byte
            // codes in the private use area, so neither tells which character the glyph shows.
            if (found != glyphChars.end() && found->second >= 0x20 && (found->second < 0xF000 || found->second > 0xF0FF))
                value = packUtf8(codepointToUtf8String(found->second));
        }
        if (value != 0) {
            table[code] = value;
            any = true;
        }
    }
    // False when no character came from the font itself, even if the table was filled from
    // StandardEncoding.
    return any;
}

}  // namespace pdf
}  // namespace brisel
