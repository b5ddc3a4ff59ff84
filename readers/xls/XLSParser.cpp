#include "readers/xls/XLSParser.h"

#include <iostream>

#include "extraction/CompoundFileStorage.h"
#include "extraction/ThreadSafeOLEStreamReader.h"

namespace brisel {

namespace {

bool holdsStream(CompoundFileStorage& storage, const char* name)
{
    std::unique_ptr<ThreadSafeOLEStreamReader> reader(storage.createStreamReader(name));
    return reader != nullptr;
}

}  // namespace

struct XLSParser::Implementation {
    std::string file_name;
    // Until the workbook names its own code page.
    std::string code_page = "cp1251";
    bool error = false;
    std::ostream* log = &std::cerr;
};

XLSParser::XLSParser(const std::string& file_name) : impl(new Implementation)
{
    impl->file_name = file_name;
}

XLSParser::~XLSParser() = default;

bool XLSParser::checkFormat()
{
    impl->error = false;
    CompoundFileStorage storage(impl->file_name);
    // BIFF8 workbooks keep their records in "Workbook", BIFF5 ones in "Book".
    return storage.isValid() && (holdsStream(storage, "Workbook") || holdsStream(storage, "Book"));
}

std::string XLSParser::extractText(const OutputStyle&)
{
    impl->error = false;
    *impl->log << "The XLS reader cannot extract text yet.\n";
    impl->error = true;
    return std::string();
}

bool XLSParser::hasError() const
{
    return impl->error;
}

}  // namespace brisel
