#include "pdf/PDFParser.h"

#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <set>

#include "extraction/DataStream.h"
#include "extraction/Exception.h"
#include "extraction/TextFunctions.h"
#include "pdf/legacy/PDFFont.h"
#include "pdf/legacy/PDFLexer.h"
#include "pdf/legacy/PDFReader.h"
#include "support/Limits.h"

namespace brisel {

using pdflegacy::Kind;
using pdflegacy::PDFFont;
using pdflegacy::PDFObject;
using pdflegacy::PDFReader;

namespace {

std::u16string utf16FromBytes(const std::string& bytes)
{
    std::u16string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out += static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]));
    if (bytes.size() % 2) out += static_cast<char16_t>(static_cast<unsigned char>(bytes.back()) << 8);
    return out;
}

uint32_t codeValue(const std::string& bytes)
{
    uint32_t v = 0;
    for (unsigned char c : bytes) v = (v << 8) | c;
    return v;
}

// Reads a ToUnicode CMap: bfchar and bfrange sections. Other sections and
// keywords are passed over.
void parseToUnicodeCMap(const std::string& data, pdflegacy::CMapTrie& map)
{
    pdflegacy::Lexer lexer(data.data(), data.size());
    std::vector<pdflegacy::ObjectPtr> operands;
    for (;;) {
        pdflegacy::Token token;
        try {
            token = lexer.next(false);
        } catch (Exception&) {
            break;  // a cut-off value ends the map; what was read stays
        }
        if (token.type == pdflegacy::Token::End) break;
        if (token.type == pdflegacy::Token::Object) {
            if (operands.size() >= 3 * 100 + 3) operands.erase(operands.begin());
            operands.push_back(std::move(token.object));
            continue;
        }
        if (map.entries() >= limits::kMaxPdfCMapEntries) break;
        if (token.keyword == "endbfchar") {
            for (size_t i = 0; i + 1 < operands.size(); i += 2) {
                PDFObject* src = operands[i].get();
                PDFObject* dst = operands[i + 1].get();
                if (src->kind != Kind::String || src->text.empty() || src->text.size() > 4) continue;
                std::u16string text;
                if (dst->kind == Kind::String) text = utf16FromBytes(dst->text);
                else if (dst->kind == Kind::Name) text.assign(dst->text.begin(), dst->text.end());
                else continue;
                map.addChar(codeValue(src->text), static_cast<unsigned>(src->text.size()), text);
            }
        } else if (token.keyword == "endbfrange") {
            for (size_t i = 0; i + 2 < operands.size(); i += 3) {
                PDFObject* low = operands[i].get();
                PDFObject* high = operands[i + 1].get();
                PDFObject* dst = operands[i + 2].get();
                if (low->kind != Kind::String || high->kind != Kind::String || low->text.empty() ||
                    low->text.size() > 4)
                    continue;
                uint32_t lo = codeValue(low->text), hi = codeValue(high->text);
                if (hi < lo) continue;
                unsigned bytes = static_cast<unsigned>(low->text.size());
                if (dst->kind == Kind::String) {
                    map.addRange(lo, hi, bytes, utf16FromBytes(dst->text));
                } else if (dst->kind == Kind::Array) {
                    std::vector<std::u16string> list;
                    for (auto& e : dst->elements) {
                        if (list.size() > hi - lo) break;
                        list.push_back(e->kind == Kind::String ? utf16FromBytes(e->text) : std::u16string());
                    }
                    map.addRangeList(lo, hi, bytes, std::move(list));
                }
            }
        }
        operands.clear();
    }
    map.loaded = true;
}

struct TextState {
    double ctm[6] = {1, 0, 0, 1, 0, 0};
    double lineMatrix[6] = {1, 0, 0, 1, 0, 0};
    double advanceX = 0;
    double advanceY = 0;
    double fontSize = 0;
    double horizontalScaling = 100;
    double textLeading = 0;
    double rise = 0;
    double wordSpacing = 0;
    double charSpacing = 0;
};

struct TextRun {
    TextRun(double x, double y, double width, double height, double spaceWidth, std::string text)
        : text(std::move(text)), x(clamp(x)), y(clamp(y)), width(clamp(width)), height(clamp(height)),
          spaceWidth(spaceWidth)
    {
    }
    static double clamp(double v)
    {
        if (!(v > 0)) return 0;  // NaN too
        return v > 5000 ? 5000 : v;
    }
    std::string text;
    double x, y, width, height, spaceWidth;
};

struct RunOrder {
    bool operator()(const TextRun& a, const TextRun& b) const
    {
        if (std::fabs(a.y - b.y) > 4) return a.y > b.y;
        return a.x < b.x;
    }
};

struct ShowItem {
    bool isNumber;
    std::string bytes;
    double number;
};

struct PageState {
    PDFFont* font = nullptr;
    TextState state;
    std::vector<TextState> savedStates;
    std::multiset<TextRun, RunOrder> runs;
};

// Decodes one code at bytes: appends its text and returns its value and
// the number of bytes it took.
uint32_t decodeNextCode(const PDFFont& font, const unsigned char* bytes, size_t available, std::string& out,
                        size_t& used)
{
    uint32_t code = 0;
    if (font.toUnicode.loaded) {
        std::string text;
        if (font.toUnicode.lookup(bytes, available, text, used, code)) {
            out += text;
            return code;
        }
    }
    used = 1;
    if (font.hasSimpleEncoding) {
        code = bytes[0];
        // A code the table leaves empty has no character; a NUL byte in the
        // text would only cut it short for later readers.
        if (font.encodingTable[code] != 0) out += pdflegacy::packedBytesToString(font.encodingTable[code]);
        return code;
    }
    if (font.isTwoByte && available >= 2) used = 2;
    return code;
}

void showText(PageState& page, std::vector<ShowItem>& items)
{
    if (!page.font) return;
    PDFFont& font = *page.font;
    TextState& s = page.state;
    const double* l = s.lineMatrix;
    const double* c = s.ctm;
    double A = l[0] * c[0] + l[1] * c[2], B = l[0] * c[1] + l[1] * c[3];
    double C = l[2] * c[0] + l[3] * c[2], D = l[2] * c[1] + l[3] * c[3];
    double E = l[4] * c[0] + l[5] * c[2] + c[4], F = l[4] * c[1] + l[5] * c[3] + c[5];
    double scale = s.horizontalScaling / 100;
    double sizeFactor = s.fontSize * scale / 1000;
    double charStep = s.charSpacing * scale;
    double wordStep = font.isTwoByte ? 0 : s.wordSpacing * scale;
    std::string text;
    bool first = true, anyBefore = false;
    double threshold = 1.5, runX = 0, runY = 0, runWidth = 0, runHeight = 0;
    for (size_t k = 0; k < items.size(); ++k) {
        ShowItem& item = items[k];
        if (item.isNumber) {
            double d = -item.number * sizeFactor;
            s.advanceX += d;
            if (d >= threshold) text += ' ';
            anyBefore = true;
            continue;
        }
        const unsigned char* p = reinterpret_cast<const unsigned char*>(item.bytes.data());
        size_t remaining = item.bytes.size();
        while (remaining > 0) {
            size_t used = 1;
            uint32_t code = decodeNextCode(font, p, remaining, text, used);
            if (used > remaining) used = remaining;
            p += used;
            remaining -= used;
            if (anyBefore) s.advanceX += charStep;
            double px = A * s.advanceX + C * s.advanceY + E, py = B * s.advanceX + D * s.advanceY + F;
            double w = font.glyphWidth(code) * scale * s.fontSize;
            double b0 = font.glyphDescent() * s.fontSize + s.rise;
            double h = font.glyphHeight() * s.fontSize;
            double x1 = px + C * b0, y1 = py + D * b0;
            double x2 = px + C * (b0 + h) + A * w, y2 = py + D * (b0 + h) + B * w;
            if (first) {
                runX = std::min(x1, x2);
                runY = std::min(y1, y2);
                first = false;
            }
            if (k + 1 == items.size() && remaining == 0) runWidth = std::max(x1, x2) - runX;
            runHeight = std::max(runHeight, std::fabs(y2 - y1));
            runY = std::min(runY, std::min(y1, y2));
            s.advanceX += w;
            if (!text.empty() && text.back() == ' ') {
                threshold = std::fabs(x1 - x2) > 1 ? std::fabs(x1 - x2) : 1;
                s.advanceX += wordStep;
            }
            anyBefore = true;
        }
    }
    page.runs.insert(TextRun(runX, runY, runWidth, runHeight, threshold, std::move(text)));
}

void writePageText(const PageState& page, std::string& out)
{
    bool firstRun = true;
    double prevStart = 0, prevEnd = 0, prevMiddle = 0;
    for (const TextRun& run : page.runs) {
        double lineStep = std::max(0.75 * run.height, 4.0);
        double spaceStep = 2 * std::max(run.spaceWidth, 1.0);
        if (!firstRun) {
            double dx = run.x - prevEnd;
            double dy = prevMiddle - (run.y + run.height / 2);
            if (dy >= lineStep) {
                while (dy >= lineStep) {
                    out += '\n';
                    dy -= lineStep;
                }
            } else if (prevStart > run.x) {
                out += '\n';
            } else {
                while (dx >= spaceStep) {
                    dx -= spaceStep;
                    out += ' ';
                }
            }
        }
        out += run.text;
        prevStart = run.x;
        prevEnd = run.x + run.width;
        prevMiddle = run.y + run.height / 2;
        firstRun = false;
    }
}

// One document for one operation: the page list and, for text, the fonts.
class Document {
public:
    explicit Document(PDFReader& reader) : reader_(reader) {}

    void loadPages()
    {
        PDFObject* pages = reader_.getAs(reader_.rootDictionary, "Pages", Kind::Dictionary);
        if (!pages) throw Exception("Root dictionary: missing Pages dictionary");
        std::set<PDFObject*> path;
        visit(pages, nullptr, path, 0);
    }

    size_t pageCount() const { return pages_.size(); }

    void loadFonts()
    {
        for (size_t i = 0; i < pages_.size(); ++i) {
            pageFonts_.emplace_back();
            PDFObject* fontDict = reader_.getAs(resources_[i], "Font", Kind::Dictionary);
            if (!fontDict) continue;
            for (auto& entry : fontDict->entries) {
                PDFObject* value = reader_.resolve(entry.second.get());
                if (!value || value->kind != Kind::Dictionary) continue;
                PDFFont* font;
                if (entry.second->kind == Kind::Reference) {
                    auto cached = fontCache_.find(entry.second->objectNumber);
                    if (cached != fontCache_.end()) {
                        pageFonts_[i][entry.first] = cached->second;
                        continue;
                    }
                    fonts_.emplace_back(new PDFFont);
                    font = fonts_.back().get();
                    fontCache_[entry.second->objectNumber] = font;
                } else {
                    fonts_.emplace_back(new PDFFont);
                    font = fonts_.back().get();
                }
                pageFonts_[i][entry.first] = font;
                loadFontEncoding(*font, value);
                loadFontDictionary(*font, value);
            }
        }
    }

    void extractPageText(std::string& out)
    {
        for (size_t i = 0; i < pages_.size(); ++i) {
            try {
                std::vector<PDFObject*> streams;
                PDFObject* contents = reader_.resolve(pages_[i]->get("Contents"));
                if (contents && contents->kind == Kind::Array) {
                    for (size_t k = 0; k < contents->elements.size(); ++k)
                        streams.push_back(reader_.elementAs(contents, k, Kind::Stream));
                } else if (contents && contents->kind == Kind::Stream) {
                    streams.push_back(contents);
                }
                PageState page;
                for (PDFObject* stream : streams)
                    if (stream) interpret(reader_.streamData(stream), page, pageFonts_[i]);
                writePageText(page, out);
                out += "\n\n";
            } catch (Exception& e) {
                e.appendError("Error while parsing page number: " + uintToString(static_cast<uint32_t>(i)));
                throw;
            }
        }
    }

private:
    void visit(PDFObject* node, PDFObject* resources, std::set<PDFObject*>& path, int depth)
    {
        // A Kids array that leads back up the tree, or a tree too deep, ends
        // the walk on that branch.
        if (depth > limits::kMaxPdfPageTreeDepth || path.count(node)) return;
        PDFObject* own = reader_.getAs(node, "Resources", Kind::Dictionary);
        if (own) resources = own;
        PDFObject* type = reader_.getAs(node, "Type", Kind::Name);
        if (!type) throw Exception("Error while parsing page node: missing Type entry");
        if (type->text == "Pages") {
            PDFObject* kids = reader_.getAs(node, "Kids", Kind::Array);
            if (!kids) return;
            path.insert(node);
            for (size_t k = 0; k < kids->elements.size(); ++k) {
                PDFObject* kid = reader_.elementAs(kids, k, Kind::Dictionary);
                if (kid) visit(kid, resources, path, depth + 1);
            }
            path.erase(node);
        } else {
            pages_.push_back(node);
            resources_.push_back(resources);
        }
    }

    std::string nameOrString(PDFObject* dict, const char* key, const std::string& fallback)
    {
        PDFObject* v = reader_.resolve(dict->get(key));
        if (v && (v->kind == Kind::Name || v->kind == Kind::String)) return v->text;
        return fallback;
    }

    double numberOf(PDFObject* dict, const char* key, double fallback)
    {
        PDFObject* v = reader_.resolve(dict ? dict->get(key) : nullptr);
        return v && v->isNumber() ? v->number() : fallback;
    }

    void loadFontEncoding(PDFFont& font, PDFObject* dict)
    {
        PDFObject* toUnicode = reader_.getAs(dict, "ToUnicode", Kind::Stream);
        if (toUnicode) parseToUnicodeCMap(reader_.streamData(toUnicode), font.toUnicode);
        PDFObject* encoding = reader_.resolve(dict->get("Encoding"));
        if (!encoding) return;
        if (encoding->kind == Kind::Name) {
            font.encodingName = encoding->text;
            const uint32_t* table = pdflegacy::namedEncoding(encoding->text);
            if (table) {
                font.hasSimpleEncoding = true;
                font.encodingTable = table;
            }
        } else if (encoding->kind == Kind::Dictionary) {
            PDFObject* base = reader_.getAs(encoding, "BaseEncoding", Kind::Name);
            const uint32_t* table = base ? pdflegacy::namedEncoding(base->text) : nullptr;
            if (!table) table = pdflegacy::namedEncoding("StandardEncoding");
            font.ownTable.assign(table, table + 256);
            PDFObject* differences = reader_.getAs(encoding, "Differences", Kind::Array);
            if (differences) {
                uint32_t code = 0;
                for (size_t k = 0; k < differences->elements.size(); ++k) {
                    PDFObject* e = reader_.resolve(differences->elements[k].get());
                    if (!e) continue;
                    if (e->kind == Kind::Integer) {
                        code = e->integer < 0 || e->integer > 255 ? 0 : static_cast<uint32_t>(e->integer);
                    } else if (e->kind == Kind::Name) {
                        bool found = false;
                        uint32_t value = pdflegacy::glyphNameValue(e->text, found);
                        if (found) font.ownTable[code] = value;
                        code = (code + 1) & 0xFF;
                    }
                }
            }
            font.hasSimpleEncoding = true;
            font.encodingTable = font.ownTable.data();
        }
    }

    void loadFontDictionary(PDFFont& font, PDFObject* dict)
    {
        font.subtype = nameOrString(dict, "Subtype", "Type1");
        static const std::set<std::string> known{"TrueType", "Type0", "Type3", "Type1", "MMType1"};
        if (!known.count(font.subtype)) font.subtype = "Type1";
        PDFObject* descriptor = reader_.getAs(dict, "FontDescriptor", Kind::Dictionary);
        font.baseFont = nameOrString(dict, "BaseFont", "unknown");
        pdflegacy::FontMetrics& m = font.metrics;
        if (font.subtype == "Type0") {
            font.isTwoByte = true;
            PDFObject* descendants = reader_.getAs(dict, "DescendantFonts", Kind::Array);
            PDFObject* d = reader_.elementAs(descendants, 0, Kind::Dictionary);
            if (!d) return;
            descriptor = reader_.getAs(d, "FontDescriptor", Kind::Dictionary);
            PDFObject* dw = reader_.getAs(d, "DW", Kind::Integer);
            uint32_t defaultWidth = dw ? static_cast<uint32_t>(dw->integer) : 1000;
            PDFObject* w = reader_.getAs(d, "W", Kind::Array);
            if (w) readCidWidths(m, w, defaultWidth);
            loadFontDescriptor(m, descriptor, dict);
            m.missingWidth = defaultWidth;
            return;
        }
        if (font.subtype != "Type3") {
            const pdflegacy::FontMetrics* standard = pdflegacy::standardFontMetrics(font.baseFont);
            if (standard) {
                m = *standard;
                return;
            }
            m.firstChar = static_cast<uint32_t>(std::max(0.0, numberOf(dict, "FirstChar", 0)));
            loadFontWidths(m, dict);
            loadFontDescriptor(m, descriptor, dict);
            return;
        }
        m.firstChar = static_cast<uint32_t>(std::max(0.0, numberOf(dict, "FirstChar", 0)));
        loadFontWidths(m, dict);
        if (descriptor) loadFontDescriptor(m, descriptor, dict);
        else readNumbers(reader_.getAs(dict, "FontBBox", Kind::Array), m.fontBBox, 4);
        m.ascent = m.fontBBox[3];
        m.descent = m.fontBBox[1];
        readNumbers(reader_.getAs(dict, "FontMatrix", Kind::Array), m.fontMatrix, 6);
        m.verticalScale = m.fontMatrix[1] + m.fontMatrix[3];
        m.horizontalScale = m.fontMatrix[0] + m.fontMatrix[2];
    }

    void readNumbers(PDFObject* array, double* out, size_t count)
    {
        if (!array || array->elements.size() != count) return;
        for (size_t k = 0; k < count; ++k) {
            PDFObject* e = reader_.resolve(array->elements[k].get());
            if (e && e->isNumber()) out[k] = e->number();
        }
    }

    void loadFontWidths(pdflegacy::FontMetrics& m, PDFObject* dict)
    {
        PDFObject* widths = reader_.getAs(dict, "Widths", Kind::Array);
        if (!widths) return;
        for (size_t k = 0; k < widths->elements.size() && k < limits::kMaxPdfCidWidths; ++k) {
            PDFObject* e = reader_.resolve(widths->elements[k].get());
            m.widths.push_back(e && e->kind == Kind::Integer && e->integer > 0 ? static_cast<uint32_t>(e->integer) : 0);
        }
    }

    void loadFontDescriptor(pdflegacy::FontMetrics& m, PDFObject* descriptor, PDFObject* dict)
    {
        if (!descriptor) return;
        m.ascent = numberOf(descriptor, "Ascent", 0);
        m.descent = numberOf(descriptor, "Descent", 0);
        double missing = numberOf(descriptor, "MissingWidth", 0);
        m.missingWidth = missing > 0 ? static_cast<uint32_t>(missing) : 0;
        PDFObject* box = reader_.getAs(descriptor, "FontBBox", Kind::Array);
        if (!box) box = reader_.getAs(dict, "FontBBox", Kind::Array);
        readNumbers(box, m.fontBBox, 4);
    }

    void readCidWidths(pdflegacy::FontMetrics& m, PDFObject* w, uint32_t defaultWidth)
    {
        int counter = 0;
        int64_t first = 0, last = 0;
        auto grow = [&](int64_t size) {
            if (size < 0 || size > limits::kMaxPdfCidWidths) return false;
            if (m.widths.size() < static_cast<size_t>(size)) m.widths.resize(static_cast<size_t>(size), defaultWidth);
            return true;
        };
        for (size_t k = 0; k < w->elements.size(); ++k) {
            PDFObject* e = reader_.resolve(w->elements[k].get());
            if (!e) continue;
            if (e->kind == Kind::Array && counter == 1) {
                if (grow(first + static_cast<int64_t>(e->elements.size()))) {
                    for (size_t j = 0; j < e->elements.size(); ++j) {
                        PDFObject* v = reader_.resolve(e->elements[j].get());
                        m.widths[static_cast<size_t>(first) + j] =
                            v && v->kind == Kind::Integer && v->integer > 0 ? static_cast<uint32_t>(v->integer) : 0;
                    }
                }
                counter = 0;
            } else if (e->kind == Kind::Integer) {
                ++counter;
                if (counter == 1) first = e->integer;
                else if (counter == 2) last = e->integer;
                else {
                    counter = 0;
                    if (last < first) last = first;
                    if (first >= 0 && grow(last + 1))
                        for (int64_t c = first; c <= last; ++c)
                            m.widths[static_cast<size_t>(c)] = e->integer > 0 ? static_cast<uint32_t>(e->integer) : 0;
                }
            }
        }
    }

    void interpret(const std::string& data, PageState& page, std::map<std::string, PDFFont*>& fonts)
    {
        pdflegacy::Lexer lexer(data.data(), data.size());
        bool inText = false;
        std::vector<double> operands;
        std::string lastString, lastName;
        std::vector<ShowItem> items;
        TextState& s = page.state;
        auto nextLine = [&]() {
            s.lineMatrix[4] += s.lineMatrix[2] * s.textLeading;
            s.lineMatrix[5] += s.lineMatrix[3] * s.textLeading;
            s.advanceX = s.advanceY = 0;
        };
        auto showLast = [&]() {
            std::vector<ShowItem> one{ShowItem{false, lastString, 0}};
            showText(page, one);
        };
        for (;;) {
            pdflegacy::Token token;
            size_t before = lexer.position();
            try {
                token = lexer.next(false);
            } catch (Exception&) {
                // An unreadable token is passed over; a cut-off value ends
                // the stream.
                if (lexer.position() <= before) lexer.setPosition(before + 1);
                continue;
            }
            if (token.type == pdflegacy::Token::End) break;
            if (token.type == pdflegacy::Token::Object) {
                PDFObject* o = token.object.get();
                if (o->isNumber()) {
                    if (operands.size() >= limits::kMaxPdfOperands) operands.erase(operands.begin());
                    operands.push_back(o->number());
                } else if (o->kind == Kind::Array && inText) {
                    items.clear();
                    for (auto& e : o->elements) {
                        if (e->kind == Kind::String) items.push_back(ShowItem{false, e->text, 0});
                        else if (e->isNumber()) items.push_back(ShowItem{true, std::string(), e->number()});
                    }
                } else if (o->kind == Kind::String && inText) {
                    lastString = o->text;
                } else if (o->kind == Kind::Name) {
                    lastName = o->text;
                }
                continue;
            }
            const std::string& op = token.keyword;
            size_t n = operands.size();
            const double* o = operands.data();
            if (op == "BT") {
                inText = true;
                double identity[6] = {1, 0, 0, 1, 0, 0};
                std::memcpy(s.lineMatrix, identity, sizeof identity);
                s.advanceX = s.advanceY = 0;
            } else if (op == "ET") {
                inText = false;
            } else if (op == "Tj") {
                if (inText) showLast();
            } else if (op == "TJ") {
                if (inText) {
                    showText(page, items);
                    items.clear();
                }
            } else if (op == "'") {
                if (inText) {
                    nextLine();
                    showLast();
                }
            } else if (op == "\"") {
                if (inText && n >= 2) {
                    s.wordSpacing = o[0];
                    s.charSpacing = o[1];
                    nextLine();
                    showLast();
                }
            } else if (op == "Td" || op == "TD") {
                if (inText && n >= 2) {
                    const double* l = s.lineMatrix;
                    s.lineMatrix[4] += o[0] * l[0] + o[1] * l[2];
                    s.lineMatrix[5] += o[0] * l[1] + o[1] * l[3];
                    s.advanceX = s.advanceY = 0;
                    if (op == "TD") s.textLeading = o[1];
                }
            } else if (op == "T*") {
                if (inText) nextLine();
            } else if (op == "Tm") {
                if (inText && n >= 6) {
                    for (int k = 0; k < 6; ++k) s.lineMatrix[k] = o[k];
                    s.advanceX = s.advanceY = 0;
                }
            } else if (op == "Tc") {
                if (inText && n >= 1) s.charSpacing = o[0];
            } else if (op == "Tw") {
                if (inText && n >= 1) s.wordSpacing = o[0];
            } else if (op == "Ts") {
                if (inText && n >= 1) s.rise = o[0];
            } else if (op == "Tf") {
                auto found = fonts.find(lastName);
                if (n >= 1 && found != fonts.end()) {
                    page.font = found->second;
                    s.fontSize = o[0];
                }
            } else if (op == "TL") {
                if (n >= 1) s.textLeading = -o[0];
            } else if (op == "TZ") {
                if (n >= 1) s.horizontalScaling = o[0];
            } else if (op == "cm") {
                if (n >= 6) {
                    double* c = s.ctm;
                    double r[6] = {o[0] * c[0] + o[1] * c[2], o[0] * c[1] + o[1] * c[3],
                                   o[2] * c[0] + o[3] * c[2], o[2] * c[1] + o[3] * c[3],
                                   o[4] * c[0] + o[5] * c[2] + c[4], o[4] * c[1] + o[5] * c[3] + c[5]};
                    std::memcpy(c, r, sizeof r);
                }
            } else if (op == "q") {
                // Unbalanced saves are bounded like any other operand list.
                if (page.savedStates.size() < 4096) page.savedStates.push_back(s);
            } else if (op == "Q") {
                if (!page.savedStates.empty()) {
                    s = page.savedStates.back();
                    page.savedStates.pop_back();
                }
            }
            operands.clear();
        }
    }

    PDFReader& reader_;
    std::vector<PDFObject*> pages_;
    std::vector<PDFObject*> resources_;
    std::vector<std::map<std::string, PDFFont*>> pageFonts_;
    std::map<uint32_t, PDFFont*> fontCache_;
    std::vector<std::unique_ptr<PDFFont>> fonts_;

    friend void readPdfMetadata(PDFReader&, Document&, DocumentMetadata&);
};

void parsePdfDate(std::tm& time, const std::string& text)
{
    if (text.size() < 14) return;
    auto field = [&](size_t at, size_t n) { return static_cast<int>(std::strtol(text.substr(at, n).c_str(), nullptr, 10)); };
    time.tm_year = field(0, 4) - 1900;
    time.tm_mon = field(4, 2) - 1;
    time.tm_mday = field(6, 2);
    time.tm_hour = field(8, 2);
    time.tm_min = field(10, 2);
    time.tm_sec = field(12, 2);
}

void readPdfMetadata(PDFReader& reader, Document& document, DocumentMetadata& meta)
{
    bool haveAuthor = false, haveCreation = false, haveModification = false;
    if (reader.infoDictionary) {
        PDFObject* author = reader.getAs(reader.infoDictionary, "Author", Kind::String);
        if (author) {
            haveAuthor = true;
            meta.setAuthor(author->text);
        }
        auto date = [&](const char* key, bool& flag, bool creation) {
            PDFObject* value = reader.getAs(reader.infoDictionary, key, Kind::String);
            if (!value) return;
            flag = true;
            size_t digit = value->text.find_first_of("0123456789");
            std::string text = digit == std::string::npos ? std::string() : value->text.substr(digit);
            if (text.size() < 14) return;
            std::tm time{};
            parsePdfDate(time, text);
            if (creation) meta.setCreationDate(time);
            else meta.setLastModificationDate(time);
        };
        date("CreationDate", haveCreation, true);
        date("ModDate", haveModification, false);
    }
    if ((!haveAuthor || !haveCreation || !haveModification) && reader.metadataStream) {
        const std::string& xmp = reader.streamData(reader.metadataStream);
        auto collect = [&](size_t start) {
            std::string out;
            for (size_t i = start; i < xmp.size() && xmp[i] != '"' && xmp[i] != '\'' && xmp[i] != '<'; ++i)
                out += xmp[i];
            return out;
        };
        if (!haveAuthor) {
            size_t at = xmp.find("Author");
            if (at != std::string::npos) meta.setAuthor(collect(at + 7));
        }
        // Dates start one character past the key, so that element markup
        // (<xmp:CreateDate>2010-...) gives the date.
        auto date = [&](const char* key, const char* other, bool creation) {
            size_t at = xmp.find(key);
            size_t length = std::strlen(key);
            if (at == std::string::npos) {
                at = xmp.find(other);
                length = std::strlen(other);
            }
            if (at == std::string::npos) return;
            std::tm time{};
            if (!stringToDate(collect(at + length + 1), time)) return;
            if (creation) meta.setCreationDate(time);
            else meta.setLastModificationDate(time);
        };
        if (!haveCreation) date("CreationDate", "CreateDate", true);
        if (!haveModification) date("ModifyDate", "ModDate", false);
    }
    meta.setPageCount(static_cast<int32_t>(document.pageCount()));
}

}  // namespace

struct PDFParser::Implementation {
    std::unique_ptr<DataStream> stream;
    bool error = false;
    bool verbose = false;
    std::ostream* log = &std::cerr;

    // Runs work inside the frame both operations share: open, catch,
    // report, close.
    template <class Work>
    void run(Work work)
    {
        if (!stream->open()) {
            *log << "Cant open " << stream->name() << " for reading\n";
            error = true;
            return;
        }
        try {
            PDFReader reader(*stream);
            Document document(reader);
            work(reader, document);
        } catch (std::bad_alloc&) {
            *log << "Error parsing file : bad_alloc\n";
            error = true;
        } catch (Exception& e) {
            *log << "Error parsing file. Backtrace:\n" << e.getBacktrace();
            error = true;
        }
        stream->close();
    }
};

PDFParser::PDFParser(const std::string& file_name) : impl(new Implementation)
{
    impl->stream.reset(new FileStream(file_name));
}

PDFParser::PDFParser(const char* buffer, size_t size) : impl(new Implementation)
{
    impl->stream.reset(new BufferStream(buffer, static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX))));
}

PDFParser::~PDFParser() = default;

void PDFParser::setVerbose(bool verbose)
{
    impl->verbose = verbose;
}

void PDFParser::setLogOutput(std::ostream* log)
{
    impl->log = log;
}

bool PDFParser::checkFormat()
{
    if (!impl->stream->open()) {
        *impl->log << "Cant open " << impl->stream->name() << " for reading\n";
        return false;
    }
    char header[5];
    bool read = impl->stream->read(header, 1, sizeof header);
    impl->stream->close();
    if (!read) {
        *impl->log << "Cant read from file " << impl->stream->name() << "\n";
        return false;
    }
    if (std::memcmp(header, "%PDF-", sizeof header) != 0) {
        *impl->log << "No PDF header found\n";
        return false;
    }
    return true;
}

std::string PDFParser::extractText(const OutputStyle&)
{
    std::string text;
    impl->run([&](PDFReader&, Document& document) {
        document.loadPages();
        document.loadFonts();
        document.extractPageText(text);
    });
    return text;
}

DocumentMetadata PDFParser::getMetadata()
{
    DocumentMetadata meta;
    impl->run([&](PDFReader& reader, Document& document) {
        document.loadPages();
        readPdfMetadata(reader, document, meta);
    });
    return meta;
}

void PDFParser::takeLinks(std::vector<Link>&) {}

bool PDFParser::hasError() const
{
    return impl->error;
}

}  // namespace brisel
