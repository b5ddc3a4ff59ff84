#include "pdf/CMapTrie.h"

#include <set>

#include "extraction/DataStream.h"
#include "extraction/DocumentBudget.h"
#include "extraction/Exception.h"
#include "pdf/PDFConversions.h"
#include "pdf/PDFFont.h"
#include "pdf/PDFKeywords.h"
#include "pdf/PDFStreamIterator.h"
#include "support/Limits.h"

namespace brisel {
namespace pdf {

namespace {

// Codes come from the token reader's upper-case hex text. Anything else is
// folded into 0..15 so that a stray byte can never index past a node.
inline int digitValue(char c)
{
    int value = c <= '9' ? c - '0' : c - 'A' + 10;
    return value & 0xF;
}

uint32_t hexValue(const std::string& hex)
{
    return hexDigitsToInt(hex.data(), hex.size());
}

// A destination of more than one UTF-16 unit (a surrogate pair, a
// ligature's letters) cannot be offset as one number: the following codes
// take the destination with its last character advanced, as the PDF
// standard increments the last unit.
void appendOffsetText(const std::string& text, uint32_t offset, std::string& out)
{
    size_t last = text.size();
    while (last > 0 && (static_cast<unsigned char>(text[last - 1]) & 0xC0) == 0x80) --last;
    if (last == 0) return;
    --last;
    unsigned char lead = static_cast<unsigned char>(text[last]);
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    uint32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
    for (size_t i = last + 1; i < text.size(); ++i) cp = cp << 6 | (static_cast<unsigned char>(text[i]) & 0x3F);
    out.append(text, 0, last);
    out += codepointToUtf8String(cp + offset);
}

// CIDs are written as an even number of digits, at least four, which is how
// the glyph decoder reads them back.
void appendCid(uint32_t cid, std::string& out)
{
    if (cid <= 255) out += "00";
    intToUpperHex(static_cast<int>(cid), out);
}

// A code that is not stored exactly turns towards its nearest stored
// neighbour, below (greatest) or above (smallest), and keeps that direction
// for the remaining digits.
enum class Turn { kExact, kGreatest, kSmallest };

// The child digit a walk takes from a node whose children has(d) tells, or
// -1 when the node has none.
template <class Has>
inline int nextDigit(Turn& turn, int digit, Has has)
{
    if (turn == Turn::kExact) {
        if (has(digit)) return digit;
        for (int d = digit - 1; d >= 0; --d) {
            if (has(d)) {
                turn = Turn::kGreatest;
                return d;
            }
        }
        for (int d = digit + 1; d < 16; ++d) {
            if (has(d)) {
                turn = Turn::kSmallest;
                return d;
            }
        }
    } else if (turn == Turn::kGreatest) {
        for (int d = 15; d >= 0; --d)
            if (has(d)) return d;
    } else {
        for (int d = 0; d < 16; ++d)
            if (has(d)) return d;
    }
    return -1;
}

inline const CMapTrieNode* childOf(const CMapTrieNode* node, int digit)
{
    return node && node->children ? (*node->children)[digit] : nullptr;
}

// The state of one walk from the root of a trie.
struct Walk {
    explicit Walk(const CMapTrieNode* start) : node(start) {}

    // One digit; false when the walk cannot go on.
    bool step(int digit)
    {
        code = code * 16 + static_cast<uint32_t>(digit);
        if (!node->children) return false;
        const auto& children = *node->children;
        const int d = nextDigit(turn, digit, [&children](int i) { return children[i] != nullptr; });
        if (d < 0) return false;
        node = children[d];
        return true;
    }
    const CMapRange* range() const { return node->range; }

    const CMapTrieNode* node;
    Turn turn = Turn::kExact;
    uint32_t code = 0;
};

// One walk through two tries at once, as through the trie that holds the
// ranges of both, those of over added last: its nodes are the union of
// theirs, and a node's range is over's where over stores one.
struct MergedWalk {
    MergedWalk(const CMapTrieNode* own, const CMapTrieNode* over) : own(own), over(over) {}

    bool step(int digit)
    {
        code = code * 16 + static_cast<uint32_t>(digit);
        const int d = nextDigit(turn, digit, [this](int i) { return childOf(own, i) || childOf(over, i); });
        if (d < 0) return false;
        own = childOf(own, d);
        over = childOf(over, d);
        return true;
    }
    const CMapRange* range() const
    {
        if (over && over->range) return over->range;
        return own ? own->range : nullptr;
    }

    const CMapTrieNode* own;
    const CMapTrieNode* over;
    Turn turn = Turn::kExact;
    uint32_t code = 0;
};

// Reads one code along walk and appends its text (CMapTrie::lookupUnicode).
template <class W>
bool lookupAlong(W walk, const char* cursor, uint32_t remaining, uint32_t& consumed, std::string& out,
                 uint32_t& code)
{
    const CMapRange* range = nullptr;
    while (!range) {
        if (consumed >= remaining) return false;
        bool stepped = walk.step(digitValue(cursor[consumed++]));
        code = walk.code;
        if (!stepped) return false;
        range = walk.range();
    }
    if (walk.code < range->low || walk.code > range->high) return false;
    uint32_t offset = walk.code - range->low;
    if (offset == 0 || range->fixed)
        out += range->text;
    else if (range->value > 0xFFFF)
        appendOffsetText(range->text, offset, out);
    else
        out += codepointToUtf8String(range->value + offset);
    return true;
}

// A trie node below the root with its table of children.
constexpr uint64_t kNodeBytes = sizeof(CMapTrieNode) + sizeof(std::array<CMapTrieNode*, 16>) + sizeof(void*);

}  // namespace

CMapTrieNode* CMapTrie::childFor(CMapTrieNode& node, int digit)
{
    if (!node.children) {
        node.children.reset(new std::array<CMapTrieNode*, 16>());
        node.children->fill(nullptr);
    }
    CMapTrieNode*& child = (*node.children)[digit];
    if (!child) {
        nodes.push_back(std::make_unique<CMapTrieNode>());
        child = nodes.back().get();
    }
    return child;
}

CMapTrieNode* CMapTrie::store(const std::string& hex, CMapRange* range)
{
    CMapTrieNode* node = &root;
    for (char c : hex) node = childFor(*node, digitValue(c));
    node->range = range;
    return node;
}

void CMapTrie::addRange(const std::string& lowHex, const std::string& highHex, uint32_t value,
                        const std::string& text, bool fixed)
{
    if (lowHex.size() > limits::kMaxPdfCMapCodeDigits || highHex.size() > limits::kMaxPdfCMapCodeDigits ||
        ranges.size() >= limits::kMaxPdfCMapEntries || (unchargedRanges && budgetSpent))
        return;
    // A range and its trie nodes take up to some kilobytes where its entry
    // may be a few bytes of an inflated stream, and every font naming the
    // CMap has a trie of its own: past the document's first ranges, what
    // each adds counts against its budget as bytes decoded, and past the
    // budget the CMap ends.
    const size_t nodesBefore = nodes.size();
    ranges.push_back(std::make_unique<CMapRange>());
    CMapRange* range = ranges.back().get();
    range->text = text;
    range->value = value;
    range->fixed = fixed;
    store(lowHex, range);
    range->low = hexValue(lowHex);
    if (highHex != lowHex) {
        store(highHex, range);
        range->high = hexValue(highHex);
    } else {
        range->high = range->low;
    }
    if (unchargedRanges && *unchargedRanges > 0) {
        --*unchargedRanges;
    } else if (unchargedRanges) {
        const uint64_t bytes = sizeof(CMapRange) + 2 * sizeof(void*) + range->text.capacity() +
                               (nodes.size() - nodesBefore) * kNodeBytes;
        budgetSpent = !DocumentBudget::currentChargeDecoded(bytes, 0);
    }
}

bool CMapTrie::lookupUnicode(const char* cursor, uint32_t remaining, uint32_t& consumed, std::string& out,
                             uint32_t& code) const
{
    consumed = 0;
    if (remaining == 0) return true;
    // A font's map that holds only its bundled collection (its document
    // gave no ToUnicode) walks that alone, as fast as a map of its own.
    if (overlay && ranges.empty()) return lookupAlong(Walk(&overlay->root), cursor, remaining, consumed, out, code);
    if (overlay) return lookupAlong(MergedWalk(&root, &overlay->root), cursor, remaining, consumed, out, code);
    return lookupAlong(Walk(&root), cursor, remaining, consumed, out, code);
}

void CMapTrie::convertToCIDs(const char* hexText, uint32_t length, std::string& out) const
{
    uint32_t start = 0;
    Walk walk(&root);
    auto handOn = [&](uint32_t end) {
        if (next) next->convertToCIDs(hexText + start, end - start, out);
    };
    for (uint32_t i = 0; i < length; ++i) {
        if (!walk.step(digitValue(hexText[i]))) {
            handOn(i + 1);
        } else if (!walk.node->range) {
            continue;
        } else {
            const CMapRange& range = *walk.node->range;
            if (walk.code < range.low || walk.code > range.high) {
                handOn(i + 1);
            } else {
                uint32_t cid = range.value;
                if (walk.code != range.low && !range.fixed) cid += walk.code - range.low;
                appendCid(cid, out);
            }
        }
        start = i + 1;
        walk = Walk(&root);
    }
}

const char* const kCMapResourceFolder = "resources/";

std::map<std::string, std::string> buildPredefinedCMapTable()
{
    static const struct {
        const char* collection;
        std::vector<const char*> names;
    } kCollections[] = {
        {"Adobe-GB1-UCS2",
         {"GB-EUC-H", "GB-EUC-V", "GBpc-EUC-H", "GBpc-EUC-V", "GBK-EUC-H", "GBK-EUC-V", "GBK2K-H", "GBK2K-V",
          "UniGB-UCS2-H", "UniGB-UCS2-V", "UniGB-UTF16-H", "UniGB-UTF16-V"}},
        {"Adobe-CNS1-UCS2",
         {"B5pc-H", "B5pc-V", "HKscs-B5-H", "HKscs-B5-V", "ETen-B5-H", "ETen-B5-V", "ETenms-B5-H", "ETenms-B5-V",
          "CNS-EUC-H", "CNS-EUC-V", "UniCNS-UCS2-H", "UniCNS-UCS2-V", "UniCNS-UTF16-H", "UniCNS-UTF16-V"}},
        {"Adobe-Japan1-UCS2",
         {"83pv-RKSJ-H", "90ms-RKSJ-H", "90ms-RKSJ-V", "90msp-RKSJ-H", "90msp-RKSJ-V", "90pv-RKSJ-H",
          "Add-RKSJ-H", "Add-RKSJ-V", "EUC-H", "EUC-V", "Ext-RKSJ-H", "Ext-RKSJ-V", "H", "V", "UniJIS-UCS2-H",
          "UniJIS-UCS2-V", "UniJIS-UCS2-HW-H", "UniJIS-UCS2-HW-V", "UniJIS-UTF16-H", "UniJIS-UTF16-V"}},
        {"Adobe-Korea1-UCS2",
         {"KSC-EUC-H", "KSC-EUC-V", "KSCms-UHC-H", "KSCms-UHC-V", "KSCms-UHC-HW-H", "KSCms-UHC-HW-V",
          "KSCpc-EUC-H", "UniKS-UCS2-H", "UniKS-UCS2-V", "UniKS-UTF16-H", "UniKS-UTF16-V"}},
    };
    std::map<std::string, std::string> table;
    for (const auto& collection : kCollections)
        for (const char* name : collection.names) table[name] = collection.collection;
    return table;
}

const std::map<std::string, std::string>& predefinedCMaps()
{
    static const std::map<std::string, std::string> table = buildPredefinedCMapTable();
    return table;
}

void parseToUnicodeCMap(PDFStreamIterator& iterator, CMapTrie& trie)
{
    iterator.backToRoot();
    iterator.levelDown();
    bool inRange = false, inChar = false, fixed = false;
    int rangeStep = 0;  // 0: first code, 1: last code, 2: destination
    int charStep = 0;   // 0: source code, 1: destination
    std::string low, high, source, destination;
    while (iterator.hasNext()) {
        iterator.next();
        switch (iterator.getType()) {
        case PDFStreamIterator::kKeyword:
            switch (getOperatorCode(iterator.getData(), iterator.getDataLength())) {
            case kOpBeginBfRange: inRange = true; break;
            case kOpEndBfRange: inRange = false; break;
            case kOpBeginBfChar: inChar = true; break;
            case kOpEndBfChar: inChar = false; break;
            case kOpBeginNotDefRange: inRange = fixed = true; break;
            case kOpEndNotDefRange: inRange = fixed = false; break;
            case kOpBeginNotDefChar: inChar = fixed = true; break;
            case kOpEndNotDefChar: inChar = fixed = false; break;
            default: break;
            }
            break;
        case PDFStreamIterator::kString:
            if (inRange) {
                if (rangeStep == 0) {
                    iterator.toHexString(low);
                    rangeStep = 1;
                } else if (rangeStep == 1) {
                    iterator.toHexString(high);
                    rangeStep = 2;
                } else {
                    iterator.toHexString(destination);
                    std::string text = utf16HexToUtf8(destination);
                    trie.addRange(low, high, hexValue(destination), text, fixed);
                    rangeStep = 0;
                }
            } else if (inChar) {
                if (charStep == 0) {
                    iterator.toHexString(source);
                    charStep = 1;
                } else {
                    iterator.toHexString(destination);
                    trie.addRange(source, source, 0, utf16HexToUtf8(destination), fixed);
                    charStep = 0;
                }
            }
            break;
        case PDFStreamIterator::kArray:
            // first last [dest1 dest2 ...]: one destination per code from
            // first on, however far last says the range goes.
            if (inRange && rangeStep == 2) {
                iterator.levelDown();
                while (iterator.hasNext()) {
                    iterator.next();
                    if (iterator.getType() != PDFStreamIterator::kString) continue;
                    iterator.toHexString(destination);
                    trie.addRange(low, low, 0, utf16HexToUtf8(destination), fixed);
                    incrementHexString(low);
                }
                iterator.levelUp();
                rangeStep = 0;
            }
            break;
        default:
            break;
        }
    }
    trie.loaded = true;
}

namespace {

// A resource file's bytes framed as a stream's data is ("[" + bytes + "]",
// then a zero byte), so the token iterator reads it the same way.
struct ResourceBuffer {
    std::unique_ptr<char[]> data;
    uint32_t size = 0;  // including the brackets
};

ResourceBuffer readResource(const std::string& path, const std::string& label)
{
    FileStream file(path);
    if (!file.open()) throw Exception("Cannot open file: " + label);
    uint32_t size = file.size();
    ResourceBuffer buffer;
    if (size > limits::kMaxPdfStreamBytes) {
        file.close();
        throw Exception("Cannot read from file: " + label);
    }
    buffer.data.reset(new char[size + 3]);
    if (size > 0 && !file.read(buffer.data.get() + 1, size, 1)) {
        file.close();
        throw Exception("Cannot read from file: " + label);
    }
    file.close();
    buffer.data[0] = '[';
    buffer.data[size + 1] = ']';
    buffer.data[size + 2] = '\0';
    buffer.size = size + 2;
    return buffer;
}

// Reads one predefined CMap file into target; the name it hands on with
// "usecmap", or "" when it names none.
std::string readCidMap(PDFStreamIterator& iterator, CMapTrie& target)
{
    std::string lastName, low, high, useName;
    bool fixed = false, inRange = false, inChar = false, expectCode = false, expectHigh = false;
    bool chain = false;
    iterator.backToRoot();
    iterator.levelDown();
    while (iterator.hasNext()) {
        iterator.next();
        switch (iterator.getType()) {
        case PDFStreamIterator::kInteger: {
            uint32_t cid = static_cast<uint32_t>(iterator.toLong());
            if (inRange) {
                expectCode = true;
                target.addRange(low, high, cid, std::string(), fixed);
            } else if (inChar) {
                expectCode = true;
                target.addRange(low, low, cid, std::string(), fixed);
            }
            break;
        }
        case PDFStreamIterator::kString:
            if (expectCode) {
                iterator.toHexString(low);
                expectCode = false;
                expectHigh = inRange;
            } else if (expectHigh) {
                iterator.toHexString(high);
                expectHigh = false;
            }
            break;
        case PDFStreamIterator::kName:
            lastName = iterator.toString().substr(1);
            break;
        case PDFStreamIterator::kKeyword:
            switch (getOperatorCode(iterator.getData(), iterator.getDataLength())) {
            case kOpUseCMap:
                useName = lastName;
                chain = true;
                break;
            case kOpBeginCidRange: expectCode = inRange = true; break;
            case kOpEndCidRange: expectCode = inRange = false; break;
            case kOpBeginCidChar: expectCode = inChar = true; break;
            case kOpEndCidChar: expectCode = inChar = false; break;
            case kOpBeginNotDefRange: expectCode = fixed = inRange = true; break;
            case kOpEndNotDefRange: expectCode = fixed = inRange = false; break;
            case kOpBeginNotDefChar: expectCode = fixed = inChar = true; break;
            case kOpEndNotDefChar: expectCode = fixed = inChar = false; break;
            default: break;
            }
            break;
        default:
            break;
        }
    }
    target.loaded = true;
    return chain ? useName : std::string();
}

}  // namespace

std::shared_ptr<const CMapTrie> PredefinedCMapCache::cidMap(const std::string& name)
{
    auto known = cidMaps_.find(name);
    if (known != cidMaps_.end()) return known->second;
    // Each file of a usecmap chain is read once: a chain that comes back to
    // a file already read ends there, so a cycle cannot loop. The chain
    // belongs to its first map, so that a file read as part of one chain
    // never stands for the same file named on its own.
    auto first = std::make_shared<CMapTrie>();
    std::set<std::string> read;
    std::string file = name;
    CMapTrie* target = first.get();
    for (int depth = 0;; ++depth) {
        read.insert(file);
        const std::string path = kCMapResourceFolder + file;
        ResourceBuffer buffer = readResource(path, path);
        PDFStreamIterator iterator;
        iterator.init(buffer.data.get(), buffer.size);
        std::string useName = readCidMap(iterator, *target);
        if (useName.empty() || read.count(useName) || depth + 1 >= limits::kMaxPdfUseCMapDepth) break;
        target->next = std::make_unique<CMapTrie>();
        target = target->next.get();
        file = useName;
    }
    cidMaps_[name] = first;
    return first;
}

std::shared_ptr<const CMapTrie> PredefinedCMapCache::collection(const std::string& name)
{
    auto known = collections_.find(name);
    if (known != collections_.end()) return known->second;
    ResourceBuffer buffer = readResource(kCMapResourceFolder + name, name);
    PDFStreamIterator iterator;
    iterator.init(buffer.data.get(), buffer.size);
    // A bundled map counts nothing against the document's budget: there is
    // one of each file at most, and a CJK document must keep its text also
    // once a bomb has spent the budget.
    auto map = std::make_shared<CMapTrie>();
    parseToUnicodeCMap(iterator, *map);
    collections_[name] = map;
    return map;
}

void loadPredefinedCMap(PDFFont& font, const std::string& collection, PredefinedCMapCache& cache)
{
    try {
        font.cidMap = cache.cidMap(font.encodingName);
        font.toUnicode.overlay = cache.collection(collection);
        font.toUnicode.loaded = true;
    } catch (Exception& e) {
        e.appendError("Error while parsing predefined CMap: " + font.encodingName);
        throw;
    }
}

}  // namespace pdf
}  // namespace brisel
