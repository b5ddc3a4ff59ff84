#include "readers/ppt/PPTParser.h"

#include <iostream>

#include "extraction/CompoundFileStorage.h"
#include "extraction/ThreadSafeOLEStreamReader.h"

namespace brisel {

struct PPTParser::Implementation {
    std::string file_name;
    bool error = false;
    std::ostream* log = &std::cerr;
};

PPTParser::PPTParser(const std::string& file_name) : impl(new Implementation)
{
    impl->file_name = file_name;
}

PPTParser::~PPTParser() = default;

bool PPTParser::checkFormat()
{
    impl->error = false;
    CompoundFileStorage storage(impl->file_name);
    if (!storage.isValid())
        return false;
    std::unique_ptr<ThreadSafeOLEStreamReader> reader(
        storage.createStreamReader("PowerPoint Document"));
    return reader != nullptr;
}

std::string PPTParser::extractText(const OutputStyle&)
{
    impl->error = false;
    *impl->log << "The PPT reader cannot extract text yet.\n";
    impl->error = true;
    return std::string();
}

bool PPTParser::hasError() const
{
    return impl->error;
}

}  // namespace brisel
