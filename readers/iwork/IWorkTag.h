// One token of an iWork main entry, as IWorkTagReader delivers it.
#pragma once

#include <map>
#include <string>

namespace brisel {

enum class IWorkTokenKind {
    TagOpen = 0,   // opening tag
    TagClose = 1,  // closing tag
    TagEmpty = 2,  // empty-element tag
    Text = 3,      // text run between two tags
    EndOfData = 4  // the entry is exhausted
};

struct IWorkTag {
    // Room for a usual tag name and text run; clearing keeps it.
    IWorkTag()
    {
        name.reserve(50);
        text.reserve(1024);
    }

    IWorkTokenKind kind = IWorkTokenKind::TagOpen;
    // Values keep their bytes as they stand in the entry: character
    // references are decoded later, on the finished text.
    std::map<std::string, std::string> attributes;
    std::string name;  // prefix included, such as "sf:p"
    std::string text;  // the bytes of a text run

    void clear()
    {
        kind = IWorkTokenKind::TagOpen;
        attributes.clear();
        name.clear();
        text.clear();
    }

    bool isOpen() const { return kind == IWorkTokenKind::TagOpen; }
    // A closing or an empty-element tag: both end the element.
    bool isClose() const
    {
        return kind == IWorkTokenKind::TagClose || kind == IWorkTokenKind::TagEmpty;
    }
    // The attribute's value, or null when the tag has no such attribute.
    const std::string* attribute(const std::string& attribute_name) const
    {
        auto it = attributes.find(attribute_name);
        return it == attributes.end() ? nullptr : &it->second;
    }
};

}  // namespace brisel
