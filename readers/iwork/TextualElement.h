// A positioned element of an iWork sheet or slide (shape, sticky note,
// table, chart): it collects its own text, and the sheet or slide places it
// into the main text by position when it ends.
#pragma once

#include <string>

namespace brisel {

class TextualElement {
public:
    TextualElement()
    {
        text.reserve(4096);
    }
    virtual ~TextualElement() = default;
    TextualElement(const TextualElement&) = delete;
    TextualElement& operator=(const TextualElement&) = delete;

    double x = 0;
    double y = 0;
    std::string text;
    // Where the element's text goes: its own text, unless a table written
    // inline in a Pages document sends it to the text around it.
    std::string* output = &text;
};

}  // namespace brisel
