// Walks the input as an XML document the way the XML readers do, asking
// every node for its names, value, an attribute and its text; then walks the
// repaired form of it.
#include <cstdint>
#include <string>

#include "extraction/XmlPullStream.h"
#include "extraction/XmlRepairer.h"

namespace {

void walk(brisel::XmlPullStream& s, int depth, size_t& budget)
{
    while (s.good() && budget > 0) {
        --budget;
        s.name();
        s.localName();
        s.value();
        s.attribute("val");
        s.stringValue();
        if (depth < 64) {
            s.levelDown();
            walk(s, depth + 1, budget);
            s.levelUp();
        }
        s.next();
    }
}

void walkText(const std::string& xml)
{
    brisel::XmlPullStream s(xml, true, 0);
    size_t budget = 100000;
    walk(s, 0, budget);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const std::string xml(reinterpret_cast<const char*>(data), size);
    walkText(xml);
    brisel::XmlRepairer repairer;
    walkText(repairer.fix(xml));
    return 0;
}
