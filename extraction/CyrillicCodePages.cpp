#include "extraction/CyrillicCodePages.h"

#include <cstdint>
#include <cstring>

#include <strings.h>

#include "extraction/CharsetConverter.h"
#include "extraction/TextFunctions.h"

namespace brisel {

namespace {

// How much likelier each Russian letter is after another than at random,
// as ln(33 P(second | first)) rounded and clipped to -4..3, stored as the
// digit value + 4. Rows and columns: а..я, then ё. Made by
// tools/make-cyrillic-bigrams from Debian's Russian message catalogues.
const char* const kPairs[33] = {
    "045344351545460454521344220000342",  // а
    "510025014056045053050330044500021",  // б
    "603026005045346244340300210510020",  // в
    "512345005004357062050101000000000",  // г
    "603146315035245343140111200300022",  // д
    "124453333445563365511233330000010",  // е
    "530056006030162002030000000000002",  // ж
    "625053004032556032040010000400040",  // з
    "344345144444552345503344310000350",  // и
    "012153011047343126600023200000010",  // й
    "602004105015036044440040000001000",  // к
    "530105406032046002040003000360452",  // л
    "634006005022446402040000000500052",  // м
    "501246026030056004433011000520131",  // н
    "055454443455543455500224410000020",  // о
    "500005005023026362250020000310020",  // п
    "613326405031446134441300300410030",  // р
    "423114205055335524640212200340050",  // с
    "504005005042246155040002000360010",  // т
    "343365431354541545503104240001510",  // у
    "700004006004116041353000000010000",  // ф
    "514005006001247053231100000002000",  // х
    "503006007040004301040000000500000",  // ц
    "600006006042053001520000100020004",  // ч
    "502006007053144033330000000020003",  // ш
    "500007006000010000030000000040004",  // щ
    "000007000000000000000000000000054",  // ъ
    "035235130644510443500603300000000",  // ы
    "011113061050262005401031400000430",  // ь
    "012320010356340234714100400000000",  // э
    "030020310021130132600007060000300",  // ю
    "015146150222550243610442040001540",  // я
    "002130220124470053600300000000000",  // ё
};

constexpr int kPenalty = 3;
// Bytes scored at most: enough letters for the statistics, and a bound on
// the work for a long file.
constexpr std::size_t kScoredBytes = 16 * 1024;
// A non-Cyrillic answer gives way only to a page this Russian-looking, over
// at least this many letter pairs (random bytes and other languages read
// in a Cyrillic page score below 0.1).
constexpr double kPlainlyRussian = 0.4;
constexpr int kMinimumPairs = 8;

struct Page {
    const char* name;  // as the detector names it
    // Mac's page is kept only where the detector named it and it reads
    // better than the others: CP1251 text full of quotes and dashes is what
    // the detector most often takes for it.
    bool answerOnly;
    char32_t upper[128];
};

// The upper halves of the candidate pages, from iconv once.
const Page* pages(std::size_t& count)
{
    static Page table[] = {{"WINDOWS-1251", false, {}}, {"KOI8-R", false, {}}, {"IBM866", false, {}},
                           {"ISO-8859-5", false, {}}, {"MAC-CYRILLIC", true, {}}};
    static const bool loaded = [] {
        for (Page& page : table) {
            CharsetConverter converter(page.name, "UTF-32LE");
            for (int b = 0; b < 128; ++b) {
                const char byte = static_cast<char>(0x80 + b);
                const std::string unit = converter.convert(&byte, 1);
                page.upper[b] = unit.size() == 4 ? static_cast<char32_t>(static_cast<uint8_t>(unit[0]) |
                                                                          static_cast<uint8_t>(unit[1]) << 8 |
                                                                          static_cast<uint8_t>(unit[2]) << 16)
                                                 : 0;
            }
        }
        return true;
    }();
    (void)loaded;
    count = sizeof table / sizeof table[0];
    return table;
}

bool isCyrillic(char32_t c)
{
    return (c >= 0x400 && c <= 0x45F) || c == 0x490 || c == 0x491;
}

bool isCapital(char32_t c)
{
    return (c >= 0x400 && c <= 0x42F) || c == 0x490;
}

char32_t smallForm(char32_t c)
{
    if (c >= 0x410 && c <= 0x42F)
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    return c == 0x490 ? 0x491 : c;
}

// Index of a Russian letter in kPairs, or -1.
int russianIndex(char32_t small)
{
    if (small >= 0x430 && small <= 0x44F)
        return static_cast<int>(small - 0x430);
    return small == 0x451 ? 32 : -1;
}

bool isAsciiLetter(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isBoxDrawing(char32_t c)
{
    return c >= 0x2500 && c <= 0x259F;
}

// Box drawing, blocks and the punctuation Russian text uses: neither for
// nor against a page.
bool isNeutral(char32_t c)
{
    if (isBoxDrawing(c))
        return true;
    static const char32_t kPunctuation[] = {0xA0, 0xAB, 0xBB, 0x2013, 0x2014, 0x2026, 0x201C, 0x201D, 0x201E,
                                            0x2018, 0x2019, 0x2022, 0x2116, 0xB0, 0xB7, 0xA7, 0xA9, 0xAE,
                                            0x2122, 0xB1};
    for (char32_t p : kPunctuation)
        if (c == p)
            return true;
    return false;
}

struct Score {
    double perHighByte = 0;
    int pairs = 0;
};

// Letters glued to Latin letters or to box pieces are no Russian words:
// a page that reads the letters of another page as box pieces (KOI8-R's
// letters are CP866's box) has them all about.
bool isForeignToLetters(char32_t c)
{
    return isAsciiLetter(c) || isBoxDrawing(c);
}

// Per high byte that is no neutral character, so that the box pieces of a
// table neither dilute nor help a page.
Score scoreIn(const Page& page, const std::string& sample)
{
    long total = 0;
    long highBytes = 0;
    int pairs = 0;
    char32_t before = 0, last = 0;
    const std::size_t n = sample.size() < kScoredBytes ? sample.size() : kScoredBytes;
    for (std::size_t i = 0; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(sample[i]);
        const char32_t c = byte < 0x80 ? byte : page.upper[byte - 0x80];
        if (byte >= 0x80 && !isNeutral(c)) {
            ++highBytes;
            if (!isCyrillic(c))
                total -= kPenalty;
        }
        if (isCyrillic(c) && isCyrillic(last)) {
            const int first = russianIndex(smallForm(last));
            const int second = russianIndex(smallForm(c));
            if (first >= 0 && second >= 0) {
                total += kPairs[first][second] - '0' - 4;
                ++pairs;
            }
            if (!isCapital(last) && isCapital(c))
                total -= kPenalty;
            if (smallForm(before) == smallForm(last) && smallForm(last) == smallForm(c))
                total -= kPenalty;
        } else if ((isCyrillic(c) && isForeignToLetters(last)) || (isForeignToLetters(c) && isCyrillic(last))) {
            total -= kPenalty;
        }
        before = last;
        last = c;
    }
    Score score;
    score.perHighByte = highBytes ? static_cast<double>(total) / highBytes : 0;
    score.pairs = pairs;
    return score;
}

// True when text is UTF-8 up to its end (where a sequence may be cut off,
// the sample being the head of a longer text).
bool isUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceLength(text, i);
        if (length == 0)
            return text.size() - i < 4 && static_cast<unsigned char>(text[i]) >= 0xC2;
        i += length;
    }
    return true;
}

// Answers that are no single-byte page stay, except a UTF-8 the bytes
// are not.
bool keepsItsAnswer(const std::string& sample, const char* name)
{
    if (!strcasecmp(name, "UTF-8"))
        return isUtf8(sample);
    return !strncasecmp(name, "UTF-", 4) || !strcasecmp(name, "ASCII");
}

}  // namespace

const char* checkCyrillicCodePage(const std::string& sample, const char* answer)
{
    if (answer && keepsItsAnswer(sample, answer))
        return answer;
    std::size_t count = 0;
    const Page* candidates = pages(count);
    const Page* best = nullptr;
    const Page* answered = nullptr;
    Score bestScore, answeredScore;
    for (std::size_t i = 0; i < count; ++i) {
        const Score score = scoreIn(candidates[i], sample);
        if (!candidates[i].answerOnly && (!best || score.perHighByte > bestScore.perHighByte)) {
            best = &candidates[i];
            bestScore = score;
        }
        if (answer && !strcasecmp(answer, candidates[i].name)) {
            answered = &candidates[i];
            answeredScore = score;
        }
    }
    // The detector's KOI8-U (and its own IBM855) is a Cyrillic answer too.
    const bool cyrillicAnswer = answered || (answer && (!strcasecmp(answer, "KOI8-U") || !strcasecmp(answer, "IBM855")));
    if (cyrillicAnswer) {
        if (answered && (answeredScore.perHighByte > bestScore.perHighByte ||
                         (!answered->answerOnly && answeredScore.perHighByte == bestScore.perHighByte)))
            return answer;
        return best->name;
    }
    if (bestScore.perHighByte >= kPlainlyRussian && bestScore.pairs >= kMinimumPairs)
        return best->name;
    return answer;
}

}  // namespace brisel
