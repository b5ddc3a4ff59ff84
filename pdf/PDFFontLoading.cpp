// Reading the fonts of a document into font records, once, before any page
// content is read: the decoding tables (ToUnicode, encodings, predefined
// CMaps) and the metrics (widths, descriptor, standard fonts).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "extraction/DocumentBudget.h"
#include "extraction/Exception.h"
#include "pdf/CMapTrie.h"
#include "pdf/PDFEncodings.h"
#include "pdf/PDFFont.h"
#include "pdf/PDFFontData.h"
#include "pdf/PDFFontPrograms.h"
#include "pdf/PDFObject.h"
#include "pdf/PDFParserImplementation.h"
#include "pdf/PDFStreamIterator.h"
#include "pdf/PDFTeXEncodings.h"
#include "support/Limits.h"

namespace brisel {
namespace pdf {

namespace {

// A number of the document truncated toward zero into 32 bits the way the
// format's integers wrap; NaN and values beyond 32 bits cannot be converted
// and give 0 and the nearest bound.
uint32_t truncateToUint32(double value)
{
    if (std::isnan(value)) return 0;
    if (value <= -2147483648.0) return 0x80000000u;
    if (value >= 4294967295.0) return 0xFFFFFFFFu;
    if (value < 0) return static_cast<uint32_t>(static_cast<int32_t>(value));
    return static_cast<uint32_t>(value);
}

// Reads an array of exactly N numbers into values; an element that is
// not a number keeps the value it replaces.
template <size_t N>
void readNumbers(PDFArray* array, std::array<double, N>& values)
{
    if (!array || array->size() != static_cast<int32_t>(N)) return;
    for (size_t i = 0; i < N; ++i) values[i] = array->getValAsDouble(static_cast<int32_t>(i), values[i]);
}

bool isKnownSubtype(const std::string& subtype)
{
    return subtype == "TrueType" || subtype == "Type0" || subtype == "Type3" || subtype == "Type1" ||
           subtype == "MMType1";
}

// A glyph width of a Widths or W array, rounded when it is written as a
// real number (312.5, as TeX's fonts have them): taken as 0, every glyph
// would collapse onto the one before it, and the line's words with it.
// Anything but a positive number gives 0.
uint32_t widthAt(PDFArray& array, int32_t index)
{
    const double width = array.getValAsDouble(index, 0);
    return std::isnan(width) || width <= 0 ? 0 : truncateToUint32(width + 0.5);
}

// Sets widths[cid] for the CIDs first..last, growing widths with the missing
// width. Only CIDs the format can have (below limits::kMaxPdfCidWidths) are
// stored: a negative or huge CID in a damaged W array would otherwise write
// outside the table or make it gigabytes large. The table past the room of
// every record (256 widths) is a quarter megabyte at most for a few bytes of
// W, and every font naming the same descendant has one: that growth counts
// against the document's budget as bytes decoded, and past the budget the
// table does not grow.
void setCidWidths(FontMetrics& metrics, int64_t first, int64_t last, uint32_t width)
{
    constexpr size_t kRecordWidths = 256;
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, static_cast<int64_t>(limits::kMaxPdfCidWidths) - 1);
    if (first > last) return;
    const size_t size = static_cast<size_t>(last) + 1;
    if (metrics.widths.size() < size) {
        const size_t charged = std::max(metrics.widths.size(), kRecordWidths);
        if (size > charged &&
            !DocumentBudget::currentChargeDecoded((size - charged) * sizeof(uint32_t), 0))
            return;
        metrics.widths.resize(size, metrics.missingWidth);
    }
    std::fill(metrics.widths.begin() + first, metrics.widths.begin() + last + 1, width);
}

// The W array of a CID font: groups "c [w1 w2 ...]" and "c_first c_last w".
void readCidWidths(PDFArray& w, FontMetrics& metrics)
{
    int integersInRow = 0;
    int32_t first = 0, last = 0;
    for (int32_t i = 0; i < w.size(); ++i) {
        PDFObject* element = w.getObj(i);
        if (integersInRow == 1 && element->isArray()) {
            PDFArray* inner = element->asArray();
            for (int32_t k = 0; k < inner->size(); ++k) {
                uint32_t width = widthAt(*inner, k);
                setCidWidths(metrics, int64_t{first} + k, int64_t{first} + k, width);
            }
            integersInRow = 0;
        } else if (element->isNumericInteger()) {
            int32_t value = element->asNumericInteger()->value;
            ++integersInRow;
            if (integersInRow == 1) {
                first = value;
            } else if (integersInRow == 2) {
                last = value;
            } else {
                integersInRow = 0;
                if (last < first) last = first;
                setCidWidths(metrics, first, last, static_cast<uint32_t>(value));
            }
        }
    }
}

}  // namespace

void loadFontWidths(PDFFont& font)
{
    PDFArray* widths = font.fontDictionary ? font.fontDictionary->getObjAsArray("Widths") : nullptr;
    if (!widths) return;
    for (int32_t i = 0; i < widths->size(); ++i) font.metrics.widths.push_back(widthAt(*widths, i));
}

void loadFontDescriptor(PDFFont& font)
{
    PDFDictionary* descriptor = font.fontDescriptor;
    if (!descriptor) return;
    FontMetrics& m = font.metrics;
    m.fontName = descriptor->getValAsString("FontName", "unknown");
    m.flags = descriptor->getValAsInteger("Flags", 0);
    m.ascent = descriptor->getValAsDouble("Ascent", 0);
    m.descent = descriptor->getValAsDouble("Descent", 0);
    m.italicAngle = descriptor->getValAsDouble("ItalicAngle", 0);
    m.xHeight = descriptor->getValAsDouble("XHeight", 0);
    m.missingWidth = static_cast<uint32_t>(descriptor->getValAsInteger("MissingWidth", 0));
    m.leading = truncateToUint32(descriptor->getValAsDouble("Leading", 0));
    m.capHeight = descriptor->getValAsDouble("CapHeight", 0);
    PDFArray* box = descriptor->getObjAsArray("FontBBox");
    if (!box && font.fontDictionary) box = font.fontDictionary->getObjAsArray("FontBBox");
    readNumbers(box, m.fontBBox);
}

void loadFontDictionary(PDFFont& font)
{
    PDFDictionary* dictionary = font.fontDictionary;
    if (!dictionary) return;
    FontMetrics& m = font.metrics;
    font.subtype = dictionary->getValAsString("Subtype", "Type1");
    if (!isKnownSubtype(font.subtype)) font.subtype = "Type1";
    font.fontDescriptor = dictionary->getObjAsDictionary("FontDescriptor");
    font.baseFont = dictionary->getValAsString("BaseFont", "unknown");

    if (font.subtype == "Type0") {
        font.isTwoByte = true;
        PDFArray* descendants = dictionary->getObjAsArray("DescendantFonts");
        if (!descendants || descendants->size() == 0) return;
        PDFDictionary* descendant = descendants->getObjAsDictionary(0);
        if (!descendant) return;
        font.fontDescriptor = descendant->getObjAsDictionary("FontDescriptor");
        m.missingWidth = static_cast<uint32_t>(descendant->getValAsInteger("DW", 1000));
        if (PDFArray* w = descendant->getObjAsArray("W")) readCidWidths(*w, m);
        // A CID font's missing width is its DW, whatever the descriptor says.
        uint32_t defaultWidth = m.missingWidth;
        loadFontDescriptor(font);
        m.missingWidth = defaultWidth;
        return;
    }

    if (font.subtype != "Type3") {
        const auto& standard = standardFontMetrics();
        auto it = standard.find(font.baseFont);
        if (it != standard.end()) {
            m = it->second;
            return;
        }
        m.firstChar = static_cast<uint32_t>(dictionary->getValAsInteger("FirstChar", 0));
        m.lastChar = static_cast<uint32_t>(dictionary->getValAsInteger("LastChar", 255));
        loadFontWidths(font);
        loadFontDescriptor(font);
        return;
    }

    m.firstChar = static_cast<uint32_t>(dictionary->getValAsInteger("FirstChar", 0));
    m.lastChar = static_cast<uint32_t>(dictionary->getValAsInteger("LastChar", 0));
    loadFontWidths(font);
    if (font.fontDescriptor)
        loadFontDescriptor(font);
    else
        readNumbers(dictionary->getObjAsArray("FontBBox"), m.fontBBox);
    m.ascent = m.fontBBox[3];
    m.descent = m.fontBBox[1];
    readNumbers(dictionary->getObjAsArray("FontMatrix"), m.fontMatrix);
    m.verticalScale = m.fontMatrix[1] + m.fontMatrix[3];
    m.horizontalScale = m.fontMatrix[0] + m.fontMatrix[2];
}

namespace {

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The decoded bytes of a font program stream, loading it first; false when
// it cannot be decoded (a damaged font program leaves the font to its other
// sources, it does not stop the document).
bool fontProgramBytes(PDFStream* stream, const unsigned char*& bytes, size_t& size)
{
    if (!stream) return false;
    try {
        stream->loadData();
    } catch (const Exception&) {
        return false;
    }
    if (!stream->data || stream->dataSize < 2) return false;
    // The data is framed by one bracket on each side.
    bytes = reinterpret_cast<const unsigned char*>(stream->data.get()) + 1;
    size = static_cast<size_t>(stream->dataSize) - 2;
    return true;
}

// The encoding an embedded font program carries, into table; false without
// a program or when the program names none.
bool readProgramEncoding(PDFDictionary* descriptor, bool symbolic, uint32_t* table)
{
    if (!descriptor) return false;
    const unsigned char* bytes = nullptr;
    size_t size = 0;
    if (fontProgramBytes(descriptor->getObjAsStream("FontFile"), bytes, size))
        return readType1Encoding(reinterpret_cast<const char*>(bytes), size, table);
    if (fontProgramBytes(descriptor->getObjAsStream("FontFile2"), bytes, size))
        return readTrueTypeEncoding(bytes, size, symbolic, table);
    PDFStream* cff = descriptor->getObjAsStream("FontFile3");
    if (cff && cff->dictionary && cff->dictionary->getValAsString("Subtype", "") == "Type1C" &&
        fontProgramBytes(cff, bytes, size))
        return readCffEncoding(bytes, size, table);
    return false;
}

// The built-in encoding of a simple font: its embedded program's, else the
// Symbol and ZapfDingbats fonts' own, else StandardEncoding. Type 3 fonts
// have none (null). owned receives the table when it is not a static one.
const uint32_t* builtInEncoding(PDFDictionary& dictionary, std::unique_ptr<uint32_t[]>& owned)
{
    const std::string subtype = dictionary.getValAsString("Subtype", "Type1");
    if (subtype == "Type0" || subtype == "Type3") return nullptr;
    PDFDictionary* descriptor = dictionary.getObjAsDictionary("FontDescriptor");
    const int32_t flags = descriptor ? descriptor->getValAsInteger("Flags", 0) : 0;
    const bool symbolic = (flags & 4) != 0;
    std::unique_ptr<uint32_t[]> table(new uint32_t[256]);
    if (readProgramEncoding(descriptor, symbolic, table.get())) {
        table[0] = 0;
        owned = std::move(table);
        return owned.get();
    }
    std::string name = dictionary.getValAsString("BaseFont", "");
    // A subset font's name has six capitals and a plus sign before it.
    if (name.size() > 7 && name[6] == '+') name.erase(0, 7);
    if (startsWith(name, "Symbol")) return fontdata::kSymbolEncoding;
    if (startsWith(name, "ZapfDingbats") || startsWith(name, "Dingbats")) return fontdata::kZapfDingbatsEncoding;
    return fontdata::kStandardEncoding;
}

// The glyphs of a Type 3 font named by their number only (code, number
// pairs): TeX's bitmap fonts, whose numbers are codes of the TeX font. A
// font that uses the upper half is in the T1 encoding, else in OT1.
void decodeNumberedGlyphs(const std::vector<std::pair<int, int>>& numbered, uint32_t* table)
{
    bool cork = false;
    for (const auto& glyph : numbered) cork = cork || glyph.second >= 128;
    for (const auto& glyph : numbered) table[glyph.first] = packUtf8(texFontCharacter(glyph.second, cork));
}

void setOwnedEncoding(PDFFont& font, std::unique_ptr<uint32_t[]> table)
{
    if (font.ownsEncodingTable) delete[] font.encodingTable;
    font.encodingTable = table.release();
    font.hasSimpleEncoding = true;
    font.ownsEncodingTable = true;
}

}  // namespace

void loadFontEncoding(PDFFont& font, PredefinedCMapCache& predefinedMaps)
{
    PDFDictionary* dictionary = font.fontDictionary;
    if (!dictionary) return;

    if (PDFStream* toUnicode = dictionary->getObjAsStream("ToUnicode"))
        parseToUnicodeCMap(*toUnicode->getIterator(), font.toUnicode);

    PDFName* name = dictionary->getObjAsName("Encoding");
    PDFDictionary* encoding = name ? nullptr : dictionary->getObjAsDictionary("Encoding");
    if (name) {
        font.encodingName = name->text;
        const auto& named = namedEncodings();
        auto table = named.find(font.encodingName);
        if (table != named.end()) {
            font.hasSimpleEncoding = true;
            font.encodingTable = table->second;
        } else {
            const auto& predefined = predefinedCMaps();
            auto cmap = predefined.find(font.encodingName);
            if (cmap != predefined.end()) {
                font.hasPredefinedCMap = true;
                loadPredefinedCMap(font, cmap->second, predefinedMaps);
            }
        }
        return;
    }

    // Without a named base, a simple font starts from the encoding built
    // into it; the Differences of an encoding dictionary apply on top.
    const uint32_t* base = nullptr;
    if (encoding) {
        if (PDFName* baseName = encoding->getObjAsName("BaseEncoding")) {
            const auto& named = namedEncodings();
            auto table = named.find(baseName->text);
            if (table != named.end()) base = table->second;
        }
    }
    std::unique_ptr<uint32_t[]> builtIn;
    if (!base) base = builtInEncoding(*dictionary, builtIn);
    if (!encoding) {
        if (!base) return;
        if (builtIn) {
            setOwnedEncoding(font, std::move(builtIn));
        } else {
            font.hasSimpleEncoding = true;
            font.encodingTable = base;
        }
        return;
    }
    if (!base) base = fontdata::kStandardEncoding;
    std::unique_ptr<uint32_t[]> table(new uint32_t[256]);
    std::copy(base, base + 256, table.get());
    if (PDFArray* differences = encoding->getObjAsArray("Differences")) {
        const bool type3 = dictionary->getValAsString("Subtype", "Type1") == "Type3";
        std::vector<std::pair<int, int>> numbered;
        int code = 0;
        for (int32_t i = 0; i < differences->size(); ++i) {
            if (PDFNumericInteger* number = differences->getObjAsNumericInteger(i)) {
                code = number->value < 0 || number->value > 255 ? 0 : number->value;
            } else if (PDFName* glyph = differences->getObjAsName(i)) {
                const uint32_t value = unicodeOfGlyphName(glyph->text);
                if (value != 0 || glyph->text == ".notdef") table[code] = value;
                const int glyphCode = value == 0 && type3 ? numberedGlyphCode(glyph->text) : -1;
                if (glyphCode >= 0) numbered.emplace_back(code, glyphCode);
                code = (code + 1) % 256;
            }
        }
        decodeNumberedGlyphs(numbered, table.get());
    }
    setOwnedEncoding(font, std::move(table));
}

}  // namespace pdf

namespace {

// A font record with its widths and an encoding table of its own.
constexpr uint64_t kFontRecordBytes = sizeof(pdf::PDFFont) + 2 * 256 * sizeof(uint32_t);

}  // namespace


PDFParser::Implementation::PDFFont* PDFParser::Implementation::enterFont(const std::string& name,
                                                                      pdf::PDFObject& value, FontMap& map,
                                                                      bool& created)
{
    created = false;
    PDFDictionary* dictionary = value.asDictionary();
    if (!dictionary) return nullptr;
    // A font object named by reference is shared by every page and form
    // that names it (the generation is not part of the key); a direct
    // dictionary is a font of its own each time.
    pdf::PDFReferenceCall* reference = value.asReferenceCall();
    if (reference) {
        auto cached = fontCache.find(reference->objectNumber);
        if (cached != fontCache.end()) {
            map[name] = cached->second;
            return cached->second;
        }
    }
    // A record and its tables take kilobytes where its dictionary may be a
    // few bytes of an inflated object stream: past the first ones each counts
    // against the document's budget as bytes decoded, and past the budget a
    // font has no record (its codes give no text).
    if (fonts.size() >= limits::kPdfUnchargedFonts &&
        !DocumentBudget::currentChargeDecoded(kFontRecordBytes, dataStream->size()))
        return nullptr;
    PDFFont* font = nullptr;
    try {
        fonts.push_back(std::make_unique<PDFFont>());
        font = fonts.back().get();
        font->fontDictionary = dictionary;
        map[name] = font;
        if (reference) fontCache[reference->objectNumber] = font;
    } catch (const std::bad_alloc&) {
        if (font) {
            map.erase(name);
            if (reference) fontCache.erase(reference->objectNumber);
            fonts.pop_back();
        }
        throw Exception("Bad alloc");
    }
    created = true;
    return font;
}

void PDFParser::Implementation::loadResourceFonts(PDFDictionary* resources, FontMap& map, bool tolerant)
{
    PDFDictionary* fontResources = resources ? resources->getObjAsDictionary("Font") : nullptr;
    if (!fontResources) return;
    for (auto& entry : fontResources->entries) {
        try {
            bool created = false;
            PDFFont* font = enterFont(entry.first, *entry.second, map, created);
            if (!created) continue;
            font->toUnicode.unchargedRanges = &cmapRangesUncharged;
            pdf::loadFontEncoding(*font, predefinedMaps);
            pdf::loadFontDictionary(*font);
        } catch (const Exception& e) {
            if (!tolerant) throw;
            // The record, if one was made, stays with what it got and is
            // not loaded again; its codes give no text.
            *log << "Warning: font " << entry.first << " of a form cannot be read: " << e.getBacktrace();
        }
    }
}

void PDFParser::Implementation::loadFonts()
{
    for (size_t page = 0; page < pages.size(); ++page) {
        // Past the document's budget the pages after this one have no
        // fonts, and their text is not read either.
        if (!DocumentBudget::currentMayWalk())
            return;
        PDFDictionary* resources = page < pageResources.size() ? pageResources[page] : nullptr;
        auto known = pageFontMaps.find(resources);
        if (known == pageFontMaps.end()) {
            known = pageFontMaps.emplace(resources, FontMap()).first;
            pageFonts.push_back(&known->second);
            loadResourceFonts(resources, known->second, false);
        } else {
            pageFonts.push_back(&known->second);
        }
    }
}

const PDFParser::Implementation::FontMap& PDFParser::Implementation::formFonts(PDFDictionary* resources)
{
    auto known = formFontMaps.find(resources);
    if (known != formFontMaps.end()) return known->second;
    FontMap& map = formFontMaps[resources];
    loadResourceFonts(resources, map, true);
    return map;
}

}  // namespace brisel
