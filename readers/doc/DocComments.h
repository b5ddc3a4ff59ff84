// The comments (annotations) of a Word binary document, read straight from
// its streams through the piece table of the Word parser: their texts, their
// authors and, for each, the WordDocument offset of its reference mark in the
// main text. Every step is traced on the log stream.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace brisel {

namespace word {
class WordParser;
}

struct DocComment {
    uint32_t position = 0;  // WordDocument offset of the reference mark
    std::string text;       // UTF-8
    std::string author;     // UTF-8, empty when unknown
};

// True when the comments were read, also when there are none.
bool readDocComments(word::WordParser& parser, std::ostream& log, std::vector<DocComment>& comments);
// The WordDocument offset of a character position, and whether its piece
// holds 16-bit text.
bool cpToStreamOffset(word::WordParser& parser, std::ostream& log, uint32_t cp, uint32_t& offset,
                      bool* sixteenBit = nullptr);
// "\nCOMMENT BY <author>\n<text>", closed by a line end.
std::string formatDocComment(const std::string& author, const std::string& text);

}  // namespace brisel
