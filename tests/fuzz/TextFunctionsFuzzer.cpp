// Runs the text functions that take document bytes over the fuzz input: the
// UTF-8/UTF-16 conversions both ways, the entity decoder in place and into a
// destination, the date and number readers and the link placeholders.
#include <cstdint>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "extraction/HtmlEntities.h"
#include "extraction/Link.h"
#include "extraction/TextFunctions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);

    wvWare::UString units = brisel::utf8ToUString(input);
    std::string back = brisel::ustringToUtf8(units);
    wvWare::UString raw;
    for (size_t i = 0; i + 1 < size; i += 2)
        raw.append(static_cast<wvWare::UChar>(data[i] | (data[i + 1] << 8)));
    back = brisel::ustringToUtf8(raw);

    std::string text = input.c_str();  // up to the first NUL, as the readers pass it
    std::vector<char> destination(text.size() + 1);
    brisel::decodeHtmlEntities(destination.data(), text.c_str());
    std::vector<char> inPlace(text.begin(), text.end());
    inPlace.push_back('\0');
    brisel::decodeHtmlEntities(inPlace.data(), nullptr);

    std::tm time{};
    if (brisel::stringToDate(input, time))
        brisel::dateToString(time);
    int value = 0;
    brisel::stringToIntStrict(input, value);
    brisel::stringToInt(input);

    // Links whose texts are the input's lines, over an output made of the
    // input itself: placeholders may be found, partly found or missing.
    std::vector<brisel::Link> links;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line) && links.size() < 16)
        links.emplace_back("u", line, 0);
    std::string output = input;
    for (const brisel::Link& link : links)
        if (output.size() < 4096)
            brisel::encodeLinkMarker(output, link);
    std::ostringstream log;
    brisel::decodeLinkMarkers(output, links, log);
    return 0;
}
