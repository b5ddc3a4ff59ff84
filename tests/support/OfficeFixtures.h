// Small office documents built in code: the least of each format that its
// reader takes (the main part and what it needs), around a body the test
// gives. Used by the tests that follow a word from a document into the index.
#pragma once

#include <string>

#include "tests/support/ZipBuilder.h"

namespace brtest {

// A Word document whose body (w:body's children) is bodyXml.
inline std::string docxBytes(const std::string& bodyXml)
{
    return zipBytes({{"word/document.xml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                      "<w:document "
                      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
                      "xmlns:wp14=\"http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing\" "
                      "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
                      "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
                      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                      "xmlns:v=\"urn:schemas-microsoft-com:vml\"><w:body>" +
                          bodyXml + "</w:body></w:document>"}});
}

// A workbook of one sheet whose sheetData holds rowsXml.
inline std::string xlsxBytes(const std::string& rowsXml)
{
    const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    return zipBytes({{"xl/workbook.xml", "<workbook " + ns + "><sheets><sheet name=\"S\" sheetId=\"1\"/>"
                                                              "</sheets></workbook>"},
                     {"xl/worksheets/sheet1.xml",
                      "<worksheet " + ns + "><sheetData>" + rowsXml + "</sheetData></worksheet>"}});
}

inline const char* odfNamespaces()
{
    return "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\" office:version=\"1.3\"";
}

// An OpenDocument text whose office:text holds textXml.
inline std::string odtTextBytes(const std::string& textXml)
{
    return zipBytes({{"mimetype", "application/vnd.oasis.opendocument.text"},
                     {"content.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                 "<office:document-content ") +
                                         odfNamespaces() + "><office:body><office:text>" + textXml +
                                         "</office:text></office:body></office:document-content>"}});
}

// The same as a flat OpenDocument file.
inline std::string fodtText(const std::string& textXml)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document ") + odfNamespaces() +
           " office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:body><office:text>" +
           textXml + "</office:text></office:body></office:document>";
}

// A Pages document whose body text storage holds paragraphsXml.
inline std::string pagesBytes(const std::string& paragraphsXml)
{
    return zipBytes({{"index.xml", "<?xml version=\"1.0\"?>\n<sl:document xmlns:sl=\"x\" xmlns:sf=\"y\">"
                                   "<sf:text-storage sf:kind=\"body\">" +
                                       paragraphsXml + "</sf:text-storage></sl:document>"}});
}

}  // namespace brtest
