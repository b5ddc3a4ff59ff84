// XmlRepairer rewrites a damaged XML text into one that XmlPullStream can
// parse: it keeps the tags it can recognise in a normalised form, keeps only
// well-formed character data, balances stray end tags, closes what is left
// open and never lets more elements be open at once than libxml2's depth
// limit allows. It works on bytes and expects UTF-8.
//
// One repairer serves one text on one thread; it shares nothing.
#pragma once

#include <memory>
#include <string>

namespace brisel {

class XmlRepairer {
public:
    XmlRepairer();
    ~XmlRepairer();
    XmlRepairer(const XmlRepairer&) = delete;
    XmlRepairer& operator=(const XmlRepairer&) = delete;

    // The repaired text. Never fails; the result may be empty.
    std::string fix(const std::string& xml);

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
