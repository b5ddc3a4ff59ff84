// Small documents of the formats the engine reads, built in the test, each
// holding the words it is given as its only text.
#pragma once

#include <string>

#include "tests/support/ZipBuilder.h"

namespace brtest {

inline std::string odfContent(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
           "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" office:version=\"1.2\">"
           "<office:body>" + body + "</office:body></office:document-content>";
}

// A text document (.odt) with one paragraph.
inline std::string odtBytes(const std::string& words)
{
    return zipBytes({{"mimetype", "application/vnd.oasis.opendocument.text"},
                     {"content.xml", odfContent("<office:text><text:p>" + words + "</text:p></office:text>")}});
}

// A spreadsheet (.ods) with one text cell.
inline std::string odsBytes(const std::string& words)
{
    return zipBytes({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                     {"content.xml",
                      odfContent("<office:spreadsheet><table:table table:name=\"S\"><table:table-row>"
                                 "<table:table-cell office:value-type=\"string\"><text:p>" + words +
                                 "</text:p></table:table-cell></table:table-row></table:table>"
                                 "</office:spreadsheet>")}});
}

// A flat text document (.fodt).
inline std::string fodtBytes(const std::string& words)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\" "
           "office:mimetype=\"application/vnd.oasis.opendocument.text\">"
           "<office:body><office:text><text:p>" + words + "</text:p></office:text></office:body>"
           "</office:document>";
}

inline std::string rtfBytes(const std::string& words)
{
    return "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs20 " + words + "\\par}";
}

inline std::string htmlBytes(const std::string& words)
{
    return "<!DOCTYPE html>\n<html><head><title>t</title></head><body><p>" + words + "</p></body></html>";
}

}  // namespace brtest
