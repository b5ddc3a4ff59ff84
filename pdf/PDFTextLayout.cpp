#include "pdf/PDFTextLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "extraction/DocumentBudget.h"
#include "pdf/PDFAccents.h"
#include "pdf/PDFConversions.h"
#include "pdf/PDFFont.h"
#include "pdf/PDFVisualOrder.h"
#include "support/Limits.h"

namespace brisel {
namespace pdf {

namespace {

// The smallest gap between glyphs that separates words, as a share of the
// font size; pdftotext's figure.
constexpr double kWordGapOfFontSize = 0.1;
// Between runs a gap wider than this share of the word gap is a space: the
// spaces of justified text shrink to two thirds of their width, kerns and
// the gaps of a word set in pieces (Ghostscript's output) stay far below.
constexpr double kRunGapOfSpace = 0.5;
// Runs whose middles lie at most this far apart are on one line.
constexpr double kSameLine = 4;
// Letter-spaced text: a run of at least this many gaps between glyphs, all
// wider than a word gap, and alike to within this share of the font size.
constexpr size_t kLetterSpacedGaps = 3;
constexpr double kUniformGapOfFontSize = 0.07;
// The floor of every word gap in page units: it keeps a zero font size from
// making every adjustment a space, and bounds the spaces writePageText adds
// for one gap (5000 / 0.5).
constexpr double kSmallestWordGap = 0.25;

// Runs are kept on a page of 5000 by 5000 units: far outside coordinates
// (and NaN from overflowing numbers, which would break the run order) would
// otherwise ask writePageText for millions of line ends or spaces.
double clampCoordinate(double v)
{
    if (std::isnan(v) || v < 0) return 0;
    if (v > 5000) return 5000;
    return v;
}

void skipDigits(PDFFont& font, uint32_t count)
{
    if (count > font.remaining) count = font.remaining;
    font.cursor += count;
    font.remaining -= count;
}

// A character that no text should carry: C0 and C1 controls and DEL,
// which a code without a character of its own, mapped as its byte or by a
// careless ToUnicode map, would otherwise put into the text.
bool isControlCharacter(uint32_t packed)
{
    return packed < 0x20 || packed == 0x7F || (packed >= 0xC280 && packed <= 0xC29F);
}

// Drops the control characters of output from position from on; line
// breaks and tabs that a ToUnicode map gives become spaces.
void dropControlCharacters(std::string& output, size_t from)
{
    size_t to = from;
    for (size_t i = from; i < output.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(output[i]);
        if (c == '\t' || c == '\n' || c == '\r') {
            output[to++] = ' ';
        } else if (c < 0x20 || c == 0x7F) {
            continue;
        } else if (c == 0xC2 && i + 1 < output.size() && static_cast<unsigned char>(output[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(output[i + 1]) <= 0x9F) {
            ++i;
        } else {
            output[to++] = output[i];
        }
    }
    output.resize(to);
}

// The hyphens that typesetting puts at a cut: the hyphen-minus, the soft
// hyphen and the Unicode hyphen. Their length in bytes at the end of text,
// or 0.
size_t trailingHyphen(const std::string& text)
{
    if (!text.empty() && text.back() == '-') return 1;
    for (const char* hyphen : {"\xC2\xAD", "\xE2\x80\x90"}) {
        const size_t length = std::strlen(hyphen);
        if (text.size() >= length && text.compare(text.size() - length, length, hyphen) == 0) return length;
    }
    return 0;
}

// How a line that ends in a hyphen goes on at the start of the next line.
enum class LineEndHyphen {
    kNone,      // the hyphen is the text's own (a dash, a range, a sign)
    kCut,       // typesetting cut a word: neither hyphen nor line end is text
    kCompound,  // the word holds the hyphen: only the line end goes
};

bool isWordByte(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

// Whether word occurs in text as a word of its own at least times times
// (text is lower-cased already).
bool holdsWord(const std::string& text, const std::string& word, int times = 1)
{
    int found = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool startsWord = at == 0 || !isWordByte(text[at - 1]);
        const size_t end = at + word.size();
        if (startsWord && (end == text.size() || !isWordByte(text[end])) && ++found >= times) return true;
    }
    return false;
}

// The letters of the first part of a compound word at least.
constexpr size_t kCompoundPartLetters = 3;

size_t utf8Length(const std::string& text)
{
    size_t count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::string lowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The letters that start text, of any script.
std::string leadingLetters(const std::string& text)
{
    int32_t at = 0;
    const int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    while (at < length) {
        const int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(text.data(), at, length, c);
        if (c < 0 || !u_isalpha(c)) return text.substr(0, static_cast<size_t>(start));
    }
    return text;
}

// A line that ends in a letter and a hyphen before a line that starts with
// a small letter (of any script) holds a word that goes on there; before a
// capital, a digit or a blank the hyphen is the text's own. The word was cut
// by typesetting unless it plainly holds its hyphen: a soft hyphen is a cut;
// a word that the page (words holds its text, lower-cased) writes with the
// hyphen elsewhere, or that carries digits, capitals inside or other
// hyphens (an option such as --log-file, RISC-like) is a compound, and so
// is one whose two parts the page writes as words of their own; a word the
// page writes whole elsewhere is a cut, and so is every other word, as most
// line-end hyphens in prose are.
LineEndHyphen lineEndHyphen(const std::string& output, const std::string& next, const std::string& words)
{
    UChar32 first = 0;
    int32_t at = 0;
    U8_NEXT(next.data(), at, static_cast<int32_t>(std::min<size_t>(next.size(), INT32_MAX)), first);
    if (first < 0 || !u_islower(first)) return LineEndHyphen::kNone;
    const size_t hyphen = trailingHyphen(output);
    if (hyphen == 0 || output.size() == hyphen) return LineEndHyphen::kNone;
    // Only the last few bytes are looked at: the page text may be long.
    const size_t from = output.size() - hyphen - std::min<size_t>(output.size() - hyphen, U8_MAX_LENGTH);
    const std::string tail = output.substr(from, output.size() - hyphen - from);
    int32_t end = static_cast<int32_t>(tail.size());
    UChar32 before = 0;
    U8_PREV(tail.data(), 0, end, before);
    if (before < 0 || !u_isalpha(before)) return LineEndHyphen::kNone;
    if (hyphen == 2 && output.compare(output.size() - 2, 2, "\xC2\xAD") == 0) return LineEndHyphen::kCut;

    // The letters before the hyphen, and what comes before them: a hyphen,
    // an underscore or a digit makes them part of a compound (an option, an
    // identifier), and so do capitals after the first letter (RISC-like).
    size_t start = output.size() - hyphen;
    while (start > 0 && output.size() - start < 64) {
        int32_t back = static_cast<int32_t>(start);
        UChar32 c = 0;
        U8_PREV(output.data(), 0, back, c);
        if (c < 0 || !u_isalpha(c)) break;
        start = static_cast<size_t>(back);
    }
    if (start > 0) {
        const char before = output[start - 1];
        if (before == '-' || before == '_' || (before >= '0' && before <= '9')) return LineEndHyphen::kCompound;
    }
    const std::string token = output.substr(start, output.size() - hyphen - start);
    const int32_t tokenLength = static_cast<int32_t>(token.size());
    for (int32_t at = 0, index = 0; at < tokenLength; ++index) {
        UChar32 c = 0;
        U8_NEXT(token.data(), at, tokenLength, c);
        if (index > 0 && u_isupper(c)) return LineEndHyphen::kCompound;
    }
    const std::string part = lowerAscii(token), rest = lowerAscii(leadingLetters(next));
    if (part.empty() || rest.empty() || holdsWord(words, part + rest)) return LineEndHyphen::kCut;
    if (holdsWord(words, part + "-" + rest)) return LineEndHyphen::kCompound;
    // Both parts words of the text (besides their own place here), the first
    // longer than the syllables typesetting leaves before a cut ("be-",
    // "in-"): "comma-" and "separated".
    if (utf8Length(part) >= kCompoundPartLetters && holdsWord(words, part, 2) && holdsWord(words, rest, 2))
        return LineEndHyphen::kCompound;
    return LineEndHyphen::kCut;
}

}  // namespace

void applyPredefinedCMap(PDFFont& font, std::string& hex)
{
    if (!font.hasPredefinedCMap) return;
    // A CMap that could not be loaded takes no code.
    std::string cids;
    if (font.cidMap) font.cidMap->convertToCIDs(hex.data(), static_cast<uint32_t>(hex.size()), cids);
    hex.swap(cids);
}

void startDecoding(PDFFont& font, const std::string& hex)
{
    font.cursor = hex.data();
    font.remaining = static_cast<uint32_t>(hex.size());
}

bool hasMoreCodes(const PDFFont& font)
{
    return font.remaining > 0;
}

uint32_t decodeNextCode(PDFFont& font, std::string& output)
{
    uint32_t code = 0;
    if (font.toUnicode.loaded) {
        uint32_t consumed = 0;
        const size_t before = output.size();
        bool found = font.toUnicode.lookupUnicode(font.cursor, font.remaining, consumed, output, code);
        dropControlCharacters(output, before);
        // A match that reads no digit would never finish the string; it is
        // taken as no match.
        if (found && consumed > 0) {
            skipDigits(font, consumed);
            return code;
        }
    }
    if (font.hasSimpleEncoding && font.encodingTable) {
        if (font.remaining < 2) {
            skipDigits(font, font.remaining);
            return code;
        }
        code = hexPairToByte(font.cursor);
        const uint32_t value = font.encodingTable[code];
        if (!isControlCharacter(value)) output += packedBytesToString(value);
        skipDigits(font, 2);
        return code;
    }
    skipDigits(font, 2);
    return code;
}

double glyphWidth(const PDFFont& font, uint32_t code)
{
    const FontMetrics& m = font.metrics;
    uint32_t width = m.missingWidth;
    if (code >= m.firstChar && code - m.firstChar < m.widths.size()) width = m.widths[code - m.firstChar];
    return width * m.horizontalScale;
}

double glyphHeight(const PDFFont& font)
{
    const FontMetrics& m = font.metrics;
    double height = m.fontBBox[3] != m.fontBBox[1] ? m.fontBBox[3] - m.fontBBox[1] : m.ascent - m.descent;
    return height * m.verticalScale;
}

double glyphDescent(const PDFFont& font)
{
    return font.metrics.descent * font.metrics.verticalScale;
}

TextRun::TextRun(double x, double y, double width, double height, double spaceWidth, std::string text,
                 double minimumGap)
    : text(std::move(text)),
      x(clampCoordinate(x)),
      y(clampCoordinate(y)),
      width(clampCoordinate(width)),
      height(clampCoordinate(height)),
      spaceWidth(spaceWidth),
      minimumGap(minimumGap),
      firstGlyphEnd(this->x + this->width),
      lastGlyphStart(this->x)
{
}

void multiplyMatrices(const double* m, const double* n, double* out)
{
    out[0] = m[0] * n[0] + m[1] * n[2];
    out[1] = m[0] * n[1] + m[1] * n[3];
    out[2] = m[2] * n[0] + m[3] * n[2];
    out[3] = m[2] * n[1] + m[3] * n[3];
    out[4] = m[4] * n[0] + m[5] * n[2] + n[4];
    out[5] = m[4] * n[1] + m[5] * n[3] + n[5];
}

void concatenate(double* ctm, const double* m)
{
    double product[6];
    multiplyMatrices(m, ctm, product);
    std::copy(product, product + 6, ctm);
}

bool TextRunOrder::operator()(const TextRun& a, const TextRun& b) const
{
    // Lines are told apart by the middles of the runs, not their bottoms: a
    // smaller raised letter (the A of the LaTeX logo) or a tall bracket
    // reaches far above or below the text of its line, but its middle
    // stays close to the line's.
    const double middleA = a.y + a.height / 2, middleB = b.y + b.height / 2;
    if (std::fabs(middleA - middleB) > kSameLine) return middleA > middleB;
    return a.x < b.x;
}

namespace {

// The text of one show operation as its glyphs are placed, with what the
// next glyph needs to know about the one before it: where it ends (a gap
// wider than a word gap is a space) and whether it is an accent or a letter
// that an overlapping accent belongs to. Positions are advances along the
// text line in text space; xScale turns them into page units.
class RunText {
public:
    explicit RunText(double xScale) : xScale_(xScale) {}

    // Adds a glyph's text, which spans the advances start to end.
    void addGlyph(std::string glyph, double start, double end, double wordGap)
    {
        // A glyph without text (a symbol no table maps) still takes its
        // place: the gap to the next glyph is measured from its end.
        const double gap = (start - placedEnd_) * xScale_;
        const bool measured = placed_;
        const double endBefore = placedEnd_;
        placed_ = true;
        placedEnd_ = end;
        if (glyph.empty()) return;
        const uint32_t mark = combiningMarkOf(singleCharacter(glyph));
        if (hasPrevious_ && joinsAccent(glyph, mark, start, end)) return;
        gapBeforePrevious_ = false;
        if (measured && !text_.empty() && text_.back() != ' ' && glyph[0] != ' ') {
            gaps_.push_back(Gap{text_.size(), gap, wordGap});
            gapBeforePrevious_ = true;
        }
        endBeforePrevious_ = endBefore;
        hasPrevious_ = true;
        previousStart_ = start;
        previousEnd_ = end;
        previousMark_ = mark;
        previousText_ = text_.size();
        text_ += glyph;
    }

    bool endsInSpace() const { return !text_.empty() && text_.back() == ' '; }

    // The run's text, with a space in each gap between glyphs that is a
    // word gap. Letter-spaced text (a listing set with a tracking, every
    // glyph a fixed step from the one before) has a gap between all its
    // glyphs that may be wider than a word gap: when every gap is, the
    // words are told by gaps wider than the smallest, and text whose gaps
    // are all alike is one word.
    std::string& finish(double fontSize)
    {
        double smallest = 0, largest = 0, threshold = -1;
        bool allWide = gaps_.size() >= kLetterSpacedGaps;
        for (size_t i = 0; i < gaps_.size() && allWide; ++i) {
            allWide = gaps_[i].width > gaps_[i].wordGap;
            smallest = i == 0 ? gaps_[i].width : std::min(smallest, gaps_[i].width);
            largest = std::max(largest, gaps_[i].width);
        }
        if (allWide)
            threshold = largest - smallest < kUniformGapOfFontSize * fontSize ? largest : (smallest + largest) / 2;
        for (size_t i = gaps_.size(); i-- > 0;) {
            const Gap& g = gaps_[i];
            if (g.width > (threshold >= 0 ? threshold : g.wordGap)) text_.insert(g.offset, 1, ' ');
        }
        gaps_.clear();
        return text_;
    }

private:
    static bool covers(double start, double end, double point) { return point > start && point < end; }

    // An accent whose middle lies over the letter next to it, drawn before
    // or after the letter, goes onto that letter.
    bool joinsAccent(const std::string& glyph, uint32_t mark, double start, double end)
    {
        if (mark && !previousMark_ && covers(previousStart_, previousEnd_, (start + end) / 2)) {
            std::string accented = putAccentOn(text_.substr(previousText_), mark);
            if (accented.empty()) return false;
            text_.replace(previousText_, std::string::npos, accented);
            // Gaps are measured from the letter: an accent set with a kern
            // (centred over a capital) reaches past it.
            placedEnd_ = previousEnd_;
            // The letter keeps its accent; a second one (a stacked accent
            // over a letter that has none precomposed) is not looked for.
            previousMark_ = mark;
            return true;
        }
        if (!mark && previousMark_ && covers(start, end, (previousStart_ + previousEnd_) / 2)) {
            std::string accented = putAccentOn(glyph, previousMark_);
            if (accented.empty() || !singleCharacter(text_.substr(previousText_))) return false;
            text_.replace(previousText_, std::string::npos, accented);
            // The kern that centred the accent over a wide letter (a
            // capital) is no word gap: the two are apart from the glyph
            // before only when the letter is too.
            if (gapBeforePrevious_)
                gaps_.back().width = std::min(gaps_.back().width, (start - endBeforePrevious_) * xScale_);
            previousStart_ = start;
            previousEnd_ = end;
            return true;
        }
        return false;
    }

    // A gap between two glyphs with text: where a space would go, its
    // width in page units and the word gap at that point.
    struct Gap {
        size_t offset;
        double width;
        double wordGap;
    };

    double xScale_;
    std::string text_;
    std::vector<Gap> gaps_;
    bool placed_ = false;
    double placedEnd_ = 0;
    bool hasPrevious_ = false;
    double previousStart_ = 0, previousEnd_ = 0;
    uint32_t previousMark_ = 0;
    size_t previousText_ = 0;
    // Where the glyph before the previous one ended, and whether a gap
    // was kept in front of the previous one.
    double endBeforePrevious_ = 0;
    bool gapBeforePrevious_ = false;
};

}  // namespace

namespace {

// A run in the page's set: the record and the set's node around it.
constexpr uint64_t kRunRecordBytes = sizeof(TextRun) + 4 * sizeof(void*);

// The glyphs of a section with an /ActualText give its text once.
void replaceByActualText(PageState& page, std::string& text)
{
    for (auto section = page.markedContent.rbegin(); section != page.markedContent.rend(); ++section) {
        if (!section->hasActualText) continue;
        text = section->written ? std::string() : section->actualText;
        section->written = true;
        return;
    }
}

}  // namespace

bool holdRecord(size_t count, size_t& most, uint64_t recordBytes)
{
    if (count < limits::kPdfUnchargedPageRecords || count < most) return true;
    most = count + 1;
    return DocumentBudget::currentChargeDecoded(recordBytes, 0);
}

void showText(PageState& page, std::vector<TextShowItem>& items)
{
    PDFFont* font = page.font;
    if (!font) return;
    TextState& s = page.state;
    double m[6];
    multiplyMatrices(s.lineMatrix, s.ctm, m);
    const double A = m[0], B = m[1], C = m[2], D = m[3], E = m[4], F = m[5];

    const double scale = s.horizontalScaling / 100;
    const double sizeFactor = s.fontSize * scale / 1000;
    const double charStep = s.charSpacing * scale;
    // Word spacing applies to the single-byte code 32 only, which composite
    // fonts do not have.
    const double wordStep = font->isTwoByte ? 0 : s.wordSpacing * scale;

    // Gaps are measured on the page, against the font size as the page shows
    // it: a size-1 font scaled up by the text matrix spaces its words like
    // any other. xScale turns text-space advances into page units.
    const double xScale = std::hypot(A, B);
    const double renderedSize = std::fabs(s.fontSize) * (std::hypot(C, D) > 0 ? std::hypot(C, D) : xScale);
    const double minimumSpace = std::max(kWordGapOfFontSize * renderedSize, kSmallestWordGap);

    RunText text(xScale);
    double spaceThreshold = minimumSpace;
    double runX = 0, runY = 0, runWidth = 0, runHeight = 0;
    // Of the first and last glyphs that gave text; -1 while none did.
    double firstGlyphEnd = -1, lastGlyphStart = -1;
    bool firstGlyph = true;
    bool somethingBefore = false;

    for (size_t k = 0; k < items.size(); ++k) {
        TextShowItem& item = items[k];
        if (item.kind == TextShowItem::Number) {
            // An adjustment moves the next glyph; whether the move is a word
            // gap is decided there, with character and word spacing added.
            s.advanceX += -item.number * sizeFactor;
            somethingBefore = true;
            continue;
        }
        applyPredefinedCMap(*font, item.text);
        startDecoding(*font, item.text);
        while (hasMoreCodes(*font)) {
            std::string glyph;
            uint32_t code = decodeNextCode(*font, glyph);
            if (somethingBefore) s.advanceX += charStep;
            const double px = A * s.advanceX + C * s.advanceY + E;
            const double py = B * s.advanceX + D * s.advanceY + F;
            const double w = glyphWidth(*font, code) * scale * s.fontSize;
            const double b0 = glyphDescent(*font) * s.fontSize + s.rise;
            const double h = glyphHeight(*font) * s.fontSize;
            const double x1 = px + C * b0;
            const double y1 = py + D * b0;
            const double x2 = px + C * (b0 + h) + A * w;
            const double y2 = py + D * (b0 + h) + B * w;
            if (firstGlyph) {
                runX = std::min(x1, x2);
                runY = std::min(y1, y2);
                firstGlyph = false;
            }
            // The run ends at its last glyph, also when adjustments follow
            // it ([(A)-150] TJ, as kerned logos are set): the gap to the
            // next run is measured from there.
            runWidth = std::max(x1, x2) - runX;
            runHeight = std::max(runHeight, std::fabs(y2 - y1));
            runY = std::min(runY, std::min(y1, y2));
            if (!glyph.empty()) {
                if (firstGlyphEnd < 0) firstGlyphEnd = std::max(x1, x2);
                lastGlyphStart = std::min(x1, x2);
            }
            text.addGlyph(std::move(glyph), s.advanceX, s.advanceX + w, spaceThreshold);
            s.advanceX += w;
            if (text.endsInSpace()) {
                double spaceWidth = std::fabs(x1 - x2);
                spaceThreshold = std::max(spaceWidth, minimumSpace);
                s.advanceX += wordStep;
            }
            somethingBefore = true;
        }
    }
    // A page of millions of tiny show operations would otherwise hold them
    // all in memory; the runs beyond the cap or the budget are dropped, their
    // text with them, and so is the rest of the page.
    if (page.runs.size() >= limits::kMaxPdfPageRuns ||
        !holdRecord(page.runs.size(), page.held.runs, kRunRecordBytes)) {
        page.full = true;
        return;
    }
    TextRun run(runX, runY, runWidth, runHeight, spaceThreshold, std::move(text.finish(renderedSize)), minimumSpace);
    replaceByActualText(page, run.text);
    if (firstGlyphEnd >= 0) {
        run.firstGlyphEnd = firstGlyphEnd;
        run.lastGlyphStart = lastGlyphStart;
    }
    // The text counts against the document's budget as it is placed: past
    // it the content stream's walk ends, and a page of a bomb holds no more
    // runs than the text that will be kept.
    DocumentBudget::currentChargeText(run.text.size());
    page.runs.insert(std::move(run));
}

namespace {

// How many runs before and after an accent drawn apart are looked at for
// the letter it lies over.
constexpr size_t kAccentNeighbours = 16;

// The runs of a page in reading order, with the texts that accents drawn as
// runs of their own changed: such an accent goes onto the first or last
// letter of a run beside it on its line when its middle lies over that
// letter's glyph, and is not written itself.
class PageRuns {
public:
    explicit PageRuns(const PageState& page)
    {
        runs_.reserve(page.runs.size());
        for (const TextRun& run : page.runs) runs_.push_back(&run);
        joined_.resize(runs_.size());
        state_.assign(runs_.size(), Kept);
        for (size_t i = 0; i < runs_.size(); ++i) joinAccentRun(i);
    }

    size_t size() const { return runs_.size(); }
    const TextRun& run(size_t i) const { return *runs_[i]; }
    bool written(size_t i) const { return state_[i] != Dropped; }
    const std::string& text(size_t i) const { return state_[i] == Joined ? joined_[i] : runs_[i]->text; }

private:
    enum State : unsigned char { Kept, Joined, Dropped };

    static size_t lastCharacterStart(const std::string& text)
    {
        size_t i = text.size();
        while (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) --i;
        return i > 0 ? i - 1 : 0;
    }

    static size_t firstCharacterLength(const std::string& text)
    {
        size_t i = 1;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        return i;
    }

    // Which edge glyph of a run of letters an accent may go onto.
    enum Edge : unsigned char { FirstOrLast, First, Last };

    bool putsAccentOn(size_t j, double centre, uint32_t mark, Edge edge)
    {
        const TextRun& letters = *runs_[j];
        const std::string& current = text(j);
        if (current.empty()) return false;
        size_t from = 0, length = 0;
        if (edge != Last && centre > letters.x && centre < letters.firstGlyphEnd) {
            length = firstCharacterLength(current);
        } else if (edge != First && centre > letters.lastGlyphStart && centre < letters.x + letters.width) {
            from = lastCharacterStart(current);
            length = current.size() - from;
        } else {
            return false;
        }
        std::string accented = putAccentOn(current.substr(from, length), mark);
        if (accented.empty()) return false;
        joined_[j] = current.substr(0, from) + accented + current.substr(from + length);
        state_[j] = Joined;
        return true;
    }

    // Puts the accent whose middle is centre onto the nearest run in
    // reading order on its line that has a letter there. The reading order
    // may put other runs between the two: a raised accent over a capital
    // of a heading sorts as a line of its own, before all of the line.
    bool joinsNearRun(size_t i, double centre, uint32_t mark, Edge edge)
    {
        const double middle = runs_[i]->y + runs_[i]->height / 2;
        for (size_t d = 1; d <= kAccentNeighbours; ++d) {
            for (size_t j : {i - d, i + d}) {
                if (j >= runs_.size() || state_[j] == Dropped) continue;  // i - d wraps when d > i
                const TextRun& letters = *runs_[j];
                if (std::fabs(letters.y + letters.height / 2 - middle) > std::max(0.75 * letters.height, 4.0))
                    continue;
                if (putsAccentOn(j, centre, mark, edge)) return true;
            }
        }
        return false;
    }

    static uint32_t markAt(const std::string& text, size_t from, size_t length)
    {
        return combiningMarkOf(singleCharacter(text.substr(from, length)));
    }

    // A run that is one accent goes onto a letter at either edge of a run
    // beside it. An accent that ends a run of letters goes onto the first
    // letter of another run (TeX's accent drawn before its letter, the
    // letter shown by the next operation), one that starts a run onto the
    // last letter of another.
    void joinAccentRun(size_t i)
    {
        const TextRun& run = *runs_[i];
        if (run.width <= 0) return;
        const std::string current = text(i);
        const size_t last = lastCharacterStart(current);
        if (last == 0) {
            const uint32_t mark = markAt(current, 0, current.size());
            if (mark && joinsNearRun(i, run.x + run.width / 2, mark, FirstOrLast)) state_[i] = Dropped;
            return;
        }
        const size_t firstLength = firstCharacterLength(current);
        const uint32_t firstMark = markAt(current, 0, firstLength);
        const uint32_t lastMark = markAt(current, last, current.size() - last);
        std::string rest = current;
        if (lastMark && joinsNearRun(i, (run.lastGlyphStart + run.x + run.width) / 2, lastMark, First))
            rest.erase(last);
        if (firstMark && joinsNearRun(i, (run.x + run.firstGlyphEnd) / 2, firstMark, Last)) rest.erase(0, firstLength);
        if (rest.size() == current.size()) return;
        state_[i] = rest.empty() ? Dropped : Joined;
        joined_[i] = std::move(rest);
    }

    std::vector<const TextRun*> runs_;
    std::vector<std::string> joined_;
    std::vector<State> state_;
};

}  // namespace

namespace {

// A gap on a line this much wider than the line is high parts two columns
// (or the cells of a table); word gaps stay far below it.
constexpr double kColumnGapOfHeight = 1.5;
// The line that goes on with a word cut at a line end starts at most this
// many line heights from the start of the cut word's column line (a first
// line's indent, the hanging one of a bibliography).
constexpr double kSameColumnOfHeight = 5;
// Text before the page that says how the document writes its words, and
// the most of both that is looked through; the line-end hyphens of a page
// that are looked up there. A page of a million cut lines must not cost a
// search of its whole text each.
constexpr size_t kWordsBeforePage = 32 * 1024;
constexpr size_t kMostWordsBytes = 256 * 1024;
constexpr int kMostWordLookups = 256;

// The page's words (and the document's just before it), lower-cased: where
// a word cut at a line end is written elsewhere whole or with its hyphen.
// Made at the first line-end hyphen of a page.
class PageWords {
public:
    PageWords(const PageRuns& runs, const std::string& output, size_t pageStart)
        : runs_(runs), output_(output), pageStart_(pageStart)
    {
    }

    // The words for one more line-end hyphen; none once the page has had
    // its share of look-ups (its later cuts are taken as cuts).
    const std::string& text()
    {
        if (++lookups_ > kMostWordLookups) return none_;
        if (!made_) {
            made_ = true;
            const size_t from = pageStart_ - std::min(pageStart_, kWordsBeforePage);
            text_ = output_.substr(from, pageStart_ - from);
            for (size_t i = 0; i < runs_.size() && text_.size() < kMostWordsBytes; ++i) {
                text_ += ' ';
                text_ += runs_.text(i);
            }
            text_ = lowerAscii(std::move(text_));
        }
        return text_;
    }

private:
    const PageRuns& runs_;
    const std::string& output_;
    size_t pageStart_;
    bool made_ = false;
    int lookups_ = 0;
    std::string text_;
    const std::string none_;
};

}  // namespace

void writePageText(const PageState& page, std::string& output)
{
    const PageRuns runs(page);
    PageWords words(runs, output, output.size());
    bool first = true;
    double previousStart = 0, previousEnd = 0, previousMiddle = 0;
    // Where the column part of the current line that the last run belongs
    // to starts: a line-end hyphen joins only with the line that goes on in
    // that column.
    double columnStart = 0;
    size_t lineStart = output.size();
    for (size_t i = 0; i < runs.size(); ++i) {
        if (!runs.written(i)) continue;
        const TextRun& run = runs.run(i);
        // The gaps below are bounded by the clamped coordinates, so these
        // loops end, but many runs could still add up to far more text than
        // a page holds: the document's text cap ends the page there.
        if (output.size() > limits::kMaxExtractedTextBytes) break;
        const double lineStep = std::max(0.75 * run.height, 4.0);
        const double spaceStep = 2 * std::max(run.spaceWidth, kSmallestWordGap);
        const double wordGap = std::max(kRunGapOfSpace * std::max(run.spaceWidth, kSmallestWordGap), run.minimumGap);
        const double middle = run.y + run.height / 2;
        if (!first) {
            double dx = run.x - previousEnd;
            double dy = previousMiddle - middle;
            const bool newLine =
                dy >= lineStep || previousStart > run.x || (std::fabs(dy) > kSameLine && dx <= wordGap);
            // The next line down, however close (tall runs give a line step
            // above the line distance), not one after a blank line, and in
            // the same column: the line that starts there, not the next line
            // of the column to its left.
            const bool continuesColumn = newLine && dy > kSameLine && dy < 2 * lineStep &&
                                         std::fabs(run.x - columnStart) <= kSameColumnOfHeight * run.height;
            const LineEndHyphen hyphen =
                continuesColumn && trailingHyphen(output) ? lineEndHyphen(output, runs.text(i), words.text())
                                                          : LineEndHyphen::kNone;
            if (hyphen == LineEndHyphen::kCut) {
                // The word goes on where it was cut: neither the hyphen nor
                // the line end belongs to it.
                output.resize(output.size() - trailingHyphen(output));
                columnStart = run.x;
            } else if (hyphen == LineEndHyphen::kCompound) {
                // The word keeps its hyphen; the line end is no part of it.
                columnStart = run.x;
            } else if (newLine) {
                // A run that the order puts on a line of its own and that
                // starts before the previous one ends is on the next line,
                // however close the lines lie: the two must not be glued.
                displayToReadingOrder(output, lineStart);
                output += '\n';
                while (dy >= 2 * lineStep) {
                    output += '\n';
                    dy -= lineStep;
                }
                lineStart = output.size();
                columnStart = run.x;
            } else if (dx > wordGap) {
                if (dx > kColumnGapOfHeight * run.height) columnStart = run.x;
                output += ' ';
                dx -= spaceStep;
                while (dx >= spaceStep) {
                    dx -= spaceStep;
                    output += ' ';
                }
            }
        }
        if (first) columnStart = run.x;
        output += runs.text(i);
        previousStart = run.x;
        previousEnd = run.x + run.width;
        previousMiddle = middle;
        first = false;
    }
    displayToReadingOrder(output, lineStart);
}

}  // namespace pdf
}  // namespace brisel
