/*
 * Keeps a link's data in a private struct and swaps runs of 0xFF bytes in a text for the links'
 * texts. Encoding and decoding both measure a text with strlen, so a marker is as long as its text
 * and replacing it shifts nothing behind it. A run tells only a length, not which link it belongs
 * to, so the list must keep the order of the markers.
 */
#include "extraction/Link.h"

#include <cstring>

namespace brisel {

struct Link::Implementation {
    std::string url;
    std::string linkText;
    uint32_t position = 0;
};

Link::Link() : impl(new Implementation) {}

Link::Link(const std::string& url, const std::string& linkText, uint32_t position) : Link()
{
    impl->url = url;
    impl->linkText = linkText;
    impl->position = position;
}

// Copies the struct, not the pointer; since no move operations exist, impl is never null.
Link::Link(const Link& other) : impl(new Implementation(*other.impl)) {}

Link& Link::operator=(const Link& other)
{
    *impl = *other.impl;
    return *this;
}

Link::~Link() = default;

const char* Link::url() const
{
    return impl->url.c_str();
}

void Link::setUrl(const std::string& url)
{
    impl->url = url;
}

const char* Link::linkText() const
{
    return impl->linkText.c_str();
}

void Link::setLinkText(const std::string& linkText)
{
    impl->linkText = linkText;
}

uint32_t Link::position() const
{
    return impl->position;
}

void Link::setPosition(uint32_t position)
{
    impl->position = position;
}

void encodeLinkMarker(std::string& text, const Link& link)
{
    text.append(std::strlen(link.linkText()), '\xFF');
}

void decodeLinkMarkers(std::string& text, std::vector<Link>& links, std::ostream& log)
{
    std::size_t searchFrom = 0;
    for (Link& link : links) {
        const char* linkText = link.linkText();
        std::size_t length = std::strlen(linkText);
        if (length == 0) {
            link.setPosition(0);
            continue;
        }
        // Touching markers are told apart by length: for "ab" and "cde", five 0xFF bytes at 10
        // give hits at 10, then 12.
        std::size_t at = searchFrom == std::string::npos
                             ? std::string::npos
                             : text.find(std::string(length, '\xFF'), searchFrom);
        if (at == std::string::npos) {
            log << "Warning: output text is corrupted: cannot recover links\n";
            searchFrom = std::string::npos;
            continue;
        }
        text.replace(at, length, linkText, length);
        link.setPosition(static_cast<uint32_t>(at));
        searchFrom = at;
    }
}

}  // namespace brisel
