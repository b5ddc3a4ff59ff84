// The formatting choices every reader follows for tables, links and lists, so
// that the text looks alike whatever the source format. The extractor makes
// one style (table style 0, url style 2, list prefix " * ") and hands it to
// the readers; the functions of extraction/TextFunctions.h render by it.
//
// Plain values: copy them freely; one object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

namespace brisel {

// How formatTable separates cells. Any value other than 0 and 1 acts as 2.
enum TableStyle : int32_t {
    TABLE_STYLE_TABS = 0,    // a tab between the cells of a row, a newline after its last cell
    TABLE_STYLE_BLANKS = 1,  // a blank after every cell; rows are not separated
    TABLE_STYLE_LINES = 2,   // a newline after every cell
};

// How formatUrl writes a link. Any value other than 0 and 2 acts as 1.
enum UrlStyle : int32_t {
    URL_STYLE_TEXT_ONLY = 0,    // the link text alone
    URL_STYLE_EXTENDED = 1,     // "<url>" (when there is a url), then the text
    URL_STYLE_UNDERSCORED = 2,  // "_text_" with blanks turned into "_"; no url
};

// The prefix written in front of every item of an unnumbered list. Copies
// take the prefix up to its first NUL byte.
class ListStyle {
public:
    ListStyle() = default;
    ListStyle(const ListStyle& other) : prefix_(other.prefix_.c_str()) {}
    ListStyle& operator=(const ListStyle& other)
    {
        prefix_ = other.prefix_.c_str();
        return *this;
    }

    const char* getPrefix() const { return prefix_.c_str(); }
    void setPrefix(const char* prefix) { prefix_ = prefix ? prefix : ""; }
    void setPrefix(const std::string& prefix) { prefix_ = prefix; }

private:
    std::string prefix_;
};

struct OutputStyle {
    // A new style renders tables with tabs and links as their text alone;
    // every place that makes one sets what it needs.
    TableStyle tableStyle = TABLE_STYLE_TABS;
    UrlStyle urlStyle = URL_STYLE_TEXT_ONLY;
    ListStyle listStyle;
};

}  // namespace brisel
