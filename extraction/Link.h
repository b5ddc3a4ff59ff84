// A hyperlink found in a document, and the placeholders that carry its text
// through a reader's output so that its final position can be recorded.
//
// A reader writes encodeLinkMarker where the link's text belongs while it
// builds its output, keeps the Link in a list in the same order, and calls
// decodeLinkMarkers once the output is complete.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace brisel {

// A plain value: copies are deep and independent.
class Link {
public:
    Link();  // empty url and text, position 0
    Link(const std::string& url, const std::string& linkText, uint32_t position);
    Link(const Link& other);
    Link& operator=(const Link& other);
    ~Link();

    const char* url() const;
    void setUrl(const std::string& url);
    const char* linkText() const;
    void setLinkText(const std::string& linkText);
    // Byte offset of the link text in the final UTF-8 output.
    uint32_t position() const;
    void setPosition(uint32_t position);

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

// Appends the link's placeholder to text: one 0xFF byte (never part of UTF-8)
// for each byte of the link's text.
void encodeLinkMarker(std::string& text, const Link& link);

// Replaces the placeholders in text by the links' texts, in list order, and
// records each link's position. A link with an empty text gets position 0.
// Each search starts at the previous hit. A placeholder that cannot be found
// is reported by one warning line on log; that link keeps its position, and
// every later link with a text warns as well.
void decodeLinkMarkers(std::string& text, std::vector<Link>& links, std::ostream& log);

}  // namespace brisel
