// A positioned element of an iWork sheet or slide (shape, sticky note,
// table, chart): it collects its own text, and the sheet or slide places it
// into the main text by position when it ends.
#pragma once

#include <string>

namespace brisel {

class TextualElement {
public:
    // No room is reserved up front: a small compressed file can open
    // thousands of elements, and a reserve each would multiply its size.
    TextualElement() = default;
    virtual ~TextualElement() = default;
    TextualElement(const TextualElement&) = delete;
    TextualElement& operator=(const TextualElement&) = delete;

    // True when the string belongs to this record, so that the text pass can
    // tell whether its current output dies with the record. A derived record
    // that lets the output point to more of its strings adds them.
    virtual bool holds(const std::string* s) const { return s == &text; }

    double x = 0;
    double y = 0;
    std::string text;
    // Where the element's text goes: its own text, unless a table written
    // inline in a Pages document sends it to the text around it.
    std::string* output = &text;
};

}  // namespace brisel
