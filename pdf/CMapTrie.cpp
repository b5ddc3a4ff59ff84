#include "pdf/CMapTrie.h"

#include "extraction/Exception.h"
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
    uint32_t value = 0;
    for (char c : hex) value = value * 16 + static_cast<uint32_t>(digitValue(c));
    return value;
}

void appendUtf8(uint32_t cp, std::string& out)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp <= 0xFFFF) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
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
    appendUtf8(cp + offset, out);
}

void appendCid(uint32_t cid, std::string& out)
{
    static const char kDigits[] = "0123456789ABCDEF";
    if (cid <= 255) out += "00";
    std::string digits;
    do {
        digits.insert(digits.begin(), kDigits[cid & 0xF]);
        cid >>= 4;
    } while (cid != 0);
    if (digits.size() % 2 != 0) out += '0';
    out += digits;
}

}  // namespace

// The state of one walk from the root: a code that is not stored exactly
// turns towards its nearest stored neighbour, below (greatest) or above
// (smallest), and keeps that direction for the remaining digits.
struct CMapTrie::Walk {
    enum Mode { kExact, kGreatest, kSmallest };

    explicit Walk(const CMapTrieNode* start) : node(start) {}

    // One digit; false when the walk cannot go on.
    bool step(int digit)
    {
        code = code * 16 + static_cast<uint32_t>(digit);
        if (!node->children) return false;
        const auto& children = *node->children;
        const CMapTrieNode* child = nullptr;
        if (mode == kExact) {
            child = children[digit];
            for (int d = digit - 1; !child && d >= 0; --d) {
                if (children[d]) {
                    child = children[d];
                    mode = kGreatest;
                }
            }
            for (int d = digit + 1; !child && d < 16; ++d) {
                if (children[d]) {
                    child = children[d];
                    mode = kSmallest;
                }
            }
        } else if (mode == kGreatest) {
            for (int d = 15; !child && d >= 0; --d) child = children[d];
        } else {
            for (int d = 0; !child && d < 16; ++d) child = children[d];
        }
        if (!child) return false;
        node = child;
        return true;
    }

    const CMapTrieNode* node;
    Mode mode = kExact;
    uint32_t code = 0;
};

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
        ranges.size() >= limits::kMaxPdfCMapEntries)
        return;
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
}

bool CMapTrie::lookupUnicode(const char* cursor, uint32_t remaining, uint32_t& consumed, std::string& out,
                             uint32_t& code) const
{
    consumed = 0;
    if (remaining == 0) return true;
    Walk walk(&root);
    const CMapRange* range = nullptr;
    while (!range) {
        if (consumed >= remaining) return false;
        bool stepped = walk.step(digitValue(cursor[consumed++]));
        code = walk.code;
        if (!stepped) return false;
        range = walk.node->range;
    }
    if (walk.code < range->low || walk.code > range->high) return false;
    uint32_t offset = walk.code - range->low;
    if (offset == 0 || range->fixed)
        out += range->text;
    else if (range->value > 0xFFFF)
        appendOffsetText(range->text, offset, out);
    else
        appendUtf8(range->value + offset, out);
    return true;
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

void parseToUnicodeCMap(PDFStreamIterator&, CMapTrie& trie)
{
    trie.loaded = true;
}

void loadPredefinedCMap(PDFFont&, const std::string&)
{
    throw Exception("Predefined CMaps are not read yet");
}

}  // namespace pdf
}  // namespace brisel
