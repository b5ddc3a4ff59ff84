#include "extraction/entry/TextExtractor.h"

#include <cctype>
#include <clocale>
#include <exception>
#include <iostream>
#include <mutex>
#include <new>

#include "extraction/DocumentBudget.h"
#include "extraction/Exception.h"
#include "extraction/TXTParser.h"
#include "extraction/XmlReadMode.h"
#include "extraction/entry/ExtensionTable.h"
#include "pdf/PDFParser.h"
#include "readers/doc/DOCParser.h"
#include "readers/eml/EMLParser.h"
#include "readers/html/HTMLParser.h"
#include "readers/iwork/IWorkParser.h"
#include "readers/odfooxml/ODFOOXMLParser.h"
#include "readers/odfxml/ODFXMLParser.h"
#include "readers/ppt/PPTParser.h"
#include "readers/rtf/RTFParser.h"
#include "readers/xls/XLSParser.h"
#include "readers/xlsb/XLSBParser.h"

namespace brisel {

namespace {

void (*extract_hook)(ParserType) = nullptr;

void runHook(ParserType type)
{
    if (extract_hook)
        extract_hook(type);
}

// Lower-cases through unsigned char: bytes above 0x7F passed as negative
// chars would be undefined behaviour.
std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}


// The user's locale for everything but numbers: readers parse document
// numbers with the C library, and a comma locale would cut "0.5" at the
// point. Month names and character classes stay the user's. Once per
// process is enough, as nothing else changes the locale.
void setProcessLocale()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::setlocale(LC_ALL, "");
        std::setlocale(LC_NUMERIC, "C");
    });
}

}  // namespace

void setExtractHookForTesting(void (*hook)(ParserType))
{
    extract_hook = hook;
}

struct TextExtractor::Implementation {
    ParserType type = AUTOMATIC;
    OutputStyle style;
    XmlReadMode xml_mode = PARSE_XML;
    std::ostream* log = &std::cerr;

    // Asks one reader; error is set when the reader failed on the file (it
    // has logged why), which ends the detection.
    template <class Reader>
    bool detectWith(Reader& reader, ParserType reader_type, bool& error, ParserType& found)
    {
        bool recognised = reader.checkFormat();
        if (reader.hasError()) {
            error = true;
            return false;
        }
        if (recognised)
            found = reader_type;
        return recognised;
    }

    // One overload per reader: each logs its line, runs the reader and
    // hands its text over, also when it failed. True when the reader failed.
    bool parseWith(RTFParser& reader, std::string& text)
    {
        *log << "Using RTF parser.\n";
        runHook(RTF);
        text = reader.extractText();
        return reader.hasError();
    }
    bool parseWith(ODFOOXMLParser& reader, std::string& text)
    {
        *log << "Using ODF/OOXML parser.\n";
        runHook(ODF_OOXML);
        text = reader.extractText(xml_mode, style);
        return reader.hasError();
    }
    bool parseWith(XLSParser& reader, std::string& text)
    {
        *log << "Using XLS parser.\n";
        runHook(XLS);
        text = reader.extractText(style);
        return reader.hasError();
    }
    bool parseWith(DOCParser& reader, std::string& text)
    {
        *log << "Using DOC parser.\n";
        runHook(DOC);
        text = reader.extractText(style);
        return reader.hasError();
    }
    bool parseWith(PPTParser& reader, std::string& text)
    {
        *log << "Using PPT parser.\n";
        runHook(PPT);
        text = reader.extractText(style);
        return reader.hasError();
    }
    bool parseWith(HTMLParser& reader, std::string& text)
    {
        *log << "Using HTML parser.\n";
        runHook(HTML);
        text = reader.extractText(style);
        return reader.hasError();
    }
    bool parseWith(IWorkParser& reader, std::string& text)
    {
        *log << "Using iWork parser.\n";
        runHook(IWORK);
        text = reader.extractText(style);
        return reader.hasError();
    }
    bool parseWith(XLSBParser& reader, std::string& text)
    {
        *log << "Using XLSB parser.\n";
        runHook(XLSB);
        text = reader.extractText(style);
        return reader.hasError();
    }
    bool parseWith(PDFParser& reader, std::string& text)
    {
        *log << "Using PDF parser.\n";
        runHook(PDF);
        text = reader.extractText(style);
        return reader.hasError();
    }
    bool parseWith(TXTParser& reader, std::string& text)
    {
        *log << "Using TXT parser.\n";
        runHook(TXT);
        text = reader.extractText();
        return reader.hasError();
    }
    bool parseWith(EMLParser& reader, std::string& text)
    {
        *log << "Using EML parser.\n";
        runHook(EML);
        text = reader.extractText(style);
        return reader.hasError();
    }
    bool parseWith(ODFXMLParser& reader, std::string& text)
    {
        *log << "Using ODFXML parser.\n";
        runHook(ODFXML);
        text = reader.extractText(xml_mode, style);
        return reader.hasError();
    }

    template <class Reader>
    bool parseAs(const std::string& file_name, std::string& text)
    {
        Reader reader(file_name);
        return parseWith(reader, text);
    }
};

TextExtractor::TextExtractor(ParserType type) : impl(new Implementation)
{
    impl->type = type;
    impl->style.tableStyle = TABLE_STYLE_TABS;
    impl->style.urlStyle = URL_STYLE_UNDERSCORED;
    impl->style.listStyle.setPrefix(" * ");
}

TextExtractor::~TextExtractor() = default;

void TextExtractor::setFormattingStyle(const OutputStyle& style)
{
    impl->style.tableStyle = style.tableStyle;
    impl->style.urlStyle = style.urlStyle;
    impl->style.listStyle = style.listStyle;
}

bool TextExtractor::processFile(const std::string& file_name, std::string& text)
{
    ParserType type = impl->type;
    if (type == AUTOMATIC)
        type = formatFromExtension(file_name);
    // A type guessed from the name may be wrong, so it earns one retry; a
    // type found in the content does not.
    bool retry_allowed = type != AUTOMATIC;
    if (!retry_allowed && !sniffFormat(file_name, type))
        return false;
    return parseFileAs(type, retry_allowed, file_name, text);
}

ParserType TextExtractor::formatFromExtension(const std::string& file_name)
{
    // The last "." anywhere in the path: a file without an extension in a
    // folder named "my.files" gets "files/readme", which no row matches.
    size_t dot = file_name.rfind('.');
    return parserTypeForExtension(
        lowerCase(dot == std::string::npos ? file_name : file_name.substr(dot + 1)));
}

bool TextExtractor::sniffFormat(const std::string& file_name, ParserType& type)
{
    *impl->log << "Trying to detect document format by its content.\n";
    // Every reader made here lives until the detection returns.
    bool error = false;
    RTFParser rtf(file_name);
    if (impl->detectWith(rtf, RTF, error, type))
        return true;
    if (error)
        return false;
    ODFOOXMLParser odf(file_name);
    if (impl->detectWith(odf, ODF_OOXML, error, type))
        return true;
    if (error)
        return false;
    XLSParser xls(file_name);
    if (impl->detectWith(xls, XLS, error, type))
        return true;
    if (error)
        return false;
    DOCParser doc(file_name);
    if (impl->detectWith(doc, DOC, error, type))
        return true;
    if (error)
        return false;
    PPTParser ppt(file_name);
    if (impl->detectWith(ppt, PPT, error, type))
        return true;
    if (error)
        return false;
    EMLParser eml(file_name);
    if (impl->detectWith(eml, EML, error, type))
        return true;
    if (error)
        return false;
    HTMLParser html(file_name);
    if (impl->detectWith(html, HTML, error, type))
        return true;
    if (error)
        return false;
    IWorkParser iwork(file_name);
    if (impl->detectWith(iwork, IWORK, error, type))
        return true;
    if (error)
        return false;
    XLSBParser xlsb(file_name);
    if (impl->detectWith(xlsb, XLSB, error, type))
        return true;
    if (error)
        return false;
    PDFParser pdf(file_name);
    if (impl->detectWith(pdf, PDF, error, type))
        return true;
    if (error)
        return false;
    ODFXMLParser odfxml(file_name);
    if (impl->detectWith(odfxml, ODFXML, error, type))
        return true;
    if (error)
        return false;
    *impl->log << "No maching parser found.\n";
    return false;
}

bool TextExtractor::parseFileAs(ParserType type, bool retry_allowed,
                                const std::string& file_name, std::string& text)
{
    if (type == AUTOMATIC)
        return processFile(file_name, text);
    bool failed = true;
    switch (type) {
    case RTF: failed = impl->parseAs<RTFParser>(file_name, text); break;
    case ODF_OOXML: failed = impl->parseAs<ODFOOXMLParser>(file_name, text); break;
    case XLS: failed = impl->parseAs<XLSParser>(file_name, text); break;
    case DOC: failed = impl->parseAs<DOCParser>(file_name, text); break;
    case PPT: failed = impl->parseAs<PPTParser>(file_name, text); break;
    case HTML: failed = impl->parseAs<HTMLParser>(file_name, text); break;
    case IWORK: failed = impl->parseAs<IWorkParser>(file_name, text); break;
    case XLSB: failed = impl->parseAs<XLSBParser>(file_name, text); break;
    case PDF: failed = impl->parseAs<PDFParser>(file_name, text); break;
    case TXT: failed = impl->parseAs<TXTParser>(file_name, text); break;
    case EML: failed = impl->parseAs<EMLParser>(file_name, text); break;
    case ODFXML: failed = impl->parseAs<ODFXMLParser>(file_name, text); break;
    default: break;
    }
    // A reader that ended on the document's budget has given what may be
    // read of it; another reader would only lose that text.
    const DocumentBudget* budget = DocumentBudget::current();
    if (failed && retry_allowed && (!budget || budget->limitMet() == DocumentBudget::Limit::kNone)) {
        *impl->log << "It is possible that wrong parser was selected. Trying different parsers.\n";
        ParserType found = AUTOMATIC;
        if (!sniffFormat(file_name, found))
            return false;
        return parseFileAs(found, false, file_name, text);
    }
    return !failed;
}

}  // namespace brisel

int32_t extractFileText(const std::string& file_name, std::string& text)
{
    using namespace brisel;
    // GLib's per-process start-up of the original runs by itself in a shared
    // GLib library, so there is nothing to do for it here.
    setProcessLocale();
    OutputStyle style;
    style.tableStyle = TABLE_STYLE_TABS;
    style.urlStyle = URL_STYLE_UNDERSCORED;
    style.listStyle.setPrefix(" * ");
    // Whatever a reader lets out (running out of memory, a library's own
    // exception) must not end the caller's worker thread, and with it the
    // service: it is one more failed file.
    try {
        // Bounded also where the caller set no budget of its own.
        DocumentBudget budget;
        const DocumentBudget::Scope scope(DocumentBudget::current() ? *DocumentBudget::current() : budget);
        TextExtractor extractor(AUTOMATIC);
        extractor.setFormattingStyle(style);
        return extractor.processFile(file_name, text) ? 0 : 1;
    } catch (const brisel::Exception& e) {
        std::string backtrace = e.getBacktrace();
        for (char& c : backtrace)
            if (c == '\n')
                c = ' ';
        std::cerr << "Error parsing file : " << backtrace << "\n";
    } catch (const std::exception& e) {
        std::cerr << "Error parsing file : " << e.what() << "\n";
    } catch (...) {
        std::cerr << "Error parsing file : unknown exception\n";
    }
    return 1;
}
