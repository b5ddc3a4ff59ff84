// The PDF syntax that the reader reads straight from the file: lines,
// comments, keywords, names, strings, numbers, references, arrays,
// dictionaries and the frame of a stream. The reader is lenient where the
// grammar leaves a choice (bytes it does not expect between objects are
// skipped) and strict where a structure is unusable (the end of the data
// inside an object is an error).

#include <cstring>
#include <new>

#include "extraction/DataStream.h"
#include "extraction/Exception.h"
#include "pdf/PDFConversions.h"
#include "pdf/PDFReader.h"
#include "support/Limits.h"

namespace brisel {
namespace pdf {

namespace {

// Takes the int that getc returns, so the negative end-of-data value is simply not a digit.
bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

// The bytes that end a name (ISO 32000-1, 7.2.2: white space and delimiters).
bool isNameDelimiter(int c)
{
    // The byte 0 counts as white space here, as PDF has it. A negative end-of-data value would
    // fall through to false, so readName tests for it before asking.
    switch (c) {
    case 0x00: case '\t': case '\n': case '\f': case '\r': case ' ':
    case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}':
        return true;
    default:
        return false;
    }
}

// Counts the arrays and dictionaries being read inside each other: each level
// is a stack frame, so a file of "[[[[..." must end in an error, not in a
// stack overflow.
class NestingGuard {
public:
    // A refused level throws before the increment, and a constructor that throws gets no
    // destructor call. The counter therefore stays balanced on the failure path as well as on the
    // normal one.
    explicit NestingGuard(int& depth) : depth(depth)
    {
        if (depth >= limits::kMaxPdfNestingDepth)
            throw Exception("PDF Reader: Arrays and dictionaries are nested too deeply");
        ++depth;
    }
    ~NestingGuard() { --depth; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    // A reference to the reader's own nestingDepth, so arrays inside dictionaries and dictionaries
    // inside arrays count against one common limit.
    int& depth;
};

// Shared with startValue, which picks one of the two by its in_dictionary argument when the data
// ends just after a "<".
const char kArrayEnd[] = "PDF Reader: Unexpected end of buffer during reading an array";
const char kDictionaryEnd[] = "PDF Reader: Unexpected end of buffer during reading a dictionary";

}  // namespace

// Stepping back is a relative seek rather than unGetc: the "<" dispatch
// steps back over two bytes, and a seek does that on every kind of stream.
void PDFReader::stepBack(int32_t count)
{
    // Whence 1 means relative to the current position. The count must equal the bytes really
    // consumed: a getc that reported the end of the data consumed none and must not be counted.
    stream->seek(-count, 1);
}

// Collects bytes until an end marker, which is consumed but not stored: "12 0" CR LF "abc" yields
// "12 0" and leaves the stream at "a". A last line that has no end marker is an error, not a short
// line.
void PDFReader::readLine(std::string& line)
{
    line.clear();
    for (;;) {
        int c = stream->getc();
        if (c < 0)
            throw Exception("PDF Reader: Cant read line, current content: " + messageExcerpt(line));
        if (c == '\n' || c == '%')
            return;
        if (c == '\r') {
            int next = stream->getc();
            // A CR may stand alone, so the byte after it is given back unless it is the LF of the
            // same line end. At the end of the data nothing was consumed, and a step back would
            // land on the CR again.
            if (next >= 0 && next != '\n')
                stepBack(1);
            return;
        }
        line += static_cast<char>(c);
    }
}

// Runs to the line end like readLine, except that a further "%" is ordinary comment text. Data
// that ends inside the comment is an error.
void PDFReader::skipComment()
{
    for (;;) {
        int c = stream->getc();
        if (c < 0)
            throw Exception("PDF Reader: Error while skipping comment: EOF");
        if (c == '\n')
            return;
        if (c == '\r') {
            int next = stream->getc();
            if (next >= 0 && next != '\n')
                stepBack(1);
            return;
        }
    }
}

// Compares byte by byte, with matched holding how many bytes of the keyword the latest input
// agrees with. The stream ends up just behind the keyword; an empty keyword consumes nothing.
void PDFReader::skipKeyword(const std::string& keyword)
{
    if (keyword.empty())
        return;
    size_t matched = 0;
    for (;;) {
        int c = stream->getc();
        if (c < 0)
            throw Exception("Unexpected end of buffer during skipping keyword: " + keyword);
        // A mismatch starts the count again without trying the byte as the
        // keyword's first one, so "eendstream" holds no "endstream" here.
        if (c == static_cast<unsigned char>(keyword[matched])) {
            if (++matched == keyword.size())
                return;
        } else {
            matched = 0;
        }
    }
}

// Skips to the slash, then gathers bytes until a delimiter. "/A#42 " gives "AB" and leaves the
// stream at the space. The slash itself is not part of the stored text.
void PDFReader::readName(PDFName* name)
{
    for (;;) {
        int c = stream->getc();
        if (c < 0)
            throw Exception("PDF Reader: Unexpected end of buffer during reading PDF name");
        if (c == '/')
            break;
    }
    std::string& text = name->text;
    text.clear();
    for (;;) {
        int c = stream->getc();
        if (c < 0)
            throw Exception("PDF Reader: Unexpected end of buffer during reading PDF name. Current content: "
                            + messageExcerpt(text));
        if (isNameDelimiter(c)) {
            // The delimiter may open the next token, as the second slash in "/Type/Page" does or
            // the first ">" that closes a dictionary, so it has to be read again by the caller.
            stepBack(1);
            return;
        }
        // The two bytes after "#" are taken without the delimiter test. That lets "#20" put a
        // space into a name, where a plain space would end it.
        if (c == '#') {
            // Two hex digits of either case; any other byte counts as 0.
            char digits[2];
            if (!stream->read(digits, 1, 2))
                throw Exception("PDF Reader: Unexpected end of buffer during reading PDF name. Current content: "
                                + messageExcerpt(text));
            text += static_cast<char>(hexPairToByte(digits));
        } else {
            text += static_cast<char>(c);
        }
    }
}

// The first "(" or "<" decides the form. Both branches store final bytes, so a later user of the
// string has no escapes or hex digits left to convert.
void PDFReader::readString(PDFString* string)
{
    string->isHex = false;
    std::string& bytes = string->bytes;
    bytes.clear();
    int c;
    do {
        c = stream->getc();
        if (c < 0)
            throw Exception("PDF Reader: Unexpected end of buffer during reading PDF string");
    } while (c != '(' && c != '<');

    if (c == '<') {
        char pair[2];
        // True while pair[0] holds a digit that still waits for its partner.
        bool half = false;
        for (;;) {
            int d = stream->getc();
            if (d < 0)
                throw Exception("PDF Reader: Unexpected end of buffer during reading PDF hex string. Current value: "
                                + messageExcerpt(bytes));
            if (d == '>') {
                // An odd number of digits is completed with a 0: "<48656>" gives the bytes 0x48,
                // 0x65 and 0x60.
                if (half) {
                    pair[1] = '0';
                    bytes += static_cast<char>(hexPairToByte(pair));
                }
                return;
            }
            char digit = static_cast<char>(d);
            toUpperHexDigit(&digit);
            // Bytes that are not hex digits, such as line breaks, are passed over without
            // disturbing a half-filled pair, so "<4 8>" reads like "<48>".
            if (!isUpperHexDigit(digit))
                continue;
            pair[half ? 1 : 0] = digit;
            if (half)
                bytes += static_cast<char>(hexPairToByte(pair));
            half = !half;
        }
    }

    // Builds the exception when called, so the excerpt shows the bytes gathered up to the point of
    // failure.
    auto endOfData = [&bytes]() {
        return Exception("PDF Reader: Unexpected end of buffer during reading PDF literal string. Current value: "
                         + messageExcerpt(bytes));
    };
    // After a CR: a following LF belongs to the same line end.
    auto skipLineFeed = [this, &endOfData]() {
        int next = stream->getc();
        if (next < 0)
            throw endOfData();
        if (next != '\n')
            stepBack(1);
    };
    // Counts the unescaped parentheses still open inside the string. "(a(b)c)" gives "a(b)c": the
    // inner pair raises the depth to 1 and lowers it to 0, and the next ")" ends the string.
    // Escaped parentheses take the backslash branch and leave the count alone.
    int depth = 0;
    for (;;) {
        int d = stream->getc();
        if (d < 0)
            throw endOfData();
        switch (d) {
        case '(':
            bytes += '(';
            ++depth;
            break;
        case ')':
            if (depth == 0)
                return;
            bytes += ')';
            --depth;
            break;
        // A bare CR and a CR LF pair inside the string both become a single LF.
        case '\r':
            skipLineFeed();
            bytes += '\n';
            break;
        case '\\': {
            int e = stream->getc();
            if (e < 0)
                throw endOfData();
            switch (e) {
            case 'n': case '\n': bytes += '\n'; break;
            case 'r': bytes += '\r'; break;
            case 't': bytes += '\t'; break;
            case 'b': bytes += '\b'; break;
            case 'f': bytes += '\f'; break;
            case '(': case ')': case '\\': bytes += static_cast<char>(e); break;
            case '\r': skipLineFeed(); break;
            default:
                if (isDigit(e)) {
                    // Three bytes in all, whatever the next two are.
                    int second = stream->getc();
                    // If the second byte is missing, the third is not asked for, so one test below
                    // covers both ways of running out of data.
                    int third = second < 0 ? -1 : stream->getc();
                    if (third < 0)
                        throw Exception("PDF Reader: Unexpected end of buffer during reading PDF literal string "
                                        "(octal number). Current value: " + messageExcerpt(bytes));
                    // The digits weigh 64, 8 and 1: "\101" gives 64 + 0 + 1 = 65, the letter "A".
                    // The mask keeps the low eight bits of larger values, so "\777", which is 511,
                    // becomes 255.
                    bytes += static_cast<char>(((e - '0') * 64 + (second - '0') * 8 + (third - '0')) & 0xFF);
                }
                // Any other escaped byte is dropped with its backslash.
                break;
            }
            break;
        }
        default:
            bytes += static_cast<char>(d);
            break;
        }
    }
}

void PDFReader::readBoolean(PDFBoolean* boolean)
{
    int c = stream->getc();
    if (c < 0)
        throw Exception("PDF Reader: Unexpected end of buffer during reading a boolean");
    // The first letter also settles how many more to consume: three after a "t", four otherwise.
    // The stream then stands behind the whole word.
    boolean->value = c == 't';
    char rest[4];
    if (!stream->read(rest, 1, boolean->value ? 3 : 4))
        throw Exception("PDF Reader: Unexpected end of buffer during reading a boolean");
}

void PDFReader::readNull(PDFNull*)
{
    char text[4];
    // The comparison runs only after all four bytes have arrived. The buffer has no terminating
    // zero, hence memcmp with an explicit length.
    if (!stream->read(text, 1, 4) || std::memcmp(text, "null", 4) != 0)
        throw Exception("PDF Reader: Invalid null value");
}

// Gathers digits and dots as text and keeps the sign apart, then converts once at the end. "-.5"
// becomes the text "0.5" with negative set, giving -0.5. A dot anywhere makes the result a float.
PDFObjectPtr PDFReader::readNumber()
{
    std::string text;
    bool negative = false;
    bool real = false;
    for (;;) {
        int c = stream->getc();
        if (c < 0)
            throw Exception("PDF Reader: Unexpected end of buffer during reading a numeric value");
        if (c == '+')
            continue;
        if (c == '-') {
            negative = true;
        } else if (c == '.') {
            real = true;
            // A leading dot gets a 0 in front, so the converter never sees text that starts with a
            // dot.
            text += text.empty() ? "0." : ".";
        } else if (isDigit(c)) {
            text += static_cast<char>(c);
        } else {
            // The byte that ends the number belongs to what follows, such as the "]" in "12]".
            stepBack(1);
            break;
        }
    }
    if (real) {
        double value = pdfStrtod(text.c_str(), nullptr);
        return std::make_unique<PDFNumericFloat>(negative ? -value : value);
    }
    char* end = nullptr;
    int32_t value = pdfStrtol32(text.c_str(), &end);
    // A result of 0 is valid for the text "0", where end has moved on. If end has not moved, no
    // digits were converted, as with a lone sign, and the value is refused.
    if (value == 0 && end == text.c_str())
        throw Exception("Error while converting number " + messageExcerpt(text) + " to long");
    // The text holds no sign, so the value is never INT32_MIN here.
    return std::make_unique<PDFNumericInteger>(negative ? -value : value);
}

// Consumes everything up to and including the "R". In "12 0 R" the first space stores 12 as the
// object number, the second stores 0 as the generation, and the "R" returns.
void PDFReader::readReference(PDFReferenceCall* reference)
{
    reference->objectNumber = 0;
    reference->generation = 0;
    std::string text;
    text.reserve(25);
    // How many of the two numbers are stored already; it also tells which field the gathered
    // digits go to.
    int taken = 0;
    for (;;) {
        int c = stream->getc();
        if (c < 0)
            throw Exception("PDF Reader: Unexpected end of buffer during reading a call to reference");
        if (isDigit(c)) {
            // Once both numbers are stored, further digits are dropped. The text stays empty, so a
            // third number cannot overwrite the generation.
            if (taken < 2)
                text += static_cast<char>(c);
            continue;
        }
        if (c == 'R') {
            if (taken == 2)
                return;
            continue;
        }
        // No digits are waiting, as when several separators follow each other, so there is nothing
        // to store.
        if (text.empty())
            continue;
        if (taken == 0) {
            reference->objectNumber = static_cast<uint32_t>(pdfStrtol32(text.c_str(), nullptr));
            // Object number 0 heads the free list in PDF and never names an object, so it is
            // refused here instead of being looked up later.
            if (reference->objectNumber == 0)
                throw Exception("PDF Reader: Error while reading \"" + messageExcerpt(text) + "\" as indirect reference.");
        } else {
            reference->generation = pdfStrtol32(text.c_str(), nullptr);
        }
        text.clear();
        ++taken;
    }
}

// Chooses the object type by looking ahead and leaves the stream at the value's first byte,
// because the read functions look for the opening byte themselves. When it returns null with
// *number false, the byte stays consumed and the calling loop moves on to the next one.
PDFObjectPtr PDFReader::startValue(int first, bool in_dictionary, bool* number)
{
    *number = false;
    switch (first) {
    case '(':
        stepBack(1);
        return std::make_unique<PDFString>();
    case '+': case '-': case '.':
        stepBack(1);
        *number = true;
        return nullptr;
    case '/':
        stepBack(1);
        return std::make_unique<PDFName>();
    case '<': {
        // One more byte separates a dictionary "<<" from a hex string "<". Both bytes are then
        // given back, which is why the step is two.
        int next = stream->getc();
        if (next < 0)
            throw Exception(in_dictionary ? kDictionaryEnd : kArrayEnd);
        stepBack(2);
        if (next == '<')
            return std::make_unique<PDFDictionary>();
        return std::make_unique<PDFString>();
    }
    case '[':
        stepBack(1);
        return std::make_unique<PDFArray>();
    // One letter is enough to choose the type here; the rest of the word is consumed later by
    // readBoolean.
    case 't': case 'f':
        stepBack(1);
        return std::make_unique<PDFBoolean>();
    case 'n':
        stepBack(1);
        return std::make_unique<PDFNull>();
    default:
        break;
    }
    if (!isDigit(first))
        return nullptr;

    // "n g R" only with single spaces (0x20) between its parts; anything
    // else after the digits makes it a number.
    int32_t count = 1;
    // Trace of "12 0 R": the "1" is already read, five more bytes bring count to 6, and the "R"
    // arrives after two spaces, so reference is set. The seek by -6 returns to the "1". In "[1 2
    // 3]" the "]" stops the scan first, and the 1 is read as a number.
    int spaces = 0;
    bool reference = false;
    for (;;) {
        int c = stream->getc();
        // No byte was consumed, so count is left as it is and the seek below still lands on the
        // first digit.
        if (c < 0)
            break;
        ++count;
        if (c == ' ') {
            // A third space rules out a reference, which keeps the look-ahead short in a long row
            // of numbers.
            if (++spaces == 3)
                break;
        } else if (c == 'R') {
            reference = spaces == 2;
            break;
        } else if (!isDigit(c)) {
            break;
        }
    }
    if (!stream->seek(-count, 1))
        throw Exception(in_dictionary ? "PDF Reader: Cant rewind cursor after reading a dictionary"
                                      : "PDF Reader: Cant rewind cursor during reading an array");
    if (reference)
        return std::make_unique<PDFReferenceCall>(this);
    *number = true;
    return nullptr;
}

// Dispatches to the read function for the type that startValue chose. Arrays and dictionaries come
// back through here for their own contents, which is the recursion that NestingGuard bounds.
// Numbers do not pass through, since readNumber creates its own object.
void PDFReader::fillValue(PDFObject* object)
{
    // isReferenceCall first: type() on a reference would load its target.
    if (object->isReferenceCall()) {
        readReference(object->asReferenceCall());
        return;
    }
    switch (object->type()) {
    case kPdfString: readString(object->asString()); break;
    case kPdfName: readName(object->asName()); break;
    case kPdfDictionary: readDictionary(object->asDictionary()); break;
    case kPdfArray: readArray(object->asArray()); break;
    case kPdfBoolean: readBoolean(object->asBoolean()); break;
    case kPdfNull: readNull(object->asNull()); break;
    default: break;
    }
}

void PDFReader::readArray(PDFArray* array)
{
    // Held for the whole call, so the level is given back on a normal return and on an exception
    // alike.
    NestingGuard guard(nestingDepth);
    for (;;) {
        int c = stream->getc();
        if (c < 0)
            throw Exception(kArrayEnd);
        if (c == '[')
            break;
    }
    for (;;) {
        int c = stream->getc();
        if (c < 0)
            throw Exception(kArrayEnd);
        // Only a "]" at this array's own level arrives here: those inside strings, comments and
        // nested arrays are consumed by the calls that read them.
        if (c == ']')
            return;
        if (c == '%') {
            skipComment();
            continue;
        }
        bool number = false;
        PDFObjectPtr element = startValue(c, false, &number);
        if (!element && !number)
            continue;
        try {
            if (number)
                element = readNumber();
            else
                fillValue(element.get());
        } catch (Exception& e) {
            // Every enclosing level adds its own message to the same exception, so an error in a
            // nested array carries the whole path outwards.
            e.appendError("PDF Reader: Error reading an array");
            throw;
        } catch (std::bad_alloc&) {
            // Turns memory exhaustion while reading an element into the reader's own exception
            // type, which is the type the handlers in the PDFReader constructor catch.
            throw Exception("Bad alloc");
        }
        // The element is added after it has been read in full. One that fails is destroyed with
        // its unique_ptr and leaves no partial entry in the array.
        array->elements.push_back(std::move(element));
    }
}

void PDFReader::readDictionary(PDFDictionary* dictionary)
{
    NestingGuard guard(nestingDepth);
    // The last byte this loop looked at, used to recognise the two-byte brackets. The starting
    // value -1 equals no byte.
    int previous = -1;
    for (;;) {
        int c = stream->getc();
        if (c < 0)
            throw Exception(kDictionaryEnd);
        if (c == '<' && previous == '<')
            break;
        previous = c;
    }
    bool keyExpected = true;
    std::string key;
    for (;;) {
        int c = stream->getc();
        if (c < 0)
            throw Exception(kDictionaryEnd);
        // Bytes consumed by nested reads do not enter previous. In "<</A<41>>>" previous is still
        // "<" after the string has been read, so the string's own ">" is not mistaken for half of
        // the closing pair.
        if (c == '>' && previous == '>')
            return;
        previous = c;
        if (c == '%') {
            skipComment();
            continue;
        }
        // Keys and values alternate. While a key is due, everything but a slash is passed over, so
        // in "/A 1 2 /B 3" the 2 is ignored. A key followed directly by ">>" gets no entry.
        if (keyExpected) {
            if (c != '/')
                continue;
            stepBack(1);
            PDFName name;
            try {
                readName(&name);
            } catch (Exception& e) {
                e.appendError("Error while reading dictionary name");
                throw;
            }
            key.swap(name.text);
            keyExpected = false;
            continue;
        }
        bool number = false;
        PDFObjectPtr value = startValue(c, true, &number);
        if (!value && !number)
            continue;
        try {
            if (number)
                value = readNumber();
            else
                fillValue(value.get());
        } catch (Exception& e) {
            e.appendError("PDF Reader: Cant read dictionary, error while reading entry: " + messageExcerpt(key));
            throw;
        } catch (std::bad_alloc&) {
            throw Exception("Bad alloc");
        }
        // A repeated key replaces (and destroys) the earlier value.
        dictionary->entries[key] = std::move(value);
        // Reached only after the value is stored; bytes skipped while looking for a value leave
        // the key waiting.
        keyExpected = true;
    }
}

// Needs the stream's dictionary to be filled already and the position to be before the "stream"
// keyword. The data is measured and skipped here, not loaded.
void PDFReader::readStream(PDFStream* stream_object)
{
    try {
        PDFDictionary* dictionary = stream_object->dictionary.get();
        PDFNumericInteger* length = dictionary->getObjAsNumericInteger("Length");
        // A negative Length would seek backwards over the dictionary and ask
        // the loader for a negative buffer: no usable stream has one.
        if (!length || length->value < 0)
            throw Exception("PDF Reader: Error while reading a stream: missing \"Length\" entry");
        stream_object->length = length->value;
        if (dictionary->getObjAsName("Filter") || dictionary->getObjAsArray("Filter"))
            stream_object->isDecoded = false;
        if (dictionary->getObjAsNumericInteger("N"))
            stream_object->isObjectStream = true;

        skipKeyword("stream");
        int c = stream->getc();
        // The keyword must be followed by LF or CR LF. After a lone CR the next byte is not an LF,
        // and the stream is refused.
        if (c == '\r')
            c = stream->getc();
        if (c != '\n')
            throw Exception("PDF Reader: Error while reading a stream: invalid beggining of the stream");
        // Taken before the data is skipped, so it marks the first data byte for the later load.
        stream_object->offset = stream->tell();

        // With an F entry the data lies in another file, so Length is not used to move the
        // position, and the search for "endstream" starts right here.
        if (dictionary->getObj("F")) {
            stream_object->isExternal = true;
        } else {
            // A file stream can seek past its end, so a Length beyond the
            // data is refused here rather than left for the loader to
            // allocate.
            uint64_t end = static_cast<uint64_t>(stream_object->offset) + static_cast<uint64_t>(stream_object->length);
            // The sum is made in 64 bits: 4,000,000,000 + 1,000,000,000 would wrap to 705,032,704
            // in 32 bits and pass the test. An end equal to the file size passes too, but then the
            // search for "endstream" finds no data and throws.
            if (end > stream->size() || !stream->seek(stream_object->length, 1))
                throw Exception("PDF Reader: Error while reading a stream: cant skip stream data");
        }
        // Searches onwards from the end of the data, so a line end or other bytes before the
        // keyword do no harm.
        skipKeyword("endstream");
    } catch (Exception& e) {
        e.appendError("PDF Reader: Error while reading stream");
        throw;
    }
}

}  // namespace pdf
}  // namespace brisel
