#include "extraction/CharsetDetector.h"

#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include <uchardet/uchardet.h>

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
            return internName(name);
        switch (state_) {
        case InputState::EscapedAscii:
            return "ibm850";
        case InputState::PureAscii:
            return "ASCII";
        default:
            return nullptr;
        }
    }

private:
    // The universal detector's rule: any byte above 0x7F makes high-bit
    // input; before that, ESC or "~{" (HZ) makes escaped ASCII.
    void classify(const char* data, std::size_t length)
    {
        for (std::size_t i = 0; i < length && state_ != InputState::HighBit; ++i) {
            char c = data[i];
            if (static_cast<unsigned char>(c) & 0x80)
                state_ = InputState::HighBit;
            else if (state_ == InputState::PureAscii && (c == '\x1B' || (c == '{' && last_ == '~')))
                state_ = InputState::EscapedAscii;
            last_ = c;
        }
    }

    uchardet_t handle_;
    InputState state_ = InputState::PureAscii;
    char last_ = 0;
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
