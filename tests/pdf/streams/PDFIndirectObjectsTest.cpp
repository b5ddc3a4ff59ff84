// Loading objects by number: from their place in the file, out of object
// streams, and the objects built from stream data on the way.

#include <gtest/gtest.h>

#include "extraction/DocumentBudget.h"
#include "pdf/PDFObject.h"
#include "pdf/PDFReader.h"
#include "pdf/PDFStreamIterator.h"
#include "support/Limits.h"
#include "tests/pdf/PdfBuilder.h"
#include "tests/pdf/streams/PdfFile.h"

namespace brisel {
namespace pdf {
namespace {

using test::backtraceOf;
using test::Objects;
using test::OpenFile;
using test::PdfFile;

// Loads one object of each kind through a hand-built offset table. A repeated load must return the
// same pointer, since the value is kept in the entry's holder, and the reader's own position must
// not move.
TEST(IndirectObject, ReadsEachKindOfValueOnce) {
    PdfFile file;
    file.object(1, "<</A 1/B (x)>>");
    file.object(2, "% a comment first\n[1 2 3]");
    file.object(3, "");
    file.object(4, "-7");
    file.object(5, "/Name");
    file.object(6, "<41 42>");
    file.object(7, "true");
    file.object(8, "null");
    // An offset that points at the blank line before the header.
    file.text += "\n";
    // Index of the newline just added, one byte before the header of object 9. Using it as the
    // offset makes the reader skip white space before the object number.
    const size_t blank = file.text.size() - 1;
    file.object(9, "(nine)");
    // The position in the list is the object number, so the list starts with a 0 for object 0; an
    // offset of 0 marks a free entry.
    Objects objects(file.text, {0, file.offsets[1], file.offsets[2], file.offsets[3], file.offsets[4],
                                file.offsets[5], file.offsets[6], file.offsets[7], file.offsets[8], blank});
    PDFReader& reader = *objects.reader;
    const uint32_t position = reader.tell();

    PDFObject* dictionary = reader.readIndirectObject(1);
    EXPECT_EQ(dictionary->asDictionary()->getValAsInteger("A", 0), 1);
    EXPECT_EQ(reader.readIndirectObject(1), dictionary);
    EXPECT_EQ(reader.readIndirectObject(2)->asArray()->size(), 3);
    // An object with nothing between its keywords loads as null, just as the written null of
    // object 8 and the free entry 0 do.
    EXPECT_EQ(reader.readIndirectObject(3)->type(), kPdfNull);  // empty object
    EXPECT_EQ(reader.readIndirectObject(4)->asNumericInteger()->value, -7);
    EXPECT_EQ(reader.readIndirectObject(5)->asName()->text, "Name");
    // The hex digits are decoded on this path, so the string holds the two bytes 0x41 and 0x42.
    EXPECT_EQ(reader.readIndirectObject(6)->asString()->bytes, "AB");
    EXPECT_TRUE(reader.readIndirectObject(7)->asBoolean()->value);
    EXPECT_EQ(reader.readIndirectObject(8)->type(), kPdfNull);
    EXPECT_EQ(reader.readIndirectObject(9)->asString()->bytes, "nine");
    EXPECT_EQ(reader.readIndirectObject(0)->type(), kPdfNull);  // free
    // Ten objects were loaded from other places in the file, and each load had to put the position
    // back.
    EXPECT_EQ(reader.tell(), position);
    EXPECT_EQ(reader.xrefTable[4].holder->objectNumber, 4u);
}

TEST(IndirectObject, StreamIsReadWithoutItsData) {
    PdfFile file;
    file.object(1, PdfFile::stream("/Filter/FlateDecode", "not really deflate"));
    file.object(2, "<</Length 3 0 R>>\nstream\nabcd\nendstream");
    file.object(3, "4");
    Objects objects(file.text, {0, file.offsets[1], file.offsets[2], file.offsets[3]});
    PDFReader& reader = *objects.reader;
    // An arbitrary position, away from any object, to compare with after the loads.
    reader.seek(5, 0);
    PDFStream* stream = reader.readIndirectObject(1)->asStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(reader.tell(), 5u);
    // The data is not deflate at all, which goes unnoticed here because loading the object neither
    // reads nor decodes it.
    EXPECT_EQ(stream->data, nullptr);
    EXPECT_FALSE(stream->isDecoded);
    // The length of the raw text "not really deflate", taken from the dictionary.
    EXPECT_EQ(stream->length, 18);
    // A Length by reference is loaded in the middle of reading the stream.
    PDFStream* second = reader.readIndirectObject(2)->asStream();
    ASSERT_NE(second, nullptr);
    // The 4 is the value of object 3. That nested load moves the reader elsewhere in the file, so
    // it must return to the stream before reading goes on.
    EXPECT_EQ(second->length, 4);
    EXPECT_EQ(reader.tell(), 5u);
}

struct BrokenObjectCase {
    const char* name;
    const char* body;
    const char* backtrace;
};

class BrokenObjectTest : public testing::TestWithParam<BrokenObjectCase> {};

// A failed load must leave nothing behind: the holder stays empty, so the next call tries again
// instead of returning half an object, and the position goes back even when an exception ends the
// load.
TEST_P(BrokenObjectTest, FailsAndStaysUnloaded) {
    PdfFile file;
    file.object(1, GetParam().body);
    Objects objects(file.text, {0, file.offsets[1]});
    PDFReader& reader = *objects.reader;
    reader.seek(3, 0);
    EXPECT_EQ(backtraceOf([&] { reader.readIndirectObject(1); }), GetParam().backtrace);
    EXPECT_EQ(reader.xrefTable[1].holder->value, nullptr);
    EXPECT_EQ(reader.tell(), 3u);
    // A second attempt reads again and fails the same way.
    EXPECT_EQ(backtraceOf([&] { reader.readIndirectObject(1); }), GetParam().backtrace);
}

// The messages show how far the load came. A failure in the value itself adds the "Cant read
// indirect object" line; StrayEndstream fails later, at the closing keyword, and lacks it. A
// reference as the whole object is refused with the same text as two values. The open string in
// BrokenValue swallows the rest of the file, so its message also shows the newline and endobj
// written after the body, with each newline printed as \x0A.
INSTANTIATE_TEST_SUITE_P(
    Bodies, BrokenObjectTest,
    testing::Values(
        BrokenObjectCase{"TwoObjects", "(a) (b)",
                         "PDF Reader: Indirect object can contain only one object inside\n"
                         "PDF Reader: Cant read indirect object.\n"
                         "PDF Reader: Error while reading indirect object\n"},
        BrokenObjectCase{"ReferenceAsTheWholeObject", "12 0 R",
                         "PDF Reader: Indirect object can contain only one object inside\n"
                         "PDF Reader: Cant read indirect object.\n"
                         "PDF Reader: Error while reading indirect object\n"},
        BrokenObjectCase{"StrayEndstream", "(a)\nendstream",
                         "PDF Reader: Invalid keyword for end of the object\n"
                         "PDF Reader: Error while reading indirect object\n"},
        BrokenObjectCase{"StreamWithoutDictionary", "[1] stream\nx\nendstream",
                         "PDF Reader: Error while reading indirect object: Stream cannot exist without dictionary\n"
                         "PDF Reader: Cant read indirect object.\n"
                         "PDF Reader: Error while reading indirect object\n"},
        // The stream is in the holder while its frame is read, so a Length
        // that names the stream itself finds no integer instead of looping;
        // the half-read stream must not stay behind.
        BrokenObjectCase{"LengthIsTheStreamItself", "<</Length 1 0 R>>\nstream\nabc\nendstream",
                         "PDF Reader: Error while reading a stream: missing \"Length\" entry\n"
                         "PDF Reader: Error while reading stream\n"
                         "PDF Reader: Cant read indirect object.\n"
                         "PDF Reader: Error while reading indirect object\n"},
        BrokenObjectCase{"BrokenValue", "<</A (unterminated>>",
                         "PDF Reader: Unexpected end of buffer during reading PDF literal string. Current value: unterminated>>\\x0Aendobj\\x0A\n"
                         "PDF Reader: Cant read dictionary, error while reading entry: A\n"
                         "PDF Reader: Cant read indirect object.\n"
                         "PDF Reader: Error while reading indirect object\n"}),
    [](const testing::TestParamInfo<BrokenObjectCase>& info) { return std::string(info.param.name); });

TEST(IndirectObject, FramingErrors) {
    // Six entries have the numbers 0 to 5, so 6 is the first one outside. The range check comes
    // before the load proper, so no context line follows its message.
    Objects table(PdfFile().text, {0, 0, 0, 0, 0, 0});
    EXPECT_EQ(backtraceOf([&] { table.reader->readIndirectObject(6); }),
              "PDF Reader: Cannot read indirect object. Size of the table: 6, index: 6\n");

    // The header line is 9 bytes long, so offset 500 is far past the end. The cases below use 9 as
    // the offset of the object right after it.
    Objects beyond("%PDF-1.4\n", {0, 500});
    EXPECT_EQ(backtraceOf([&] { beyond.reader->readIndirectObject(1); }),
              "PDF Reader: Cant seek to the begginig of the indirect object, position: 500\n"
              "PDF Reader: Error while reading indirect object\n");

    // The file ends inside the obj keyword.
    Objects noHeader("%PDF-1.4\n1 0 ob", {0, 9});
    EXPECT_EQ(backtraceOf([&] { noHeader.reader->readIndirectObject(1); }),
              "Unexpected end of buffer during skipping keyword: obj\n"
              "PDF Reader: Cant find \"obj\"a keyword during reading indirect object\n"
              "PDF Reader: Error while reading indirect object\n");

    // The header is complete, but only blanks follow, so there is no value to read.
    Objects cut("%PDF-1.4\n1 0 obj\n  ", {0, 9});
    EXPECT_EQ(backtraceOf([&] { cut.reader->readIndirectObject(1); }),
              "PDF Reader: Unexpected end of buffer during reading indirect object\n"
              "PDF Reader: Cant read indirect object.\n"
              "PDF Reader: Error while reading indirect object\n");

    // The value is complete and the file ends inside endobj, so the error comes from reading the
    // closing keyword.
    Objects cutEnd("%PDF-1.4\n1 0 obj\n(a) endo", {0, 9});
    EXPECT_EQ(backtraceOf([&] { cutEnd.reader->readIndirectObject(1); }),
              "PDF Reader: Unexpected end of buffer during reading indirect object, error while reading endobj keyword\n"
              "PDF Reader: Error while reading indirect object\n");
}

// An object stream holding the given objects (number, text) after its
// offset table.
std::string objectStream(const std::vector<std::pair<int, std::string>>& objects, const std::string& extra = "") {
    std::string header, body;
    for (const auto& object : objects) {
        // The offset is the body's size before this object is added, so it counts from the start
        // of the body and not of the stream. For the texts "<</Kids [4 0 R] /Count 1>>" and
        // "(two)" the header is "1 0 2 27 ": 26 characters and a blank come before the second
        // object.
        header += std::to_string(object.first) + " " + std::to_string(body.size()) + " ";
        body += object.second + " ";
    }
    // First is the header's length, 9 in that example, and so the place where the offsets start
    // counting.
    return PdfFile::stream("/Type/ObjStm/N " + std::to_string(objects.size()) + "/First " +
                               std::to_string(header.size()) + extra,
                           header + body);
}

// Objects 1 and 2 stored in object stream 3, which lies in the file.
struct Compressed {
    explicit Compressed(const std::string& stream) {
        PdfFile file;
        const size_t at = file.object(3, stream);
        // Objects 1 and 2 get offset 0 for now; the loop below turns their entries into compressed
        // ones.
        objects = std::make_unique<Objects>(file.text, std::vector<size_t>{0, 0, 0, at});
        reader = objects->reader.get();
        for (uint32_t n : {1u, 2u}) {
            // For kind 2 the fields change meaning: offset holds the number of the object stream,
            // and generation the object's index in it, so object 1 has index 0 and object 2 index
            // 1.
            reader->xrefTable[n].kind = 2;
            reader->xrefTable[n].offset = 3;
            reader->xrefTable[n].generation = static_cast<int32_t>(n - 1);
            reader->xrefTable[n].filled = true;
        }
    }
    std::unique_ptr<Objects> objects;
    // Borrowed from objects, which owns the reader and has to live as long as this pointer is
    // used.
    PDFReader* reader = nullptr;
};

TEST(CompressedObject, ObjectsComeOutOfTheirStreamOnce) {
    Compressed pdf(objectStream({{1, "<</Kids [4 0 R] /Count 1>>"}, {2, "(two)"}}));
    PDFReader& reader = *pdf.reader;
    PDFObject* first = reader.readIndirectObject(1);
    ASSERT_NE(first->asDictionary(), nullptr);
    // The array keeps the reference itself. It is not followed, which matters here because the
    // table has no object 4.
    PDFReferenceCall* kid = first->asDictionary()->getObjAsArray("Kids")->getObj(0)->asReferenceCall();
    ASSERT_NE(kid, nullptr);
    EXPECT_EQ(kid->objectNumber, 4u);
    // References built from stream data must know the reader, since it is what loads their target
    // later.
    EXPECT_EQ(kid->reader, &reader);
    PDFStream* stream = reader.readIndirectObject(3)->asStream();
    ASSERT_TRUE(stream->objectTableRead);
    // Kept to compare after the next load: a second read or decode would put another buffer in its
    // place.
    const char* data = stream->data.get();
    EXPECT_EQ(reader.readIndirectObject(2)->asString()->bytes, "two");
    // The stream was neither read nor decoded again.
    EXPECT_EQ(stream->data.get(), data);
    // Loading the other objects did not replace the value kept for object 1.
    EXPECT_EQ(reader.readIndirectObject(1), first);
    EXPECT_EQ(reader.xrefTable[3].holder->objectNumber, 3u);
}

// A number of two bytes in an object stream is an object of some fifty:
// past the document's first 262,144, objects count against its budget, and
// an array of more than the budget holds fails as a damaged object does.
TEST(CompressedObject, ObjectsPastTheBudgetFail) {
    DocumentBudget::Caps caps = DocumentBudget::defaults();
    // The inflate limit and its grace amount are both set to 4 MB, so the outcome does not depend
    // on the defaults.
    caps.inflatedBytes = caps.inflateGraceBytes = 4u << 20;
    DocumentBudget budget(caps);
    // Has to stay alive through both reads below, so that they are charged to this budget.
    const DocumentBudget::Scope scope(budget);
    std::string numbers = "[";
    // With 262,144 free objects this writes 462,144 numbers of two bytes, under 1 MB of text, so
    // inflating the stream stays within 4 MB. The 200,000 objects past the free ones, at some
    // fifty bytes each, come to about 10 MB and do not.
    for (size_t i = 0; i < limits::kPdfUnchargedStreamObjects + 200000; ++i)
        numbers += "0 ";
    numbers += "]";
    // Object 2 starts after the array and one blank, hence the + 1.
    const std::string header = "1 0 2 " + std::to_string(numbers.size() + 1) + " ";
    Compressed pdf(PdfFile::stream("/Type/ObjStm/N 2/First " + std::to_string(header.size()) + "/Filter/FlateDecode",
                                   brisel::test::deflate(header + numbers + " (two)")));
    // Shows that the stream itself inflates within the budget and that a small object in it is
    // still available.
    EXPECT_EQ(pdf.reader->readIndirectObject(2)->asString()->bytes, "two");
    // The line about creating an object comes twice: once for the number that met the limit and
    // once for the array around it.
    EXPECT_EQ(backtraceOf([&] { pdf.reader->readIndirectObject(1); }),
              "Object streams of the document hold more objects than its budget allows\n"
              "Error while creating object from stream\n"
              "Error while creating object from stream\n"
              "Error while reading compressed object number 0 in the stream\n"
              "PDF Reader: Cant load object from object stream with index 3\n"
              "PDF Reader: Error while reading indirect object\n");
    // Objects are charged to the same limit as inflated bytes, so that is the one reported.
    EXPECT_EQ(budget.limitMet(), DocumentBudget::Limit::kInflated);
}

TEST(CompressedObject, BrokenObjectStreams) {
    Compressed one(objectStream({{1, "(one)"}}));
    // The stream holds one object, at index 0, while the entry of object 2 asks for index 1.
    EXPECT_EQ(backtraceOf([&] { one.reader->readIndirectObject(2); }),
              "Specified compressed object does not exist in the stream\n"
              "Error while reading compressed object number 1 in the stream\n"
              "PDF Reader: Cant load object from object stream with index 3\n"
              "PDF Reader: Error while reading indirect object\n");

    // With neither N nor First in its dictionary, the stream is not taken for an object stream at
    // all.
    Compressed notObjectStream(PdfFile::stream("", "1 0 (one)"));
    EXPECT_EQ(backtraceOf([&] { notObjectStream.reader->readIndirectObject(1); }),
              "Stream does not contain any compressed objects\n"
              "Error while reading compressed object number 0 in the stream\n"
              "PDF Reader: Cant load object from object stream with index 3\n"
              "PDF Reader: Error while reading indirect object\n");

    Compressed noFirst(PdfFile::stream("/N 1", "1 0 (one)"));
    EXPECT_EQ(backtraceOf([&] { noFirst.reader->readIndirectObject(1); }),
              "Object stream must contain \"First\" entry in its dictionary\n"
              "Error while reading compressed object number 0 in the stream\n"
              "PDF Reader: Cant load object from object stream with index 3\n"
              "PDF Reader: Error while reading indirect object\n");

    // N from the file larger than the pairs the data holds.
    Compressed hugeN(PdfFile::stream("/N 2000000000/First 4", "1 0 (one)"));
    // Reading stops at the third token, the string, where the number of a second pair should be.
    // The error comes from the data running out of pairs, so the two billion of N must not be used
    // to size anything beforehand.
    EXPECT_EQ(backtraceOf([&] { hugeN.reader->readIndirectObject(1); }),
              "PDF Stream iterator: Error while converting to long. Current type is: 5\n"
              "Error while reading compressed object number 0 in the stream\n"
              "PDF Reader: Cant load object from object stream with index 3\n"
              "PDF Reader: Error while reading indirect object\n");

    // First 4 plus the offset 99 is 103, past the 10 bytes of data.
    Compressed farOffset(PdfFile::stream("/N 1/First 4", "1 99 (one)"));
    EXPECT_EQ(backtraceOf([&] { farOffset.reader->readIndirectObject(1); }),
              "PDF Stream iterator: Cant seek. Offset: 103, size of buffer: 10\n"
              "Cant seek to the compressed object, offset: 103\n"
              "Error while reading compressed object number 0 in the stream\n"
              "PDF Reader: Cant load object from object stream with index 3\n"
              "PDF Reader: Error while reading indirect object\n");
}

TEST(CompressedObject, ObjectStreamThatIsNotThereOrLoops) {
    Compressed pdf(objectStream({{1, "(one)"}}));
    PDFReader& reader = *pdf.reader;
    // The table has entries 0 to 3, so there is no stream number 9. Failed loads are not kept,
    // which lets the same reader and entry serve for the next case.
    reader.xrefTable[1].offset = 9;
    EXPECT_EQ(backtraceOf([&] { reader.readIndirectObject(1); }),
              "PDF Reader: Cannot read compressed object. Size of the table: 4, index: 9\n"
              "PDF Reader: Error while reading indirect object\n");

    reader.xrefTable[1].offset = 0;  // a free entry is no stream
    EXPECT_EQ(backtraceOf([&] { reader.readIndirectObject(1); }),
              "Object stream does not exist\n"
              "PDF Reader: Error while reading indirect object\n");

    // Object 2 listed as stored in object stream 2: itself.
    reader.xrefTable[2].offset = 2;
    // Loading object 2 asks for stream 2, which means loading object 2 again; the second attempt
    // finds number 2 among the streams being loaded and stops. Two loads are open by then, so the
    // line about the indirect object appears twice.
    EXPECT_EQ(backtraceOf([&] { reader.readIndirectObject(2); }),
              "PDF Reader: Object stream cycle detected, object stream number 2\n"
              "PDF Reader: Error while reading indirect object\n"
              "PDF Reader: Cannot read stream with compressed objects\n"
              "PDF Reader: Error while reading indirect object\n");
    // The number must be taken out again when the load fails, or a later load of that stream would
    // be mistaken for a cycle.
    EXPECT_TRUE(reader.objectStreamsLoading.empty());
}

TEST(CompressedObject, DeepChainsOfLoadsEnd) {
    // Each stream's Length is the next object, a thousand deep: the loads
    // nest until the limit instead of until the stack runs out.
    PdfFile file;
    const int count = 1000;
    // One more than the count, because entry 0 is the free object.
    std::vector<size_t> offsets(count + 1, 0);
    for (int n = 1; n <= count; ++n)
        offsets[n] = file.object(n, "<</Length " + std::to_string(n + 1) + " 0 R>>\nstream\nx\nendstream");
    Objects objects(file.text, offsets);
    const std::string backtrace = backtraceOf([&] { objects.reader->readIndirectObject(1); });
    // Object n is the nth load in the chain, so 64 loads may be open at once and the 65th is
    // refused. Only the first line is compared, since the loads still open add context lines of
    // their own.
    EXPECT_EQ(backtrace.substr(0, backtrace.find('\n')),
              "PDF Reader: Too many objects loaded inside each other, at object 65");
    // The depth has to be counted down on the way out of an exception too; otherwise each failure
    // would leave less room for later loads.
    EXPECT_EQ(objects.reader->loadDepth, 0);
}

struct StreamObjectCase {
    const char* name;
    const char* data;
    int type;
    std::function<void(PDFObject*)> check;
};

// A stream over data already decoded, for the object builder.
struct DataStreamObject {
    explicit DataStreamObject(const std::string& bytes)
        : stream(nullptr, std::make_unique<PDFDictionary>()) {
        // The brackets make the whole text one array, so that its parts can be read one after
        // another as array elements.
        const std::string framed = "[" + bytes + "]";
        // One byte more than the text, for the zero set below; dataSize leaves that byte out.
        stream.data.reset(new char[framed.size() + 1]);
        std::copy(framed.begin(), framed.end(), stream.data.get());
        stream.data[framed.size()] = '\0';
        stream.dataSize = static_cast<int32_t>(framed.size());
        stream.iterator = std::make_shared<PDFStreamIterator>();
        stream.iterator->init(stream.data.get(), static_cast<uint32_t>(framed.size()));
        // Steps inside the added array. Without this the first read would return the whole array
        // instead of its first element.
        stream.iterator->levelDown();
    }
    PDFStream stream;
};

TEST(StreamObjects, BuildsObjectsFromTokens) {
    DataStreamObject s("<</Type /Font /W [1 2 ] /Sub << /A 1.5 >> /A (x) /A (y) >> "
                       "[ 1 2 ] (a\\)b) <414> /N#20x true 12 0 R null");
    // Each call reads one object and moves on, so the checks below must follow the order of the
    // text above.
    PDFObjectPtr dictionary = s.stream.readNextObject();
    PDFDictionary* d = dictionary->asDictionary();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getValAsString("Type", ""), "Font");
    EXPECT_EQ(d->getObjAsArray("W")->size(), 2);
    EXPECT_DOUBLE_EQ(d->getObjAsDictionary("Sub")->getValAsDouble("A", 0), 1.5);
    EXPECT_EQ(d->getObjAsString("A")->bytes, "y");  // a repeated key replaces
    // Type, W, Sub and A; the second A does not count again.
    EXPECT_EQ(d->entries.size(), 4u);

    PDFObjectPtr array = s.stream.readNextObject();
    ASSERT_NE(array->asArray(), nullptr);
    EXPECT_EQ(array->asArray()->size(), 2);  // no null for the trailing blank
    PDFObjectPtr literal = s.stream.readNextObject();
    // The escaped parenthesis does not end the string, and the backslash stays in the bytes:
    // escapes are not resolved on this path.
    EXPECT_EQ(literal->asString()->bytes, "a\\)b");
    EXPECT_FALSE(literal->asString()->isHex);
    PDFObjectPtr hex = s.stream.readNextObject();
    // The hex digits stay as written, three characters, unlike the string loaded from the file as
    // object 6 in the first test, which was decoded to bytes.
    EXPECT_EQ(hex->asString()->bytes, "414");
    EXPECT_TRUE(hex->asString()->isHex);
    // The #20 escape is likewise left alone.
    EXPECT_EQ(s.stream.readNextObject()->asName()->text, "N#20x");
    EXPECT_TRUE(s.stream.readNextObject()->asBoolean()->value);
    PDFObjectPtr reference = s.stream.readNextObject();
    // The three tokens 12, 0 and R become one object. The stream was made with a null reader, so
    // the reference can be built without one.
    ASSERT_TRUE(reference->isReferenceCall());
    EXPECT_EQ(reference->asReferenceCall()->objectNumber, 12u);
    EXPECT_EQ(reference->asReferenceCall()->generation, 0);
    PDFObjectPtr null = s.stream.readNextObject();
    EXPECT_NE(null->asNull(), nullptr);
}

TEST(StreamObjects, UnusableTokens) {
    // A takes the value 1, after which 2 stands where the next key should be.
    DataStreamObject key("<</A 1 2 3>>");
    EXPECT_EQ(backtraceOf([&] { key.stream.readNextObject(); }),
              "Error while reading dictionary in stream: key is not a name\n"
              "Error while creating object from stream\n");
    // Tf is an operator and not a value. The context line appears four times: for the value, the
    // dictionary and each of the two arrays around it.
    DataStreamObject nested("[[<</A Tf>>]]");
    EXPECT_EQ(backtraceOf([&] { nested.stream.readNextObject(); }),
              "Cannot create object from stream: Unsupported type 11, value: Tf\n"
              "Error while creating object from stream\n"
              "Error while creating object from stream\n"
              "Error while creating object from stream\n"
              "Error while creating object from stream\n");
    // Only the bracket added by the helper closes anything here, so the iterator fails to find the
    // end of an array before nesting becomes the issue.
    DataStreamObject deep(std::string(100000, '['));
    const std::string backtrace = backtraceOf([&] { deep.stream.readNextObject(); });
    EXPECT_EQ(backtrace.substr(0, backtrace.find('\n')), "PDF Stream iterator: invalid array");
    // With every bracket closed the arrays are well formed, so it is the limit on nesting that
    // ends the recursion before the stack runs out. Again only the first line is compared, as each
    // open level may add its own.
    DataStreamObject closedDeep(std::string(100000, '[') + std::string(100000, ']'));
    const std::string closed = backtraceOf([&] { closedDeep.stream.readNextObject(); });
    EXPECT_EQ(closed.substr(0, closed.find('\n')),
              "Error while reading object in stream: arrays and dictionaries are nested too deeply");
}

}  // namespace
}  // namespace pdf
}  // namespace brisel
