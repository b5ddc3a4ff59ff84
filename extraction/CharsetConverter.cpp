#include "extraction/CharsetConverter.h"

#include <cctype>
#include <cerrno>
#include <iconv.h>
#include <strings.h>

namespace brisel {

namespace {

const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);

struct Alias {
    const char* windowsName;
    const char* iconvName;
};

// Code-page names that documents carry (OLE property sets give "cp" + the
// code page number) but that iconv does not know under these names.
const Alias kAliases[] = {
    {"cp65001", "UTF-8"},
    {"cp1200", "UTF-16LE"},
    {"cp10000", "MACINTOSH"},
};

}  // namespace

std::string resolveCharsetAlias(const std::string& name)
{
    for (const Alias& alias : kAliases) {
        if (strcasecmp(name.c_str(), alias.windowsName) == 0)
            return alias.iconvName;
    }
    return name;
}

struct CharsetConverter::Implementation {
    iconv_t cd = kNoConversion;
    // The start of a character that the last part of a text ended in.
    std::string pending;
};

CharsetConverter::CharsetConverter(const std::string& from, const std::string& to)
    : impl(new Implementation)
{
    impl->cd = iconv_open(resolveCharsetAlias(to).c_str(), resolveCharsetAlias(from).c_str());
}

CharsetConverter::~CharsetConverter()
{
    if (impl->cd != kNoConversion)
        iconv_close(impl->cd);
}

bool CharsetConverter::isValid() const
{
    return impl->cd != kNoConversion;
}

std::string CharsetConverter::convert(const char* data, std::size_t size)
{
    if (impl->cd == kNoConversion)
        return std::string();
    iconv(impl->cd, nullptr, nullptr, nullptr, nullptr);  // initial shift state
    impl->pending.clear();
    return convertPart(data, size, true);
}

std::string CharsetConverter::convertPart(const char* data, std::size_t size, bool last)
{
    std::string output;
    if (impl->cd == kNoConversion)
        return output;
    // The bytes of a character that the last part cut off come first.
    std::string joined;
    if (!impl->pending.empty()) {
        joined = std::move(impl->pending);
        joined.append(data, size);
        data = joined.data();
        size = joined.size();
    }
    impl->pending.clear();

    // A first guess that fits most text at once; the buffer doubles whenever
    // iconv runs out of room, so no output is ever lost to a fixed bound.
    output.resize(size + size / 2 + 16);
    char* in = const_cast<char*>(data);  // iconv's interface is not const
    std::size_t inLeft = size;
    std::size_t written = 0;
    bool flushing = false;
    for (;;) {
        char* out = &output[written];
        std::size_t outLeft = output.size() - written;
        std::size_t result = flushing ? iconv(impl->cd, nullptr, nullptr, &out, &outLeft)
                                      : iconv(impl->cd, &in, &inLeft, &out, &outLeft);
        written = output.size() - outLeft;
        if (result != static_cast<std::size_t>(-1)) {
            if (flushing || !last)
                break;
            // All input taken: write what a stateful charset still owes
            // (the return to its initial shift state).
            flushing = true;
            continue;
        }
        if (errno == E2BIG) {
            output.resize(output.size() * 2);
        } else if (errno == EINVAL && !last && !flushing) {
            // A character cut off by the end of this part: the next part
            // completes it.
            impl->pending.assign(in, inLeft);
            break;
        } else if ((errno == EILSEQ || errno == EINVAL) && !flushing && inLeft > 0) {
            // Invalid (EILSEQ) or cut off at the end (EINVAL): drop one byte
            // and go on with the next.
            ++in;
            --inLeft;
        } else {
            break;
        }
    }
    output.resize(written);
    return output;
}

bool convertToUtf8(const std::string& charset, const std::string& input, std::string& output)
{
    CharsetConverter converter(charset, "UTF-8");
    if (!converter.isValid())
        return false;
    output = converter.convert(input);
    return true;
}

const char* byteOrderMarkCharset(const std::string& bytes, std::size_t& length)
{
    static const struct {
        const char* mark;
        std::size_t length;
        const char* charset;
    } kMarks[] = {{"\xEF\xBB\xBF", 3, "UTF-8"}, {"\xFF\xFE", 2, "UTF-16LE"}, {"\xFE\xFF", 2, "UTF-16BE"}};
    for (const auto& mark : kMarks) {
        if (bytes.compare(0, mark.length, mark.mark, mark.length) == 0) {
            length = mark.length;
            return mark.charset;
        }
    }
    length = 0;
    return nullptr;
}

bool isWideUnicodeName(const std::string& name)
{
    std::string lower;
    for (char c : name)
        if (c != '-' && c != '_')
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const char* const kWide[] = {"unicode", "unicodefeff", "unicodefffe", "unicodelittle", "unicodebig",
                                        "utf16", "utf16le", "utf16be", "utf32", "utf32le", "utf32be",
                                        "ucs2", "ucs4", "iso10646ucs2", "cp1200", "cp1201"};
    for (const char* wide : kWide)
        if (lower == wide)
            return true;
    return false;
}

}  // namespace brisel
