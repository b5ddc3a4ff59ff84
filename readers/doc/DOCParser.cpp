#include "readers/doc/DOCParser.h"

#include <cstdio>
#include <iostream>

#include "extraction/CompoundFileStorage.h"
#include "extraction/DataStream.h"
#include "extraction/ThreadSafeOLEStreamReader.h"

namespace brisel {

namespace {

// wIdent, the first field of the File Information Block at offset 0 of the
// WordDocument stream ([MS-DOC] 2.5.2 FibBase): 0xA5EC for Word 97 and
// later; Word 6 and Word 95 files carry 0xA5DC.
constexpr uint16_t kWord97Ident = 0xA5EC;
constexpr uint16_t kWord6Ident = 0xA5DC;

bool isWordDocument(const std::string& file_name)
{
    CompoundFileStorage storage(file_name);
    if (!storage.isValid())
        return false;
    std::unique_ptr<ThreadSafeOLEStreamReader> reader(storage.createStreamReader("WordDocument"));
    uint16_t ident = 0;
    if (!reader || reader->size() < 2 || !reader->readU16(ident))
        return false;
    return ident == kWord97Ident || ident == kWord6Ident;
}

}  // namespace

struct DOCParser::Implementation {
    std::string file_name;
    bool error = false;
    std::ostream* log = &std::cerr;
};

DOCParser::DOCParser(const std::string& file_name) : impl(new Implementation)
{
    impl->file_name = file_name;
}

DOCParser::~DOCParser() = default;

bool DOCParser::checkFormat()
{
    impl->error = false;
    std::FILE* file = fopenUtf8(impl->file_name.c_str(), "r");
    if (!file) {
        *impl->log << "Error opening file " << impl->file_name << ".\n";
        impl->error = true;
        return false;
    }
    std::fclose(file);
    if (!isWordDocument(impl->file_name)) {
        // Not a Word document: the caller goes on with other formats.
        *impl->log << "Creating parser failed.\n";
        return false;
    }
    return true;
}

std::string DOCParser::extractText(const OutputStyle&)
{
    impl->error = false;
    *impl->log << "The DOC reader cannot extract text yet.\n";
    impl->error = true;
    return std::string();
}

bool DOCParser::hasError() const
{
    return impl->error;
}

}  // namespace brisel
