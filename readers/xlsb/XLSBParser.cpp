#include "readers/xlsb/XLSBParser.h"

#include <iostream>

#include "extraction/ZipReader.h"

namespace brisel {

struct XLSBParser::Implementation {
    std::string file_name;
    bool error = false;
    std::ostream* log = &std::cerr;
};

XLSBParser::XLSBParser(const std::string& file_name) : impl(new Implementation)
{
    impl->file_name = file_name;
}

XLSBParser::~XLSBParser() = default;

bool XLSBParser::checkFormat()
{
    impl->error = false;
    ZipReader zip(impl->file_name);
    if (!zip.open()) {
        *impl->log << "Cannot unzip file.\n";
        return false;
    }
    bool found = zip.exists("xl/workbook.bin");
    zip.close();
    if (!found)
        *impl->log << "Cannot find xl/woorkbook.bin.\n";
    return found;
}

std::string XLSBParser::extractText(const OutputStyle&)
{
    impl->error = false;
    *impl->log << "The XLSB reader cannot extract text yet.\n";
    impl->error = true;
    return std::string();
}

bool XLSBParser::hasError() const
{
    return impl->error;
}

}  // namespace brisel
