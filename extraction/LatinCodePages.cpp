#include "extraction/LatinCodePages.h"

#include <cstdint>

#include <strings.h>
#include <unicode/uchar.h>

#include "extraction/CharsetConverter.h"

namespace brisel {

namespace {

// Bytes looked at: enough runs for the statistics, and a bound on the work.
constexpr std::size_t kScoredBytes = 16 * 1024;
// Fewer runs of high bytes than this say nothing either way.
constexpr int kMinimumRuns = 10;
// Shares (in percent) that make a single-byte text plain: high bytes that
// are letters (or prose punctuation) in the page, runs next to an ASCII
// letter, runs of at most three bytes. East Asian text falls far short of
// the last (its characters come in runs of high bytes, two bytes each, that
// only an ASCII trail byte of Big5 or Shift_JIS ends early: two in three
// runs are short at most), Latin prose rarely misses any.
constexpr int kLetterPercent = 97;
constexpr int kInWordPercent = 85;
constexpr int kShortRunPercent = 90;
constexpr std::size_t kShortRun = 3;

// Candidates in the order that wins a tie: the Central European pages,
// whose languages the detector confuses with Big5, then Western.
const char* const kPages[] = {"ISO-8859-2", "WINDOWS-1250", "WINDOWS-1252"};
constexpr int kPageCount = sizeof kPages / sizeof kPages[0];

struct PageLetters {
    bool letter[128];  // or the punctuation of prose
};

// Dashes, quotes, the ellipsis, guillemets and the no-break space: the
// Windows pages' prose holds them beside its letters.
bool isTypographic(UChar32 c)
{
    return (c >= 0x2010 && c <= 0x2026) || c == 0xA0 || c == 0xAB || c == 0xBB;
}

// Which upper-half bytes are letters in each candidate page, from iconv once.
const PageLetters* pageLetters()
{
    static PageLetters table[kPageCount] = {};
    static const bool loaded = [] {
        for (int p = 0; p < kPageCount; ++p) {
            CharsetConverter converter(kPages[p], "UTF-32LE");
            for (int b = 0; b < 128; ++b) {
                const char byte = static_cast<char>(0x80 + b);
                const std::string unit = converter.convert(&byte, 1);
                const UChar32 c = unit.size() == 4 ? static_cast<UChar32>(static_cast<uint8_t>(unit[0]) |
                                                                           static_cast<uint8_t>(unit[1]) << 8 |
                                                                           static_cast<uint8_t>(unit[2]) << 16)
                                                   : 0;
                table[p].letter[b] = c != 0 && (u_isalpha(c) || isTypographic(c));
            }
        }
        return true;
    }();
    (void)loaded;
    return table;
}

bool isAsciiLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isEastAsian(const char* name)
{
    static const char* const kNames[] = {"BIG5", "BIG5-HKSCS", "GB18030", "GB2312", "GBK", "HZ-GB-2312",
                                         "EUC-JP", "SHIFT_JIS", "CP932", "EUC-KR", "UHC", "CP949",
                                         "EUC-TW", "JOHAB"};
    for (const char* east : kNames)
        if (!strcasecmp(name, east))
            return true;
    return false;
}

struct RunCounts {
    int runs = 0;
    int inWord = 0;
    int shortRuns = 0;
    long highBytes = 0;
    long letters[kPageCount] = {};
};

RunCounts countRuns(const std::string& sample)
{
    RunCounts counts;
    const PageLetters* pages = pageLetters();
    const std::size_t n = sample.size() < kScoredBytes ? sample.size() : kScoredBytes;
    for (std::size_t i = 0; i < n;) {
        if (!(static_cast<unsigned char>(sample[i]) & 0x80)) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        for (; i < n && (static_cast<unsigned char>(sample[i]) & 0x80); ++i) {
            const int upper = static_cast<unsigned char>(sample[i]) - 0x80;
            ++counts.highBytes;
            for (int p = 0; p < kPageCount; ++p)
                counts.letters[p] += pages[p].letter[upper];
        }
        ++counts.runs;
        counts.shortRuns += i - start <= kShortRun;
        const bool letterBefore = start > 0 && isAsciiLetter(static_cast<unsigned char>(sample[start - 1]));
        const bool letterAfter = i < n && isAsciiLetter(static_cast<unsigned char>(sample[i]));
        counts.inWord += letterBefore || letterAfter;
    }
    return counts;
}

}  // namespace

const char* checkEastAsianAnswer(const std::string& sample, const char* answer)
{
    if (!answer || !isEastAsian(answer))
        return answer;
    const RunCounts counts = countRuns(sample);
    if (counts.runs < kMinimumRuns || counts.inWord * 100 < counts.runs * kInWordPercent ||
        counts.shortRuns * 100 < counts.runs * kShortRunPercent)
        return answer;
    int best = 0;
    for (int p = 1; p < kPageCount; ++p)
        if (counts.letters[p] > counts.letters[best])
            best = p;
    if (counts.letters[best] * 100 < counts.highBytes * kLetterPercent)
        return answer;
    return kPages[best];
}

}  // namespace brisel
