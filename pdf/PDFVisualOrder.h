// Right-to-left text in a page's lines. A page places glyphs left to right
// as they appear, so a Hebrew or Arabic word comes out of the layout with
// its letters in display order, last letter first. This puts such text back
// into reading order. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace brisel {
namespace pdf {

// Reorders the UTF-8 line text[from, end) from display order into reading
// order: every stretch that begins and ends with a right-to-left letter and
// holds no left-to-right letter is reversed, its numbers keeping their digit
// order and its brackets mirrored. Text without right-to-left letters is
// left alone.
void displayToReadingOrder(std::string& text, size_t from);

}  // namespace pdf
}  // namespace brisel
