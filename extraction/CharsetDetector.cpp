#include "extraction/CharsetDetector.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include <strings.h>
#include <uchardet/uchardet.h>

#include "extraction/CyrillicCodePages.h"
#include "extraction/KoreanCharset.h"
#include "extraction/LatinCodePages.h"

namespace brisel {

namespace {

// What the bytes seen so far look like, as the universal detector classifies
// its input. Debian's uchardet offers only its plain function interface,
// which does not expose this, so the detector keeps its own.
enum class InputState { PureAscii, EscapedAscii, HighBit };

// The detector's names belong to the uchardet object and die with it; the
// caller gets a copy kept for the life of the process instead. uchardet
// knows a few dozen names, so the set stays small.
const char* internName(const char* name)
{
    static std::mutex lock;
    static std::set<std::string> names;
    std::lock_guard<std::mutex> guard(lock);
    return names.insert(name).first->c_str();
}

}  // namespace

class Detector final {
public:
    Detector() : handle_(uchardet_new()) {}
    ~Detector()
    {
        if (handle_)
            uchardet_delete(handle_);
    }
    Detector(const Detector&) = delete;
    Detector& operator=(const Detector&) = delete;

    bool valid() const { return handle_ != nullptr; }

    int feed(const char* data, std::size_t length)
    {
        classify(data, length);
        if (uchardet_handle_data(handle_, data, length) != 0)
            return -1;
        const char* name = uchardet_get_charset(handle_);
        return name && *name ? 0 : 1;
    }

    const char* close()
    {
        uchardet_data_end(handle_);
        const char* name = uchardet_get_charset(handle_);
        // This uchardet reports "ASCII" for escaped 7-bit input too (and ""
        // for no input); the input state tells those cases apart.
        if (name && *name && std::strcmp(name, "ASCII") != 0)
            return internName(refined(checkEastAsianAnswer(sample_, checkCyrillicCodePage(sample_, name))));
        switch (state_) {
        case InputState::EscapedAscii:
            return "ibm850";
        case InputState::PureAscii:
            return "ASCII";
        default:
            if (const char* cyrillic = checkCyrillicCodePage(sample_, nullptr))
                return refined(cyrillic);
            return guessKoreanCharset(sample_);
        }
    }

private:
    // The universal detector's rule: any byte above 0x7F makes high-bit
    // input; before that, ESC or "~{" (HZ) makes escaped ASCII. Also notes
    // the bytes that tell a charset from its near relatives (refined) and
    // keeps the head of the input for the Korean guess.
    void classify(const char* data, std::size_t length)
    {
        if (sample_.size() < kSampleBytes)
            sample_.append(data, std::min(length, kSampleBytes - sample_.size()));
        for (std::size_t i = 0; i < length; ++i) {
            const char c = data[i];
            const auto u = static_cast<unsigned char>(c);
            if (u & 0x80) {
                state_ = InputState::HighBit;
                c1Bytes_ = c1Bytes_ || u <= 0x9F;
                ukrainianLetters_ = ukrainianLetters_ || isKoi8uOnlyLetter(u);
            } else if (state_ == InputState::PureAscii && (c == '\x1B' || (c == '{' && last_ == '~'))) {
                state_ = InputState::EscapedAscii;
            }
            last_ = c;
        }
    }

    // uchardet names the ISO-8859 tables for text of their Windows supersets
    // (cp1257 Baltic, cp1254 Turkish, cp1252), whose bytes 0x80-0x9F hold
    // the typographic quotes, dashes and the ellipsis; in ISO-8859 those are
    // control characters, and the text would be refused as binary. It names
    // KOI8-R for Ukrainian KOI8-U text, whose і ї є ґ are box drawing there.
    const char* refined(const char* name) const
    {
        static const char* const kSupersets[][2] = {
            {"ISO-8859-13", "WINDOWS-1257"}, {"ISO-8859-9", "WINDOWS-1254"}, {"ISO-8859-1", "WINDOWS-1252"}};
        if (c1Bytes_) {
            for (const auto& superset : kSupersets)
                if (!strcasecmp(name, superset[0]))
                    return superset[1];
        }
        if (ukrainianLetters_ && !strcasecmp(name, "KOI8-R"))
            return "KOI8-U";
        return name;
    }

    // і ї є ґ and their capitals in KOI8-U (box drawing in KOI8-R).
    static bool isKoi8uOnlyLetter(unsigned char u)
    {
        switch (u) {
        case 0xA4: case 0xA6: case 0xA7: case 0xAD: case 0xB4: case 0xB6: case 0xB7: case 0xBD:
            return true;
        default:
            return false;
        }
    }

    static constexpr std::size_t kSampleBytes = 64 * 1024;

    uchardet_t handle_;
    InputState state_ = InputState::PureAscii;
    char last_ = 0;
    bool c1Bytes_ = false;
    bool ukrainianLetters_ = false;
    std::string sample_;
};

Detector* charset_detector_open()
{
    Detector* detector = new (std::nothrow) Detector;
    if (detector && !detector->valid()) {
        delete detector;
        return nullptr;
    }
    return detector;
}

int charset_detector_feed(Detector* detector, const char* data, std::size_t length)
{
    return detector->feed(data, length);
}

const char* charset_detector_close(Detector* detector)
{
    const char* name = detector->close();
    delete detector;
    return name;
}

}  // namespace brisel
