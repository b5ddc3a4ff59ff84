/*
 * Feeds small hand-made inputs to the stream decoders and to the predictor, then compares either
 * the decoded bytes or the error text. Tables of cases drive the parameterised tests, while
 * damaged data, size limits and output caps have tests of their own. Helpers turn strings and
 * integers into byte vectors, build parameter dictionaries and pack LZW codes into bits. Many
 * tests hand the decoder a vector that already holds bytes, so a match also shows that the old
 * content is replaced. Expected error texts list the innermost message first, one per line,
 * followed by a line from each caller that added context.
 */
#include "pdf/PDFFilters.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "extraction/Exception.h"
#include "pdf/PDFObject.h"
#include "support/Limits.h"
#include "tests/pdf/Backtrace.h"
#include "tests/pdf/PdfBuilder.h"

namespace brisel {
namespace pdf {
namespace {

std::vector<char> bytes(const std::string& text) { return std::vector<char>(text.begin(), text.end()); }

// Takes int rather than char so that cases can write byte values from 128 to 255, such as 200,
// without a narrowing error; each is cut down to one char on the way in.
std::vector<char> bytes(std::initializer_list<int> values) {
    std::vector<char> out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

std::string text(const std::vector<char>& data) { return std::string(data.begin(), data.end()); }

using test::backtraceOf;

std::vector<char> deflated(const std::string& data) {
    const std::string packed = brisel::test::deflate(data);
    return std::vector<char>(packed.begin(), packed.end());
}

// DecodeParms built from integer entries.
std::unique_ptr<PDFDictionary> parms(const std::vector<std::pair<std::string, int>>& entries) {
    auto dictionary = std::make_unique<PDFDictionary>();
    for (const auto& entry : entries)
        dictionary->entries[entry.first] = std::make_unique<PDFNumericInteger>(entry.second);
    return dictionary;
}

// Rows through a predictor the way the Flate decoder hands them over.
std::vector<char> predicted(PDFDictionary* parameters, const std::vector<char>& input) {
    PredictorHandler handler(parameters);
    std::vector<char> out;
    // Two pieces, so that the row state has to carry over between calls.
    const size_t half = input.size() / 2;
    // Both calls append to the same vector. Half rounds down, so an odd input splits inside a row:
    // 0 7 8 0 9 goes in as 0 7 and then 8 0 9, leaving the first row to be finished by the second
    // call.
    handler.decode(input.data(), half, out);
    handler.decode(input.data() + half, input.size() - half, out);
    return out;
}

// For PNG predictors the input holds a tag byte before each row, and the tag, not the Predictor
// entry, picks the rule: the PngSub case says 10 but its row is tagged 1. TIFF rows carry no tag.
// Entries left out take the defaults Colors 1, BitsPerComponent 8 and Columns 1.
struct PredictorCase {
    const char* name;
    std::vector<std::pair<std::string, int>> parameters;
    std::vector<char> input;
    std::vector<char> expected;
};

class PredictorTest : public testing::TestWithParam<PredictorCase> {};

TEST_P(PredictorTest, UndoesThePrediction) {
    auto parameters = parms(GetParam().parameters);
    EXPECT_EQ(predicted(parameters.get(), GetParam().input), GetParam().expected);
}

// PngUp adds the row above: 1 1 1 over 1 2 3 gives 2 3 4. In PngAverage the second row starts with
// 200 + (0 + 10) / 2 = 205, then 200 + (205 + 25) / 2 = 315, which wraps to 59; with 205 taken as
// a signed char the mean would come out wrong. PngSub reaches back one pixel of two bytes, so 3 +
// 1 = 4 and 4 + 2 = 6. Without a Predictor entry the Columns value of -5 is not even checked.
INSTANTIATE_TEST_SUITE_P(
    Rows, PredictorTest,
    testing::Values(
        PredictorCase{"PngUp", {{"Predictor", 12}, {"Columns", 3}},
                      bytes({2, 1, 2, 3, 2, 1, 1, 1}), bytes({1, 2, 3, 2, 3, 4})},
        PredictorCase{"PngAverageIsUnsigned", {{"Predictor", 13}, {"Columns", 2}, {"Colors", 1}},
                      bytes({3, 10, 20, 3, 200, 200}), bytes({10, 25, static_cast<char>(205), 59})},
        PredictorCase{"PngSubUsesThePixelWidth", {{"Predictor", 10}, {"Columns", 2}, {"Colors", 2}},
                      bytes({1, 1, 2, 3, 4}), bytes({1, 2, 4, 6})},
        PredictorCase{"PngNoneAndIncompleteRowDropped", {{"Predictor", 15}, {"Columns", 2}},
                      bytes({0, 7, 8, 0, 9}), bytes({7, 8})},
        PredictorCase{"Tiff", {{"Predictor", 2}, {"Columns", 3}}, bytes({1, 1, 1}), bytes({1, 2, 3})},
        PredictorCase{"NoPredictionCopies", {{"Columns", -5}}, bytes({9, 8, 7}), bytes({9, 8, 7})},
        // A tag byte of 248 reads as -8 + 10 = 2: the TIFF rule, after which
        // no further tag is expected.
        PredictorCase{"HighTagByteSwitchesToTiff", {{"Predictor", 12}, {"Columns", 2}},
                      bytes({248, 1, 1, 1, 1}), bytes({1, 2, 1, 2})},
        PredictorCase{"UnknownRowTypeDropsItsBytes", {{"Predictor", 12}, {"Columns", 1}},
                      bytes({7, 5, 5}), bytes({})},
        PredictorCase{"RowOfNoBytesWritesNothing", {{"Predictor", 12}, {"Columns", 0}},
                      bytes({2, 1, 2}), bytes({})}),
    [](const testing::TestParamInfo<PredictorCase>& info) { return std::string(info.param.name); });

TEST(PredictorErrors, UnsupportedDataAndParameters) {
    auto tiff16 = parms({{"Predictor", 2}, {"Columns", 3}, {"BitsPerComponent", 16}});
    // The text has no line about creating the handler, so the bit depth is refused when data
    // arrives and not in the constructor.
    EXPECT_EQ(backtraceOf([&] { predicted(tiff16.get(), bytes({1, 1, 1, 1, 1, 1})); }),
              "Predictor cannot decode data, unsupported bpc value: 16\n");
    auto paeth = parms({{"Predictor", 15}, {"Columns", 1}});
    // The reported 14 is the row's tag 4 plus 10, not the 15 from the dictionary.
    EXPECT_EQ(backtraceOf([&] { predicted(paeth.get(), bytes({4, 1})); }),
              "Predictor cannot decode data, unsupported predictor value: 14\n");
    // Row sizes come from the file: negative or huge ones are refused before
    // a buffer is sized from them.
    auto negative = parms({{"Predictor", 12}, {"Colors", -1}});
    EXPECT_EQ(backtraceOf([&] { PredictorHandler handler(negative.get()); }),
              "Predictor parameters are invalid: Colors -1, BitsPerComponent 8, Columns 1\n"
              "Error while creating predictor handler for decoding\n");
    // Each value fits an int, but their product is near 2 to the power 93, so a size check done by
    // plain 64-bit multiplication would wrap.
    auto overflowing = parms({{"Predictor", 12}, {"Columns", 2147483647}, {"Colors", 2147483647},
                              {"BitsPerComponent", 2147483647}});
    EXPECT_EQ(backtraceOf([&] { PredictorHandler handler(overflowing.get()); }),
              "Predictor row is too long: Columns 2147483647, Colors 2147483647, BitsPerComponent 2147483647\n"
              "Error while creating predictor handler for decoding\n");
    // This product does fit 64 bits: 2000000000 * 4 * 8 bits is 8,000,000,000 bytes a row, more
    // than a 32-bit size can hold.
    auto huge = parms({{"Predictor", 12}, {"Columns", 2000000000}, {"Colors", 4}});
    EXPECT_EQ(backtraceOf([&] { PredictorHandler handler(huge.get()); }),
              "Predictor row is too long: Columns 2000000000, Colors 4, BitsPerComponent 8\n"
              "Error while creating predictor handler for decoding\n");
}

TEST(FlateDecode, DecodesWholeStreamsAndKeepsTheGoodPrefixOfDamagedOnes) {
    // 8192 bytes: two full chunks, then one more inflate call that gives none.
    std::string exact;
    // 7 and 26 share no factor, so the text runs through all 26 letters before it repeats, and a
    // lost or doubled piece would show unless it were a multiple of 26 long.
    for (int i = 0; i < 8192; ++i)
        exact.push_back(static_cast<char>('a' + (i * 7) % 26));
    std::vector<char> out = bytes("stale");
    decodeFlate(deflated(exact), out, nullptr);
    EXPECT_EQ(text(out), exact);

    // A stored (uncompressed) block keeps the damage out of the first half.
    const std::string first(3000, 'x');
    // Zeroed fields leave the allocator callbacks null, which makes zlib use its own.
    z_stream zs{};
    ASSERT_EQ(deflateInit(&zs, Z_NO_COMPRESSION), Z_OK);
    std::vector<char> damaged(8000);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(first.data()));
    zs.avail_in = static_cast<uInt>(first.size());
    zs.next_out = reinterpret_cast<Bytef*>(damaged.data());
    zs.avail_out = static_cast<uInt>(damaged.size());
    // The flush ends the block on a byte boundary, so the bytes appended below are read as the
    // start of a new block.
    ASSERT_EQ(deflate(&zs, Z_FULL_FLUSH), Z_OK);
    // avail_out is the room left over, so the difference is what deflate wrote.
    damaged.resize(damaged.size() - zs.avail_out);
    // Only frees the compressor. The stream was never finished, so zlib reports an error here,
    // which does not matter.
    deflateEnd(&zs);
    // The low three bits of 0x07 announce a last block of the reserved type 3, which inflate
    // rejects. The damage thus begins exactly after the 3000 good bytes.
    damaged.insert(damaged.end(), {'\x07', '\xff', '\xff', '\x00', '\x13'});
    decodeFlate(damaged, out, nullptr);
    EXPECT_EQ(text(out), first);

    // Here the zlib header itself is wrong, so there is no good prefix. The vector still holds the
    // 3000 bytes of the previous call and has to come back empty, without an exception.
    decodeFlate(bytes("not deflate at all"), out, nullptr);
    EXPECT_TRUE(out.empty());
}

TEST(FlateDecode, PredictorRowsAndTheirErrors) {
    auto up = parms({{"Predictor", 12}, {"Columns", 3}});
    std::vector<char> out;
    decodeFlate(deflated(std::string("\x02\x01\x02\x03\x02\x01\x01\x01", 8)), out, up.get());
    EXPECT_EQ(out, bytes({1, 2, 3, 2, 3, 4}));

    auto paeth = parms({{"Predictor", 15}, {"Columns", 1}});
    // Damaged deflate data is swallowed, but a predictor error is passed on, with one line added
    // for the predictor step and one for the decoder.
    EXPECT_EQ(backtraceOf([&] { decodeFlate(deflated("\x04\x01"), out, paeth.get()); }),
              "Predictor cannot decode data, unsupported predictor value: 14\n"
              "Error while decoding data by predictor\n"
              "Error while decoding a stream using flat algorithm\n");
}

TEST(FlateDecode, BombStopsAtTheStreamLimit) {
    // After a full flush the compressor starts afresh, so every further
    // megabyte of zeros compresses to the same bytes: a few hundred
    // kilobytes that inflate past the per-stream limit, made without
    // compressing all of it.
    z_stream zs{};
    ASSERT_EQ(deflateInit(&zs, Z_BEST_COMPRESSION), Z_OK);
    const std::vector<char> zeros(1 << 20, '\0');
    auto flushed = [&] {
        // 64 KB is ample for a megabyte of zeros. The flush is complete only if deflate returns
        // with room to spare; a full buffer would leave part of it pending.
        std::vector<char> out(1 << 16);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        zs.avail_in = static_cast<uInt>(zeros.size());
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(deflate(&zs, Z_FULL_FLUSH), Z_OK);
        out.resize(out.size() - zs.avail_out);
        return out;
    };
    // The first piece also carries the zlib header, so it differs from the later ones and must
    // come first.
    std::vector<char> bomb = flushed();
    const std::vector<char> megabyte = flushed();
    // Checks the assumption the loop below rests on: a third run gives the same bytes as the
    // second.
    EXPECT_EQ(flushed(), megabyte);
    deflateEnd(&zs);
    // Counting starts at the megabyte already in the bomb and goes on while the total is within
    // the limit, so the result ends above it. A limit of 3 MB would add three pieces and make 4
    // MB.
    for (uint64_t inflated = 1 << 20; inflated <= limits::kMaxPdfStreamBytes; inflated += 1 << 20)
        bomb.insert(bomb.end(), megabyte.begin(), megabyte.end());
    std::vector<char> out;
    // The limit error arrives without the decoder's usual context line, unlike the predictor error
    // above.
    EXPECT_EQ(backtraceOf([&] { decodeFlate(bomb, out, nullptr); }), "Bad alloc\n");
}

// LZW codes written most significant bit first, each with its width.
std::vector<char> packCodes(const std::vector<std::pair<int, int>>& codes) {
    std::vector<char> out;
    uint64_t buffer = 0;
    int bits = 0;
    for (const auto& code : codes) {
        // Bits already written stay above the low `bits` bits and are shifted out of the top in
        // time; the casts to char below ignore them.
        buffer = (buffer << code.second) | static_cast<uint64_t>(code.first);
        bits += code.second;
        while (bits >= 8) {
            // Code 256 in 9 bits gives the byte 0x80 and leaves one zero bit; adding 65 in 9 bits
            // then gives 0x10 and leaves the two bits 01.
            out.push_back(static_cast<char>(buffer >> (bits - 8)));
            bits -= 8;
        }
    }
    // The last byte is filled up with zero bits on the right.
    if (bits > 0)
        out.push_back(static_cast<char>(buffer << (8 - bits)));
    return out;
}

// A fixed width holds only while the table stays below 511 entries, so the cases built with this
// must be short.
std::vector<char> packNineBitCodes(const std::vector<int>& codes) {
    std::vector<std::pair<int, int>> withWidths;
    for (int code : codes)
        withWidths.emplace_back(code, 9);
    return packCodes(withWidths);
}

struct LzwCase {
    const char* name;
    std::vector<int> codes;  // 9 bits each
    std::string expected;
};

class LzwTest : public testing::TestWithParam<LzwCase> {};

TEST_P(LzwTest, DecodesTheCodes) {
    std::vector<char> out = bytes("stale");
    decodeLZW(packNineBitCodes(GetParam().codes), out, nullptr);
    EXPECT_EQ(text(out), GetParam().expected);
}

// 256 clears the table and 257 ends the data. After 65 66, entry 258 is "AB". In
// CodeNotYetInTheTable, 258 is used while it is being defined, so it means the previous string
// plus its own first character: "A", "AA" and "AAA" make six letters. In ClearStartsOver the
// second 256 drops "AB", and 258 becomes "CD". The codes of EndCodeIsOptional take 27 bits, and
// the five padding bits are too few for another code.
INSTANTIATE_TEST_SUITE_P(
    Codes, LzwTest,
    testing::Values(
        // 258 is the first entry the data defines; 257 is a filler.
        LzwCase{"FirstDefinedEntry", {256, 65, 66, 258, 257}, "ABAB"},
        LzwCase{"WithoutLeadingClear", {65, 66, 258, 257}, "ABAB"},
        LzwCase{"CodeNotYetInTheTable", {256, 65, 258, 259, 257}, "AAAAAA"},
        LzwCase{"ClearStartsOver", {256, 65, 66, 256, 67, 68, 258, 257}, "ABCDCD"},
        LzwCase{"EndCodeIsOptional", {256, 72, 105}, "Hi"},
        LzwCase{"EmptyInput", {}, ""}),
    [](const testing::TestParamInfo<LzwCase>& info) { return std::string(info.param.name); });

// Literal codes as an encoder of the format writes them: the width grows as
// soon as the table holds 511, 1023 and 2047 entries, and the table stops
// growing at 4096.
std::vector<std::pair<int, int>> literalCodes(const std::string& text) {
    std::vector<std::pair<int, int>> codes = {{256, 9}};
    // One less than the 258 codes present after a clear, because the first literal defines no
    // entry but is counted below. After n literals the count is 257 + n.
    size_t entries = 257;
    int width = 9;
    for (char c : text) {
        codes.emplace_back(static_cast<unsigned char>(c), width);
        if (entries < 4096)
            ++entries;
        if ((entries == 511 || entries == 1023 || entries == 2047) && width < 12)
            ++width;
    }
    codes.emplace_back(257, width);
    return codes;
}

TEST(LzwDecode, WidthGrowsOneCodeEarlyAndTheTableStaysBounded) {
    // 254 literals bring the table to 511 entries, so 253 keeps the end code at 9 bits, 254 makes
    // it 10 bits wide and 255 sends the last literal in 10 bits too. 766 and 767 do the same
    // around 1023 entries. 6000 goes past literal 3839, where the table reaches 4096 and stops.
    for (size_t length : {253u, 254u, 255u, 766u, 767u, 6000u}) {
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text.push_back(static_cast<char>('A' + i % 3));
        std::vector<char> out;
        decodeLZW(packCodes(literalCodes(text)), out, nullptr);
        EXPECT_EQ(std::string(out.begin(), out.end()), text) << length << " codes";
    }
}

TEST(LzwDecode, CodeBeyondTheTableFails) {
    std::vector<char> out;
    // Right after a clear the table ends at 257, so both 300 and 301 lie outside it.
    EXPECT_EQ(backtraceOf([&] { decodeLZW(packNineBitCodes({256, 300, 301}), out, nullptr); }),
              "Index of old and current code are bigger the size of table\n"
              "Error while decoding a stream using lzw algorithm\n");
    auto tiff16 = parms({{"Predictor", 2}, {"BitsPerComponent", 16}});
    EXPECT_EQ(backtraceOf([&] { decodeLZW(packNineBitCodes({256, 65, 66, 257}), out, tiff16.get()); }),
              "Predictor cannot decode data, unsupported bpc value: 16\n"
              "Error while decoding data by predictor\n"
              "Error while decoding a stream using lzw algorithm\n");
}

struct ByteFilterCase {
    const char* name;
    std::function<void(const std::vector<char>&, std::vector<char>&, uint64_t)> decode;
    std::string input;
    std::string expected;
};

class ByteFilterTest : public testing::TestWithParam<ByteFilterCase> {};

TEST_P(ByteFilterTest, Decodes) {
    std::vector<char> out = bytes("stale");
    // Goes through std::string, so inputs with zero bytes arrive whole.
    GetParam().decode(bytes(GetParam().input), out, kNoDecodeCap);
    EXPECT_EQ(text(out), GetParam().expected);
}

// A cap ends each decoder with the output's first cap bytes, as the
// document's budget cuts a bomb: what came before the cut stays.
TEST(DecodeCap, EachDecoderKeepsTheStartOfItsOutput) {
    // The varied first nine bytes tell the start of the output from the run of x that follows.
    const std::string plain = "aardvark " + std::string(20000, 'x');
    std::string hex, runs;
    for (unsigned char c : plain) {
        static const char digits[] = "0123456789ABCDEF";
        hex += std::string{digits[c >> 4], digits[c & 15]};
    }
    // The length byte 0x63 is 99 and stands for 100 literal bytes. The last piece has only 9
    // bytes, which the caps below, at most 5000, do not reach.
    for (size_t i = 0; i < plain.size(); i += 100)
        runs += '\x63' + plain.substr(i, 100);
    const struct {
        const char* name;
        std::function<void(const std::vector<char>&, std::vector<char>&, uint64_t)> decode;
        std::vector<char> input;
    } cases[] = {
        {"Flate", [](const std::vector<char>& in, std::vector<char>& out,
                     uint64_t cap) { decodeFlate(in, out, nullptr, cap); }, deflated(plain)},
        {"ASCIIHex", decodeASCIIHex, bytes(hex)},
        {"RunLength", decodeRunLength, bytes(runs)},
        {"ASCII85 zero groups", decodeASCII85, bytes(std::string(20000, 'z'))},
    };
    for (const auto& c : cases) {
        // A cap of 0 has to give an empty result, and 5000 has to be met to the byte although the
        // Flate decoder works in chunks of 4096.
        for (uint64_t cap : {uint64_t(0), uint64_t(4), uint64_t(5000)}) {
            std::vector<char> out;
            c.decode(c.input, out, cap);
            ASSERT_EQ(out.size(), cap) << c.name << " " << cap;
            // The z groups decode to zeros and not to the plain text, so for them only the size is
            // checked. The word "zero" in the case's name selects this.
            if (std::string(c.name).find("zero") == std::string::npos) {
                EXPECT_EQ(text(out), plain.substr(0, cap)) << c.name << " " << cap;
            }
        }
    }
}

// An odd last hex digit is taken as the high half: 3 becomes 0x30, "0". A partial ASCII85 group of
// n digits gives n - 1 bytes, so "88/" gives two and "8" none. Run length byte 2 copies three
// bytes, 0xfe repeats the next one 257 - 254 = 3 times and 0x80 ends the data. The literal "\x02"
// stands apart from "ABC" because the escape would otherwise take in those letters as hex digits,
// and the last case gives its length because it starts with a zero byte.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ByteFilterTest,
    testing::Values(
        ByteFilterCase{"HexWithBlanksAndOddDigit", decodeASCIIHex, "4 1 4 2 3>", "AB0"},
        ByteFilterCase{"HexLowerCaseAndDataAfterTheEnd", decodeASCIIHex, "6a6B>zz6", "jk`"},
        ByteFilterCase{"A85FullAndPartialGroup", decodeASCII85, "87cURDZ~>", "Hello"},
        ByteFilterCase{"A85PartialGroupOnly", decodeASCII85, "88/", "Hi"},
        ByteFilterCase{"A85ZeroGroupAndBlanks", decodeASCII85, "z\n 87cU RDZ~>ignored", std::string(4, '\0') + "Hello"},
        ByteFilterCase{"A85SingleDigitGivesNothing", decodeASCII85, "8~>", ""},
        ByteFilterCase{"RunLength", decodeRunLength, "\x02" "ABC\xfeX\x80" "ignored", "ABCXXX"},
        ByteFilterCase{"RunLengthCutShort", decodeRunLength, "\x05" "AB", "AB"},
        ByteFilterCase{"RunLengthRepeatWithoutByte", decodeRunLength, std::string("\x00" "A\xfe", 3), "A"}),
    [](const testing::TestParamInfo<ByteFilterCase>& info) { return std::string(info.param.name); });

TEST(Ascii85Decode, MalformedData) {
    std::vector<char> out;
    // z stands for a whole group of four zero bytes, so it may not appear after two digits of an
    // unfinished group.
    EXPECT_EQ(backtraceOf([&] { decodeASCII85(bytes("87z"), out); }),
              "Count parameter is not equal to zero\n"
              "Error while decoding a stream using ascii-85 algorithm\n");
    EXPECT_EQ(backtraceOf([&] { decodeASCII85(bytes("87~x"), out); }),
              "Invalid end of compressed stream\n"
              "Error while decoding a stream using ascii-85 algorithm\n");
    // The digits run from ! to u, so v is the first character past them.
    EXPECT_EQ(backtraceOf([&] { decodeASCII85(bytes("87v"), out); }),
              "Invalid character\n"
              "Error while decoding a stream using ascii-85 algorithm\n");
    // A byte above 127 is negative where char is signed, and must be refused all the same.
    EXPECT_EQ(backtraceOf([&] { decodeASCII85(bytes("\xc3"), out); }),
              "Invalid character\n"
              "Error while decoding a stream using ascii-85 algorithm\n");
}

TEST(FilterCodes, OnlyTheFullNamesAreKnown) {
    EXPECT_EQ(getFilterCode("ASCIIHexDecode"), 0);
    EXPECT_EQ(getFilterCode("LZWDecode"), 1);
    EXPECT_EQ(getFilterCode("RunLengthDecode"), 2);
    EXPECT_EQ(getFilterCode("ASCII85Decode"), 3);
    EXPECT_EQ(getFilterCode("FlateDecode"), 4);
    // 5 is the answer for every name outside the five above, including the short forms and the
    // empty name.
    for (const char* other : {"Fl", "AHx", "A85", "LZW", "RL", "DCTDecode", "Crypt", ""})
        EXPECT_EQ(getFilterCode(other), 5) << other;
}

}  // namespace
}  // namespace pdf
}  // namespace brisel
