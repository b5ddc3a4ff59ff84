#include "pdf/PDFTextLayout.h"

#include <algorithm>
#include <cmath>

#include "pdf/PDFConversions.h"
#include "pdf/PDFFont.h"
#include "support/Limits.h"

namespace brisel {
namespace pdf {

namespace {

// The smallest gap between glyphs that separates words, as a share of the
// font size; pdftotext's figure. Between runs the gap must be twice as wide.
constexpr double kWordGapOfFontSize = 0.1;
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

bool isAsciiLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A line that ends in a letter and a hyphen (or a soft hyphen) before a
// line that starts with a small letter holds a word that typesetting cut;
// the hyphen is taken off output and true returned.
bool joinsHyphenatedWord(std::string& output, const std::string& next)
{
    if (next.empty() || next[0] < 'a' || next[0] > 'z') return false;
    size_t hyphen = 0;
    if (output.size() >= 2 && output.back() == '-') {
        hyphen = 1;
    } else if (output.size() >= 3 && static_cast<unsigned char>(output[output.size() - 2]) == 0xC2 &&
               static_cast<unsigned char>(output.back()) == 0xAD) {
        hyphen = 2;
    } else {
        return false;
    }
    // Before the hyphen a letter: ASCII, or the last byte of a longer UTF-8
    // character.
    const unsigned char before = static_cast<unsigned char>(output[output.size() - hyphen - 1]);
    if (!isAsciiLetter(before) && (before & 0xC0) != 0x80) return false;
    output.resize(output.size() - hyphen);
    return true;
}

}  // namespace

void applyPredefinedCMap(PDFFont& font, std::string& hex)
{
    if (!font.hasPredefinedCMap) return;
    std::string cids;
    font.cidMap.convertToCIDs(hex.data(), static_cast<uint32_t>(hex.size()), cids);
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

TextRun::TextRun(double x, double y, double width, double height, double spaceWidth, std::string text)
    : text(std::move(text)),
      x(clampCoordinate(x)),
      y(clampCoordinate(y)),
      width(clampCoordinate(width)),
      height(clampCoordinate(height)),
      spaceWidth(spaceWidth)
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
    if (std::fabs(middleA - middleB) > 4) return middleA > middleB;
    return a.x < b.x;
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

    std::string text;
    double spaceThreshold = minimumSpace;
    double runX = 0, runY = 0, runWidth = 0, runHeight = 0;
    bool firstGlyph = true;
    bool somethingBefore = false;

    for (size_t k = 0; k < items.size(); ++k) {
        TextShowItem& item = items[k];
        if (item.kind == TextShowItem::Number) {
            double d = -item.number * sizeFactor;
            s.advanceX += d;
            if (d * xScale > spaceThreshold) text += ' ';
            somethingBefore = true;
            continue;
        }
        applyPredefinedCMap(*font, item.text);
        startDecoding(*font, item.text);
        while (hasMoreCodes(*font)) {
            uint32_t code = decodeNextCode(*font, text);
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
            s.advanceX += w;
            if (!text.empty() && text.back() == ' ') {
                double spaceWidth = std::fabs(x1 - x2);
                spaceThreshold = std::max(spaceWidth, minimumSpace);
                s.advanceX += wordStep;
            }
            somethingBefore = true;
        }
    }
    // A page of millions of tiny show operations would otherwise hold them
    // all in memory; the runs beyond the cap are dropped, their text with them.
    if (page.runs.size() >= limits::kMaxPdfPageRuns) return;
    page.runs.emplace(runX, runY, runWidth, runHeight, spaceThreshold, std::move(text));
}

void writePageText(const PageState& page, std::string& output)
{
    bool first = true;
    double previousStart = 0, previousEnd = 0, previousMiddle = 0;
    for (const TextRun& run : page.runs) {
        // The gaps below are bounded by the clamped coordinates, so these
        // loops end, but many runs could still add up to far more text than
        // a page holds: the document's text cap ends the page there.
        if (output.size() > limits::kMaxExtractedTextBytes) return;
        const double lineStep = std::max(0.75 * run.height, 4.0);
        const double spaceStep = 2 * std::max(run.spaceWidth, kSmallestWordGap);
        const double middle = run.y + run.height / 2;
        if (!first) {
            double dx = run.x - previousEnd;
            double dy = previousMiddle - middle;
            if (dy >= lineStep && dy < 2 * lineStep && joinsHyphenatedWord(output, run.text)) {
                // The word goes on where it was cut: neither the hyphen nor
                // the line end belongs to it.
            } else if (dy >= lineStep) {
                while (dy >= lineStep) {
                    output += '\n';
                    dy -= lineStep;
                }
            } else if (previousStart > run.x) {
                output += '\n';
            } else {
                while (dx >= spaceStep) {
                    dx -= spaceStep;
                    output += ' ';
                }
            }
        }
        output += run.text;
        previousStart = run.x;
        previousEnd = run.x + run.width;
        previousMiddle = middle;
        first = false;
    }
}

}  // namespace pdf
}  // namespace brisel
