#include "readers/rtf/RTFParser.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <map>

#include "extraction/CharsetConverter.h"
#include "extraction/DataStream.h"
#include "extraction/DocumentBudget.h"
#include "extraction/TextFunctions.h"
#include "readers/xml/CommonXMLDocumentParser.h"
#include "support/Limits.h"

namespace brisel {

namespace {

// Command codes. 4 (\'hh) and 28 (control symbols) come from the reader
// itself; 10 is every word the table does not hold.
enum Command : int {
    ANSICPG = 0, FCHARSET = 1, UC = 2, U = 3, HEX = 4, PAR = 5, ROW = 8, CELL = 9,
    UNKNOWN = 10, OVERLAY = 11, PICT = 12, F = 13, AUTHOR = 14, FONTTBL = 15, INFO = 16,
    STYLESHEET = 17, COLORTBL = 18, LISTOVERRIDETABLE = 19, LISTTABLE = 20, RSIDTBL = 21,
    GENERATOR = 22, DATAFIELD = 23, LANG = 24, LINE = 25, PARD = 26, TAB = 27, SYMBOL = 28,
    EMDASH = 29, ENDASH = 30, EMSPACE = 31, ENSPACE = 32, BULLET = 33, LQUOTE = 34,
    RQUOTE = 35, LDBLQUOTE = 36, RDBLQUOTE = 37, ZWNJ = 38, FLDINST = 39, FLDRSLT = 40,
    ANNOTATION = 41, ATNDATE = 42, ATNAUTHOR = 43,
};

struct ControlWord {
    const char* name;
    Command code;
};

// Searched from the first entry; names compare exactly.
const ControlWord rtfControlWords[] = {
    {"uc", UC}, {"ansicpg", ANSICPG}, {"pard", PARD}, {"par", PAR}, {"cell", CELL},
    {"row", ROW}, {"overlay", OVERLAY}, {"pict", PICT}, {"author", AUTHOR}, {"f", F},
    {"fonttbl", FONTTBL}, {"info", INFO}, {"stylesheet", STYLESHEET}, {"colortbl", COLORTBL},
    {"line", LINE}, {"listtable", LISTTABLE}, {"listoverridetable", LISTOVERRIDETABLE},
    {"rsidtbl", RSIDTBL}, {"generator", GENERATOR}, {"datafield", DATAFIELD}, {"lang", LANG},
    {"tab", TAB}, {"emdash", EMDASH}, {"endash", ENDASH}, {"emspace", EMSPACE},
    {"enspace", ENSPACE}, {"bullet", BULLET}, {"lquote", LQUOTE}, {"rquote", RQUOTE},
    {"ldblquote", LDBLQUOTE}, {"rdblquote", RDBLQUOTE}, {"zwnj", ZWNJ}, {"u", U},
    {"fldinst", FLDINST}, {"fldrslt", FLDRSLT}, {"fcharset", FCHARSET},
    {"annotation", ANNOTATION}, {"atndate", ATNDATE}, {"atnauthor", ATNAUTHOR},
};

// A control word's name holds at most this many letters (the limit of the
// RTF format description); a longer run goes on as text.
constexpr size_t kMaxWordLetters = 32;
// Digits of a parameter that are kept; the rest of a longer run is read
// and dropped, so that no run can overflow anything.
constexpr size_t kMaxParameterChars = 70;

Command lookUp(const std::string& name)
{
    for (const ControlWord& word : rtfControlWords) {
        if (name == word.name)
            return word.code;
    }
    return UNKNOWN;
}

// \fcharset to Windows code page. Charset 0 is ANSI, that is code page
// 1252; everything without a code page of its own falls back to 1250.
int codePageOfCharset(int32_t charset)
{
    switch (charset) {
    case 0: return 1252;
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 255: return 850;
    default: return 1250;
    }
}

bool isLetter(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

int hexValue(int c)
{
    if (isDigit(c))
        return c - '0';
    // RTF writers use both letter cases for \'hh.
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The leading signed decimal number of a run of digits and '-', saturated
// to 32 bits; 0 when the run does not start with a number.
int32_t parameterValue(const std::string& run)
{
    long long value = std::strtoll(run.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// One control word, control symbol or hex escape.
struct RtfCommand {
    std::string name;
    Command code = UNKNOWN;
    int32_t parameter = 0;
};

// Reads what follows a backslash; false when the input ends inside it.
bool readCommand(DataStream& stream, RtfCommand& command, bool verbose, std::ostream& log)
{
    command = RtfCommand();
    int c = stream.getc();
    if (c == -1)
        return false;
    if (isLetter(c)) {
        command.name.push_back(static_cast<char>(c));
        for (;;) {
            c = stream.getc();
            if (c == -1)
                return false;
            if (!isLetter(c) || command.name.size() >= kMaxWordLetters)
                break;
            command.name.push_back(static_cast<char>(c));
        }
        command.code = lookUp(command.name);
        stream.unGetc(c);
        if (isDigit(c) || c == '-') {
            std::string run;
            bool ended = false;
            for (;;) {
                c = stream.getc();
                if (c == -1) {
                    ended = true;
                    break;
                }
                if (!isDigit(c) && c != '-')
                    break;
                if (run.size() < kMaxParameterChars)
                    run.push_back(static_cast<char>(c));
            }
            if (ended) {
                command.parameter = -1;
            } else {
                stream.unGetc(c);
                command.parameter = parameterValue(run);
            }
        }
        // One blank or tab delimits the word and is not text.
        c = stream.getc();
        if (c != ' ' && c != '\t')
            stream.unGetc(c);
    } else if (c == '\'') {
        command.name = "'";
        command.code = HEX;
        for (int i = 0; i < 2; ++i) {
            c = stream.getc();
            if (c == -1)
                return false;
            int digit = hexValue(c);
            if (digit < 0) {
                stream.unGetc(c);
                break;
            }
            command.parameter = command.parameter * 16 + digit;
        }
    } else {
        command.name = std::string(1, static_cast<char>(c));
        command.code = SYMBOL;
        command.parameter = c;
    }
    if (verbose)
        log << "[cmd: " << command.name << " (" << command.parameter << ")]\n";
    return true;
}

// The Windows code pages in which a character may take two bytes (Japanese,
// simplified Chinese, Korean, traditional Chinese, Johab): there a lead byte
// and the byte after it, each written as \'hh, are one character.
bool isDoubleByteCodePage(const std::string& codePage)
{
    static const char* const kDoubleByte[] = {"CP932", "CP936", "CP949", "CP950", "CP1361"};
    for (const char* name : kDoubleByte) {
        if (codePage == name)
            return true;
    }
    return false;
}

bool isBlank16(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

std::u16string utf16LeUnits(const std::string& bytes)
{
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              static_cast<unsigned char>(bytes[i + 1]) << 8));
    return units;
}

// The UTF-16 units of every byte of one code page, each byte converted by
// itself; in a double-byte code page a byte that only starts a pair gives
// nothing alone and is a lead byte.
class ByteTable {
public:
    // False when the code page cannot be opened.
    bool load(const std::string& codePage)
    {
        converter_.reset(new CharsetConverter(codePage, "UTF-16LE"));
        if (!converter_->isValid())
            return false;
        doubleByte_ = isDoubleByteCodePage(codePage);
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            units_[b] = utf16LeUnits(converter_->convert(&byte, 1));
        }
        return true;
    }
    const std::u16string& units(unsigned char byte) const { return units_[byte]; }
    bool isLeadByte(unsigned char byte) const
    {
        return doubleByte_ && byte >= 0x80 && units_[byte].empty();
    }
    // The character of a lead byte and the byte after it. Where the two are
    // no pair of the code page, the lead byte gives nothing and the second
    // byte stands for itself.
    std::u16string pair(unsigned char lead, unsigned char second) const
    {
        const char bytes[2] = {static_cast<char>(lead), static_cast<char>(second)};
        return utf16LeUnits(converter_->convert(bytes, sizeof bytes));
    }

private:
    std::unique_ptr<CharsetConverter> converter_;
    bool doubleByte_ = false;
    std::u16string units_[256];
};

// The document converter: made by \ansicpg, switched by font references.
class DocumentConverter {
public:
    bool open(const std::string& codePage) { return select(codePage); }
    // Switches to another code page; one that cannot be opened leaves the
    // current one in place.
    bool select(const std::string& codePage)
    {
        auto found = tables_.find(codePage);
        if (found == tables_.end()) {
            std::unique_ptr<ByteTable> table(new ByteTable);
            if (!table->load(codePage))
                return false;
            found = tables_.emplace(codePage, std::move(table)).first;
        }
        current_ = found->second.get();
        return true;
    }
    const ByteTable& table() const { return *current_; }

private:
    std::map<std::string, std::unique_ptr<ByteTable>> tables_;
    const ByteTable* current_ = nullptr;
};

struct RtfGroupState {
    int32_t fallbackCount = 1;
    bool annotation = false;
};

// A Word date-time word (DTTM): minutes in bits 0-5, hours 6-10, day 11-15,
// month 16-19, years since 1900 20-28; the weekday bits 29-31 are ignored.
std::tm decodeDateWord(uint32_t word)
{
    std::tm date = {};
    date.tm_min = static_cast<int>(word & 0x3F);
    date.tm_hour = static_cast<int>((word >> 6) & 0x1F);
    date.tm_mday = static_cast<int>((word >> 11) & 0x1F);
    date.tm_mon = static_cast<int>((word >> 16) & 0x0F) - 1;
    date.tm_year = static_cast<int>((word >> 20) & 0x1FF);
    return date;
}

std::string latin1ToUtf8(const std::string& bytes)
{
    std::string text;
    for (char c : bytes)
        text += codepointToUtf8(static_cast<unsigned char>(c));
    return text;
}

// The text from the first occurrence of keyword up to the first of the
// stop bytes (or the end); false when the keyword does not occur.
bool valueAfter(const std::string& data, const char* keyword, const char* stops, std::string& value)
{
    size_t start = data.find(keyword);
    if (start == std::string::npos)
        return false;
    start += std::strlen(keyword);
    size_t end = data.find_first_of(stops, start);
    value = data.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

// \creatim and \revtim: \yr, \mo, \dy, \hr, \min and \sec each read
// independently; a year of 0 (or none) leaves the whole date empty.
std::tm decodeInfoDate(const std::string& text)
{
    std::tm date = {};
    auto number = [&text](const char* keyword, int& field) {
        size_t at = text.find(keyword);
        if (at == std::string::npos)
            return false;
        field = stringToInt(text.substr(at + std::strlen(keyword)));
        return true;
    };
    // A number may be any int the file writes; the field's base is taken
    // off without wrapping past the smallest.
    auto less = [](int value, int base) {
        return static_cast<int>(std::max<int64_t>(int64_t(value) - base, std::numeric_limits<int>::min()));
    };
    int year = 0;
    if (number("\\yr", year)) {
        if (year == 0)
            return date;
        date.tm_year = less(year, 1900);
    }
    if (number("\\mo", date.tm_mon))
        date.tm_mon = less(date.tm_mon, 1);
    number("\\dy", date.tm_mday);
    number("\\hr", date.tm_hour);
    number("\\min", date.tm_min);
    number("\\sec", date.tm_sec);
    return date;
}

// A leading integer, when there is one.
bool readCount(const std::string& text, int32_t& count)
{
    size_t i = text.find_first_not_of(" \t\r\n");
    if (i == std::string::npos)
        return false;
    size_t digits = i + (text[i] == '-' || text[i] == '+');
    if (digits >= text.size() || !isDigit(static_cast<unsigned char>(text[digits])))
        return false;
    count = stringToInt(text);
    return true;
}

// \binN: N bytes of raw data follow. They are skipped, never parsed, so
// that braces and backslashes among them cannot unbalance the groups.
void skipBinaryData(DataStream& in, const RtfCommand& command)
{
    if (command.name == "bin" && command.parameter > 0)
        in.seek(static_cast<int32_t>(std::min<int64_t>(command.parameter, in.size() - in.tell())), 1);
}

// The fallback after \uN: count characters, each byte, \'hh or other
// control word (with a \bin's data) being one. A group's brace ends the
// fallback early and is left to the group loop: a writer that gives fewer
// fallback bytes than \ucN says (or none) must not lose a group.
void skipFallback(DataStream& in, int32_t count, bool verbose, std::ostream& log)
{
    for (int32_t i = 0; i < count; ++i) {
        const int f = in.getc();
        if (f == -1)
            return;
        if (f == '{' || f == '}') {
            in.unGetc(f);
            return;
        }
        // Writers wrap long lines anywhere, also between a character and
        // its fallback: a line end is no part of the text, nor a fallback.
        if (f == '\r' || f == '\n') {
            --i;
            continue;
        }
        if (f == '\\') {
            RtfCommand dropped;
            if (!readCommand(in, dropped, verbose, log))
                return;
            skipBinaryData(in, dropped);
        }
    }
}

}  // namespace

struct RTFParser::Implementation {
    std::string sourceName;
    std::unique_ptr<DataStream> stream;
    bool error = false;
    bool verbose = false;
    std::ostream* log = &std::cerr;

    std::string extract();
};

RTFParser::RTFParser(const std::string& file_name) : impl(new Implementation)
{
    impl->sourceName = file_name;
    impl->stream.reset(new FileStream(file_name));
}

RTFParser::RTFParser(const char* data, std::size_t size) : impl(new Implementation)
{
    impl->sourceName = "Memory buffer";
    // Stream positions are 32-bit: a larger block is refused as unreadable.
    const uint32_t usable = size > limits::kMaxStreamFileSize ? 0 : static_cast<uint32_t>(size);
    impl->stream.reset(new BufferStream(data, usable));
}

RTFParser::~RTFParser() = default;

void RTFParser::setVerbose(bool verbose)
{
    impl->verbose = verbose;
}

void RTFParser::setLogOutput(std::ostream& log)
{
    impl->log = &log;
}

bool RTFParser::checkFormat()
{
    impl->error = false;
    if (!impl->stream->open()) {
        *impl->log << "Error opening file " << impl->sourceName << ".\n";
        impl->error = true;
        return false;
    }
    char signature[5];
    if (!impl->stream->read(signature, 1, sizeof signature)) {
        impl->stream->close();
        *impl->log << "Error reading signature from file " << impl->sourceName << ".\n";
        impl->error = true;
        return false;
    }
    impl->stream->close();
    return std::memcmp(signature, "{\\rtf", sizeof signature) == 0;
}

std::string RTFParser::extractText()
{
    impl->error = false;
    if (!checkFormat()) {
        *impl->log << "File " << impl->sourceName << " is not rtf.\n";
        impl->error = true;
        return std::string();
    }
    if (!impl->stream->open()) {
        *impl->log << "Error opening file " << impl->sourceName << ".\n";
        impl->error = true;
        return std::string();
    }
    std::string text = impl->extract();
    impl->stream->close();
    return text;
}

std::string RTFParser::Implementation::extract()
{
    DataStream& in = *stream;
    std::ostream& out = *log;
    std::vector<RtfGroupState> groups(1);
    size_t deepestGroups = 1;
    size_t skip = 0;  // 0, or the group depth below which skipping ends
    int32_t currentFont = 0;
    std::map<int32_t, std::string> fontCodePages;
    std::unique_ptr<DocumentConverter> converter;
    std::string annotationAuthor;
    std::tm annotationDate = {};
    std::u16string annotationText, mainText;

    // Set from \annotation until the annotation's block is written: the
    // text that the annotation's nested groups write to the main text starts
    // a word of its own, not the end of the anchor's last word.
    bool annotationStartsWord = false;
    // The lead byte of a double-byte character whose second byte has not
    // come yet, or -1.
    int leadByte = -1;

    // Set once the document's budget ends the reading (its text, its time,
    // a stop): the text read so far is kept, as at the end of the file.
    bool budgetSpent = false;
    auto target = [&]() -> std::u16string& {
        return groups.back().annotation ? annotationText : mainText;
    };
    auto emit = [&](const std::u16string& piece) {
        if (piece.empty())
            return;
        std::u16string& out = target();
        // Each unit is at least one byte of the document's text.
        if (!DocumentBudget::currentChargeText(piece.size()))
            budgetSpent = true;
        if (annotationStartsWord && &out == &mainText) {
            annotationStartsWord = false;
            if (!mainText.empty() && !isBlank16(mainText.back()) && !isBlank16(piece.front()))
                mainText += u'\n';
        }
        out += piece;
    };
    // Characters from commands: nothing of a skipped destination is text.
    // Line ends still part what the destination stood between.
    auto emitText = [&](const std::u16string& piece) {
        if (skip == 0)
            emit(piece);
    };
    auto appendByte = [&](unsigned char byte) {
        if (!converter) {
            emit(std::u16string(1, static_cast<char16_t>(byte)));
            return;
        }
        const ByteTable& table = converter->table();
        if (leadByte >= 0) {
            const std::u16string units = table.pair(static_cast<unsigned char>(leadByte), byte);
            leadByte = -1;
            if (units.empty() && table.isLeadByte(byte))
                leadByte = byte;
            else
                emit(units);
        } else if (table.isLeadByte(byte)) {
            leadByte = byte;
        } else {
            emit(table.units(byte));
        }
    };

    for (;;) {
        const int c = in.getc();
        if (c == -1 || budgetSpent || !DocumentBudget::currentMayWalk())
            return ustringToUtf8(wvWare::UString(mainText));
        // Only a byte (plain or \'hh) completes a pending lead byte; line
        // ends between the two are no part of the text.
        if (c == '{' || c == '}')
            leadByte = -1;
        if (c == '{') {
            groups.push_back(groups.back());
            // Groups nested in an annotation body belong to the main text.
            groups.back().annotation = false;
            // A file of braces alone nests without end, each group holding
            // its state: the deepest the nesting has been counts against
            // the document's budget as bytes decoded, past which the
            // reading ends with its text.
            if (groups.size() > deepestGroups) {
                deepestGroups = groups.size();
                if (!DocumentBudget::currentChargeDecoded(sizeof(RtfGroupState), in.size()))
                    budgetSpent = true;
            }
            continue;
        }
        if (c == '}') {
            const bool closedAnnotation = groups.back().annotation;
            groups.pop_back();
            // One brace too many after the document's group: the document
            // has ended, and what it said is kept.
            if (groups.empty())
                return ustringToUtf8(wvWare::UString(mainText));
            if (closedAnnotation && !groups.back().annotation) {
                std::string block = CommonXMLDocumentParser::formatComment(
                    latin1ToUtf8(annotationAuthor), dateToString(annotationDate),
                    ustringToUtf8(wvWare::UString(annotationText)));
                mainText += utf8ToUString(block).str();
                annotationStartsWord = false;
            }
            if (skip > groups.size() - 1)
                skip = 0;
            continue;
        }
        if (c != '\\') {
            if (c == '\r' || (c == '\n' && !groups.back().annotation))
                continue;
            if (skip != 0)
                leadByte = -1;
            else
                appendByte(static_cast<unsigned char>(c));
            continue;
        }

        RtfCommand command;
        if (!readCommand(in, command, verbose, out))
            continue;
        if (command.code != HEX || skip != 0)
            leadByte = -1;
        const int32_t n = command.parameter;
        auto startSkipping = [&] {
            if (skip == 0)
                skip = groups.size() - 1;
        };
        // \fldinst and \annotation are written as {\*\fldinst ...}: their
        // text is read although the \* of their own group asked to skip it.
        // Inside a group skipped from further out (a shape's text, a
        // destination this reader does not know) they stay skipped.
        auto stopSkippingHere = [&] {
            if (skip == groups.size() - 1)
                skip = 0;
        };
        switch (command.code) {
        case ANSICPG: {
            if (verbose)
                out << "Initializing converter for codepage " << n << "\n";
            converter.reset(new DocumentConverter);
            if (!converter->open("CP" + std::to_string(n))) {
                out << "Converter initialization ERROR!\n";
                converter.reset();
            } else if (verbose) {
                out << "Converter initialized.\n";
            }
            break;
        }
        case FCHARSET:
            if (verbose)
                out << "Setting win charset " << n << " for font number " << currentFont << "\n";
            fontCodePages[currentFont] = "CP" + std::to_string(codePageOfCharset(n));
            break;
        case UC:
            groups.back().fallbackCount = n;
            break;
        case U: {
            // Values above 32767 are written as negative numbers (the RTF
            // format description of \uN): N + 65536 is the character.
            const int64_t unit = n < 0 ? static_cast<int64_t>(n) + 65536 : n;
            if (skip == 0)
                emit(std::u16string(1, static_cast<char16_t>(unit & 0xFFFF)));
            skipFallback(in, groups.back().fallbackCount, verbose, out);
            break;
        }
        case HEX:
            if (skip == 0)
                appendByte(static_cast<unsigned char>(n));
            break;
        case PAR:
        case CELL:
        case LINE:
            emit(u"\n");
            break;
        case TAB: emitText(u"\t"); break;
        case EMDASH: emitText(u"\u2014"); break;
        case ENDASH: emitText(u"\u2013"); break;
        case EMSPACE:
        case ENSPACE: emitText(u" "); break;
        case BULLET: emitText(u"\u2022"); break;
        case LQUOTE: emitText(u"\u2018"); break;
        case RQUOTE: emitText(u"\u2019"); break;
        case LDBLQUOTE: emitText(u"\u201C"); break;
        case RDBLQUOTE: emitText(u"\u201D"); break;
        case ZWNJ: emitText(u"\uFEFF"); break;
        case PICT:
        case FONTTBL:
        case INFO:
        case STYLESHEET:
        case COLORTBL:
        case LISTTABLE:
        case LISTOVERRIDETABLE:
        case RSIDTBL:
        case GENERATOR:
        case DATAFIELD:
            startSkipping();
            break;
        case F: {
            auto font = fontCodePages.find(n);
            if (font != fontCodePages.end()) {
                if (verbose)
                    out << "Font number " << n << " referenced. Setting converter for encoding "
                        << font->second << "\n";
                if (converter) {
                    converter->select(font->second);
                } else if (isDoubleByteCodePage(font->second)) {
                    // Without \ansicpg bytes stand for themselves; the bytes
                    // of an East Asian font are pairs that only its code
                    // page decodes.
                    std::unique_ptr<DocumentConverter> fontConverter(new DocumentConverter);
                    if (fontConverter->open(font->second))
                        converter = std::move(fontConverter);
                }
            } else {
                currentFont = n;
            }
            break;
        }
        case SYMBOL:
            switch (n) {
            case '*': startSkipping(); break;
            case '\r':
            case '\n': emit(u"\n"); break;
            case '~': emitText(u"\u00A0"); break;
            case '-': emitText(u"\u00AD"); break;
            // A non-breaking hyphen still parts its two words.
            case '_': emitText(u"-"); break;
            case '{': emitText(u"{"); break;
            case '}': emitText(u"}"); break;
            case '\\': emitText(u"\\"); break;
            default: break;
            }
            break;
        case FLDINST:
            stopSkippingHere();
            if (skip == 0)
                emit(u"<");
            break;
        case FLDRSLT:
            if (skip == 0)
                emit(u">");
            break;
        case ANNOTATION:
            groups.back().annotation = true;
            annotationStartsWord = true;
            annotationText.clear();
            stopSkippingHere();
            break;
        case ATNDATE: {
            // The date word follows as a number. It is read modulo 2^32:
            // the weekday bits put it above the signed range, and some
            // writers (LibreOffice) give it as a negative number.
            std::string digits;
            int d = in.getc();
            if (d == '-') {
                digits.push_back('-');
                d = in.getc();
            }
            for (; d != -1; d = in.getc()) {
                if (!isDigit(d)) {
                    in.unGetc(d);
                    break;
                }
                if (digits.size() < kMaxParameterChars)
                    digits.push_back(static_cast<char>(d));
            }
            if (digits == "-")
                in.unGetc('-');
            const bool none = digits.empty() || digits == "-";
            const uint32_t word = none ? static_cast<uint32_t>(n)
                                       : static_cast<uint32_t>(std::strtoll(digits.c_str(), nullptr, 10));
            annotationDate = decodeDateWord(word);
            break;
        }
        case ATNAUTHOR:
            annotationAuthor.clear();
            for (int a = in.getc(); a != -1; a = in.getc()) {
                if (a == '}') {
                    in.unGetc(a);
                    break;
                }
                // The author goes into the text with the annotation.
                if (!DocumentBudget::currentChargeText(1))
                    break;
                annotationAuthor.push_back(static_cast<char>(a));
            }
            break;
        default:
            skipBinaryData(in, command);
            break;
        }
    }
}

DocumentMetadata RTFParser::getMetadata()
{
    impl->error = false;
    DocumentMetadata metadata;
    if (!checkFormat()) {
        *impl->log << "File " << impl->sourceName << " is not rtf.\n";
        impl->error = true;
        return metadata;
    }
    DataStream& stream = *impl->stream;
    if (!stream.open()) {
        *impl->log << "Error opening file " << impl->sourceName << ".\n";
        impl->error = true;
        return metadata;
    }
    // The information group stands at the start: a file larger than the
    // document's budget lets be loaded is searched as far as it allows.
    const uint64_t size = stream.size();
    std::string data(static_cast<size_t>(std::min<uint64_t>(size, DocumentBudget::currentDecodeLeft(size))), '\0');
    DocumentBudget::currentChargeDecoded(data.size(), size);
    if (!data.empty() && !stream.read(&data[0], 1, static_cast<uint32_t>(data.size()))) {
        *impl->log << "Error reading file " << impl->sourceName << ".\n";
        impl->error = true;
        stream.close();
        return metadata;
    }
    stream.close();

    std::string value;
    if (valueAfter(data, "\\author ", "{}", value))
        metadata.setAuthor(value);
    if (valueAfter(data, "\\operator ", "{}", value))
        metadata.setLastModifiedBy(value);
    if (valueAfter(data, "\\creatim", "}", value))
        metadata.setCreationDate(decodeInfoDate(value));
    if (valueAfter(data, "\\revtim", "}", value))
        metadata.setLastModificationDate(decodeInfoDate(value));
    int32_t count = 0;
    if (valueAfter(data, "\\nofpages", "}", value) && readCount(value, count))
        metadata.setPageCount(count);
    if (valueAfter(data, "\\nofwords", "}", value) && readCount(value, count))
        metadata.setWordCount(count);
    return metadata;
}

void RTFParser::takeLinks(std::vector<Link>&) const
{
}

bool RTFParser::hasError() const
{
    return impl->error;
}

}  // namespace brisel
