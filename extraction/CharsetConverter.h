// The project's one charset converter, over iconv. Every reader that turns
// text of a named charset into UTF-8 (plain text, HTML, mail, RTF, the binary
// Office formats) goes through it, so that all of them treat bad input alike:
//
// - The output buffer grows as needed. (A fixed buffer of twice the input
//   loses Thai TIS-620 text or runs of cp1252 punctuation, whose UTF-8 form is
//   three times as long.)
// - A byte sequence that is invalid or incomplete in the source charset is
//   skipped one byte at a time; the rest of the text is still converted.
// - A charset that iconv does not know is reported to the caller (isValid),
//   who decides what to do with the raw bytes.
// - The Windows code-page names cp65001, cp1200 and cp10000, which iconv
//   lacks, are taken as UTF-8, UTF-16LE and MACINTOSH (in any letter case).
//
// A converter keeps iconv state and is used by one thread at a time;
// separate converters may run on separate threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace brisel {

class CharsetConverter {
public:
    // Prepares a conversion from the charset `from` to the charset `to`.
    // Never throws for an unknown name: isValid() then answers false.
    explicit CharsetConverter(const std::string& from, const std::string& to = "UTF-8");
    ~CharsetConverter();
    CharsetConverter(const CharsetConverter&) = delete;
    CharsetConverter& operator=(const CharsetConverter&) = delete;

    // False when iconv knows no conversion between the two charsets.
    bool isValid() const;

    // The whole input converted; the empty string when !isValid(). Each call
    // starts from the initial shift state, so the converter can be reused.
    std::string convert(const char* data, std::size_t size);
    std::string convert(const std::string& input) { return convert(input.data(), input.size()); }
    // One part of a text given in parts (a file read in chunks): the shift
    // state of a stateful charset (ISO-2022-JP, UTF-7) and a character cut
    // between two parts carry over to the next part; last ends the text,
    // like convert. The parts of a text give what convert gives for it whole.
    std::string convertPart(const char* data, std::size_t size, bool last);

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

// The charset name iconv is asked for: the alias target for cp65001, cp1200
// and cp10000, the name itself otherwise.
std::string resolveCharsetAlias(const std::string& name);

// Converts input from charset to UTF-8 into output. False, with output
// untouched, when the charset is unknown.
bool convertToUtf8(const std::string& charset, const std::string& input, std::string& output);

// Text that starts with a byte-order mark says its encoding form by it, and
// that outweighs whatever a declaration inside the text claims. Returns
// "UTF-8", "UTF-16LE" or "UTF-16BE" with the mark's length in bytes, or
// nullptr (length 0) when bytes start with no mark.
const char* byteOrderMarkCharset(const std::string& bytes, std::size_t& length);

// True for the names of the Unicode forms whose units are wider than a byte
// ("UTF-16", "utf-32le", "UCS-2", Windows' "unicode" and the like, in any
// letter case). A page read byte by byte that declares one of these cannot
// be in it: its markup would have been unreadable.
bool isWideUnicodeName(const std::string& name);

}  // namespace brisel
