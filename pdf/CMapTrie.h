// Character maps: the ToUnicode streams of fonts and the predefined CMaps
// that composite fonts name (90ms-RKSJ-H and the like). Both map codes,
// written as upper-case hexadecimal digit text, to something else: UTF-8 text
// or CIDs. Codes of different lengths share one digit trie, so a lookup costs
// one step per digit however many ranges a map holds; a code that is not
// stored exactly finds its nearest stored neighbour, whose range then says
// whether it covers the code.
//
// A trie is filled once while the fonts of a document load and only read
// afterwards, on the thread that reads that document. The bundled maps are
// read once a document and shared, read-only, by all its fonts naming them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace brisel {
namespace pdf {

class PDFStreamIterator;
struct PDFFont;

// One mapping entry: the codes low..high map to value (+ code - low), or to
// text when the entry is a ToUnicode one.
struct CMapRange {
    std::string text;     // UTF-8 destination of a ToUnicode entry; empty in a CID map
    uint32_t high = 0;    // numeric value of the last code
    uint32_t low = 0;     // numeric value of the first code
    uint32_t value = 0;   // what low maps to: the destination as one number, or the first CID
    bool fixed = false;   // every code maps to value (or text) unchanged (notdef entries)
};

struct CMapTrieNode {
    // Null until the node gets its first child; indexed by digit value.
    std::unique_ptr<std::array<CMapTrieNode*, 16>> children;
    // Borrowed from the trie's ranges; null when no stored code ends here.
    CMapRange* range = nullptr;
};

class CMapTrie {
public:
    CMapTrie() = default;
    CMapTrie(const CMapTrie&) = delete;
    CMapTrie& operator=(const CMapTrie&) = delete;

    // Stores one range under the digits of its first and of its last code
    // (once when the two texts are equal). A later range stored at the same
    // leaf replaces the earlier one there. Codes longer than
    // limits::kMaxPdfCMapCodeDigits are ignored (no real font has them, and
    // each digit costs a trie level), and so are ranges beyond
    // limits::kMaxPdfCMapEntries.
    void addRange(const std::string& lowHex, const std::string& highHex, uint32_t value,
                  const std::string& text, bool fixed);

    // Reads one code from the remaining digits at cursor and appends its text
    // to out, from this map read as one with overlay. consumed receives the
    // digits read; code (passed as 0) the value of the digits read, also when
    // the result is false (then up to and including the digit where the
    // lookup failed). True with nothing read when remaining is 0.
    bool lookupUnicode(const char* cursor, uint32_t remaining, uint32_t& consumed, std::string& out,
                       uint32_t& code) const;

    // Appends the CIDs of every code in the hex text, each as an even number
    // (at least four) of upper-case hex digits. Codes this map does not cover
    // go to next; digits no map takes are dropped.
    void convertToCIDs(const char* hexText, uint32_t length, std::string& out) const;

    // The map that "usecmap" named, consulted for codes this one does not
    // cover; owned, so the whole chain goes with the first map.
    std::unique_ptr<CMapTrie> next;
    // A bundled collection map (a predefined CMap's CIDs to Unicode) that
    // lookupUnicode reads as one map with this one, as if its ranges had
    // been added after this map's: where both store a code, its range wins.
    // Shared by the document's fonts whose CMap names that collection.
    std::shared_ptr<const CMapTrie> overlay;
    // Set once a CMap has been read into this map.
    bool loaded = false;
    // While a map is read from the document (null for the bundled files):
    // the ranges the document's maps may still add without counting them.
    // Past them, what each range adds counts against the document's budget
    // as bytes decoded, and the ranges past the budget are ignored.
    size_t* unchargedRanges = nullptr;

    // Every range in insertion order; the nodes point into it.
    std::vector<std::unique_ptr<CMapRange>> ranges;

private:
    CMapTrieNode* childFor(CMapTrieNode& node, int digit);
    CMapTrieNode* store(const std::string& hex, CMapRange* range);

    bool budgetSpent = false;
    CMapTrieNode root;
    // Owns every node below the root, so that destroying a deep trie never
    // recurses.
    std::vector<std::unique_ptr<CMapTrieNode>> nodes;
};

// Predefined CMap name to the name of the file that maps the CIDs of its
// character collection to Unicode (57 names). Built on first use, read-only
// afterwards, safe to read from any thread.
const std::map<std::string, std::string>& predefinedCMaps();
std::map<std::string, std::string> buildPredefinedCMapTable();

// The folder, relative to the working folder, that holds the predefined CMap
// files and the collection files under their exact names.
extern const char* const kCMapResourceFolder;

// Reads a ToUnicode CMap (bfchar, bfrange, notdef sections) from the token
// iterator into trie and marks the trie loaded. Throws the iterator's
// Exception on a broken token.
void parseToUnicodeCMap(PDFStreamIterator& iterator, CMapTrie& trie);

// The bundled maps the fonts of one document have loaded, each read once
// and then shared by every font naming it: a document of many font records
// naming one CMap (one per page or per run, or pages merged from many
// files) holds one copy of some megabytes, and at most one of each bundled
// file however many fonts it has. Not for use by more than one thread.
class PredefinedCMapCache {
public:
    // The code-to-CID map of the named CMap, with the chain of maps its
    // "usecmap" names, read from the resource folder on first use.
    std::shared_ptr<const CMapTrie> cidMap(const std::string& name);
    // The CID-to-Unicode map of the named collection file.
    std::shared_ptr<const CMapTrie> collection(const std::string& name);

private:
    std::map<std::string, std::shared_ptr<const CMapTrie>> cidMaps_;
    std::map<std::string, std::shared_ptr<const CMapTrie>> collections_;
};

// Sets font.cidMap to the map of the resource file named by
// font.encodingName (and the files it names with "usecmap"), and the
// collection file's map as the overlay of font.toUnicode, both taken from
// cache. Throws Exception when a file cannot be read or parsed; the message
// "Error while parsing predefined CMap: " + the CMap name comes last.
void loadPredefinedCMap(PDFFont& font, const std::string& collection, PredefinedCMapCache& cache);

}  // namespace pdf
}  // namespace brisel
