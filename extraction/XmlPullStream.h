// XmlPullStream is a cursor over an XML text held in memory, on libxml2's
// text reader. The XML readers walk a document level by level with it:
//
//   while (s.good()) {
//       ... handle the node (name(), attribute(), stringValue()) ...
//       if (it has children to handle) {
//           s.levelDown();
//           while (s.good()) { ...; s.next(); }
//           s.levelUp();
//       }
//       s.next();
//   }
//
// The "not good" state belongs to the cursor: next() brings it back when a
// further sibling exists. Malformed XML only shows as "not good"; nothing is
// logged. Whatever options a caller passes, no external entity, DTD or
// XInclude is ever loaded and no network access happens, so a document
// cannot pull other files into the index. The document type declaration is
// passed over; a reference to an entity the document declares itself reads
// as a text node with the entity's text, one to any other entity (of an
// external DTD) gives nothing.
//
// Streams may be made and destroyed on several threads; one stream is used
// by one thread at a time.
#pragma once

#include <memory>
#include <string>

namespace brisel {

class XmlPullStream {
public:
    // Parses xml (not copied: REQUIRES it outlives the stream, unchanged) and
    // stands on the first node. manage_xml_library makes sure libxml2's
    // process-wide initialisation has run. options are libxml2 parse options
    // (xmlParserOption bits), of which the loading ones are masked out.
    XmlPullStream(const std::string& xml, bool manage_xml_library, int options);
    ~XmlPullStream();
    XmlPullStream(const XmlPullStream&) = delete;
    XmlPullStream& operator=(const XmlPullStream&) = delete;

    // True while the cursor stands on a node of the current level.
    bool good() const;

    // To the next sibling, skipping the current node's subtree.
    void next();
    // Into the current element, onto its first child; not good when it has
    // none.
    void levelDown();
    // Back to the parent level.
    void levelUp();

    // True once the parse has stopped on an error (malformed XML) rather
    // than at the end of the document.
    bool failed() const;

    // Qualified and local name of the current node ("#text" for text).
    std::string name() const;
    std::string localName() const;
    // The current node's value (the text of a text node), or nullptr when it
    // has none (an element). Owned by the stream; valid until the next
    // movement.
    const char* value() const;
    // The value of the current element's attribute whose local name is name,
    // whatever its prefix; "" when the node is not an element or has none.
    std::string attribute(const std::string& name) const;
    // The concatenated direct text children of the current element (text in
    // child elements is not included), entities substituted; "" otherwise.
    std::string stringValue() const;

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
