// Text placement of the PDF reader: the state that a page's content stream
// keeps for text (matrices, text parameters, selected font), the runs that
// show operations leave, and the writing of a page's runs as lines of text.
//
// Everything here belongs to one page of one document and is used by the
// thread that extracts it.
#pragma once

#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <vector>

namespace brisel {
namespace pdf {

struct PDFFont;

// One show operation's text with the box it covers in device space.
struct TextRun {
    // Clamps x, y, width and height into 0 to 5000 (a NaN becomes 0), which
    // bounds the line ends and spaces that writePageText derives from them.
    TextRun(double x, double y, double width, double height, double spaceWidth, std::string text,
            double minimumGap = 0);

    std::string text;
    double x;
    double y;
    double width;
    double height;
    // The word gap of the run in page units: the last space glyph's width, else
    // a share of the rendered font size (see PDFTextLayout.cpp). A gap to the
    // run before that is wider than half of it is a space.
    double spaceWidth;
    // The smallest gap to the run before it that is a space, whatever
    // spaceWidth says: a tenth of the rendered font size.
    double minimumGap;
    // Where the first glyph ends and the last one begins: an accent drawn
    // as a run of its own goes onto the letter it lies over. By default the
    // run is taken as one glyph.
    double firstGlyphEnd;
    double lastGlyphStart;
};

// Reading order: higher lines first (the middles of the runs, y + height / 2,
// more than 4 apart), then left
// to right on a line. A run ranking equal to runs already present goes
// behind them, as std::multiset inserts it.
struct TextRunOrder {
    bool operator()(const TextRun& a, const TextRun& b) const;
};

// The part of the graphics state that places text; "q" saves and "Q"
// restores it as a whole.
struct TextState {
    double ctm[6] = {1, 0, 0, 1, 0, 0};
    double lineMatrix[6] = {1, 0, 0, 1, 0, 0};
    double advanceX = 0;
    double advanceY = 0;
    double fontSize = 0;
    double horizontalScaling = 100;
    // Minus the text leading: "TL" stores minus its operand, "TD" its second
    // operand, so "T*" adds it as it stands.
    double textLeading = 0;
    double rise = 0;
    double wordSpacing = 0;
    double charSpacing = 0;
};

// Matrices are the six numbers a b c d e f of [a b 0; c d 0; e f 1], which
// map a point (x y 1) by multiplying it from the left.
//
// out = m x n: the mapping of m, then that of n. out must be neither input.
void multiplyMatrices(const double* m, const double* n, double* out);
// ctm = m x ctm ("cm", a form's Matrix): m acts first, in the space that
// ctm maps to the page.
void concatenate(double* ctm, const double* m);

// The most runs and show-array items that one page of the document has held
// so far. Past limits::kPdfUnchargedPageRecords a page holding more counts
// each further record against the document's budget (as bytes decoded), so
// that a document of many full pages is charged once, for its fullest page.
struct HeldRecords {
    size_t runs = 0;
    size_t showItems = 0;
};

// Whether one more record of recordBytes may be held beside count others:
// past the uncharged ones and the most held, it is taken from the budget;
// false once the budget is spent.
bool holdRecord(size_t count, size_t& most, uint64_t recordBytes);

// The state of one page while its content streams are read.
struct PageState {
    // Selected by the last effective "Tf"; not saved by "q", so "Q" keeps it.
    PDFFont* font = nullptr;
    TextState state;
    std::list<TextState> savedStates;
    // Saves beyond limits::kMaxPdfSavedStates, counted but not kept.
    size_t unsavedStates = 0;
    std::multiset<TextRun, TextRunOrder> runs;
    // Marked content open on the page, innermost last. A section with an
    // /ActualText stands for the glyphs it spans: the first show operation
    // inside it gives that text, every other one none (they keep their
    // places). Sections beyond limits::kMaxPdfMarkedContentDepth are only
    // counted.
    struct MarkedContent {
        bool hasActualText = false;
        bool written = false;
        std::string actualText;  // UTF-8
    };
    std::vector<MarkedContent> markedContent;
    size_t unkeptMarkedContent = 0;
    // Carried from page to page by the caller.
    HeldRecords held;
    // Set once the page can hold no more runs: the rest of its content
    // would give no text, so it is not read.
    bool full = false;
};

// One element of a show operation: a string (its bytes as upper-case hex
// digits, two per byte) or a "TJ" adjustment.
struct TextShowItem {
    enum Kind { String = 0, Number = 1 };
    int kind = String;
    std::string text;
    double number = 0;
};

// The font operations of the layout. They read the font record's decoding
// tables and metrics and move its decode cursor, which points into the hex
// text being shown and is meaningful only while that text lives.
//
// Replaces the hex text by its CIDs when the font has a predefined CMap.
void applyPredefinedCMap(PDFFont& font, std::string& hex);
// Starts decoding the hex text, which must outlive the decoding.
void startDecoding(PDFFont& font, const std::string& hex);
bool hasMoreCodes(const PDFFont& font);
// Decodes one code at the cursor (ToUnicode map, else the simple table, else
// two digits skipped), appends its UTF-8 text to output and returns the code.
// Always moves the cursor on.
uint32_t decodeNextCode(PDFFont& font, std::string& output);
// Advance of a code, and height and descent of the font's glyphs, in text
// space per unit of font size.
double glyphWidth(const PDFFont& font, uint32_t code);
double glyphHeight(const PDFFont& font);
double glyphDescent(const PDFFont& font);

// Places one show operation: adds exactly one run to the page (none when no
// font is selected), moves advanceX and may rewrite the items' hex text
// through the font's predefined CMap. Throws Exception from the font's maps.
void showText(PageState& page, std::vector<TextShowItem>& items);

// Appends the page's runs to the output in reading order, with line ends and
// spaces where the gaps between runs call for them. A word hyphenated at a
// line end goes on on the next line of its column: "for-" before "matting"
// gives "formatting", and a compound keeps its hyphen ("comma-separated").
void writePageText(const PageState& page, std::string& output);

}  // namespace pdf
}  // namespace brisel
