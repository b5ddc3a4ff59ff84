/*
 * Reads a Word document's comments from the table stream and formats them for the text output.
 * Three tables are read in turn: text positions, which lead through the piece table to characters
 * in the WordDocument stream; author names; and reference positions, followed by records that name
 * an author by index. Texts and references are paired by index, so a comment needs both. One table
 * reader serves all three tables and is moved to the start of each. A damaged author table costs
 * only the names, while a damaged text or position table fails the read.
 */
#include "readers/doc/DocComments.h"

#include <algorithm>
#include <memory>

#include "extraction/TextFunctions.h"
#include "extraction/ThreadSafeOLEStreamReader.h"
#include "readers/doc/word/WordParser.h"
#include "support/Limits.h"

namespace brisel {

namespace {

constexpr uint8_t kAnnotationMark = 5;
// Bytes in one ATRD record. With its 4-byte position, a reference takes 34 bytes of the table.
constexpr uint32_t kAtrdSize = 30;

// A read that delivers fewer bytes than asked counts as failed here: the
// stream reader reports such short reads as success.
bool readExact(ThreadSafeOLEStreamReader& s, uint32_t& value)
{
    const uint32_t before = s.tell();
    return s.readU32(value) && s.tell() - before == 4;
}

bool readExact(ThreadSafeOLEStreamReader& s, uint16_t& value)
{
    const uint32_t before = s.tell();
    return s.readU16(value) && s.tell() - before == 2;
}

bool readExact(ThreadSafeOLEStreamReader& s, uint8_t& value)
{
    const uint32_t before = s.tell();
    return s.readU8(value) && s.tell() - before == 1;
}

// The bound is checked in 64 bits before the cast, so an offset sum beyond 32 bits fails here and
// does not wrap to another place. An offset equal to the stream size passes, and the readExact()
// after it fails.
bool seekTo(ThreadSafeOLEStreamReader& s, uint64_t offset)
{
    return offset <= s.size() && s.seek(static_cast<int32_t>(offset), 0);
}

}  // namespace

// Finds the piece that holds cp and adds the distance into it to the piece's start, with two bytes
// per character for 16-bit text. offset and sixteenBit are written only on success.
bool cpToStreamOffset(word::WordParser& parser, std::ostream& log, uint32_t cp, uint32_t& offset, bool* sixteenBit)
{
    if (!parser.hasPieceTable()) {
        log << "No pieces table found.\n";
        return false;
    }
    const std::vector<word::Piece>& pieces = parser.pieces();
    // The pieces are contiguous and rising (the parser checked), so the piece
    // is found by bisection, and the lengths of the pieces before it add up
    // to its start less the first piece's start.
    size_t piece = pieces.size();
    int64_t rest = int64_t(cp) - (pieces.empty() ? 0 : int64_t(pieces.back().cpLimit) - pieces.front().cpStart);
    // Limits are exclusive, so this looks for the first piece whose cpLimit lies above cp. With
    // pieces 0 to 100 and 100 to 250, cp 120 gives piece 1 and rest 20, cp 100 gives piece 1 and
    // rest 0, and cp 250 finds no piece and fails below.
    const auto it = std::upper_bound(pieces.begin(), pieces.end(), cp,
                                     [](uint32_t c, const word::Piece& p) { return c < p.cpLimit; });
    if (it != pieces.end() && it->cpStart <= cp) {
        piece = static_cast<size_t>(it - pieces.begin());
        rest = int64_t(cp) - (int64_t(it->cpStart) - pieces.front().cpStart);
    }
    log << "Piece: " << piece << ", offset: " << rest << "\n";
    if (piece >= pieces.size() || rest < 0) {
        log << "Specified piece not found.\n";
        return false;
    }
    uint64_t fc = pieces[piece].fc;
    log << "Piece start at FC " << fc << ".\n";
    // Bit 0x40000000 marks 8-bit text whose real offset is half the remaining value: 0x40001000
    // gives 0x800. With the bit clear the value is the offset itself, and the text is 16-bit only
    // in formats after Word 95.
    bool wide = false;
    if (fc & 0x40000000u)
        fc = (fc & ~uint64_t(0x40000000u)) / 2;
    else
        wide = parser.fib().nFib > word::kLastWord95Fib;
    log << "After unicode transition piece start at FC " << fc << ".\n";
    // A rest of 20 gives 0x800 + 20 = 2068 in 8-bit text and 0x1000 + 40 = 4136 in 16-bit text.
    // The 64-bit sum cannot wrap before the range test.
    const uint64_t result = fc + uint64_t(rest) * (wide ? 2 : 1);
    if (result > 0xFFFFFFFFu) {
        log << "Specified piece not found.\n";
        return false;
    }
    offset = static_cast<uint32_t>(result);
    if (sixteenBit)
        *sixteenBit = wide;
    log << "Stream offset is " << offset << ".\n";
    return true;
}

namespace {

// When this returns false, comments may already hold some entries, which the caller has to
// discard.
bool readComments(word::WordParser& parser, std::ostream& log, ThreadSafeOLEStreamReader& document,
                  ThreadSafeOLEStreamReader& table, std::vector<DocComment>& comments)
{
    const word::Fib& fib = parser.fib();
    // Comment text positions count from the start of the annotation text, which follows the main
    // text, footnotes, headers and macros. With lengths 1000, 50, 30 and 0, position 5 is
    // character position 1085 of the document.
    const uint64_t base = uint64_t(fib.ccpText) + fib.ccpFtn + fib.ccpHdd + fib.ccpMcr;

    // Texts. The table holds lcb / 4 positions, one more than texts; the
    // loop never reads past them.
    std::vector<std::string> texts;
    log << "Annotation texts table at offset " << fib.fcPlcfandTxt << ".\n";
    uint32_t first = 0;
    if (!seekTo(table, fib.fcPlcfandTxt) || !readExact(table, first))
        return false;
    // Every comment character is traced on the log; crafted tables can name
    // the whole stream for each of many comments.
    uint64_t budget = limits::kMaxWordCommentCharacters;
    // A table of 16 bytes holds 4 positions and so 3 texts. The test keeps a table shorter than 4
    // bytes from wrapping to a huge count.
    const uint64_t maxTexts = fib.lcbPlcfandTxt / 4 > 0 ? fib.lcbPlcfandTxt / 4 - 1 : 0;
    for (uint64_t t = 0; t < maxTexts; ++t) {
        uint32_t next = 0;
        if (!readExact(table, next))
            return false;
        log << "Annotation text position (CP) from " << first << " to " << next << ".\n";
        uint32_t start = 0, end = 0;
        bool wide = false;
        if (base + first > 0xFFFFFFFFu
            || !cpToStreamOffset(parser, log, static_cast<uint32_t>(base + first), start, &wide)) {
            log << "Converting annotation start position to stream offset failed.\n";
            return false;
        }
        if (base + next > 0xFFFFFFFFu || !cpToStreamOffset(parser, log, static_cast<uint32_t>(base + next), end)) {
            log << "Converting annotation end position to stream offset failed.\n";
            return false;
        }
        log << "Annotation text stream position from " << start << " to " << end << ".\n";
        uint8_t mark = 0;
        if (!seekTo(document, start) || !readExact(document, mark) || mark != kAnnotationMark) {
            log << "Incorrect annotation mark.\n";
            return false;
        }
        // Steps back onto the mark, so that 16-bit text is read from the start of its first unit.
        // The loop reads the mark again and drops it, because 5 lies below the characters it
        // keeps.
        document.seek(-1, 1);
        const uint64_t limit = std::min<uint64_t>(end, document.size());
        std::string text;
        // Both bytes of a 16-bit unit have to lie below the limit. An end that maps to a place
        // before the start leaves the text empty.
        while (budget > 0 && uint64_t(document.tell()) + 1 < limit) {
            log << "Stream pos " << document.tell() << "\n";
            --budget;
            if (wide) {
                uint16_t unit = 0;
                if (!readExact(document, unit))
                    break;
                if (unit == 13)
                    text += "\n";
                else if (unit >= 0x20 || (unit >= 8 && unit <= 13))
                    text += codepointToUtf8(unit);
            } else {
                // Bytes above 0x7F are dropped; appended as they stand, they would not form valid
                // UTF-8.
                uint8_t byte = 0;
                if (!readExact(document, byte))
                    break;
                if (byte == 13)
                    text += "\n";
                else if ((byte >= 0x20 && byte <= 0x7F) || (byte >= 8 && byte <= 13))
                    text += static_cast<char>(byte);
            }
        }
        log << "Annotation text: \"" << text << "\"\n";
        texts.push_back(text);
        // Stops once the annotation text is used up. In signed arithmetic a ccpAtn of 0 gives -1
        // and ends the loop after the first text.
        if (int64_t(next) >= int64_t(fib.ccpAtn) - 1)
            break;
        // Each position ends one text and starts the next.
        first = next;
    }

    // Authors: a damaged table loses the authors only.
    std::vector<std::string> authors;
    log << "Annotation owners table at offset " << fib.fcGrpXstAtnOwners << " has length "
        << fib.lcbGrpXstAtnOwners << ".\n";
    // A failed seek is reported only when a name is due, so an empty owners table logs no problem.
    const bool ownersReachable = seekTo(table, fib.fcGrpXstAtnOwners);
    uint64_t consumed = 0;
    while (consumed < fib.lcbGrpXstAtnOwners) {
        uint16_t n = 0;
        bool ok = ownersReachable && readExact(table, n);
        consumed += 2;
        // consumed already includes the length field. In a 12-byte table with two names of 2
        // characters it runs 2, 6, 8, 12; a name that would pass the table's end is refused before
        // its characters are read.
        if (ok && consumed + 2 * uint64_t(n) > fib.lcbGrpXstAtnOwners)
            ok = false;
        std::string name;
        for (uint16_t k = 0; ok && k < n; ++k) {
            uint16_t unit = 0;
            ok = readExact(table, unit);
            name += codepointToUtf8(unit);
        }
        if (!ok) {
            log << "Something is wrong with XST table. Authors of comments could not be parsed.\n";
            authors.clear();
            break;
        }
        consumed += 2 * uint64_t(n);
        log << "Owner \"" << name << "\" found.\n";
        authors.push_back(name);
    }

    // References: n + 1 positions, then n ATRD records.
    log << "Annotation refs table at offset " << fib.fcPlcfandRef << ".\n";
    if (!seekTo(table, fib.fcPlcfandRef))
        return false;
    // One closing position comes on top of the 34 bytes per reference: 106 bytes give (106 - 4) /
    // 34 = 3 references.
    const uint64_t references = fib.lcbPlcfandRef >= 4 ? (uint64_t(fib.lcbPlcfandRef) - 4) / (4 + kAtrdSize) : 0;
    for (uint64_t j = 0; j <= references; ++j) {
        uint32_t cp = 0;
        if (!readExact(table, cp))
            return false;
        // These positions count within the main text, so base is not added. One at or past the end
        // of that text closes the list.
        if (cp >= fib.ccpText)
            break;
        log << "Annotation " << j << " references text at CP " << cp << ".\n";
        uint32_t offset = 0;
        if (!cpToStreamOffset(parser, log, cp, offset)) {
            log << "Converting annotation reference position to stream offset failed.\n";
            return false;
        }
        // A reference beyond the last text is converted and logged but gives no comment.
        if (j < texts.size()) {
            log << "Annotation " << j << " references text at stream offset " << offset << ".\n";
            DocComment comment;
            comment.position = offset;
            comment.text = texts[j];
            comments.push_back(comment);
        }
    }

    // The ATRD array follows all the positions of the table, which the
    // table's length gives even when the texts are fewer than the references.
    const uint64_t count = references > 0 ? references : comments.size();
    // With 3 references the records start 16 bytes into the table. If they cannot be reached, the
    // comments are still returned, without authors.
    if (!seekTo(table, uint64_t(fib.fcPlcfandRef) + 4 * (count + 1)))
        return true;
    // Comments were taken from index 0 without gaps, so the k-th comment belongs to the k-th
    // record. This relies on readAtrd() moving on by one record per call.
    for (DocComment& comment : comments) {
        int16_t ibst = -1;
        if (!word::WordParser::readAtrd(table, ibst))
            break;
        // An index outside the list, also after a damaged owners table emptied it, leaves the
        // author empty.
        if (ibst >= 0 && static_cast<size_t>(ibst) < authors.size()) {
            log << "Annotation owner is \"" << authors[ibst] << "\", index " << ibst << ".\n";
            comment.author = authors[ibst];
        }
    }
    return true;
}

}  // namespace

bool readDocComments(word::WordParser& parser, std::ostream& log, std::vector<DocComment>& comments)
{
    const word::Fib& fib = parser.fib();
    if (fib.lcbPlcfandTxt == 0) {
        log << "No annotations.\n";
        return true;
    }
    log << "Annotations part at CP " << (uint64_t(fib.ccpText) + fib.ccpFtn + fib.ccpHdd + fib.ccpMcr) << ".\n";
    std::unique_ptr<ThreadSafeOLEStreamReader> document(parser.storage().createStreamReader("WordDocument"));
    if (!document || !document->isValid()) {
        log << "Error opening WordDocument stream.\n";
        return false;
    }
    std::unique_ptr<ThreadSafeOLEStreamReader> table(parser.storage().createStreamReader(parser.tableStreamName()));
    if (!table || !table->isValid()) {
        log << "Error opening table stream..\n";
        return false;
    }
    return readComments(parser, log, *document, *table, comments);
}

std::string formatDocComment(const std::string& author, const std::string& text)
{
    std::string out = "\nCOMMENT BY " + author + "\n" + text;
    // A text that already ends in a line end gets no second one, while an empty text still gets
    // its own line.
    if (text.empty() || text.back() != '\n')
        out += "\n";
    return out;
}

}  // namespace brisel
