#include "extraction/XmlPullStream.h"

#include "extraction/DocumentBudget.h"

#include <climits>
#include <mutex>

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>
#include <libxml/xmlreader.h>

namespace brisel {

namespace {

constexpr int kElement = XML_READER_TYPE_ELEMENT;
constexpr int kEndElement = XML_READER_TYPE_END_ELEMENT;
constexpr int kEntityReference = XML_READER_TYPE_ENTITY_REFERENCE;
constexpr int kDocumentType = XML_READER_TYPE_DOCUMENT_TYPE;

// How far the text of an entity declared in the document is followed into
// the entities it refers to, how many nodes are visited and how long the
// text may grow: a few declarations cannot make a small document give a
// huge text or a long walk.
constexpr int kMaxEntityNesting = 8;
constexpr int kMaxEntityNodes = 10000;
constexpr size_t kMaxEntityText = 1 << 20;

struct EntityWalk {
    xmlDocPtr doc;
    int nodes_left = kMaxEntityNodes;
    std::string text;

    void append(const xmlChar* content)
    {
        if (content && text.size() < kMaxEntityText)
            text.append(reinterpret_cast<const char*>(content));
    }

    // The text of an entity's content, following references to further
    // entities declared in the document; an entity that is not declared
    // there (one of an external DTD, which is never loaded) gives nothing.
    void entity(const xmlChar* name, int nesting)
    {
        if (nesting > kMaxEntityNesting || !doc || !name)
            return;
        xmlEntityPtr declared = xmlGetDocEntity(doc, name);
        if (!declared || declared->etype != XML_INTERNAL_GENERAL_ENTITY)
            return;
        if (!declared->children) {
            // Not parsed into nodes: its declared value.
            append(declared->content);
            return;
        }
        nodes(declared->children, nesting);
    }

    void nodes(xmlNodePtr node, int nesting)
    {
        for (; node && nodes_left > 0 && text.size() < kMaxEntityText; node = node->next) {
            --nodes_left;
            if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE)
                append(node->content);
            else if (node->type == XML_ENTITY_REF_NODE)
                entity(node->name, nesting + 1);
            else if (node->type == XML_ELEMENT_NODE)
                nodes(node->children, nesting);
        }
    }
};

std::string entityText(xmlDocPtr doc, const xmlChar* name)
{
    EntityWalk walk{doc, kMaxEntityNodes, {}};
    walk.entity(name, 0);
    if (walk.text.size() > kMaxEntityText)
        walk.text.resize(kMaxEntityText);
    return walk.text;
}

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

    // The parse ended on an error rather than at the end of the document.
    bool failed = false;
    // On an entity reference: the entity's text, shown as a text node.
    bool on_entity_text = false;
    std::string entity_text;

    // Reads one node; false at the end of input or on an error. The
    // document type declaration is no node of the document, and a reference
    // to an entity that is not declared in the document (one of an external
    // DTD, which is never loaded) stands for no text: both are passed over.
    // A reference to a declared entity shows as a text node with the
    // entity's text.
    bool read()
    {
        on_entity_text = false;
        while (reader) {
            // Past the document's budget the part ends here, as if it
            // ended: the text walked so far is kept.
            if (!DocumentBudget::currentMayWalk())
                return false;
            const int result = xmlTextReaderRead(reader);
            if (result != 1) {
                failed = failed || result < 0;
                return false;
            }
            const int node_type = type();
            if (node_type == kDocumentType)
                continue;
            if (node_type == kEntityReference) {
                // The node's own document: asking the reader for it would
                // make the reader leave the document to the caller to free.
                xmlNodePtr node = xmlTextReaderCurrentNode(reader);
                entity_text = node ? entityText(node->doc, node->name) : std::string();
                if (entity_text.empty())
                    continue;
                on_entity_text = true;
            }
            return true;
        }
        return false;
    }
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
    if (!impl->read()) {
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
    // Only an element has children: reading on from any other node (a
    // processing instruction, an entity's text) would take its next sibling.
    if (!impl->reader || impl->type() != kElement ||
        xmlTextReaderIsEmptyElement(impl->reader) == 1) {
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
    if (impl->on_entity_text)
        return "#text";
    return fromLibrary(xmlTextReaderConstName(impl->reader));
}

std::string XmlPullStream::localName() const
{
    if (impl->not_good || !impl->reader)
        return std::string();
    if (impl->on_entity_text)
        return "#text";
    return fromLibrary(xmlTextReaderConstLocalName(impl->reader));
}

const char* XmlPullStream::value() const
{
    if (impl->not_good || !impl->reader)
        return nullptr;
    if (impl->on_entity_text)
        return impl->entity_text.c_str();
    return reinterpret_cast<const char*>(xmlTextReaderConstValue(impl->reader));
}

bool XmlPullStream::failed() const
{
    return impl->failed;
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
