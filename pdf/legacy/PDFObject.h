// The values of a PDF document: one tagged record per value, owned by the
// container or the cross-reference holder it was read into. References stay
// references; PDFReader::resolve follows them on demand, so every object is
// read from the file at most once per reader.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace brisel {
namespace pdflegacy {

enum class Kind { Null, Boolean, Integer, Real, String, Name, Array, Dictionary, Stream, Reference };

class PDFObject;
using ObjectPtr = std::unique_ptr<PDFObject>;

class PDFObject {
public:
    explicit PDFObject(Kind kind) : kind(kind) {}

    Kind kind;
    bool boolean = false;
    int32_t integer = 0;
    double real = 0;
    std::string text;  // string bytes, or a name without its slash
    std::vector<ObjectPtr> elements;
    std::map<std::string, ObjectPtr> entries;  // dictionaries and the dictionary of a stream
    uint32_t objectNumber = 0;  // references
    uint32_t generation = 0;

    // Streams: where the raw bytes lie in the file, and their decoded form
    // once loaded.
    uint32_t offset = 0;
    uint32_t length = 0;
    bool external = false;
    bool loaded = false;
    std::string data;

    bool isNumber() const { return kind == Kind::Integer || kind == Kind::Real; }
    double number() const { return kind == Kind::Integer ? integer : real; }
    // The entry stored under key (not followed), or null.
    PDFObject* get(const std::string& key) const
    {
        auto it = entries.find(key);
        return it == entries.end() ? nullptr : it->second.get();
    }
};

}  // namespace pdflegacy
}  // namespace brisel
