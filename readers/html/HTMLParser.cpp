#include "readers/html/HTMLParser.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <utility>
#include <vector>

#include <htmlcxx/html/ParserSax.h>
#include <strings.h>

#include "extraction/CharsetConverter.h"
#include "extraction/CharsetDetector.h"
#include "extraction/DataStream.h"
#include "extraction/DocumentBudget.h"
#include "extraction/HtmlEntities.h"
#include "extraction/TextFunctions.h"
#include "support/Limits.h"

namespace brisel {

namespace {

// Thrown out of the parser's callbacks once the document's budget is spent:
// the parser has no other way to end before its input does.
struct BudgetSpent {};

// The file is searched piece by piece, with an overlap of one needle less a
// byte, so that a large file is never held in memory for the check.
constexpr uint32_t kSearchPiece = 64 * 1024;

enum class Search { Found, NotFound, ReadFailed };

Search containsHtmlTag(DataStream& stream)
{
    static const std::string kLower = "<html", kUpper = "<HTML";
    const size_t overlap = kLower.size() - 1;
    uint32_t left = stream.size();
    std::string window;
    std::vector<char> piece(kSearchPiece);
    while (left > 0) {
        uint32_t n = std::min(left, kSearchPiece);
        if (!stream.read(piece.data(), 1, n))
            return Search::ReadFailed;
        left -= n;
        window.append(piece.data(), n);
        if (window.find(kLower) != std::string::npos || window.find(kUpper) != std::string::npos)
            return Search::Found;
        if (window.size() > overlap)
            window.erase(0, window.size() - overlap);
    }
    return Search::NotFound;
}

std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isUtf8Name(const std::string& charset)
{
    return !strcasecmp(charset.c_str(), "utf-8") || !strcasecmp(charset.c_str(), "utf8");
}

// False when the bytes are plainly in another charset: more of them start
// no UTF-8 sequence than there are characters beyond ASCII. A stray byte in
// a UTF-8 page does not make it so.
bool decodesAsUtf8(const std::string& bytes)
{
    std::size_t good = 0, bad = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        if (!(static_cast<unsigned char>(bytes[i]) & 0x80)) {
            ++i;
            continue;
        }
        const std::size_t length = utf8SequenceLength(bytes, i);
        if (length == 0) {
            ++bad;
            ++i;
        } else {
            ++good;
            i += length;
        }
    }
    return bad <= good;
}

bool isSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Elements that stand on lines of their own. Lists, tables, list items and
// cells inside them, and paragraphs outside lists have rules of their own.
bool isBlock(const std::string& name)
{
    static const char* const kBlocks[] = {"h1", "h2", "h3", "h4", "h5", "h6", "dt",
                                          "dd", "pre", "blockquote", "div"};
    for (const char* block : kBlocks) {
        if (name == block)
            return true;
    }
    return false;
}

// Whether a container's buffer holds an item or cell whose end tag was left
// out (white space between tags is none).
bool hasText(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return !isSpace(c); });
}

std::string attributeOf(const htmlcxx::HTML::Node& tag, const char* name, bool& present)
{
    std::pair<bool, std::string> found = tag.attribute(name);
    present = found.first;
    return found.second;
}

// A style attribute's declarations, white space ignored; a declaration
// counts once its ";" is seen.
std::map<std::string, std::string> parseStyleAttribute(const std::string& style)
{
    std::map<std::string, std::string> declarations;
    std::string name, value;
    bool inValue = false;
    for (char c : style) {
        if (isSpace(c))
            continue;
        if (!inValue && c == ':') {
            inValue = true;
        } else if (inValue && c == ';') {
            declarations[name] = value;
            name.clear();
            value.clear();
            inValue = false;
        } else {
            (inValue ? value : name).push_back(c);
        }
    }
    return declarations;
}

// Collects the text of a page into the main text, rendering lists, tables
// and links by the output style.
class BriselSaxParser final : public htmlcxx::HTML::ParserSax {
public:
    // The open list or table whose current item or cell receives text.
    struct HtmlContainer {
        std::string text;
        virtual ~HtmlContainer() = default;
        virtual void endRow() {}
        virtual void endItem() {}
        virtual void endCell() {}
        virtual std::vector<std::vector<std::string>>* rows() { return nullptr; }
        virtual std::vector<std::string>* items() { return nullptr; }
        virtual bool isList() const { return false; }
        virtual bool isTable() const { return false; }
        virtual bool showsMarkers() const { return false; }
        virtual void setShowsMarkers(bool) {}
    };

    struct HtmlTable final : HtmlContainer {
        std::vector<std::string> cells;
        std::vector<std::vector<std::string>> tableRows;
        void endRow() override
        {
            tableRows.push_back(cells);
            cells.clear();
        }
        void endCell() override
        {
            cells.push_back(text);
            text.clear();
        }
        // HTML lets a cell end without its end tag, at the next cell, row or
        // the table's end (HTML 4.01, section 11.2.6): such a cell is ended
        // there instead of being joined to the next one or lost.
        void endOpenCell()
        {
            if (hasText(text))
                endCell();
        }
        void endOpenRow()
        {
            endOpenCell();
            if (!cells.empty())
                endRow();
        }
        std::vector<std::vector<std::string>>* rows() override { return &tableRows; }
        bool isTable() const override { return true; }
    };

    struct HtmlList final : HtmlContainer {
        std::vector<std::string> listItems;
        bool markers = true;
        bool ordered = false;  // an ol: numbered when it shows markers
        void endItem() override
        {
            listItems.push_back(text);
            text.clear();
        }
        std::vector<std::string>* items() override { return &listItems; }
        bool isList() const override { return true; }
        bool showsMarkers() const override { return markers; }
        void setShowsMarkers(bool shows) override { markers = shows; }
    };

    // charset, when not empty, is already known (the input's byte-order
    // mark said it): declarations and the detector are not asked.
    BriselSaxParser(std::vector<Link>& links, std::string& mainText, const std::string& html,
                    const OutputStyle& style, std::ostream& log, bool verbose, bool skipCharset,
                    const std::string& charset)
        : links_(links), mainText_(mainText), html_(html), style_(style), log_(log),
          verbose_(verbose), skipCharsetConversion_(skipCharset), target_(&mainText), charset_(charset)
    {
    }

protected:
    void beginParsing() override;
    void foundTag(htmlcxx::HTML::Node node, bool isEnd) override;
    void foundText(htmlcxx::HTML::Node node) override;
    void endParsing() override;

private:
    // Past the document's budget the parse ends (BudgetSpent) with the
    // text it gave.
    void append(const std::string& text)
    {
        *target_ += text;
        newlinePending_ = false;
        if (!DocumentBudget::currentChargeText(text.size()))
            throw BudgetSpent();
    }
    // Lists and tables nest without end in a page: each open one holds its
    // record, some forty bytes for each byte of its tag. The deepest the
    // nesting has been counts against the document's budget as bytes
    // decoded from the page, and past it the parse ends with its text.
    void openContainer(std::unique_ptr<HtmlContainer> container)
    {
        containers_.push_back(std::move(container));
        if (containers_.size() <= deepestContainers_)
            return;
        deepestContainers_ = containers_.size();
        if (!DocumentBudget::currentChargeDecoded(sizeof(HtmlTable), html_.size()))
            throw BudgetSpent();
    }
    void openingTag(htmlcxx::HTML::Node& node, const std::string& name);
    void closingTag(const std::string& name);
    // The end of a block: what follows starts on a line of its own.
    void lineBreak()
    {
        if (!target_->empty() && target_->back() != '\n')
            append("\n");
    }
    // The start of a block, after text that ends inside a word.
    void blockStart()
    {
        if (!target_->empty() && !isSpace(target_->back()))
            append("\n");
    }
    void paragraph()
    {
        if (!newlinePending_) {
            if (!inList_)
                append("\n");
            newlinePending_ = true;
        }
    }
    void detectCharset();
    void createConverter();
    // A declaration was read: a page that the declared UTF-8 does not
    // decode (a Windows page saved under a UTF-8 meta) is read in the
    // charset its bytes show.
    void takeDeclaredCharset()
    {
        ignoreWideDeclaration();
        if (charset_.empty())
            return;
        if (verbose_)
            log_ << "Following encoding was detected: " << charset_ << "\n";
        if (isUtf8Name(charset_) && !decodesAsUtf8(html_)) {
            if (verbose_)
                log_ << "Declared encoding " << charset_ << " does not decode the page\n";
            detectCharset();
        }
        createConverter();
    }
    // Markup that could be read byte by byte is in no 16- or 32-bit form,
    // whatever it declares (pages saved as "unicode" that are ASCII): the
    // bytes decide, through the detector.
    void ignoreWideDeclaration()
    {
        if (isWideUnicodeName(charset_)) {
            if (verbose_)
                log_ << "Declared encoding " << charset_ << " ignored: the page is read byte by byte\n";
            charset_.clear();
        }
    }
    std::string convert(const std::string& text);
    void scanStyleSheet();
    // The container stack lost its innermost entry: the flags and the
    // output target follow the new innermost one.
    void containerClosed();
    void closeOpenElements();

    std::vector<Link>& links_;
    std::string& mainText_;
    const std::string& html_;
    const OutputStyle& style_;
    std::ostream& log_;
    const bool verbose_;
    const bool skipCharsetConversion_;

    bool inTitle_ = false;
    bool inStyle_ = false;
    bool newlinePending_ = false;
    bool inLink_ = false;
    bool inScript_ = false;
    bool inList_ = false;
    bool inTable_ = false;
    bool unorderedListsUnmarked_ = false;
    bool orderedListsUnmarked_ = false;
    std::string styleSheet_;
    std::string linkUrl_;
    std::string linkText_;
    std::string* target_;
    std::string charset_;
    std::unique_ptr<CharsetConverter> converter_;
    std::vector<char> entityBuffer_;
    std::vector<std::unique_ptr<HtmlContainer>> containers_;
    size_t deepestContainers_ = 0;
};

void BriselSaxParser::beginParsing()
{
    if (!charset_.empty())
        return;
    const size_t start = html_.find("<?xml");
    const size_t end = html_.find("?>");
    if (start == std::string::npos || end == std::string::npos || start >= end)
        return;
    const std::string declaration = lowerCase(html_.substr(start, end - start));
    const size_t encoding = declaration.find("encoding");
    if (encoding == std::string::npos)
        return;
    const size_t open = declaration.find('"', encoding + 7);
    if (open == std::string::npos)
        return;
    const size_t close = declaration.find('"', open + 1);
    charset_ = declaration.substr(open + 1, close == std::string::npos ? std::string::npos
                                                                        : close - open - 1);
    takeDeclaredCharset();
}

void BriselSaxParser::createConverter()
{
    if (skipCharsetConversion_ || converter_ || charset_ == "utf-8" || charset_ == "UTF-8")
        return;
    std::unique_ptr<CharsetConverter> converter(new CharsetConverter(charset_, "UTF-8"));
    if (!converter->isValid()) {
        log_ << "Warning: Cant convert text to UTF-8 from " << charset_;
        return;
    }
    converter_ = std::move(converter);
}

std::string BriselSaxParser::convert(const std::string& text)
{
    std::string converted = !skipCharsetConversion_ && converter_ ? converter_->convert(text) : text;
    if (entityBuffer_.size() < converted.size() + 1)
        entityBuffer_.resize(2 * converted.size() + 1);
    int32_t length = decodeHtmlEntities(entityBuffer_.data(), converted.c_str());
    return std::string(entityBuffer_.data(), static_cast<size_t>(length));
}

void BriselSaxParser::detectCharset()
{
    Detector* detector = charset_detector_open();
    if (!detector) {
        log_ << "Warning: Could not create charset detector\n";
    } else {
        charset_detector_feed(detector, html_.data(), html_.size());
        if (const char* name = charset_detector_close(detector)) {
            charset_ = name;
            if (verbose_)
                log_ << "Could not found explicit information about encoding. Estimated encoding: "
                     << charset_ << "\n";
            createConverter();
        }
    }
    if (charset_.empty()) {
        if (verbose_)
            log_ << "Could not detect encoding. Document is assumed to be encoded in UTF-8\n";
        charset_ = "UTF-8";
    }
}

void BriselSaxParser::foundTag(htmlcxx::HTML::Node node, bool isEnd)
{
    // Markup that gives no text still takes time, and a stop ends it.
    if (!DocumentBudget::currentMayWalk())
        throw BudgetSpent();
    const std::string name = lowerCase(node.tagName());
    if (isEnd)
        closingTag(name);
    else
        openingTag(node, name);
}

void BriselSaxParser::openingTag(htmlcxx::HTML::Node& node, const std::string& name)
{
    bool present = false;
    if (name == "title") {
        inTitle_ = true;
    } else if (name == "style") {
        inStyle_ = true;
    } else if (name == "p") {
        if (inList_)
            blockStart();
        paragraph();
    } else if (isBlock(name)) {
        blockStart();
    } else if (name == "ol" || name == "ul") {
        node.parseAttributes();
        append("\n");
        inList_ = true;
        inTable_ = false;
        std::unique_ptr<HtmlList> list(new HtmlList);
        bool noMarkers = name == "ol" ? orderedListsUnmarked_ : unorderedListsUnmarked_;
        std::string style = attributeOf(node, "style", present);
        if (present) {
            std::map<std::string, std::string> declarations = parseStyleAttribute(style);
            auto listStyle = declarations.find("list-style");
            if (listStyle != declarations.end() && listStyle->second == "none")
                noMarkers = true;
        }
        list->setShowsMarkers(!noMarkers);
        list->ordered = name == "ol";
        target_ = &list->text;
        openContainer(std::move(list));
    } else if (name == "li") {
        // An item may end without its end tag, at the next item
        // (HTML 4.01, section 10.2).
        if (!inList_)
            blockStart();
        else if (hasText(containers_.back()->text))
            containers_.back()->endItem();
    } else if (name == "td" || name == "th") {
        if (inTable_)
            static_cast<HtmlTable&>(*containers_.back()).endOpenCell();
        else
            blockStart();
    } else if (name == "tr" && inTable_) {
        static_cast<HtmlTable&>(*containers_.back()).endOpenRow();
    } else if (name == "br") {
        append("\n");
    } else if (name == "script" || name == "iframe") {
        inScript_ = true;
    } else if (name == "a") {
        node.parseAttributes();
        std::string href = attributeOf(node, "href", present);
        if (present && !href.empty()) {
            inLink_ = true;
            if (href[0] == '#' || href.compare(0, 10, "javascript") == 0)
                linkUrl_.clear();
            else
                linkUrl_ = convert(href);
            linkText_.clear();
            target_ = &linkText_;
        }
    } else if (name == "img") {
        node.parseAttributes();
        std::string alt = attributeOf(node, "alt", present);
        if (present)
            append(convert(alt) + "\n");
    } else if (name == "table") {
        // A block: the text before it ends its line.
        blockStart();
        inList_ = false;
        inTable_ = true;
        std::unique_ptr<HtmlTable> table(new HtmlTable);
        target_ = &table->text;
        openContainer(std::move(table));
    } else if (name == "body") {
        if (charset_.empty())
            detectCharset();
    } else if (name == "meta") {
        if (!charset_.empty())
            return;
        node.parseAttributes();
        std::string content = attributeOf(node, "content", present);
        if (present) {
            const size_t at = content.find("charset");
            if (at != std::string::npos) {
                for (size_t i = at + 7; i < content.size() && content[i] != ';'; ++i) {
                    if (!isSpace(content[i]) && content[i] != '=')
                        charset_.push_back(content[i]);
                }
            }
        } else {
            std::string charset = attributeOf(node, "charset", present);
            if (present)
                charset_ = charset;
        }
        takeDeclaredCharset();
    }
}

void BriselSaxParser::containerClosed()
{
    if (containers_.empty()) {
        inList_ = false;
        inTable_ = false;
        target_ = &mainText_;
        return;
    }
    HtmlContainer& innermost = *containers_.back();
    inList_ = innermost.isList();
    inTable_ = innermost.isTable();
    target_ = &innermost.text;
}

void BriselSaxParser::closingTag(const std::string& name)
{
    if (name == "title") {
        inTitle_ = false;
    } else if (name == "style") {
        inStyle_ = false;
        scanStyleSheet();
    } else if (isBlock(name)) {
        lineBreak();
    } else if (name == "p") {
        if (inList_)
            lineBreak();
        paragraph();
    } else if (name == "a" && inLink_) {
        inLink_ = false;
        target_ = containers_.empty() ? &mainText_ : &containers_.back()->text;
        if (linkUrl_.empty()) {
            append(formatUrl(linkUrl_, linkText_, style_));
        } else {
            Link link(linkUrl_, formatUrl(linkUrl_, linkText_, style_), 0);
            links_.push_back(link);
            encodeLinkMarker(*target_, link);
        }
        append(" ");
    } else if (name == "table" && inTable_) {
        static_cast<HtmlTable&>(*containers_.back()).endOpenRow();
        std::unique_ptr<HtmlContainer> table = std::move(containers_.back());
        containers_.pop_back();
        containerClosed();
        append(formatTable(*table->rows(), style_));
    } else if (name == "tr" && inTable_) {
        static_cast<HtmlTable&>(*containers_.back()).endOpenCell();
        containers_.back()->endRow();
    } else if (name == "span" || name == "button") {
        append(" ");
    } else if (name == "td" || name == "th") {
        if (inTable_)
            containers_.back()->endCell();
        else
            lineBreak();
    } else if ((name == "script" || name == "iframe") && inScript_) {
        inScript_ = false;
    } else if ((name == "ul" || name == "ol") && inList_) {
        if (hasText(containers_.back()->text))
            containers_.back()->endItem();
        std::unique_ptr<HtmlContainer> list = std::move(containers_.back());
        containers_.pop_back();
        containerClosed();
        if (!list->showsMarkers()) {
            OutputStyle unmarked;
            unmarked.listStyle.setPrefix("");
            append(formatList(*list->items(), unmarked));
        } else if (name == "ol") {
            append(formatNumberedList(*list->items()));
        } else {
            append(formatList(*list->items(), style_));
        }
        append("\n");
    } else if (name == "br") {
        append("\n");
    } else if (name == "li") {
        if (inList_)
            containers_.back()->endItem();
        else
            lineBreak();
    }
}

void BriselSaxParser::foundText(htmlcxx::HTML::Node node)
{
    const std::string& raw = node.text();
    if (inStyle_) {
        styleSheet_ += raw;
        return;
    }
    if (inTitle_ || inScript_)
        return;
    std::string collapsed;
    collapsed.reserve(raw.size());
    bool atTargetBlank = !target_->empty() && isSpace(target_->back());
    for (size_t i = 0; i < raw.size();) {
        if (!isSpace(raw[i])) {
            collapsed.push_back(raw[i++]);
            continue;
        }
        while (i < raw.size() && isSpace(raw[i]))
            ++i;
        if (!(collapsed.empty() && atTargetBlank))
            collapsed.push_back(' ');
    }
    append(convert(collapsed));
}

void BriselSaxParser::scanStyleSheet()
{
    static const std::string kListStyle = "list-style:";
    size_t from = 0;
    for (;;) {
        const size_t at = styleSheet_.find(kListStyle, from);
        if (at == std::string::npos)
            return;
        size_t i = at + kListStyle.size();
        std::string value;
        for (; i < styleSheet_.size() && styleSheet_[i] != ';'; ++i) {
            if (!isSpace(styleSheet_[i]))
                value.push_back(styleSheet_[i]);
        }
        from = i;
        if (value != "none")
            continue;
        const size_t brace = styleSheet_.rfind('{', at);
        if (brace == std::string::npos)
            continue;
        size_t end = brace;
        while (end > 0 && isSpace(styleSheet_[end - 1]))
            --end;
        size_t begin = end;
        while (begin > 0 && !isSpace(styleSheet_[begin - 1]))
            --begin;
        const std::string selector = styleSheet_.substr(begin, end - begin);
        if (selector == "li") {
            unorderedListsUnmarked_ = true;
            orderedListsUnmarked_ = true;
        } else if (selector == "ul") {
            unorderedListsUnmarked_ = true;
        } else if (selector == "ol") {
            orderedListsUnmarked_ = true;
        }
    }
}

// A page may end with lists, tables or a link still open (an end tag left
// out, or swallowed by broken markup): each is closed as its end tag would
// close it, innermost first, so that its text and everything written into it
// after it (the rest of the page) is kept.
void BriselSaxParser::closeOpenElements()
{
    if (inLink_)
        closingTag("a");
    while (!containers_.empty()) {
        const HtmlContainer& innermost = *containers_.back();
        if (innermost.isTable())
            closingTag("table");
        else
            closingTag(static_cast<const HtmlList&>(innermost).ordered ? "ol" : "ul");
    }
}

void BriselSaxParser::endParsing()
{
    closeOpenElements();
    decodeLinkMarkers(mainText_, links_, log_);
    std::vector<char>().swap(entityBuffer_);
    converter_.reset();
}

// Fills a metadata record from the page's meta tags.
class BriselMetaSaxParser final : public htmlcxx::HTML::ParserSax {
public:
    explicit BriselMetaSaxParser(DocumentMetadata& metadata) : metadata_(metadata) {}

protected:
    void foundTag(htmlcxx::HTML::Node node, bool) override
    {
        if (lowerCase(node.tagName()) != "meta")
            return;
        node.parseAttributes();
        bool present = false;
        const std::string name = lowerCase(attributeOf(node, "name", present));
        const std::string content = attributeOf(node, "content", present);
        std::tm date = {};
        if (name == "author" || name == "dcterms.creator") {
            metadata_.setAuthor(content);
        } else if (name == "changedby" || name == "dcterms.contributor") {
            if (*metadata_.lastModifiedBy() == '\0')
                metadata_.setLastModifiedBy(content);
        } else if (name == "created" || name == "dcterms.issued") {
            // A value that is no date leaves the date unset.
            if (stringToDate(content, date))
                metadata_.setCreationDate(date);
        } else if (name == "changed" || name == "dcterms.modified") {
            if (metadata_.lastModificationDate().tm_year == 0 && stringToDate(content, date))
                metadata_.setLastModificationDate(date);
        }
    }

private:
    DocumentMetadata& metadata_;
};

}  // namespace

struct HTMLParser::Implementation {
    bool error = false;
    bool skipCharset = false;
    std::string sourceName;
    bool verbose = false;
    std::ostream* log = &std::cerr;
    std::unique_ptr<DataStream> stream;
    std::vector<Link> links;

    // The input as the parser reads it, with the charset its byte-order
    // mark names (else ""): a page in UTF-16 becomes UTF-8, for the markup
    // cannot be parsed in 16-bit units; the mark itself is dropped.
    bool readPage(std::string& html, std::string& charset)
    {
        if (!readInput(html))
            return false;
        std::size_t markLength = 0;
        const char* marked = skipCharset ? nullptr : byteOrderMarkCharset(html, markLength);
        if (!marked)
            return true;
        if (verbose)
            *log << "Following encoding was detected: " << marked << "\n";
        html.erase(0, markLength);
        if (std::strcmp(marked, "UTF-8") != 0)
            convertToUtf8(marked, html, html);
        charset = "UTF-8";
        return true;
    }

    // The input, at most limits::kMaxParsedMarkupBytes of it; false
    // (logged, error flag set) when it cannot be opened or read.
    bool readInput(std::string& html)
    {
        if (!stream->open()) {
            *log << "Error opening file " << sourceName << ".\n";
            error = true;
            return false;
        }
        const uint64_t size = stream->size();
        html.assign(static_cast<size_t>(std::min<uint64_t>(size, limits::kMaxParsedMarkupBytes)), '\0');
        if (size > html.size())
            *log << "Page is larger than " << limits::kMaxParsedMarkupBytes << " bytes: it is read up to there.\n";
        if (!html.empty() && !stream->read(&html[0], 1, static_cast<uint32_t>(html.size()))) {
            stream->close();
            *log << "Error reading file " << sourceName << ".\n";
            error = true;
            return false;
        }
        stream->close();
        return true;
    }
};

HTMLParser::HTMLParser(const std::string& file_name) : impl(new Implementation)
{
    impl->sourceName = file_name;
    impl->stream.reset(new FileStream(file_name));
}

HTMLParser::HTMLParser(const char* data, std::size_t size) : impl(new Implementation)
{
    impl->sourceName = "Memory buffer";
    // Stream positions are 32-bit: a larger block is refused as unreadable.
    const uint32_t usable = size > limits::kMaxStreamFileSize ? 0 : static_cast<uint32_t>(size);
    impl->stream.reset(new BufferStream(data, usable));
}

HTMLParser::~HTMLParser() = default;

void HTMLParser::setVerbose(bool verbose)
{
    impl->verbose = verbose;
}

void HTMLParser::setLogOutput(std::ostream& log)
{
    impl->log = &log;
}

void HTMLParser::skipCharsetConversion()
{
    impl->skipCharset = true;
}

bool HTMLParser::checkFormat()
{
    impl->error = false;
    if (!impl->stream->open()) {
        *impl->log << "Error opening file " << impl->sourceName << ".\n";
        impl->error = true;
        return false;
    }
    Search result = containsHtmlTag(*impl->stream);
    impl->stream->close();
    if (result == Search::ReadFailed) {
        *impl->log << "Error reading file " << impl->sourceName << ".\n";
        impl->error = true;
        return false;
    }
    return result == Search::Found;
}

std::string HTMLParser::extractText(const OutputStyle& style)
{
    impl->error = false;
    std::string html;
    std::string charset;
    if (!impl->readPage(html, charset))
        return std::string();
    std::string text;
    BriselSaxParser parser(impl->links, text, html, style, *impl->log, impl->verbose,
                           impl->skipCharset, charset);
    try {
        parser.parse(html.c_str(), html.c_str() + html.size());
    } catch (const BudgetSpent&) {
        // The text up to there is kept, as at the end of the page.
    }
    // Text that no converter read (a charset iconv does not know, a page
    // without a body to detect at) keeps its bytes only as far as they are
    // UTF-8.
    return repairUtf8(std::move(text));
}

DocumentMetadata HTMLParser::getMetadata()
{
    impl->error = false;
    DocumentMetadata metadata;
    std::string html;
    std::string charset;
    if (!impl->readPage(html, charset))
        return metadata;
    BriselMetaSaxParser parser(metadata);
    parser.parse(html.c_str(), html.c_str() + html.size());
    return metadata;
}

void HTMLParser::takeLinks(std::vector<Link>& links) const
{
    links = impl->links;
}

bool HTMLParser::hasError() const
{
    return impl->error;
}

}  // namespace brisel
