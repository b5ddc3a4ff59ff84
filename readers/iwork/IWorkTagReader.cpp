/*
 * Cuts an iWork entry into tags and text runs with a small state machine over a refilled window.
 * Its state is the window, the position in it and whether that position lies inside a tag, so a
 * tag or a text run may span several refills. nextToken stops after a tag's name, and
 * readAttributes or skipTag goes on from the very next byte. The kind probe consumes tokens from
 * the same reader and does not rewind it.
 */
#include "readers/iwork/IWorkTagReader.h"

#include <vector>

#include "extraction/HtmlEntities.h"
#include "readers/iwork/IWorkEntryReader.h"
#include "support/Limits.h"

namespace brisel {

IWorkTagReader::IWorkTagReader(IWorkEntryReader& entry) : entry_(entry)
{
    window_[0] = 0;
}

// Overwrites the window, so callers must have copied the bytes they still need into the tag or a
// local string.
bool IWorkTagReader::refill(bool data_required)
{
    position_ = 0;
    count_ = 0;
    return entry_.read(window_, kWindowSize, data_required, count_);
}

bool IWorkTagReader::nextToken(IWorkTag& tag)
{
    tag.clear();
    for (;;) {
        while (position_ < count_) {
            const char c = window_[position_];
            const unsigned char byte = static_cast<unsigned char>(c);
            if (c == '<') {
                // The '<' is left unconsumed: "ab<sf:p>" gives the text "ab" first, and the next
                // call meets the same '<' with an empty text and enters the tag.
                if (!tag.text.empty()) {
                    // The '<' starts the next token.
                    tag.kind = IWorkTokenKind::Text;
                    return true;
                }
                inside_tag_ = true;
            } else if (c == '>') {
                inside_tag_ = false;
                ++position_;
                return true;
            } else if (!inside_tag_) {
                tag.text += c;
            } else if (c == '/') {
                // "</sf:p>" has its slash before any name byte and closes; "<sf:br/>" has it after
                // the name and is empty. In "<sf:br />" the blank ends the token first, and
                // readAttributes finds the slash.
                tag.kind = tag.name.empty() ? IWorkTokenKind::TagClose : IWorkTokenKind::TagEmpty;
            } else if (byte >= 0x21 && byte <= 0x7F) {
                tag.name += c;
            } else {
                // The name is complete; the attributes follow.
                ++position_;
                return true;
            }
            ++position_;
        }
        // The entry may end between tokens, so no data is demanded here; the end shows as a count
        // of zero.
        if (!refill(false))
            return false;
        if (count_ == 0) {
            tag.kind = IWorkTokenKind::EndOfData;
            return true;
        }
    }
}

bool IWorkTagReader::readAttributes(IWorkTag& tag)
{
    if (!inside_tag_)
        return true;
    std::string name;
    name.reserve(50);
    // The two flags give three states: in a name, between '=' and the opening quote, and in a
    // value.
    bool in_name = true;
    bool in_value = false;
    std::string* value = nullptr;
    // Stands in for the values of attributes past the limit, which are read
    // and dropped.
    std::string dropped;
    for (;;) {
        while (position_ < count_) {
            const char c = window_[position_++];
            if (c == '>') {
                inside_tag_ = false;
                return true;
            }
            if (c == '/' && !in_value) {
                tag.kind = IWorkTokenKind::TagEmpty;
                continue;
            }
            if (in_name) {
                if (c == ' ')
                    continue;
                if (c != '=') {
                    name += c;
                    continue;
                }
                // A name that repeats in one tag appends to its first value.
                // Real tags carry a few dozen attributes; a crafted one with
                // millions would otherwise fill memory with map nodes.
                auto it = tag.attributes.find(name);
                // Looked up before the limit is checked, so a repeated name still appends when the
                // map is full: a="1" a="2" gives "12".
                if (it != tag.attributes.end()) {
                    value = &it->second;
                } else if (tag.attributes.size() < limits::kMaxIWorkTagAttributes) {
                    value = &tag.attributes[name];
                    value->reserve(50);
                } else {
                    // Emptied for each dropped attribute, so their values do not pile up.
                    dropped.clear();
                    value = &dropped;
                }
                name.clear();
                in_name = false;
            } else if (!in_value) {
                if (c == '"')
                    in_value = true;
            } else if (c == '"') {
                in_value = false;
                in_name = true;
            } else {
                *value += c;
            }
        }
        // Running out of data inside a tag is a failure, unlike in nextToken.
        if (!refill(true))
            return false;
    }
}

// Leaves the tag's kind alone: after "<sf:br />" it is still TagOpen, so a caller that must
// recognise empty elements needs readAttributes.
bool IWorkTagReader::skipTag()
{
    if (!inside_tag_)
        return true;
    for (;;) {
        while (position_ < count_) {
            if (window_[position_++] == '>') {
                inside_tag_ = false;
                return true;
            }
        }
        if (!refill(true))
            return false;
    }
}

IWorkDocumentKind probeIWorkKind(IWorkTagReader& reader)
{
    IWorkTag tag;
    for (;;) {
        if (!reader.nextToken(tag) || tag.kind == IWorkTokenKind::EndOfData)
            return IWorkDocumentKind::NotIWork;
        if (tag.kind != IWorkTokenKind::TagOpen)
            continue;
        // The prefix must start the name: the attribute word xmlns:sl="u" does not match. A name
        // shorter than the prefix simply compares unequal.
        if (tag.name.compare(0, 3, "sl:") == 0)
            return IWorkDocumentKind::Pages;
        if (tag.name.compare(0, 3, "ls:") == 0)
            return IWorkDocumentKind::Numbers;
        if (tag.name.compare(0, 4, "key:") == 0)
            return IWorkDocumentKind::Keynote;
    }
}

std::string decodeIWorkReferences(const std::string& text)
{
    // The decoder works on NUL-terminated text, so each run between NUL
    // bytes is decoded on its own and the NULs are kept.
    std::string result;
    std::vector<char> buffer;
    size_t start = 0;
    for (;;) {
        const size_t nul = text.find('\0', start);
        const std::string piece =
            text.substr(start, nul == std::string::npos ? std::string::npos : nul - start);
        // Sized for the piece and its terminator, which relies on decoding never lengthening the
        // text.
        buffer.assign(piece.size() + 1, 0);
        const int32_t length = decodeHtmlEntities(buffer.data(), piece.c_str());
        result.append(buffer.data(), static_cast<size_t>(length));
        if (nul == std::string::npos)
            return result;
        result += '\0';
        // May equal the text's size after a final NUL; substr then yields an empty last piece and
        // the loop ends.
        start = nul + 1;
    }
}

}  // namespace brisel
