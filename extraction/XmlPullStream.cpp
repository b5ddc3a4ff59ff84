#include "extraction/XmlPullStream.h"

#include <climits>
#include <mutex>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>
#include <libxml/xmlreader.h>

namespace brisel {

namespace {

constexpr int kElement = XML_READER_TYPE_ELEMENT;
constexpr int kEndElement = XML_READER_TYPE_END_ELEMENT;

// Options that would let a document load something from outside itself
// (external entities, DTDs, XIncludes) or lift libxml2's size and depth
// limits. The service reads every user's files with elevated rights, so a
// document must never be able to pull, say, /etc/shadow into the index.
constexpr int kRefusedOptions = XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR |
                                XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE | XML_PARSE_HUGE;

// The process-wide state of all streams. Never destroyed: streams may be
// made on any thread until the process ends.
struct Library {
    std::mutex lock;
    bool initialised = false;     // guarded by lock
    xmlFreeFunc free = nullptr;   // guarded by lock; set once
};

Library& library()
{
    static Library* instance = new Library;
    return *instance;
}

// libxml2 is initialised once per process and never cleaned up per
// document: cleaning up while another thread parses would pull the library's
// globals from under it.
xmlFreeFunc acquireLibrary(bool manage)
{
    Library& lib = library();
    std::lock_guard<std::mutex> guard(lib.lock);
    if (!lib.free)
        xmlMemGet(&lib.free, nullptr, nullptr, nullptr);
    if (manage && !lib.initialised) {
        xmlInitParser();
        lib.initialised = true;
    }
    return lib.free;
}

// libxml2 would otherwise print every well-formedness error of a damaged
// document on the process's standard error.
void ignoreError(void*, xmlErrorPtr) {}

std::string fromLibrary(const xmlChar* text)
{
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

}  // namespace

struct XmlPullStream::Implementation {
    bool not_good = true;
    xmlTextReaderPtr reader = nullptr;
    int level = 0;
    bool manage_library = false;
    xmlFreeFunc free = nullptr;

    void dropReader()
    {
        xmlFreeTextReader(reader);
        reader = nullptr;
    }

    // Reads one node; false at the end of input or on an error.
    bool read() { return reader && xmlTextReaderRead(reader) == 1; }
    int depth() { return xmlTextReaderDepth(reader); }
    int type() { return xmlTextReaderNodeType(reader); }

    std::string takeString(xmlChar* text) const
    {
        std::string result = fromLibrary(text);
        if (text)
            free(text);
        return result;
    }

    // The current element's subtree, or nullptr when the node is no element
    // or the subtree cannot be read.
    xmlNodePtr expandElement() const
    {
        if (not_good || !reader || xmlTextReaderNodeType(reader) != kElement)
            return nullptr;
        return xmlTextReaderExpand(reader);
    }
};

XmlPullStream::XmlPullStream(const std::string& xml, bool manage_xml_library, int options)
    : impl(new Implementation)
{
    impl->manage_library = manage_xml_library;
    impl->free = acquireLibrary(manage_xml_library);
    if (xml.size() > static_cast<size_t>(INT_MAX))
        return;
    options = (options & ~kRefusedOptions) | XML_PARSE_NONET;
    impl->reader = xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), nullptr,
                                      nullptr, options);
    if (!impl->reader)
        return;
    xmlTextReaderSetStructuredErrorHandler(impl->reader, ignoreError, nullptr);
    if (xmlTextReaderRead(impl->reader) != 1) {
        impl->dropReader();
        return;
    }
    impl->level = impl->depth();
    if (impl->level == -1) {
        impl->dropReader();
        return;
    }
    impl->not_good = false;
}

XmlPullStream::~XmlPullStream()
{
    if (impl->reader)
        impl->dropReader();
}

bool XmlPullStream::good() const
{
    return !impl->not_good;
}

void XmlPullStream::next()
{
    for (;;) {
        if (!impl->read()) {
            impl->not_good = true;
            return;
        }
        int depth = impl->depth();
        if (depth < impl->level) {
            // Standing on a shallower node, usually the parent's end tag.
            impl->not_good = true;
            return;
        }
        if (impl->type() == kEndElement || depth > impl->level)
            continue;
        impl->not_good = false;
        return;
    }
}

void XmlPullStream::levelDown()
{
    ++impl->level;
    if (!impl->reader || xmlTextReaderIsEmptyElement(impl->reader) == 1) {
        impl->not_good = true;
        return;
    }
    for (;;) {
        if (!impl->read()) {
            impl->not_good = true;
            return;
        }
        int depth = impl->depth();
        if (depth < impl->level) {
            // The element's own end tag: it has no children.
            impl->not_good = true;
            return;
        }
        if (impl->type() == kEndElement)
            continue;
        return;
    }
}

void XmlPullStream::levelUp()
{
    --impl->level;
    // A child level walked to its end leaves the reader on the parent's end
    // tag or past it; the next next() carries on from there.
    if (impl->not_good)
        return;
    for (;;) {
        if (!impl->read()) {
            impl->not_good = true;
            return;
        }
        if (impl->type() == kEndElement && impl->depth() == impl->level)
            return;
    }
}

std::string XmlPullStream::name() const
{
    if (impl->not_good || !impl->reader)
        return std::string();
    return fromLibrary(xmlTextReaderConstName(impl->reader));
}

std::string XmlPullStream::localName() const
{
    if (impl->not_good || !impl->reader)
        return std::string();
    return fromLibrary(xmlTextReaderConstLocalName(impl->reader));
}

const char* XmlPullStream::value() const
{
    if (impl->not_good || !impl->reader)
        return nullptr;
    return reinterpret_cast<const char*>(xmlTextReaderConstValue(impl->reader));
}

std::string XmlPullStream::attribute(const std::string& name) const
{
    xmlNodePtr node = impl->expandElement();
    if (!node)
        return std::string();
    return impl->takeString(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name.c_str())));
}

std::string XmlPullStream::stringValue() const
{
    xmlNodePtr node = impl->expandElement();
    if (!node)
        return std::string();
    return impl->takeString(xmlNodeListGetString(node->doc, node->children, 1));
}

}  // namespace brisel
