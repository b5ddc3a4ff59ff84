#include "extraction/XmlRepairer.h"

#include <cstring>
#include <vector>

#include <libxml/parserInternals.h>

namespace brisel {

namespace {

struct QualifiedName {
    std::string prefix;
    std::string local;

    bool operator==(const QualifiedName& other) const
    {
        return prefix == other.prefix && local == other.local;
    }
    bool operator!=(const QualifiedName& other) const { return !(*this == other); }

    void writeTo(std::string& out) const
    {
        if (!prefix.empty()) {
            out += prefix;
            out += ':';
        }
        out += local;
    }
};

struct Attribute {
    QualifiedName name;
    std::string value;
};

enum TagKind { kProcessingInstruction = 0, kStartTag = 1, kEndTag = 2, kEmptyElementTag = 3 };

struct Tag {
    TagKind kind = kStartTag;
    QualifiedName name;
    std::vector<Attribute> attributes;

    void writeTo(std::string& out) const
    {
        out += '<';
        if (kind == kEndTag)
            out += '/';
        else if (kind == kProcessingInstruction)
            out += '?';
        name.writeTo(out);
        for (const Attribute& a : attributes) {
            out += ' ';
            a.name.writeTo(out);
            out += "=\"";
            out += a.value;
            out += '"';
        }
        if (kind == kEmptyElementTag)
            out += '/';
        else if (kind == kProcessingInstruction)
            out += '?';
        out += '>';
    }
};

void writeStartTag(const QualifiedName& name, std::string& out)
{
    out += '<';
    name.writeTo(out);
    out += '>';
}

void writeEndTag(const QualifiedName& name, std::string& out)
{
    out += "</";
    name.writeTo(out);
    out += '>';
}

// Names are classified the "C" way (ASCII letters and digits) rather than by
// the process's locale, so that a repair gives the same result on every
// machine; in UTF-8 locales, the only ones this system runs under, the two
// agree.
bool isLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

const char* const kEntities[] = {"&quot;", "&amp;", "&apos;", "&lt;", "&gt;"};

}  // namespace

// The input is read through a position over the text; every token reader
// that fails puts the position back where the token began (tags excepted,
// see readTag), so the whole repair is one pass with look-ahead of a single
// token at most.
struct XmlRepairer::Implementation {
    std::string input;
    size_t pos = 0;

    bool atEnd() const { return pos >= input.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(input[pos]); }

    bool expect(char c)
    {
        if (atEnd() || input[pos] != c)
            return false;
        ++pos;
        return true;
    }

    bool readName(std::string& name)
    {
        if (atEnd() || !isLetter(peek()))
            return false;
        size_t start = pos++;
        while (!atEnd() && (isLetter(peek()) || isDigit(peek()) || peek() == '-'))
            ++pos;
        name.assign(input, start, pos - start);
        return true;
    }

    bool readQualifiedName(QualifiedName& name)
    {
        name.prefix.clear();
        if (!readName(name.local))
            return false;
        if (expect(':')) {
            name.prefix.swap(name.local);
            if (!readName(name.local))
                return false;
        }
        return true;
    }

    bool readQuotedValue(std::string& value)
    {
        size_t start = pos;
        if (!expect('"'))
            return false;
        size_t first = pos;
        while (!atEnd() && input[pos] != '"' && input[pos] != '>')
            ++pos;
        if (atEnd() || input[pos] != '"') {
            pos = start;
            return false;
        }
        value.assign(input, first, pos - first);
        ++pos;
        return true;
    }

    bool readAttribute(Attribute& attribute)
    {
        size_t start = pos;
        if (readQualifiedName(attribute.name) && expect('=') &&
            readQuotedValue(attribute.value))
            return true;
        pos = start;
        return false;
    }

    bool readTag(Tag& tag)
    {
        if (!expect('<'))
            return false;
        // From here on a failure drops the "<" alone: the rest is read again
        // as character data.
        const size_t after_open = pos;
        tag.kind = kStartTag;
        tag.attributes.clear();
        if (expect('/'))
            tag.kind = kEndTag;
        else if (expect('?'))
            tag.kind = kProcessingInstruction;
        if (!readQualifiedName(tag.name)) {
            pos = after_open;
            return false;
        }
        if (tag.kind == kStartTag || tag.kind == kProcessingInstruction) {
            while (expect(' ')) {
                Attribute attribute;
                if (!readAttribute(attribute)) {
                    pos = after_open;
                    return false;
                }
                bool repeated = false;
                for (const Attribute& a : tag.attributes)
                    repeated = repeated || a.name == attribute.name;
                if (!repeated)
                    tag.attributes.push_back(std::move(attribute));
            }
        }
        if (expect('/'))
            tag.kind = kEmptyElementTag;
        else
            expect('?');
        if (!expect('>')) {
            pos = after_open;
            return false;
        }
        return true;
    }

    bool readEntity(std::string& out)
    {
        for (const char* entity : kEntities) {
            size_t length = std::strlen(entity);
            if (input.compare(pos, length, entity) == 0) {
                out.append(entity, length);
                pos += length;
                return true;
            }
        }
        return false;
    }

    // A lead byte and its continuation bytes, taken as they are (overlong
    // and surrogate forms included).
    bool readUtf8Sequence(std::string& out)
    {
        if (atEnd())
            return false;
        unsigned char lead = peek();
        size_t continuation;
        if ((lead & 0xE0) == 0xC0)
            continuation = 1;
        else if ((lead & 0xF0) == 0xE0)
            continuation = 2;
        else if ((lead & 0xF8) == 0xF0)
            continuation = 3;
        else if ((lead & 0xFC) == 0xF8)
            continuation = 4;
        else if ((lead & 0xFE) == 0xFC)
            continuation = 5;
        else
            return false;
        if (input.size() - pos - 1 < continuation)
            return false;
        for (size_t i = 1; i <= continuation; ++i)
            if ((static_cast<unsigned char>(input[pos + i]) & 0xC0) != 0x80)
                return false;
        out.append(input, pos, continuation + 1);
        pos += continuation + 1;
        return true;
    }
};

XmlRepairer::XmlRepairer() : impl(new Implementation) {}

XmlRepairer::~XmlRepairer() = default;

std::string XmlRepairer::fix(const std::string& xml)
{
    Implementation& in = *impl;
    in.input = xml;
    in.pos = 0;
    std::vector<QualifiedName> open;
    std::string out;
    out.reserve(xml.size());
    Tag tag;
    while (!in.atEnd()) {
        if (in.readTag(tag)) {
            const bool more = !in.atEnd();
            switch (tag.kind) {
            case kEmptyElementTag:
                if (open.empty() && more) {
                    // A document that opens with an empty element gets it as
                    // its root, around everything that follows.
                    open.push_back(tag.name);
                    tag.kind = kStartTag;
                }
                tag.writeTo(out);
                break;
            case kEndTag:
                if (!open.empty() && open.back() == tag.name) {
                    open.pop_back();
                    tag.writeTo(out);
                } else if (!(open.empty() && more)) {
                    // A stray end tag becomes an empty pair.
                    writeStartTag(tag.name, out);
                    tag.writeTo(out);
                }
                break;
            case kStartTag:
                // Read at the moment of use: the limit is libxml2's, which
                // refuses deeper documents.
                if (!open.empty() && open.size() >= xmlParserMaxDepth) {
                    writeEndTag(open.back(), out);
                    open.pop_back();
                }
                open.push_back(tag.name);
                tag.writeTo(out);
                break;
            case kProcessingInstruction:
                tag.writeTo(out);
                break;
            }
        } else if (in.readEntity(out) || in.readUtf8Sequence(out)) {
            // written by the reader
        } else {
            unsigned char c = in.peek();
            ++in.pos;
            if (c < 0x80 && c != '<' && c != '&')
                out += static_cast<char>(c);
        }
    }
    while (!open.empty()) {
        writeEndTag(open.back(), out);
        open.pop_back();
    }
    return out;
}

}  // namespace brisel
