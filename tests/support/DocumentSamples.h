// Small documents of the formats the engine reads, built in the test, each
// holding the words it is given as its only text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// A ZIP bomb in one of the office formats (extension "docx", "odt", "pptx"
// or "xlsx"), written to path: its body starts with the words first, then
// repeats a paragraph of other words until it is about mebibytes long (a
// body of repeated paragraphs deflates several hundred to one). The file is
// well under a megabyte for hundreds of mebibytes of text.
inline bool writeOfficeBomb(const std::string& path, const std::string& ext, const std::string& first,
                            int mebibytes)
{
    struct Kind {
        const char* ext;
        const char* entry;
        const char* head;
        const char* open;
        const char* close;
        const char* tail;
        std::vector<ZipEntry> others;
    };
    const Kind kinds[] = {
        {"docx", "word/document.xml", "<w:document xmlns:w=\"urn:w\"><w:body>", "<w:p><w:r><w:t>",
         "</w:t></w:r></w:p>", "</w:body></w:document>", {}},
        {"odt", "content.xml",
         "<office:document-content xmlns:office=\"urn:office\" xmlns:text=\"urn:text\"><office:body><office:text>",
         "<text:p>", "</text:p>", "</office:text></office:body></office:document-content>",
         {{"mimetype", "application/vnd.oasis.opendocument.text"}}},
        {"pptx", "ppt/slides/slide1.xml", "<p:sld xmlns:p=\"urn:p\" xmlns:a=\"urn:a\"><p:cSld><p:spTree><p:sp><p:txBody>",
         "<a:p><a:r><a:t>", "</a:t></a:r></a:p>", "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>",
         {{"ppt/presentation.xml", "<p:presentation xmlns:p=\"urn:p\"/>"}}},
        {"xlsx", "xl/worksheets/sheet1.xml", "<worksheet xmlns=\"urn:x\"><sheetData>",
         "<row><c t=\"inlineStr\"><is><t>", "</t></is></c></row>", "</sheetData></worksheet>",
         {{"xl/workbook.xml", "<workbook xmlns=\"urn:x\"/>"}}},
    };
    for (const Kind& k : kinds) {
        if (ext != k.ext)
            continue;
        const std::string para = std::string(k.open) +
                                 "the same dull paragraph again and again, a body made to be large " + k.close;
        std::string unit;
        while (unit.size() < (1u << 20) - para.size())
            unit += para;
        const std::string head = std::string("<?xml version=\"1.0\"?>") + k.head + k.open + first + k.close;
        const std::string deflated = repeatedDeflate(head, unit, mebibytes, k.tail);
        const uint64_t size = head.size() + uint64_t(mebibytes) * unit.size() + std::string(k.tail).size();
        return writeZipWithDeflated(path, k.others, k.entry, deflated, size);
    }
    return false;
}

}  // namespace brtest
