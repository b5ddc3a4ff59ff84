#include "extraction/KoreanCharset.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include <iconv.h>

namespace brisel {

namespace {

// The most frequent syllables of Korean prose; in text decoded with the
// wrong one of the two charsets they are as rare as any other syllable
// (a few in a thousand), in text decoded right they make up a large share.
const char16_t kCommonSyllables[] = u"이다는의에하고을가지로서기사한를도어니리대자인시나아정수해게구제전주여부일소들있상것요";

struct Score {
    bool valid = false;
    long hangul = 0;
    long common = 0;
    long other = 0;  // non-ASCII characters that are no syllable
};

bool isCommon(uint32_t cp)
{
    for (const char16_t* s = kCommonSyllables; *s; ++s)
        if (cp == *s)
            return true;
    return false;
}

// Decodes sample from charset strictly (an invalid sequence fails it; one
// cut at the end of the sample does not) and counts its characters.
Score scoreIn(const char* charset, const std::string& sample)
{
    Score score;
    iconv_t cd = iconv_open("UTF-32LE", charset);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return score;
    std::vector<uint32_t> out(sample.size() + 1);
    char* in = const_cast<char*>(sample.data());
    size_t inLeft = sample.size();
    char* outPtr = reinterpret_cast<char*>(out.data());
    size_t outLeft = out.size() * sizeof(uint32_t);
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    const bool cutAtEnd = rc == static_cast<size_t>(-1) && errno == EINVAL;
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1) && !cutAtEnd)
        return score;
    score.valid = true;
    const size_t count = (out.size() * sizeof(uint32_t) - outLeft) / sizeof(uint32_t);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t cp = out[i];
        if (cp < 0x80)
            continue;
        if (cp >= 0xAC00 && cp <= 0xD7A3) {
            ++score.hangul;
            score.common += isCommon(cp) ? 1 : 0;
        } else {
            ++score.other;
        }
    }
    return score;
}

// Hangul text: mostly syllables, and at least one in ten a common one.
bool looksKorean(const Score& s)
{
    return s.valid && s.hangul >= 4 && s.hangul >= 4 * s.other && s.common * 10 >= s.hangul;
}

}  // namespace

const char* guessKoreanCharset(const std::string& sample)
{
    const Score cp949 = scoreIn("CP949", sample);
    const Score johab = scoreIn("JOHAB", sample);
    const bool isCp949 = looksKorean(cp949);
    const bool isJohab = looksKorean(johab);
    if (isCp949 && isJohab)
        return cp949.common * johab.hangul >= johab.common * cp949.hangul ? "CP949" : "JOHAB";
    if (isCp949)
        return "CP949";
    return isJohab ? "JOHAB" : nullptr;
}

}  // namespace brisel
