// Document information: author and dates from the Info dictionary, each
// missing one sought in the catalog's XMP packet, and the page count.
#include <cctype>
#include <ctime>

#include "extraction/Exception.h"
#include "extraction/TextFunctions.h"
#include "pdf/PDFConversions.h"
#include "pdf/PDFObject.h"
#include "pdf/PDFParserImplementation.h"
#include "pdf/PDFReader.h"
#include "pdf/PDFStreamIterator.h"

namespace brisel {

using pdf::PDFDictionary;
using pdf::PDFString;

namespace {

// A date entry of the Info dictionary: the flag is set by the entry alone,
// so a date too short to read still keeps the XMP packet from being asked.
bool readInfoDate(PDFDictionary& info, const char* key, std::tm& date, bool& parsed)
{
    PDFString* string = info.getObjAsString(key);
    if (!string) return false;
    string->decodeHex();
    const std::string& bytes = string->bytes;
    size_t digit = 0;
    while (digit < bytes.size() && !std::isdigit(static_cast<unsigned char>(bytes[digit]))) ++digit;
    std::string rest = bytes.substr(digit);
    parsed = rest.size() >= 14;
    if (parsed) {
        date = std::tm();
        pdf::parsePdfDate(date, rest);
    }
    return true;
}

// The value behind the first match of key in the XMP text: from skip bytes
// after the start of the match up to the first quotation mark, apostrophe or
// "<". Starting one byte behind the key passes the ">" of element markup.
bool findXmpValue(const std::string& xmp, const char* key, size_t skip, std::string& value)
{
    size_t at = xmp.find(key);
    if (at == std::string::npos) return false;
    value.clear();
    for (size_t i = at + skip; i < xmp.size(); ++i) {
        char c = xmp[i];
        if (c == '"' || c == '\'' || c == '<') break;
        value += c;
    }
    return true;
}

bool findXmpDate(const std::string& xmp, const char* key, const char* otherKey, std::tm& date)
{
    std::string value;
    if (!findXmpValue(xmp, key, std::char_traits<char>::length(key) + 1, value) &&
        !findXmpValue(xmp, otherKey, std::char_traits<char>::length(otherKey) + 1, value))
        return false;
    date = std::tm();
    return stringToDate(value, date);
}

}  // namespace

void PDFParser::Implementation::readPdfMetadata(PDFReader& reader, DocumentMetadata& metadata)
{
    bool haveAuthor = false, haveCreation = false, haveModification = false;
    if (PDFDictionary* info = reader.infoDictionary) {
        if (PDFString* author = info->getObjAsString("Author")) {
            haveAuthor = true;
            author->decodeHex();
            metadata.setAuthor(pdf::pdfTextToUtf8(author->bytes));
        }
        std::tm date;
        bool parsed = false;
        haveCreation = readInfoDate(*info, "CreationDate", date, parsed);
        if (haveCreation && parsed) metadata.setCreationDate(date);
        haveModification = readInfoDate(*info, "ModDate", date, parsed);
        if (haveModification && parsed) metadata.setLastModificationDate(date);
    }
    if ((!haveAuthor || !haveCreation || !haveModification) && reader.metadataStream) {
        pdf::PDFStreamIterator* it = reader.metadataStream->getIterator();
        it->backToRoot();
        const std::string xmp = it->toString();
        std::string author;
        if (!haveAuthor && findXmpValue(xmp, "Author", 7, author)) metadata.setAuthor(author);
        std::tm date;
        if (!haveCreation && findXmpDate(xmp, "CreationDate", "CreateDate", date)) metadata.setCreationDate(date);
        if (!haveModification && findXmpDate(xmp, "ModifyDate", "ModDate", date))
            metadata.setLastModificationDate(date);
    }
    metadata.setPageCount(static_cast<int32_t>(pages.size()));
}

}  // namespace brisel
