/*
 * Adapts iconv to Qt's QTextCodec, so that a charset can be decoded and encoded through the usual
 * codec interface. iconvTextCodec looks a name up under a lock and makes its codec on first
 * request. Both directions then run through convert, which opens its own iconv descriptor on every
 * call, so a codec holds nothing but its name. Bytes of a character cut at a chunk's end are kept
 * in the caller's ConverterState.
 */
#include "store/IconvTextCodec.h"

#include <QByteArray>
#include <QString>
#include <QTextCodec>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <iconv.h>

namespace brstore {

namespace {

constexpr int kMaxKeptBytes = 3;  // a cut character of a legacy charset

class IconvTextCodec final : public QTextCodec {
public:
    explicit IconvTextCodec(const QByteArray& name) : name_(name) {}

    QByteArray name() const override { return name_; }
    int mibEnum() const override { return -4000; }  // none of the registry's

protected:
    QString convertToUnicode(const char* in, int length, ConverterState* state) const override
    {
        QByteArray bytes;
        // The bound keeps the loop below within the bytes that a previous call can have stored.
        const int kept = state ? qBound(0, state->remainingChars, kMaxKeptBytes) : 0;
        for (int i = 0; i < kept; ++i)
            bytes.append(static_cast<char>(state->state_data[i]));
        bytes.append(in, length);
        std::u16string units;
        size_t cut = 0;
        convert(name_.constData(), "UTF-16LE", bytes, [&](const char* out, size_t n) {
            units.append(reinterpret_cast<const char16_t*>(out), n / 2);
        }, [&] { units.push_back(u'\uFFFD'); }, cut);
        // If a chunk ends in one lead byte, cut is 1: that byte is stored here and put in front of
        // the next chunk.
        if (state) {
            state->remainingChars = static_cast<int>(cut);
            for (size_t i = 0; i < cut; ++i)
                state->state_data[i] = static_cast<unsigned char>(bytes[bytes.size() - int(cut) + int(i)]);
        } else if (cut) {
            // Without a state no later call can complete the character, so it counts as invalid.
            units.push_back(u'\uFFFD');
        }
        return QString::fromStdU16String(units);
    }

    QByteArray convertFromUnicode(const QChar* in, int length, ConverterState*) const override
    {
        // iconv gets the units as raw memory, two bytes each, which is UTF-16LE on a little-endian
        // machine.
        const QByteArray bytes(reinterpret_cast<const char*>(in), length * 2);
        QByteArray out;
        size_t cut = 0;
        convert("UTF-16LE", name_.constData(), bytes, [&](const char* p, size_t n) { out.append(p, int(n)); },
                [&] { out.append('?'); }, cut);
        return out;
    }

private:
    // Converts bytes, handing the output to put and each invalid sequence
    // (skipped one byte at a time) to bad; cut is the count of bytes at the
    // end that only begin a character.
    template <typename Put, typename Bad>
    static void convert(const char* from, const char* to, const QByteArray& bytes, Put put, Bad bad, size_t& cut)
    {
        cut = 0;
        iconv_t cd = iconv_open(to, from);
        if (cd == reinterpret_cast<iconv_t>(-1))
            return;
        char* inPtr = const_cast<char*>(bytes.constData());
        size_t inLeft = static_cast<size_t>(bytes.size());
        std::vector<char> buffer(4096 + inLeft * 4);
        while (inLeft > 0) {
            char* outPtr = buffer.data();
            size_t outLeft = buffer.size();
            const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
            // Saved before put runs, since its allocations may change errno.
            const int error = errno;
            // Even a failed call has converted what precedes the stop, so its output is handed on
            // first.
            put(buffer.data(), buffer.size() - outLeft);
            if (rc != static_cast<size_t>(-1))
                break;
            if (error == EINVAL && inLeft <= static_cast<size_t>(kMaxKeptBytes)) {
                cut = inLeft;
                break;
            }
            // E2BIG only means a full buffer: the loop goes on from the advanced inPtr with the
            // buffer empty again.
            if (error != E2BIG) {
                bad();
                ++inPtr;
                --inLeft;
            }
        }
        iconv_close(cd);
    }

    QByteArray name_;
};

}  // namespace

QTextCodec* iconvTextCodec(const char* name)
{
    static std::mutex lock;
    static std::map<std::string, QTextCodec*> made;
    const std::lock_guard<std::mutex> guard(lock);
    auto found = made.find(name);
    if (found != made.end())
        return found->second;
    QTextCodec* codec = nullptr;
    iconv_t cd = iconv_open("UTF-16LE", name);
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        iconv_close(cd);
        codec = new IconvTextCodec(QByteArray(name));  // Qt owns it from here
    }
    // A null result is stored too, so iconv is asked only once about an unknown name.
    made[name] = codec;
    return codec;
}

}  // namespace brstore
