// Stream data loaded from the file on first use and run through the filter
// chain its dictionary names.

#include <gtest/gtest.h>

#include "pdf/PDFObject.h"
#include "pdf/PDFReader.h"
#include "pdf/PDFStreamIterator.h"
#include "tests/pdf/PdfBuilder.h"
#include "tests/pdf/streams/PdfFile.h"

namespace brisel {
namespace pdf {
namespace {

using test::backtraceOf;
using brisel::test::deflate;
using test::Objects;
using test::PdfFile;

// Makes input for ASCIIHexDecode: two digits for a byte, high half first, then the ">" that ends
// the data. "Hi" becomes "4869>", so n bytes turn into 2n + 1, and empty input gives just ">".
std::string hex(const std::string& data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : data) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out + ">";
}

// Takes four bytes at a time as one big-endian number and writes it in base 85. A short last group
// of n bytes is padded with zeros for the sum and then cut to n + 1 characters, from which a
// decoder can tell its length. Four zero bytes come out as "!!!!!", not in the short form "z".
std::string ascii85(const std::string& data) {
    std::string out;
    for (size_t i = 0; i < data.size(); i += 4) {
        const size_t n = std::min<size_t>(4, data.size() - i);
        uint32_t value = 0;
        for (size_t k = 0; k < 4; ++k)
            value = value * 256 + (k < n ? static_cast<unsigned char>(data[i + k]) : 0);
        char group[5];
        // The remainder gives the lowest digit first, so the group is filled from its end.
        for (int k = 4; k >= 0; --k) {
            group[k] = static_cast<char>('!' + value % 85);
            value /= 85;
        }
        out.append(group, n + 1);
    }
    return out + "~>";
}

// A /Filter entry naming ASCIIHexDecode `count` times.
std::string repeatedHexFilter(int count) {
    std::string chain = "/Filter[";
    for (int i = 0; i < count; ++i)
        chain += "/ASCIIHexDecode";
    return chain + "]";
}

// Wraps data so that `count` ASCIIHexDecode filters undo it. A round takes length n to 2n + 1:
// "Hi" has 5 bytes after one round, 11 after two and 196607 after sixteen.
std::string hexTimes(int count, std::string data) {
    for (int i = 0; i < count; ++i)
        data = hex(data);
    return data;
}

// Stream object 1 of a small file, read (not loaded) through a reader.
struct OneStream {
    // Loading is left to the test, which can still alter the stream's fields first. The offsets
    // are indexed by object number, hence the 0 that fills the place of object 0.
    OneStream(const std::string& dictionary, const std::string& data) {
        PdfFile file;
        file.text += "% padding before the object\n";
        const size_t at = file.object(1, PdfFile::stream(dictionary, data));
        objects = std::make_unique<Objects>(file.text, std::vector<size_t>{0, at});
        stream = objects->reader->readIndirectObject(1)->asStream();
    }
    // The decoded bytes between the frame's brackets.
    std::string decoded() {
        // dataSize counts both brackets: "[Hi]" has 4 bytes, of which the 2 from index 1 on are
        // the decoded ones. The length is passed along because decoded data may hold zero bytes.
        stream->loadData();
        return std::string(stream->data.get() + 1, static_cast<size_t>(stream->dataSize - 2));
    }
    // The line that ends the backtrace of a failed load. It uses the stream's current length, so a
    // test that changes the length must call this afterwards.
    std::string loadingLine() const {
        return "Error while loading stream data at offset " + std::to_string(stream->offset) + " and size " +
               std::to_string(stream->length) + "\n";
    }
    std::unique_ptr<Objects> objects;
    // Comes from the reader inside `objects`; it is not freed here.
    PDFStream* stream = nullptr;
};

struct DecodeCase {
    const char* name;
    std::string dictionary;
    std::string data;
    std::string expected;
};

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, GivesTheDecodedData) {
    OneStream s(GetParam().dictionary, GetParam().data);
    // Lies before the stream's data, so loadData() has to move away and come back. Otherwise a
    // caller that loads a stream halfway through parsing would go on reading at the wrong place.
    const uint32_t position = 7;
    s.objects->reader->seek(position, 0);
    EXPECT_EQ(s.decoded(), GetParam().expected);
    EXPECT_EQ(s.objects->reader->tell(), position);
    // Set even when no filter ran, or when the only filter gave nothing.
    EXPECT_TRUE(s.stream->isDecoded);
    EXPECT_EQ(s.stream->data[s.stream->dataSize - 1], ']');
    // The terminator is not counted in dataSize, so the buffer holds at least dataSize + 1 bytes.
    EXPECT_EQ(s.stream->data[s.stream->dataSize], '\0');
    // Loading again changes nothing.
    const char* data = s.stream->data.get();
    // Compares the address and not the content: pointers into the first buffer would dangle if a
    // second load replaced it.
    s.stream->loadData();
    EXPECT_EQ(s.stream->data.get(), data);
}

// 26 bytes, which is no multiple of four, so ascii85() has to end with a short group: two bytes
// written as three characters.
const std::string kHello = "BT /F1 12 Tf (Hello) Tj ET";

// In RunLength, 4 copies the next five bytes, 0xfd (253) repeats "!" 257 - 253 = 4 times and 0x80
// ends the data. With predictors a row is one tag byte plus Columns bytes: in FlateWithPredictor
// tag 2 adds the row above, so 0 0 0 0 1 turns "Hello" into "Hellp". In ParametersPerFilter null
// belongs to the hex filter; tag 1 adds the byte to the left, 0x41 + 1 = "B", and tag 0 leaves its
// row as it is.
INSTANTIATE_TEST_SUITE_P(
    Filters, DecodeTest,
    testing::Values(
        DecodeCase{"NoFilter", "", kHello, kHello},
        DecodeCase{"ASCIIHex", "/Filter/ASCIIHexDecode", hex(kHello), kHello},
        DecodeCase{"ASCII85", "/Filter/ASCII85Decode", ascii85(kHello), kHello},
        DecodeCase{"RunLength", "/Filter/RunLengthDecode", "\x04Hello\xfd!\x80", "Hello!!!!"},
        DecodeCase{"Flate", "/Filter/FlateDecode", deflate(kHello), kHello},
        DecodeCase{"LZW", "/Filter/LZWDecode", std::string("\x80\x12\x0d\x30\x10", 5), "Hi"},
        DecodeCase{"ASCII85ThenFlate", "/Filter[/ASCII85Decode/FlateDecode]", ascii85(deflate(kHello)), kHello},
        DecodeCase{"ThreeFilters", "/Filter[/ASCIIHexDecode/ASCIIHexDecode/ASCIIHexDecode]",
                   hex(hex(hex("Hi"))), "Hi"},
        DecodeCase{"LongestChain", repeatedHexFilter(16), hexTimes(16, "Hi"), "Hi"},
        DecodeCase{"FlateWithPredictor", "/Filter/FlateDecode/DecodeParms<</Predictor 12/Columns 5>>",
                   deflate(std::string("\x02Hello\x02\x00\x00\x00\x00\x01", 12)), "HelloHellp"},
        DecodeCase{"ParametersPerFilter",
                   "/Filter[/ASCIIHexDecode/FlateDecode]/DecodeParms[null<</Predictor 10/Columns 2>>]",
                   hex(deflate(std::string("\x01\x41\x01\x00\x41\x01", 6))), "ABA\x01"},
        // One filter that gives nothing leaves the undecoded input.
        DecodeCase{"DamagedFlateKeepsTheInput", "/Filter/FlateDecode", "garbage", "garbage"},
        DecodeCase{"EmptyFilterList", "/Filter[]", "abc", "abc"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(StreamData, IteratorCoversExactlyTheStreamTokens) {
    OneStream s("", "1 0 0 1 Tm (x) Tj");
    // Needs no loadData() before it: the iterator call loads the data itself.
    PDFStreamIterator* it = s.stream->getIterator();
    it->backToRoot();
    // At the root the whole frame is one array. Its tokens are reached only by stepping into it,
    // and its closing bracket must not show up among them.
    it->levelDown();
    std::vector<std::string> tokens;
    while (it->hasNext()) {
        it->next();
        tokens.push_back(it->toString());
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"1", "0", "0", "1", "Tm", "(x)", "Tj"}));
}

struct FailureCase {
    const char* name;
    std::string dictionary;
    std::string data;
    std::string backtrace;  // without the loading line
};

class DecodeFailureTest : public testing::TestWithParam<FailureCase> {};

// A failed load must leave no half-decoded data behind and must put the reader back, just as a
// successful one does.
TEST_P(DecodeFailureTest, FailsAndStaysUnloaded) {
    OneStream s(GetParam().dictionary, GetParam().data);
    s.objects->reader->seek(7, 0);
    const std::string expected = GetParam().backtrace + s.loadingLine();
    EXPECT_EQ(backtraceOf([&] { s.stream->loadData(); }), expected);
    EXPECT_EQ(s.stream->data, nullptr);
    EXPECT_EQ(s.objects->reader->tell(), 7u);
    // With data still null this call tries the load again, so the same full backtrace is due and
    // not an iterator over nothing.
    EXPECT_EQ(backtraceOf([&] { s.stream->getIterator(); }), expected);
}

// Errors inside a filter add the line "Error while decoding stream"; checks on the chain as a
// whole, such as its length or parameter count, fail without it. Seventeen filters are one more
// than LongestChain decodes. The 5 in FilterThatIsNoName yields an empty name, hence the two
// spaces in its message. In "87z" the "z" comes inside a group, where it is not allowed.
// BrokenPredictor reports 14 although the dictionary says 15, because the row's own tag, 4,
// selects the method.
INSTANTIATE_TEST_SUITE_P(
    Filters, DecodeFailureTest,
    testing::Values(
        FailureCase{"UnsupportedFilter", "/Filter/DCTDecode", "\xff\xd8",
                    "Cannot decode stream: Filter DCTDecode is not supported\nError while decoding stream\n"},
        FailureCase{"AbbreviatedName", "/Filter/Fl", deflate("x"),
                    "Cannot decode stream: Filter Fl is not supported\nError while decoding stream\n"},
        FailureCase{"FilterThatIsNoName", "/Filter[/ASCIIHexDecode 5]", "41",
                    "Cannot decode stream: Filter  is not supported\nError while decoding stream\n"},
        FailureCase{"TooFewParameters", "/Filter[/ASCIIHexDecode/FlateDecode]/DecodeParms[null]", "41",
                    "Cannot decode stream: number of filters does not match the number of decoding parameters\n"},
        FailureCase{"ParameterThatIsNoArray", "/Filter[/ASCIIHexDecode/FlateDecode]/DecodeParms<<>>", "41",
                    "Cannot decode stream: number of filters does not match the number of decoding parameters\n"},
        FailureCase{"TooManyFilters", repeatedHexFilter(17), hexTimes(17, "x"),
                    "Cannot decode stream: too many filters\n"},
        FailureCase{"ExternalData", "/F (data.bin)", "abc",
                    "Cannot read stream data: data is inside external file, which is not supported yet\n"},
        FailureCase{"ExternalDataWithFilter", "/F (data.bin)/Filter/FlateDecode", "abc",
                    "Cannot read stream data: data is inside external file, which is not supported yet\n"},
        FailureCase{"BrokenASCII85", "/Filter/ASCII85Decode", "87z",
                    "Count parameter is not equal to zero\n"
                    "Error while decoding a stream using ascii-85 algorithm\n"
                    "Error while decoding stream\n"},
        FailureCase{"BrokenPredictor", "/Filter/FlateDecode/DecodeParms<</Predictor 15/Columns 1>>",
                    deflate("\x04\x01"),
                    "Predictor cannot decode data, unsupported predictor value: 14\n"
                    "Error while decoding data by predictor\n"
                    "Error while decoding a stream using flat algorithm\n"
                    "Error while decoding stream\n"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Unfiltered and encoded data are refused with different messages, so both ways are tried. The
// length is changed after the object was read, which keeps the file itself well formed, and
// loadingLine() then reports the new length.
TEST(StreamData, LengthBeyondTheFileIsRefusedBeforeAllocating) {
    OneStream plain("", "abc");
    plain.stream->length = 2000000000;
    EXPECT_EQ(backtraceOf([&] { plain.stream->loadData(); }),
              "Cannot read stream data, size to read: 2000000000 from position " +
                  std::to_string(plain.stream->offset) + "\n" + plain.loadingLine());

    OneStream filtered("/Filter/FlateDecode", deflate("abc"));
    filtered.stream->length = 2000000000;
    EXPECT_EQ(backtraceOf([&] { filtered.stream->loadData(); }),
              "Cannot decode stream: cant read encoded data\n" + filtered.loadingLine());
}

}  // namespace
}  // namespace pdf
}  // namespace brisel
