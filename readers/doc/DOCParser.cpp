/*
 * Turns a Word binary document into one UTF-8 string and reads its summary metadata. Extraction
 * takes two passes: the first walks the compound file and collects one text per embedded object,
 * the second lets the Word parser drive a text, a table and a sub-document handler. These three
 * share one DocParseState, in which the table and sub-document handlers set flags that help decide
 * where the text handler sends its text. The embedded texts have to be ready before the second
 * pass, because embed fields take them in order. Header text is finally put before the body and
 * footer text after it.
 */
#include "readers/doc/DOCParser.h"

#include <cstdio>
#include <iostream>

#include "extraction/CompoundFileStorage.h"
#include "extraction/DataStream.h"
#include "extraction/OlePropertySets.h"
#include "extraction/TextFunctions.h"
#include "readers/doc/DocComments.h"
#include "readers/doc/word/WordParser.h"
#include "readers/xls/XLSParser.h"

namespace brisel {

namespace {

// Field types (flt) that change what a field contributes to the text.
constexpr int kFieldFillIn = 39;
// The object's text comes from the ObjectPool pass and is written when the field starts; the
// field's own instruction and result are dropped at its end.
constexpr int kFieldEmbed = 58;
constexpr int kFieldHyperlink = 88;

// What the three handlers share during one parse.
struct DocParseState {
    // Set at each row start and cleared only by a later paragraph outside the table, so the rows
    // in between end up in one table.
    bool inTable = false;
    std::string cellText;
    std::vector<std::string> rowCells;
    std::vector<std::vector<std::string>> tableRows;
    bool inHeader = false, inFooter = false;
    // Collected apart from the body, because extractText() can place them around it only once the
    // parse is over.
    wvWare::UString headerText, footerText;
    std::vector<std::string> embeddedTexts;
    // Index of the text the next embed field takes: the n-th such field gets the n-th ObjectPool
    // entry.
    size_t nextEmbeddedText = 0;
    int fieldType = 0;
    int fieldMode = 0;  // 0 outside a field, 1 instruction, 2 result
    wvWare::UString fieldInstruction, fieldResult;
};

class BriselTextHandler : public word::TextHandler {
public:
    BriselTextHandler(word::WordParser& parser, wvWare::UString& output, DocParseState& state,
                      const OutputStyle& style, bool verbose, std::ostream& log)
        : parser_(parser), output_(output), state_(state), style_(style), verbose_(verbose), log_(log)
    {
    }

    void sectionStart() override {}
    void sectionEnd() override {}
    void pageBreak() override {}

    // Comments are placed by WordDocument offset: those from the previous paragraph's last chunk
    // up to, but not including, this one's last chunk are written before this paragraph's text.
    // With last chunks at 2000 and 2600, a comment at 2300 is written here, and one at 2600 waits
    // for a later paragraph or appendRemainingComments(). The half-open range keeps a comment on
    // the border from appearing twice.
    void paragraphStart(const word::ParagraphProperties& props) override
    {
        if (parser_.currentParagraphChunks() > 0) {
            // The first paragraph that has chunks only loads the comments and writes none.
            if (!commentsRead_) {
                if (!readDocComments(parser_, log_, comments_)) {
                    log_ << "Parsing comments failed.\n";
                    // readDocComments() may have added some comments before it failed; a partial
                    // list is not used.
                    comments_.clear();
                }
                // Set after a failure too, so the document goes on without comments and the read
                // is not repeated.
                commentsRead_ = true;
            } else {
                const uint32_t limit = parser_.currentParagraphLastChunkOffset();
                for (const DocComment& c : comments_)
                    if (c.position >= lastParagraphOffset_ && c.position < limit)
                        output_.append(utf8ToUString(formatDocComment(c.author, c.text)));
            }
        }
        // A table is written out only when a paragraph outside it arrives. Comments met inside the
        // table went straight to the output, so they stand before it.
        if (state_.inTable && !props.fInTable) {
            state_.inTable = false;
            output_.append(utf8ToUString(formatTable(state_.tableRows, style_)));
            state_.tableRows.clear();
        }
    }

    void paragraphEnd() override
    {
        wvWare::UString end;
        end.append(u'\n');
        // With fieldStep false, a paragraph end inside a field goes to the cell, header, footer or
        // body and not into the field's instruction or result.
        send(end, false);
        if (parser_.currentParagraphChunks() > 0)
            lastParagraphOffset_ = parser_.currentParagraphLastChunkOffset();
    }

    void runOfText(const wvWare::UString& text) override { send(text, true); }
    void specialCharacter(uint16_t) override {}
    void footnoteFound() override {}
    void footnoteAutoNumber() override {}

    void fieldStart(const word::FLD& fld) override
    {
        state_.fieldType = fld.flt;
        state_.fieldMode = 1;
        if (fld.flt == kFieldEmbed) {
            if (verbose_)
                log_ << "Embedded OLE object reference found.\n";
            // With more embed fields than ObjectPool entries, an extra field adds a log line and
            // no text.
            if (state_.nextEmbeddedText >= state_.embeddedTexts.size()) {
                log_ << "Unexpected OLE object reference.\n";
            } else {
                output_.append(utf8ToUString(state_.embeddedTexts[state_.nextEmbeddedText]));
                ++state_.nextEmbeddedText;
            }
        } else {
            // Drops what an earlier field left behind. Embed fields can skip this, since
            // fieldEnd() takes no text from these strings for them.
            state_.fieldInstruction = wvWare::UString();
            state_.fieldResult = wvWare::UString();
        }
    }

    void fieldSeparator() override { state_.fieldMode = 2; }

    // Cuts the keyword off the instruction and builds the field's text by its type. For an
    // instruction of one space, HYPERLINK, one space and "abc", the three loops stop at 1, 10 and
    // 11, so the argument is "abc" with its quotes. An instruction without an argument gives an
    // empty string, as substr() accepts an index equal to the size.
    void fieldEnd() override
    {
        const std::u16string& instruction = state_.fieldInstruction.str();
        size_t i = 0;
        while (i < instruction.size() && instruction[i] == u' ')
            ++i;
        while (i < instruction.size() && instruction[i] != u' ')
            ++i;
        while (i < instruction.size() && instruction[i] == u' ')
            ++i;
        const wvWare::UString argument(instruction.substr(i));
        wvWare::UString text;
        auto argumentAndResult = [&]() {
            text.append(argument);
            text.append(u' ');
            text.append(state_.fieldResult);
        };
        switch (state_.fieldType) {
        case kFieldFillIn:
            argumentAndResult();
            break;
        case kFieldEmbed:
            break;
        case kFieldHyperlink:
            if (!argument.isEmpty() && argument[0] == u'"') {
                const std::u16string& a = argument.str();
                // The search starts behind the opening quote: in "abc" the closing quote is at 4,
                // so 3 characters are taken. Without a closing quote the rest of the argument is
                // used.
                const size_t close = a.find(u'"', 1);
                const wvWare::UString url(a.substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1));
                text = utf8ToUString(formatUrl(ustringToUtf8(url), ustringToUtf8(state_.fieldResult), style_));
            } else {
                argumentAndResult();
            }
            break;
        default:
            text = state_.fieldResult;
            break;
        }
        // The field is closed here, so the runs that follow are no longer collected as its
        // instruction or result.
        state_.fieldType = 0;
        state_.fieldMode = 0;
        send(text, false);
    }

    // Has to run after parse(): paragraphStart() stops at its own last chunk, so comments from the
    // final paragraph's last chunk on have no later paragraph to write them.
    void appendRemainingComments()
    {
        if (!commentsRead_)
            return;
        for (const DocComment& c : comments_)
            if (c.position >= lastParagraphOffset_)
                output_.append(utf8ToUString(formatDocComment(c.author, c.text)));
    }

private:
    // Text goes to the field being read, else to the table cell, the header
    // or footer story, or the body.
    void send(const wvWare::UString& text, bool fieldStep)
    {
        if (fieldStep && state_.fieldMode == 1)
            state_.fieldInstruction.append(text);
        else if (fieldStep && state_.fieldMode == 2)
            state_.fieldResult.append(text);
        else if (state_.inTable)
            state_.cellText += ustringToUtf8(text);
        else if (state_.inHeader)
            state_.headerText.append(text);
        else if (state_.inFooter)
            state_.footerText.append(text);
        else
            output_.append(text);
    }

    word::WordParser& parser_;
    wvWare::UString& output_;
    DocParseState& state_;
    OutputStyle style_;
    bool verbose_;
    std::ostream& log_;
    bool commentsRead_ = false;
    std::vector<DocComment> comments_;
    // Offset of the last chunk of the latest ended paragraph that had chunks; a paragraph without
    // chunks leaves it unchanged.
    uint32_t lastParagraphOffset_ = 0;
};

// Builds a table from the inside out: a cell end moves cellText into rowCells, and a row end moves
// rowCells into tableRows. The text handler fills cellText and also writes the table out, since no
// callback here marks the end of a table.
class BriselTableHandler : public word::TableHandler {
public:
    explicit BriselTableHandler(DocParseState& state) : state_(state) {}
    void tableRowStart() override { state_.inTable = true; }
    void tableRowEnd() override
    {
        state_.tableRows.push_back(std::move(state_.rowCells));
        // A moved-from vector has no promised content, so it is cleared before the next row uses
        // it.
        state_.rowCells.clear();
    }
    void tableCellStart() override {}
    void tableCellEnd() override
    {
        state_.rowCells.push_back(std::move(state_.cellText));
        state_.cellText.clear();
    }

private:
    DocParseState& state_;
};

// Holds references to the two flags in DocParseState, so that state has to outlive the handler. A
// type outside the two lists changes neither flag.
class BriselSubDocumentHandler : public word::SubDocumentHandler {
public:
    BriselSubDocumentHandler(bool& inHeader, bool& inFooter) : inHeader_(inHeader), inFooter_(inFooter) {}
    void headerStart(int type) override
    {
        if (type == word::HeaderEven || type == word::HeaderOdd || type == word::HeaderFirst)
            inHeader_ = true;
        else if (type == word::FooterEven || type == word::FooterOdd || type == word::FooterFirst)
            inFooter_ = true;
    }
    // Headers and footers share this end call, so both flags are dropped.
    void headerEnd() override { inHeader_ = inFooter_ = false; }

private:
    bool& inHeader_;
    bool& inFooter_;
};

}  // namespace

struct DOCParser::Implementation {
    bool error = false;
    // Not owned. Null means that the input is the file called name.
    const char* buffer = nullptr;
    uint32_t size = 0;
    std::string name;
    bool verbose = false;
    std::ostream* log = &std::cerr;

    std::unique_ptr<CompoundFileStorage> openStorage() const
    {
        if (buffer)
            return std::unique_ptr<CompoundFileStorage>(new CompoundFileStorage(buffer, size));
        return std::unique_ptr<CompoundFileStorage>(new CompoundFileStorage(name));
    }

    std::unique_ptr<word::WordParser> createParser() const
    {
        return buffer ? word::WordParser::create(buffer, size) : word::WordParser::create(name);
    }

    // The texts of the ObjectPool entries, in directory order. False when a
    // listing fails.
    bool readEmbeddedObjects(CompoundFileStorage& storage, const OutputStyle& style, std::vector<std::string>& texts)
    {
        // A document without the pool counts as a success with no texts.
        if (!storage.enterDirectory("ObjectPool")) {
            if (verbose)
                *log << "No ObjectPool found, embedded OLE objects probably do not exist.\n";
            return true;
        }
        if (verbose)
            *log << "ObjectPool found, embedded OLE objects probably exist.\n";
        std::vector<std::string> entries;
        if (!storage.listDirectory(entries)) {
            *log << storage.getLastError() << "\n";
            return false;
        }
        for (const std::string& entry : entries) {
            if (verbose)
                *log << "OLE object entry found: " << entry << "\n";
            std::string text;
            if (storage.enterDirectory(entry)) {
                std::vector<std::string> inner;
                if (!storage.listDirectory(inner)) {
                    *log << storage.getLastError() << "\n";
                    // The entered directories are not left on this path; the caller gives up the
                    // whole storage after a failure.
                    return false;
                }
                for (const std::string& stream : inner) {
                    if (CompoundFileStorage::sameName(stream, "Workbook")) {
                        *log << "Embedded MS Excel workbook detected.\n";
                        *log << "Using XLS parser.\n";
                        // The entry is the current directory at this point, so the workbook is
                        // read in place from the document's own storage.
                        text = workbookText(storage, style);
                        break;
                    }
                }
                storage.leaveDirectory();
            }
            // Pushed for every entry, also when it holds no workbook or could not be entered.
            // Embed fields are matched by position, and a skipped entry would shift all later
            // texts.
            texts.push_back(text);
        }
        storage.leaveDirectory();
        return true;
    }

    // A failed workbook leaves its entry empty without failing the document.
    std::string workbookText(CompoundFileStorage& storage, const OutputStyle& style)
    {
        XLSParser xls("");
        std::string text = xls.extractTextFromStorage(storage, style);
        return xls.hasError() ? std::string() : text;
    }
};

DOCParser::DOCParser(const std::string& file_name) : impl(new Implementation)
{
    impl->name = file_name;
}

DOCParser::DOCParser(const char* buffer, uint32_t size) : impl(new Implementation)
{
    impl->buffer = buffer;
    impl->size = size;
    // Used for log lines only, since buffer is tested before name wherever the input is opened.
    impl->name = "Memory buffer";
}

DOCParser::~DOCParser() = default;

void DOCParser::setVerbose(bool verbose)
{
    impl->verbose = verbose;
}

void DOCParser::setLogOutput(std::ostream* log)
{
    impl->log = log;
}

bool DOCParser::checkFormat()
{
    impl->error = false;
    if (!impl->buffer) {
        // The file is opened only to tell a path that cannot be opened, which sets the error flag,
        // from a document in another format, which does not.
        std::FILE* file = fopenUtf8(impl->name.c_str(), "r");
        if (!file) {
            *impl->log << "Error opening file " << impl->name << ".\n";
            impl->error = true;
            return false;
        }
        std::fclose(file);
    }
    std::unique_ptr<word::WordParser> parser = impl->createParser();
    if (!parser || !parser->isOk()) {
        // Not a Word document the reader can read: the caller goes on with
        // other formats.
        *impl->log << "Creating parser failed.\n";
        return false;
    }
    return true;
}

std::string DOCParser::extractText(const OutputStyle& style)
{
    impl->error = false;
    DocParseState state;
    std::ostream& log = *impl->log;
    if (impl->verbose)
        log << "Opening " << impl->name << " as OLE file to parse all embedded objects in supported formats.\n";
    {
        // The enclosing block destroys the storage before the Word parser opens the same input;
        // the collected texts live on in state.
        std::unique_ptr<CompoundFileStorage> storage = impl->openStorage();
        if (!storage->isValid()) {
            log << "Error opening " << impl->name << " as OLE file.\n";
            impl->error = true;
            return std::string();
        }
        if (!impl->readEmbeddedObjects(*storage, style, state.embeddedTexts)) {
            impl->error = true;
            return std::string();
        }
    }
    std::unique_ptr<word::WordParser> parser = impl->createParser();
    if (!parser || !parser->isOk()) {
        log << "Creating parser failed.\n";
        impl->error = true;
        return std::string();
    }
    wvWare::UString output;
    // The parser gets plain pointers to these three handlers, which refer to output and state, so
    // all of them have to stay alive until parse() returns.
    BriselTextHandler text(*parser, output, state, style, impl->verbose, log);
    BriselTableHandler tables(state);
    BriselSubDocumentHandler subDocuments(state.inHeader, state.inFooter);
    parser->setTextHandler(&text);
    parser->setTableHandler(&tables);
    parser->setSubDocumentHandler(&subDocuments);
    if (!parser->parse()) {
        log << "Parsing document failed.\n";
        impl->error = true;
        return std::string();
    }
    // These comments belong to the body, so they are added before the header and footer are put
    // around it.
    text.appendRemainingComments();
    if (!state.headerText.isEmpty()) {
        wvWare::UString whole = state.headerText;
        whole.append(u'\n');
        whole.append(output);
        output = whole;
    }
    if (!state.footerText.isEmpty()) {
        output.append(u'\n');
        output.append(state.footerText);
    }
    std::string result = ustringToUtf8(output);
    // Word's manual line break (0x0B) becomes a newline. Replacing single bytes cannot damage
    // other characters, because all bytes of a multi-byte UTF-8 sequence are 0x80 or above.
    for (char& c : result)
        if (c == '\x0B')
            c = '\n';
    return result;
}

DocumentMetadata DOCParser::getMetadata()
{
    impl->error = false;
    DocumentMetadata metadata;
    std::unique_ptr<CompoundFileStorage> storage = impl->openStorage();
    // After a failure the caller still gets whatever metadata holds by then, together with the
    // error flag.
    if (!parseOleSummaryInformation(*storage, *impl->log, metadata))
        impl->error = true;
    return metadata;
}

bool DOCParser::hasError() const
{
    // Each operation clears the flag when it starts, so it has to be read before the next one.
    return impl->error;
}

// Leaves the vector as it is; hyperlink targets are already part of the text that fieldEnd()
// builds.
void DOCParser::takeLinks(std::vector<Link>&) {}

}  // namespace brisel
