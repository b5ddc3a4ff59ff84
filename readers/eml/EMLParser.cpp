#include "readers/eml/EMLParser.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <iostream>
#include <istream>
#include <iterator>
#include <sstream>
#include <stack>
#include <utility>

#include <mimetic/mimetic.h>
#include <mimetic/rfc822/datetime.h>

#include "extraction/CharsetConverter.h"
#include "extraction/DataStream.h"
#include "extraction/DocumentBudget.h"
#include "extraction/TXTParser.h"
#include "extraction/TextFunctions.h"
#include "readers/html/HTMLParser.h"
#include "support/Limits.h"

namespace brisel {

namespace {

// The header alone decides the format: the body, its parts and the text
// around them are skipped rather than kept in memory.
constexpr int kHeaderOnly =
    mimetic::imBody | mimetic::imChildParts | mimetic::imPreamble | mimetic::imEpilogue;

// The most of a file that the format check reads: a real header is far
// shorter, and one this long still shows its From and Date fields.
constexpr size_t kMaxHeaderBytes = 64 * 1024;

const std::string kAttachment = "attachment";
const std::string kMultipart = "multipart/";
const std::string kText = "text/";
const std::string kTextHtml = "text/html";
const std::string kTextXhtml = "text/xhtml";

std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// What mimetic's parser may do with one message. mimetic descends into
// nested parts by recursion and grows a header field's buffer by a fixed
// step, copying it each time; a crafted mail of a few megabytes would
// overflow the stack or keep the parser busy for hours. The guard stops
// the parse once parts nest deeper than limits::kMaxMimeDepth (what was
// read so far stays) and cuts header fields at
// limits::kMaxMailHeaderFieldBytes.
struct ParseGuard {
    const char* end = nullptr;
    const std::stack<mimetic::MimeEntity*>* entities = nullptr;
    bool stopped = false;
    bool inBody = false;
    bool atLineStart = true;
    size_t fieldBytes = 0;

    bool halted()
    {
        if (!stopped && entities && entities->size() > static_cast<size_t>(limits::kMaxMimeDepth))
            stopped = true;
        return stopped;
    }
};

// The bytes of the message as mimetic reads them: it tests for the end
// before every read, so a halted parse sees the end at once, and bytes of
// an overlong header field are stepped over.
class GuardedIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    GuardedIterator() = default;
    GuardedIterator(const char* at, ParseGuard* guard) : at_(at), guard_(guard) {}
    reference operator*() const { return *at_; }
    GuardedIterator& operator++()
    {
        advance();
        return *this;
    }
    GuardedIterator operator++(int)
    {
        GuardedIterator before = *this;
        advance();
        return before;
    }
    bool operator==(const GuardedIterator& other) const
    {
        return guard_->halted() || at_ == other.at_;
    }
    bool operator!=(const GuardedIterator& other) const { return !(*this == other); }

private:
    void advance()
    {
        const char c = *at_++;
        ParseGuard& g = *guard_;
        if (g.inBody)
            return;
        if (c == '\r' || c == '\n') {
            g.atLineStart = true;
            return;
        }
        // A line that starts with a blank continues the field (folding).
        if (g.atLineStart && c != ' ' && c != '\t')
            g.fieldBytes = 0;
        g.atLineStart = false;
        if (++g.fieldBytes >= limits::kMaxMailHeaderFieldBytes) {
            while (at_ != g.end && *at_ != '\r' && *at_ != '\n')
                ++at_;
        }
    }

    const char* at_ = nullptr;
    ParseGuard* guard_ = nullptr;
};

using BaseMimeParser = mimetic::IteratorParser<GuardedIterator, std::input_iterator_tag>;

// mimetic's parser with the guard watching its part stack. Everything it
// reads outside copy_until_boundary is header.
class GuardedMimeParser final : public BaseMimeParser {
public:
    GuardedMimeParser(mimetic::MimeEntity& entity, ParseGuard& guard)
        : BaseMimeParser(entity), guard_(guard)
    {
        guard_.entities = &m_entityStack;
    }

protected:
    void copy_until_boundary(mimetic::ParsingElem element) override
    {
        guard_.inBody = true;
        BaseMimeParser::copy_until_boundary(element);
        guard_.inBody = false;
        guard_.atLineStart = true;
        guard_.fieldBytes = 0;
    }

private:
    ParseGuard& guard_;
};

// False when the parse was stopped by the nesting limit.
bool parseMessage(const std::string& data, mimetic::MimeEntity& entity, int mask)
{
    ParseGuard guard;
    guard.end = data.data() + data.size();
    GuardedMimeParser parser(entity, guard);
    parser.iMask(mask);
    parser.run(GuardedIterator(data.data(), &guard), GuardedIterator(guard.end, &guard));
    return !guard.stopped;
}

// The text of a header field as mimetic holds it; "" when it is absent.
std::string fieldText(const mimetic::Header& header, const char* name)
{
    return header.hasField(name) ? header.field(name).value() : std::string();
}

// An output iterator that keeps what a decoder gives as far as the
// document's budget lets bytes be decoded (from a mail of mailBytes), and
// passes over the rest: a part of a few hundred megabytes of base64 costs
// the time of its decoding, not its memory.
class BudgetedInserter {
public:
    using iterator_category = std::output_iterator_tag;
    using value_type = void;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = void;

    // At most limit bytes are kept in any case.
    BudgetedInserter(std::string& out, uint64_t mailBytes, uint64_t limit, bool& cut)
        : out_(&out), mailBytes_(mailBytes), limit_(limit), cut_(&cut)
    {
    }
    BudgetedInserter& operator=(char c)
    {
        if (*cut_)
            return *this;
        if (out_->size() >= limit_) {
            *cut_ = true;
            return *this;
        }
        if (pending_ == 0) {
            // Counted a piece at a time, so that the budget is asked rarely.
            pending_ = kPiece;
            if (!DocumentBudget::currentChargeDecoded(kPiece, mailBytes_)) {
                *cut_ = true;
                return *this;
            }
        }
        --pending_;
        out_->push_back(c);
        return *this;
    }
    BudgetedInserter& operator*() { return *this; }
    BudgetedInserter& operator++() { return *this; }
    BudgetedInserter& operator++(int) { return *this; }

private:
    static constexpr uint64_t kPiece = 64 * 1024;
    std::string* out_;
    uint64_t mailBytes_;
    uint64_t limit_;
    bool* cut_;
    uint64_t pending_ = 0;
};

// The Content-Type text as mimetic renders it (parameters re-quoted). A
// part without the field is text/plain (RFC 2045, section 5.2).
std::string contentTypeText(const mimetic::Header& header)
{
    if (!header.hasField("Content-Type"))
        return "text/plain";
    return header.contentType().str();
}

}  // namespace

struct EMLParser::Implementation {
    std::string sourceName;
    bool error = false;
    bool verbose = false;
    std::ostream* log = &std::cerr;
    // A file is opened the way every file of the extraction layer is, so
    // that a named pipe or a device never blocks the reader.
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer;
    std::unique_ptr<std::istream> input;
    std::vector<Link> links;
    std::vector<Attachment> attachments;
    // The bytes of the mail read, which its decoded parts are measured
    // against; and whether the document's budget cut the text.
    uint64_t mailBytes = 0;
    bool budgetSpent = false;

    // Back to the input's start; false when it did not open.
    bool rewind()
    {
        if (input->bad()) {
            *log << "Error opening file " << sourceName << "\n";
            error = true;
            return false;
        }
        input->clear();
        input->seekg(0);
        skipMboxLine();
        return true;
    }

    // A message saved from a mailbox starts with its "From " separator line,
    // which belongs to the mailbox, not to the header (and would hide the
    // fields after it from the parser).
    void skipMboxLine()
    {
        static const char kSeparator[] = "From ";
        char start[sizeof kSeparator - 1] = {};
        input->read(start, sizeof start);
        if (input->gcount() == static_cast<std::streamsize>(sizeof start) &&
            std::equal(start, start + sizeof start, kSeparator)) {
            input->ignore(kMaxHeaderBytes, '\n');
        } else {
            input->clear();
            input->seekg(0);
        }
    }

    // The input from its start, at most limits::kMaxParsedMarkupBytes of it; false
    // when it did not open.
    bool readInput(std::string& data)
    {
        if (!rewind())
            return false;
        data.clear();
        char piece[64 * 1024];
        while (data.size() < limits::kMaxParsedMarkupBytes && !DocumentBudget::currentStopped()) {
            const size_t want = std::min<size_t>(sizeof piece, limits::kMaxParsedMarkupBytes - data.size());
            input->read(piece, static_cast<std::streamsize>(want));
            const std::streamsize got = input->gcount();
            if (got <= 0)
                break;
            data.append(piece, static_cast<size_t>(got));
        }
        if (data.size() >= limits::kMaxParsedMarkupBytes)
            *log << "Mail is larger than " << limits::kMaxParsedMarkupBytes << " bytes: it is read up to there.\n";
        mailBytes = data.size();
        return true;
    }

    // The message header from the input's start: up to and including the
    // first empty line, at most kMaxHeaderBytes. False when it did not open.
    bool readHeader(std::string& header)
    {
        if (!rewind())
            return false;
        header.clear();
        std::string line;
        while (header.size() < kMaxHeaderBytes && input->good()) {
            line.clear();
            // One line, never more than what is left of the bound.
            for (int c; header.size() + line.size() < kMaxHeaderBytes &&
                        (c = input->get()) != std::char_traits<char>::eof();) {
                line += static_cast<char>(c);
                if (c == '\n')
                    break;
            }
            header += line;
            if (line == "\n" || line == "\r\n")
                break;
        }
        return true;
    }

    // The check: the header, read alone, has From and Date. Nothing past the
    // header is read, so a large file of another format costs little. A
    // file that is mail by its name needs less: mail programs open a
    // message with no Date (drafts, messages written by scripts) as long as
    // it has a From or a Subject.
    bool isMail(bool byName)
    {
        std::string header;
        if (!readHeader(header))
            return false;
        mimetic::MimeEntity message;
        parseMessage(header, message, kHeaderOnly);
        const mimetic::Header& fields = message.header();
        if (byName)
            return fields.hasField("From") || fields.hasField("Subject");
        return fields.hasField("From") && fields.hasField("Date");
    }

    void parseWhole(const std::string& data, mimetic::MimeEntity& message)
    {
        if (!parseMessage(data, message, mimetic::imNone))
            *log << "Warning: parts nested too deeply; the rest of the message is skipped\n";
    }

    // At most limit bytes of the part are decoded.
    std::string decodeTransferEncoding(const mimetic::MimeEntity& part, uint64_t limit = UINT64_MAX);
    void extractMimePartText(const mimetic::MimeEntity& part, std::string& text,
                             const OutputStyle& style);
};

std::string EMLParser::Implementation::decodeTransferEncoding(const mimetic::MimeEntity& part, uint64_t limit)
{
    const std::string mechanism = part.header().contentTransferEncoding().mechanism();
    const std::string lower = lowerCase(mechanism);
    const mimetic::Body& body = part.body();
    std::string decoded;
    bool cut = false;
    if (lower == "base64") {
        if (verbose)
            *log << "Using base64 decoding\n";
        mimetic::Base64::Decoder decoder;
        mimetic::decode(body.begin(), body.end(), decoder, BudgetedInserter(decoded, mailBytes, limit, cut));
    } else if (lower == "quoted-printable") {
        if (verbose)
            *log << "Using quoted_printable decoding\n";
        mimetic::QP::Decoder decoder;
        mimetic::decode(body.begin(), body.end(), decoder, BudgetedInserter(decoded, mailBytes, limit, cut));
    } else if (lower == "8bit" || lower == "7bit" || lower == "binary") {
        if (verbose)
            *log << "Using eightbit/sevenbit/binary decoding\n";
        decoded.assign(body.begin(), body.end());
    } else {
        *log << "Unknown encoding: " << mechanism << "\n";
        decoded.assign(body.begin(), body.end());
    }
    if (cut)
        *log << "Part decoded up to the document's budget.\n";
    return decoded;
}

void EMLParser::Implementation::extractMimePartText(const mimetic::MimeEntity& part,
                                                    std::string& text, const OutputStyle& style)
{
    const mimetic::Header& header = part.header();
    const std::string contentType = contentTypeText(header);
    // Media types compare without regard to case (RFC 2045, section 5.1).
    const std::string type = lowerCase(contentType);
    const std::string disposition = fieldText(header, "Content-Disposition");
    if (disposition.find(kAttachment) == std::string::npos && startsWith(type, kText)) {
        // A text part gives about a byte of text a byte (two in a 16-bit
        // charset): more than twice what the text budget keeps would only
        // be cut.
        const DocumentBudget* budget = DocumentBudget::current();
        std::string body = decodeTransferEncoding(part, budget ? 2 * budget->caps().textBytes : UINT64_MAX);
        bool converted = false;
        const std::string charset =
            header.hasField("Content-Type") ? header.contentType().param("charset") : std::string();
        if (!charset.empty()) {
            CharsetConverter converter(charset, "UTF-8");
            if (converter.isValid()) {
                body = converter.convert(body);
            } else {
                *log << "Warning: Cant convert text to UTF-8 from " << charset;
                // The raw bytes stay, but only as far as they are UTF-8.
                body = repairUtf8(std::move(body));
            }
            converted = true;
        }
        if (startsWith(type, kTextHtml) || startsWith(type, kTextXhtml)) {
            HTMLParser html(body.data(), body.size());
            html.setLogOutput(*log);
            html.setVerbose(verbose);
            if (converted)
                html.skipCharsetConversion();
            std::string partText = html.extractText(style);
            html.takeLinks(links);
            if (html.hasError())
                *log << "Warning: Error while parsing html\n";
            for (Link& link : links)
                link.setPosition(link.position() + static_cast<uint32_t>(text.size()));
            body.swap(partText);
        } else if (!converted) {
            TXTParser plain(body.data(), static_cast<uint32_t>(body.size()));
            plain.setLogOutput(*log);
            plain.setVerbose(verbose);
            std::string partText = plain.extractText();
            if (plain.hasError())
                *log << "Warning: Error while parsing txt";
            body.swap(partText);
        }
        text += body;
        text += "\n\n";
        // The HTML reader counted the text it gave itself.
        const bool counted = startsWith(type, kTextHtml) || startsWith(type, kTextXhtml);
        if (!DocumentBudget::currentChargeText(counted ? 0 : body.size() + 2))
            budgetSpent = true;
        return;
    }

    if (!startsWith(type, kMultipart)) {
        std::string name;
        if (header.hasField("Content-Disposition")) {
            name = header.contentDisposition().param("filename");
            if (name.empty())
                name = "Unknown attachment";
        } else if (header.hasField("Content-Type")) {
            name = "unnamed_" + std::string(header.contentType().type()) + "." +
                   std::string(header.contentType().subtype());
        } else {
            name = "Unknown attachment";
        }
        Attachment attachment(name);
        attachment.setBinaryContent(decodeTransferEncoding(part));
        for (const char* field :
             {"Content-Type", "Content-Disposition", "Content-Description", "Content-ID"}) {
            std::string value = fieldText(header, field);
            if (!value.empty())
                attachment.addField(field, MetaValue(value));
        }
        attachments.push_back(attachment);
    }
    for (const mimetic::MimeEntity* child : part.body().parts()) {
        // Past the document's budget the parts after it are passed over;
        // the text read so far is kept.
        if (budgetSpent || !DocumentBudget::currentMayWalk())
            return;
        extractMimePartText(*child, text, style);
    }
}

EMLParser::EMLParser(const std::string& file_name) : impl(new Implementation)
{
    impl->sourceName = file_name;
    if (std::FILE* file = fopenUtf8(file_name.c_str(), "rb"))
        impl->buffer.reset(new __gnu_cxx::stdio_filebuf<char>(file, std::ios::in | std::ios::binary));
    impl->input.reset(new std::istream(impl->buffer.get()));
    if (!impl->buffer)
        impl->input->setstate(std::ios::badbit);
}

EMLParser::EMLParser(const char* data, std::size_t size) : impl(new Implementation)
{
    impl->input.reset(new std::istringstream(std::string(data, size)));
}

EMLParser::~EMLParser()
{
    impl->input.reset();
    if (impl->buffer) {
        std::FILE* file = impl->buffer->file();
        impl->buffer.reset();
        std::fclose(file);
    }
}

void EMLParser::setVerbose(bool verbose)
{
    impl->verbose = verbose;
}

void EMLParser::setLogOutput(std::ostream& log)
{
    impl->log = &log;
}

bool EMLParser::checkFormat()
{
    return impl->isMail(false);
}

std::string EMLParser::extractText(const OutputStyle& style)
{
    std::string data;
    if (!impl->isMail(true) || !impl->readInput(data)) {
        impl->error = true;
        return std::string();
    }
    mimetic::MimeEntity message;
    impl->parseWhole(data, message);
    std::string text;
    impl->extractMimePartText(message, text, style);
    return text;
}

DocumentMetadata EMLParser::getMetadata()
{
    DocumentMetadata metadata;
    std::string data;
    if (!impl->isMail(true) || !impl->readInput(data)) {
        impl->error = true;
        return metadata;
    }
    mimetic::MimeEntity message;
    parseMessage(data, message, kHeaderOnly);
    const mimetic::Header& header = message.header();

    const std::string from = fieldText(header, "From");
    metadata.setAuthor(from);
    metadata.addField("From", MetaValue(from));
    // A message without a Date has no creation date (mimetic would make one
    // of nothing). The time zone is not applied: the date reads as the
    // sender wrote it.
    if (header.hasField("Date")) {
        mimetic::DateTime parsed(fieldText(header, "Date"));
        std::tm date = {};
        date.tm_sec = parsed.second();
        date.tm_min = parsed.minute();
        date.tm_hour = parsed.hour();
        date.tm_mday = parsed.day();
        date.tm_mon = parsed.month().ordinal() - 1;
        date.tm_year = parsed.year() - 1900;
        metadata.setCreationDate(date);
        metadata.addField("Date", MetaValue(date));
    }
    for (const char* field : {"To", "Subject", "MIME-Version", "Content-Type", "Content-Disposition",
                              "Content-Description", "Content-ID", "Message-ID", "Reply-To",
                              "Sender"}) {
        std::string value = fieldText(header, field);
        if (!value.empty())
            metadata.addField(field, MetaValue(value));
    }
    return metadata;
}

void EMLParser::takeLinks(std::vector<Link>& links) const
{
    links = impl->links;
}

void EMLParser::takeAttachments(std::vector<Attachment>& attachments) const
{
    attachments = impl->attachments;
}

bool EMLParser::hasError() const
{
    return impl->error;
}

}  // namespace brisel
