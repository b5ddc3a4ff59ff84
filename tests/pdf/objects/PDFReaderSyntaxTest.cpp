// The file syntax members of PDFReader, driven over small byte strings: what
// each reads, where it leaves the stream, and the backtrace it fails with.

#include "pdf/PDFReader.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <functional>
#include <string>

#include "extraction/DataStream.h"
#include "extraction/Exception.h"
#include "tests/pdf/Backtrace.h"
#include "tests/support/TempDir.h"

namespace brisel {
namespace pdf {
namespace {

// A reader over bytes that the test makes; nothing is read at construction.
class Input {
public:
    explicit Input(std::string bytes) : bytes(std::move(bytes)), stream(this->bytes.data(), this->bytes.size())
    {
        stream.open();
    }

    // The bytes from the current position to the end.
    std::string rest()
    {
        std::string out;
        for (int c = stream.getc(); c >= 0; c = stream.getc())
            out += static_cast<char>(c);
        return out;
    }

    std::string bytes;
    BufferStream stream;
    PDFReader reader{&stream, PDFReader::Unread{}};
};


// --------------------------------------------------------------- strings

struct StringCase {
    const char* name;
    std::string input;
    std::string bytes;
    std::string rest;  // what follows the string
};

class ReadString : public ::testing::TestWithParam<StringCase> {};

TEST_P(ReadString, GivesTheBytesAndStopsBehindTheString)
{
    Input in(GetParam().input);
    PDFString string;
    string.isHex = true;
    in.reader.readString(&string);
    EXPECT_EQ(string.bytes, GetParam().bytes);
    EXPECT_FALSE(string.isHex);
    EXPECT_EQ(in.rest(), GetParam().rest);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadString,
    ::testing::Values(
        StringCase{"BalancedParentheses", "(a(b)c) x", "a(b)c", " x"},
        StringCase{"EscapedParenthesis", "(a\\)b)", "a)b", ""},
        StringCase{"UnknownEscapeIsDropped", "(x\\qy)", "xy", ""},
        StringCase{"Escapes", "(\\n\\r\\t\\b\\f\\(\\\\)", "\n\r\t\b\f(\\", ""},
        StringCase{"Octal", "(\\101)", "A", ""},
        // The three octal bytes are taken whatever they are, so the closing
        // parenthesis becomes a digit and the string goes on.
        StringCase{"OctalTakesTheClosingParenthesis", "(\\0)x more)z", std::string("\x10 more"), "z"},
        StringCase{"CrLfInsideIsOneLineFeed", "(a\r\nb)", "a\nb", ""},
        StringCase{"LoneCrIsALineFeed", "(a\rb)", "a\nb", ""},
        StringCase{"BackslashCrLfContinuesTheLine", "(a\\\r\nb)", "ab", ""},
        StringCase{"BackslashLfIsALineFeed", "(a\\\nb)", "a\nb", ""},
        StringCase{"JunkBeforeTheString", " xy(abc)", "abc", ""},
        StringCase{"HexWithBlanksAndOddDigits", "<4a 6B7>!", "\x4A\x6B\x70", "!"},
        StringCase{"HexOddDigitGetsALowZero", "<ABC>", "\xAB\xC0", ""},
        StringCase{"HexSkipsNonDigits", "<4x1>", "\x41", ""},
        StringCase{"EmptyHex", "<>", "", ""},
        StringCase{"ByteFFIsData", "(\xFF)", "\xFF", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --------------------------------------------------------------- names

struct NameCase {
    const char* name;
    std::string input;
    std::string text;
    std::string rest;
};

class ReadName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ReadName, GivesTheTextAndLeavesTheDelimiter)
{
    Input in(GetParam().input);
    PDFName name;
    name.text = "old";
    in.reader.readName(&name);
    EXPECT_EQ(name.text, GetParam().text);
    EXPECT_EQ(in.rest(), GetParam().rest);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadName,
    ::testing::Values(NameCase{"HexEscapeSpace", "/A#20b ", "A b", " "},
                      NameCase{"HexEscapeLowerCase", "/A#2fb ", "A/b", " "},
                      NameCase{"EndsAtTheNextSlash", "/Type/Page", "Type", "/Page"},
                      NameCase{"EndsAtABracket", "/F1]", "F1", "]"},
                      NameCase{"JunkBeforeTheSlash", "x /Name\n", "Name", "\n"},
                      NameCase{"EmptyName", "/ ", "", " "}),
    [](const auto& info) { return std::string(info.param.name); });

// --------------------------------------------------------------- numbers

struct NumberCase {
    const char* name;
    std::string input;
    int type;
    double value;
};

class ReadNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ReadNumber, GivesTheValueAndLeavesTheNextByte)
{
    Input in(GetParam().input + "/");
    PDFObjectPtr number = in.reader.readNumber();
    ASSERT_EQ(number->type(), GetParam().type);
    if (GetParam().type == kPdfInteger)
        EXPECT_EQ(number->asNumericInteger()->value, static_cast<int32_t>(GetParam().value));
    else
        EXPECT_DOUBLE_EQ(number->asNumericFloat()->value, GetParam().value);
    EXPECT_EQ(in.rest(), "/");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadNumber,
    ::testing::Values(NumberCase{"Integer", "123", kPdfInteger, 123},
                      NumberCase{"Plus", "+7", kPdfInteger, 7},
                      NumberCase{"Negative", "-42", kPdfInteger, -42},
                      // Any "-" in the run makes the number negative.
                      NumberCase{"MinusInside", "1-2", kPdfInteger, -12},
                      NumberCase{"LeadingPoint", "-.5", kPdfReal, -0.5},
                      NumberCase{"TrailingPoint", "5.", kPdfReal, 5.0},
                      NumberCase{"Real", "3.25", kPdfReal, 3.25},
                      NumberCase{"SaturatesHigh", "99999999999", kPdfInteger, INT32_MAX},
                      NumberCase{"SaturatesThenNegates", "-99999999999", kPdfInteger, -INT32_MAX}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadReference, TakesObjectNumberAndGeneration)
{
    Input in("12 3 R]");
    PDFReferenceCall reference(&in.reader);
    in.reader.readReference(&reference);
    EXPECT_EQ(reference.objectNumber, 12u);
    EXPECT_EQ(reference.generation, 3);
    EXPECT_EQ(reference.target, nullptr);
    EXPECT_EQ(in.rest(), "]");
}

// --------------------------------------------------------------- lines, comments, keywords

struct LineCase {
    const char* name;
    std::string input;
    std::string line;
    std::string rest;
};

class ReadLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadLine, EndsAtEachEndMarker)
{
    Input in(GetParam().input);
    std::string line = "old";
    in.reader.readLine(line);
    EXPECT_EQ(line, GetParam().line);
    EXPECT_EQ(in.rest(), GetParam().rest);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadLine,
                         ::testing::Values(LineCase{"Lf", "xref\n0 1", "xref", "0 1"},
                                           LineCase{"CrLf", "xref\r\n0 1", "xref", "0 1"},
                                           LineCase{"LoneCr", "xref\r0 1", "xref", "0 1"},
                                           LineCase{"CommentStaysUnread", "trailer%c\n", "trailer", "c\n"},
                                           LineCase{"EmptyLine", "\nx", "", "x"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SkipKeyword, StopsBehindTheFirstOccurrence)
{
    Input in("<</Length 3>>stream\ndata endstreamendobj");
    in.reader.skipKeyword("endstream");
    EXPECT_EQ(in.rest(), "endobj");
}

TEST(SkipKeyword, MismatchRestartsWithoutRetryingTheByte)
{
    // The second "e" only resets the count, so "eendstream" is not found.
    Input in("xx eendstream");
    EXPECT_EQ(test::backtraceOf([&] { in.reader.skipKeyword("endstream"); }),
              "Unexpected end of buffer during skipping keyword: endstream\n");
}

TEST(SkipComment, EndsAtLineEnds)
{
    Input lf("comment\nnext");
    lf.reader.skipComment();
    EXPECT_EQ(lf.rest(), "next");
    Input crlf("comment\r\nnext");
    crlf.reader.skipComment();
    EXPECT_EQ(crlf.rest(), "next");
    Input cr("comment\rnext");
    cr.reader.skipComment();
    EXPECT_EQ(cr.rest(), "next");
}

TEST(ReadBoolean, FirstLetterDecides)
{
    Input in("true false");
    PDFBoolean first(false), second(true);
    in.reader.readBoolean(&first);
    EXPECT_TRUE(first.value);
    EXPECT_EQ(in.stream.getc(), ' ');
    in.reader.readBoolean(&second);
    EXPECT_FALSE(second.value);
    EXPECT_EQ(in.rest(), "");
}

// --------------------------------------------------------------- arrays and dictionaries

TEST(ReadArray, ValuesOfEveryKind)
{
    Input in("junk [1 -.5 (s) /N <41> <</K 2>> [true false] null 1 0 R] after");
    PDFArray array;
    in.reader.readArray(&array);
    ASSERT_EQ(array.size(), 9);
    EXPECT_EQ(array.getValAsInteger(0, -1), 1);
    EXPECT_DOUBLE_EQ(array.getValAsDouble(1, 0), -0.5);
    EXPECT_EQ(array.getObj(2)->asString()->bytes, "s");
    EXPECT_EQ(array.getObjAsName(3)->text, "N");
    EXPECT_EQ(array.getObj(4)->asString()->bytes, "A");
    EXPECT_EQ(array.getObjAsDictionary(5)->getValAsInteger("K", 0), 2);
    PDFArray* inner = array.getObj(6)->asArray();
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(inner->size(), 2);
    EXPECT_TRUE(inner->getObj(0)->asBoolean()->value);
    EXPECT_FALSE(inner->getObj(1)->asBoolean()->value);
    EXPECT_NE(array.getObj(7)->asNull(), nullptr);
    PDFReferenceCall* reference = array.getObj(8)->asReferenceCall();
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->objectNumber, 1u);
    EXPECT_EQ(reference->reader, &in.reader);
    EXPECT_EQ(in.rest(), " after");
}

// What the reference look-ahead takes as "n g R" and what as numbers.
struct ElementsCase {
    const char* name;
    std::string input;
    std::string kinds;  // one letter per element: i integer, r reference
};

class ArrayElements : public ::testing::TestWithParam<ElementsCase> {};

TEST_P(ArrayElements, ReferencesNeedSingleSpaces)
{
    Input in(GetParam().input);
    PDFArray array;
    in.reader.readArray(&array);
    std::string kinds;
    for (auto& element : array.elements)
        kinds += element->isReferenceCall() ? 'r' : element->asNumericInteger() ? 'i' : '?';
    EXPECT_EQ(kinds, GetParam().kinds);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArrayElements,
    ::testing::Values(ElementsCase{"TwoReferences", "[1 0 R 2 0 R]", "rr"},
                      ElementsCase{"Integers", "[1 2 3]", "iii"},
                      ElementsCase{"LineFeedBeforeR", "[12 0\nR]", "ii"},
                      ElementsCase{"TwoSpacesInAGap", "[12  0 R]", "ii"},
                      ElementsCase{"ThirdSpaceEndsTheLookAhead", "[1 2 3 R]", "ir"},
                      ElementsCase{"CommentInside", "[1 % 2 3 ]\n4]", "ii"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadArray, ReferenceNumbersAreRead)
{
    Input in("[1 0 R 22 5 R]");
    PDFArray array;
    in.reader.readArray(&array);
    ASSERT_EQ(array.size(), 2);
    EXPECT_EQ(array.getObj(1)->asReferenceCall()->objectNumber, 22u);
    EXPECT_EQ(array.getObj(1)->asReferenceCall()->generation, 5);
}

TEST(ReadDictionary, EntriesAndWhereItStops)
{
    Input in("x<</Length 5/Filter/FlateDecode/Kids [1 0 R 2 0 R]/Sub<</A<41>>>/Hex <42>>>rest");
    PDFDictionary dictionary;
    in.reader.readDictionary(&dictionary);
    ASSERT_EQ(dictionary.entries.size(), 5u);
    EXPECT_EQ(dictionary.getObj("Length")->asNumericInteger()->value, 5);
    EXPECT_EQ(dictionary.getObj("Filter")->asName()->text, "FlateDecode");
    EXPECT_EQ(dictionary.getObj("Kids")->asArray()->size(), 2);
    EXPECT_EQ(dictionary.getObjAsDictionary("Sub")->getValAsString("A", ""), "A");
    EXPECT_EQ(dictionary.getValAsString("Hex", ""), "B");
    EXPECT_EQ(in.rest(), "rest");
}

TEST(ReadDictionary, CommentsRepeatsAndDroppedKeys)
{
    Input comment("<</A 1 % /C 3\n/B 2>>");
    PDFDictionary withComment;
    comment.reader.readDictionary(&withComment);
    EXPECT_EQ(withComment.entries.size(), 2u);
    EXPECT_EQ(withComment.getValAsInteger("A", 0), 1);
    EXPECT_EQ(withComment.getValAsInteger("B", 0), 2);

    Input repeated("<</A (x)/A (y)>>");
    PDFDictionary withRepeat;
    repeated.reader.readDictionary(&withRepeat);
    ASSERT_EQ(withRepeat.entries.size(), 1u);
    EXPECT_EQ(withRepeat.getValAsString("A", ""), "y");

    // A key followed directly by ">>" has no value and is dropped.
    Input dropped("<</A 1/B>>x");
    PDFDictionary withDropped;
    dropped.reader.readDictionary(&withDropped);
    EXPECT_EQ(withDropped.entries.size(), 1u);
    EXPECT_EQ(withDropped.getObj("B"), nullptr);
    EXPECT_EQ(dropped.rest(), "x");
}

TEST(ReadDictionary, FileStreamStepsBackLikeMemory)
{
    // The look-ahead of references and the "<" dispatch step back over bytes
    // already read; a file must give the same objects as a memory block.
    const std::string bytes = "<</Kids [1 0 R 22 0 R]/Sub <</A <41>>>/N 12 0\nR>>tail";
    brtest::TempDir dir;
    const std::string path = dir.path() + "/dictionary.bin";
    std::ofstream(path, std::ios::binary) << bytes;
    FileStream file(path);
    ASSERT_TRUE(file.open());
    PDFReader reader(&file, PDFReader::Unread{});
    PDFDictionary dictionary;
    reader.readDictionary(&dictionary);
    PDFArray* kids = dictionary.getObj("Kids")->asArray();
    ASSERT_EQ(kids->size(), 2);
    EXPECT_EQ(kids->getObj(1)->asReferenceCall()->objectNumber, 22u);
    EXPECT_EQ(dictionary.getObjAsDictionary("Sub")->getValAsString("A", ""), "A");
    EXPECT_EQ(dictionary.getValAsInteger("N", 0), 12);
    EXPECT_EQ(file.tell(), bytes.size() - 4);
}

// --------------------------------------------------------------- streams

struct StreamResult {
    int32_t length = -1;
    uint32_t offset = 0;
    bool isDecoded = false;
    bool isObjectStream = false;
    bool isExternal = false;
    std::string rest;
};

StreamResult readStreamFrame(const std::string& bytes)
{
    Input in(bytes);
    auto dictionary = std::make_unique<PDFDictionary>();
    in.reader.readDictionary(dictionary.get());
    PDFStream stream(&in.reader, std::move(dictionary));
    in.reader.readStream(&stream);
    StreamResult r;
    r.length = stream.length;
    r.offset = stream.offset;
    r.isDecoded = stream.isDecoded;
    r.isObjectStream = stream.isObjectStream;
    r.isExternal = stream.isExternal;
    r.rest = in.rest();
    EXPECT_EQ(stream.data, nullptr);
    return r;
}

TEST(ReadStream, FrameAndFlags)
{
    StreamResult plain = readStreamFrame("<</Length 5>>\nstream\r\nhello\nendstream\nendobj");
    EXPECT_EQ(plain.length, 5);
    EXPECT_EQ(plain.offset, 22u);
    EXPECT_TRUE(plain.isDecoded);
    EXPECT_FALSE(plain.isObjectStream);
    EXPECT_EQ(plain.rest, "\nendobj");

    const std::string withFilters = "<</Length 2/Filter[/A85/Fl]/N 1>>stream\nxyendstream";
    StreamResult filtered = readStreamFrame(withFilters);
    EXPECT_FALSE(filtered.isDecoded);
    EXPECT_TRUE(filtered.isObjectStream);
    EXPECT_EQ(filtered.offset, withFilters.find("xy"));

    // Data in an external file is not skipped: the Length counts there.
    StreamResult external = readStreamFrame("<</Length 900/F(other.bin)>>stream\nendstream");
    EXPECT_TRUE(external.isExternal);
    EXPECT_EQ(external.rest, "");
}

TEST(ReadStream, LengthByReference)
{
    // The Length object is loaded in the middle of the stream's frame, and
    // reading it puts the position back.
    const std::string bytes = "<</Length 6 0 R>>stream\nabcendstream|6 0 obj 3 endobj";
    Input in(bytes);
    in.reader.xrefTable.resize(7);
    in.reader.xrefTable[6].kind = 1;
    in.reader.xrefTable[6].filled = true;
    in.reader.xrefTable[6].offset = static_cast<int32_t>(bytes.find("6 0 obj"));
    auto dictionary = std::make_unique<PDFDictionary>();
    in.reader.readDictionary(dictionary.get());
    PDFStream stream(&in.reader, std::move(dictionary));
    in.reader.readStream(&stream);
    EXPECT_EQ(stream.length, 3);
    EXPECT_EQ(stream.offset, bytes.find("abc"));
    EXPECT_EQ(in.rest(), "|6 0 obj 3 endobj");
}

// --------------------------------------------------------------- failures

struct FailureCase {
    const char* name;
    std::string input;
    std::function<void(PDFReader&)> run;
    std::string backtrace;
};

class SyntaxFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SyntaxFailure, Backtrace)
{
    Input in(GetParam().input);
    EXPECT_EQ(test::backtraceOf([&] { GetParam().run(in.reader); }), GetParam().backtrace);
}

void line(PDFReader& r)
{
    std::string text;
    r.readLine(text);
}
void name(PDFReader& r)
{
    PDFName n;
    r.readName(&n);
}
void string(PDFReader& r)
{
    PDFString s;
    r.readString(&s);
}
void boolean(PDFReader& r)
{
    PDFBoolean b;
    r.readBoolean(&b);
}
void null(PDFReader& r)
{
    PDFNull n;
    r.readNull(&n);
}
void number(PDFReader& r)
{
    r.readNumber();
}
void reference(PDFReader& r)
{
    PDFReferenceCall c(&r);
    r.readReference(&c);
}
void array(PDFReader& r)
{
    PDFArray a;
    r.readArray(&a);
}
void dictionary(PDFReader& r)
{
    PDFDictionary d;
    r.readDictionary(&d);
}
void streamFrame(PDFReader& r)
{
    auto d = std::make_unique<PDFDictionary>();
    r.readDictionary(d.get());
    PDFStream s(&r, std::move(d));
    r.readStream(&s);
}

const std::string kStreamEnd = "PDF Reader: Error while reading stream\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, SyntaxFailure,
    ::testing::Values(
        FailureCase{"LineAtEnd", "abc", line, "PDF Reader: Cant read line, current content: abc\n"},
        FailureCase{"CommentAtEnd", "abc", [](PDFReader& r) { r.skipComment(); },
                    "PDF Reader: Error while skipping comment: EOF\n"},
        FailureCase{"NoSlash", "abc", name, "PDF Reader: Unexpected end of buffer during reading PDF name\n"},
        FailureCase{"NameAtEnd", "/abc", name,
                    "PDF Reader: Unexpected end of buffer during reading PDF name. Current content: abc\n"},
        FailureCase{"NameEscapeAtEnd", "/ab#4", name,
                    "PDF Reader: Unexpected end of buffer during reading PDF name. Current content: ab\n"},
        FailureCase{"NoString", "  ", string, "PDF Reader: Unexpected end of buffer during reading PDF string\n"},
        FailureCase{"HexAtEnd", "<414", string,
                    "PDF Reader: Unexpected end of buffer during reading PDF hex string. Current value: A\n"},
        FailureCase{"LiteralAtEnd", "(ab", string,
                    "PDF Reader: Unexpected end of buffer during reading PDF literal string. Current value: ab\n"},
        FailureCase{"BackslashAtEnd", "(ab\\", string,
                    "PDF Reader: Unexpected end of buffer during reading PDF literal string. Current value: ab\n"},
        FailureCase{"OctalAtEnd", "(ab\\12", string,
                    "PDF Reader: Unexpected end of buffer during reading PDF literal string (octal number). "
                    "Current value: ab\n"},
        // Bytes of the document quoted in a message are cut and escaped.
        FailureCase{"BinaryInMessage", "(\x01\xFE", string,
                    "PDF Reader: Unexpected end of buffer during reading PDF literal string. Current value: "
                    "\\x01\\xFE\n"},
        FailureCase{"LongContentIsCut", "(" + std::string(5000, 'a'), string,
                    "PDF Reader: Unexpected end of buffer during reading PDF literal string. Current value: "
                        + std::string(200, 'a') + "...\n"},
        FailureCase{"BooleanAtEnd", "tru", boolean, "PDF Reader: Unexpected end of buffer during reading a boolean\n"},
        FailureCase{"NotNull", "nul!", null, "PDF Reader: Invalid null value\n"},
        FailureCase{"NullAtEnd", "nu", null, "PDF Reader: Invalid null value\n"},
        FailureCase{"NumberAtEnd", "12", number, "PDF Reader: Unexpected end of buffer during reading a numeric value\n"},
        FailureCase{"NothingToConvert", "- ", number, "Error while converting number  to long\n"},
        FailureCase{"ReferenceAtEnd", "1 0", reference,
                    "PDF Reader: Unexpected end of buffer during reading a call to reference\n"},
        FailureCase{"ObjectNumberZero", "0 0 R", reference,
                    "PDF Reader: Error while reading \"0\" as indirect reference.\n"},
        FailureCase{"ArrayAtEnd", "[1 ", array, "PDF Reader: Unexpected end of buffer during reading an array\n"},
        FailureCase{"NoArray", "  ", array, "PDF Reader: Unexpected end of buffer during reading an array\n"},
        FailureCase{"ElementAtEnd", "[(ab", array,
                    "PDF Reader: Unexpected end of buffer during reading PDF literal string. Current value: ab\n"
                    "PDF Reader: Error reading an array\n"},
        FailureCase{"DictionaryAtEnd", "<</A 1 ", dictionary,
                    "PDF Reader: Unexpected end of buffer during reading a dictionary\n"},
        FailureCase{"ValueAtEnd", "<</A (x", dictionary,
                    "PDF Reader: Unexpected end of buffer during reading PDF literal string. Current value: x\n"
                    "PDF Reader: Cant read dictionary, error while reading entry: A\n"},
        FailureCase{"NestedValue", "<</A [1 0 R <</B nul>>]>>", dictionary,
                    "PDF Reader: Invalid null value\n"
                    "PDF Reader: Cant read dictionary, error while reading entry: B\n"
                    "PDF Reader: Error reading an array\n"
                    "PDF Reader: Cant read dictionary, error while reading entry: A\n"},
        FailureCase{"KeyAtEnd", "<</Ab", dictionary,
                    "PDF Reader: Unexpected end of buffer during reading PDF name. Current content: Ab\n"
                    "Error while reading dictionary name\n"},
        FailureCase{"NoLength", "<</Filter/FlateDecode>>stream\nxendstream", streamFrame,
                    "PDF Reader: Error while reading a stream: missing \"Length\" entry\n" + kStreamEnd},
        FailureCase{"RealLength", "<</Length 1.0>>stream\nxendstream", streamFrame,
                    "PDF Reader: Error while reading a stream: missing \"Length\" entry\n" + kStreamEnd},
        FailureCase{"NegativeLength", "<</Length -30>>stream\nxendstream", streamFrame,
                    "PDF Reader: Error while reading a stream: missing \"Length\" entry\n" + kStreamEnd},
        FailureCase{"CrThenOtherByte", "<</Length 1>>stream\r xendstream", streamFrame,
                    "PDF Reader: Error while reading a stream: invalid beggining of the stream\n" + kStreamEnd},
        FailureCase{"SpaceAfterKeyword", "<</Length 1>>stream \nxendstream", streamFrame,
                    "PDF Reader: Error while reading a stream: invalid beggining of the stream\n" + kStreamEnd},
        FailureCase{"LengthBeyondData", "<</Length 100000>>stream\nxendstream", streamFrame,
                    "PDF Reader: Error while reading a stream: cant skip stream data\n" + kStreamEnd},
        FailureCase{"NoEndstream", "<</Length 1>>stream\nxend", streamFrame,
                    "Unexpected end of buffer during skipping keyword: endstream\n" + kStreamEnd}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Nesting, DeepArraysFailInsteadOfOverflowingTheStack)
{
    Input in(std::string(100000, '[') + std::string(100000, ']'));
    PDFArray array;
    std::string backtrace = test::backtraceOf([&] { in.reader.readArray(&array); });
    EXPECT_EQ(backtrace.rfind("PDF Reader: Arrays and dictionaries are nested too deeply\n"
                              "PDF Reader: Error reading an array\n",
                              0),
              0u)
        << backtrace.substr(0, 200);

    // The reader is usable again afterwards: the depth count went back.
    Input again("[[1]]");
    PDFArray ok;
    again.reader.readArray(&ok);
    EXPECT_EQ(ok.size(), 1);
}

TEST(Nesting, DeepDictionariesFail)
{
    std::string bytes;
    for (int i = 0; i < 5000; ++i)
        bytes += "<</A ";
    Input in(bytes);
    PDFDictionary dictionary;
    EXPECT_EQ(test::backtraceOf([&] { in.reader.readDictionary(&dictionary); })
                  .rfind("PDF Reader: Arrays and dictionaries are nested too deeply\n", 0),
              0u);
}

TEST(Nesting, ModerateNestingReads)
{
    Input in(std::string(100, '[') + "7" + std::string(100, ']'));
    PDFArray array;
    in.reader.readArray(&array);
    PDFObject* inner = &array;
    for (int i = 0; i < 99; ++i)
        inner = inner->asArray()->getObj(0);
    EXPECT_EQ(inner->asArray()->getValAsInteger(0, 0), 7);
}

}  // namespace
}  // namespace pdf
}  // namespace brisel
