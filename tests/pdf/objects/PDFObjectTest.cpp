// The object tree: kinds and views, the getters by key and index, hex
// strings, and references that load their target through the reader.

#include "pdf/PDFObject.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "extraction/DataStream.h"
#include "extraction/Exception.h"
#include "pdf/PDFReader.h"
#include "tests/pdf/Backtrace.h"

namespace brisel {
namespace pdf {
namespace {

// A reader without a file whose table holds objects that the test puts in,
// already loaded, the way readIndirectObject leaves them.
class Objects {
public:
    Objects() { stream.open(); }

    template <typename T>
    T* hold(uint32_t number, std::unique_ptr<T> object)
    {
        if (reader.xrefTable.size() <= number)
            reader.xrefTable.resize(number + 1);
        XRefEntry& entry = reader.xrefTable[number];
        entry.kind = 1;
        entry.filled = true;
        entry.holder = std::make_unique<PDFIndirectObject>(&reader, number, 0);
        T* raw = object.get();
        entry.holder->value = std::move(object);
        return raw;
    }

    std::unique_ptr<PDFReferenceCall> reference(uint32_t number, int32_t generation = 0)
    {
        auto call = std::make_unique<PDFReferenceCall>(&reader);
        call->objectNumber = number;
        call->generation = generation;
        return call;
    }

    BufferStream stream{"", 0};
    PDFReader reader{&stream, PDFReader::Unread{}};
};


template <typename T>
std::unique_ptr<T> hexString(const std::string& digits)
{
    auto string = std::make_unique<T>();
    string->isHex = true;
    string->bytes = digits;
    return string;
}

// Which views answer for an object, as letters in slot order.
std::string views(PDFObject& o)
{
    std::string out;
    out += o.asString() ? 'S' : '-';
    out += o.asDictionary() ? 'D' : '-';
    out += o.asBoolean() ? 'B' : '-';
    out += o.asNumericFloat() ? 'F' : '-';
    out += o.asNumericInteger() ? 'I' : '-';
    out += o.asArray() ? 'A' : '-';
    out += o.asName() ? 'N' : '-';
    out += o.asStream() ? 'T' : '-';
    out += o.asNull() ? '0' : '-';
    out += o.isIndirectObject() && o.asIndirectObject() ? 'H' : '-';
    out += o.isReferenceCall() && o.asReferenceCall() ? 'R' : '-';
    return out;
}

TEST(PDFObject, EachClassAnswersWithItsKindAndOnlyItsOwnView)
{
    Objects objects;
    struct Row {
        const char* name;
        PDFObjectPtr object;
        int type;
        const char* views;
    } rows[] = {
        {"dictionary", std::make_unique<PDFDictionary>(), kPdfDictionary, "-D---------"},
        {"boolean", std::make_unique<PDFBoolean>(true), kPdfBoolean, "--B--------"},
        {"integer", std::make_unique<PDFNumericInteger>(4), kPdfInteger, "----I------"},
        {"real", std::make_unique<PDFNumericFloat>(0.5), kPdfReal, "---F-------"},
        {"array", std::make_unique<PDFArray>(), kPdfArray, "-----A-----"},
        {"string", std::make_unique<PDFString>(), kPdfString, "S----------"},
        {"name", std::make_unique<PDFName>(), kPdfName, "------N----"},
        {"stream", std::make_unique<PDFStream>(&objects.reader, std::make_unique<PDFDictionary>()), kPdfStream,
         "-------T---"},
        {"null", std::make_unique<PDFNull>(), kPdfNull, "--------0--"},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.object->type(), row.type);
        EXPECT_EQ(views(*row.object), row.views);
        EXPECT_EQ(row.object->isDictionary(), row.type == kPdfDictionary);
        EXPECT_EQ(row.object->isNumericInteger(), row.type == kPdfInteger);
        EXPECT_EQ(row.object->isArray(), row.type == kPdfArray);
    }
}

// ------------------------------------------------------------ getters

TEST(PDFDictionary, NumbersByKind)
{
    PDFDictionary d;
    d.entries["Real"] = std::make_unique<PDFNumericFloat>(3.0);
    d.entries["Int"] = std::make_unique<PDFNumericInteger>(3);
    d.entries["Name"] = std::make_unique<PDFName>();
    // A real is no integer: the default wins.
    EXPECT_EQ(d.getValAsInteger("Real", 7), 7);
    EXPECT_DOUBLE_EQ(d.getValAsDouble("Real", 7), 3.0);
    EXPECT_EQ(d.getValAsInteger("Int", 7), 3);
    EXPECT_DOUBLE_EQ(d.getValAsDouble("Int", 7), 3.0);
    EXPECT_EQ(d.getValAsInteger("Name", 7), 7);
    EXPECT_DOUBLE_EQ(d.getValAsDouble("Name", 7.5), 7.5);
    EXPECT_EQ(d.getValAsInteger("Missing", -1), -1);
    EXPECT_EQ(d.getObjAsNumericInteger("Real"), nullptr);
    EXPECT_EQ(d.getObj("Missing"), nullptr);
    EXPECT_EQ(d.getObjAsDictionary("Missing"), nullptr);
    EXPECT_EQ(d.getObjAsReferenceCall("Missing"), nullptr);
}

TEST(PDFDictionary, ValueAsString)
{
    PDFDictionary d;
    auto name = std::make_unique<PDFName>();
    name->text = "Helvetica";
    d.entries["BaseFont"] = std::move(name);
    d.entries["Title"] = hexString<PDFString>("48656C6C6F");
    d.entries["Count"] = std::make_unique<PDFNumericInteger>(2);
    EXPECT_EQ(d.getValAsString("BaseFont", "none"), "Helvetica");
    EXPECT_EQ(d.getValAsString("Title", "none"), "Hello");
    // The digits are decoded in place, once.
    EXPECT_FALSE(d.getObjAsString("Title")->isHex);
    EXPECT_EQ(d.getValAsString("Title", "none"), "Hello");
    EXPECT_EQ(d.getValAsString("Count", "none"), "none");
    EXPECT_EQ(d.getValAsString("Missing", "none"), "none");
}

TEST(PDFArray, GettersByIndex)
{
    Objects objects;
    PDFArray a;
    a.elements.push_back(std::make_unique<PDFNumericInteger>(5));
    a.elements.push_back(std::make_unique<PDFNumericFloat>(2.5));
    a.elements.push_back(std::make_unique<PDFName>());
    a.elements.push_back(std::make_unique<PDFDictionary>());
    a.elements.push_back(std::make_unique<PDFStream>(&objects.reader, std::make_unique<PDFDictionary>()));
    ASSERT_EQ(a.size(), 5);
    EXPECT_EQ(a.getValAsInteger(0, -1), 5);
    EXPECT_DOUBLE_EQ(a.getValAsDouble(0, -1), 5.0);
    EXPECT_EQ(a.getValAsInteger(1, -1), -1);
    EXPECT_DOUBLE_EQ(a.getValAsDouble(1, -1), 2.5);
    EXPECT_DOUBLE_EQ(a.getValAsDouble(2, -1), -1);
    EXPECT_NE(a.getObjAsNumericInteger(0), nullptr);
    EXPECT_NE(a.getObjAsName(2), nullptr);
    EXPECT_EQ(a.getObjAsName(0), nullptr);
    EXPECT_NE(a.getObjAsDictionary(3), nullptr);
    EXPECT_NE(a.getObjAsStream(4), nullptr);
    EXPECT_EQ(a.getObjAsStream(3), nullptr);
}

TEST(PDFString, DecodeHex)
{
    struct Row {
        const char* digits;
        std::string bytes;
    } rows[] = {
        {"414", std::string("\x41\x40", 2)},
        {"48656C6C6F", "Hello"},
        {"00FF", std::string("\x00\xFF", 2)},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.digits);
        auto string = hexString<PDFString>(row.digits);
        string->decodeHex();
        EXPECT_EQ(string->bytes, row.bytes);
        EXPECT_FALSE(string->isHex);
        string->decodeHex();
        EXPECT_EQ(string->bytes, row.bytes);
    }
    // Bytes that are not hex digits are left alone.
    PDFString plain;
    plain.bytes = "414";
    plain.decodeHex();
    EXPECT_EQ(plain.bytes, "414");
}

// ------------------------------------------------------------ references

TEST(PDFReferenceCall, FollowedByTheTypedGettersOnly)
{
    Objects objects;
    PDFDictionary* font = objects.hold(12, std::make_unique<PDFDictionary>());
    PDFDictionary page;
    page.entries["Font"] = objects.reference(12);
    page.entries["Direct"] = std::make_unique<PDFDictionary>();

    PDFObject* stored = page.getObj("Font");
    ASSERT_TRUE(stored->isReferenceCall());
    EXPECT_EQ(page.getObjAsReferenceCall("Font"), stored);
    EXPECT_EQ(stored->asReferenceCall()->target, nullptr);
    EXPECT_EQ(page.getObjAsDictionary("Font"), font);
    EXPECT_EQ(stored->asReferenceCall()->target, font);
    EXPECT_EQ(stored->type(), kPdfDictionary);
    EXPECT_TRUE(stored->isDictionary());
    // Only the views forward; what the object itself is does not.
    EXPECT_FALSE(stored->isIndirectObject());
    EXPECT_EQ(page.getObjAsReferenceCall("Direct"), nullptr);
}

TEST(PDFReferenceCall, LoadsFromTheFileOnFirstUse)
{
    const std::string bytes = "%PDF-1.4\n12 0 obj\n<</Type/Font/BaseFont/Helvetica>>\nendobj\n";
    BufferStream stream(bytes.data(), bytes.size());
    stream.open();
    PDFReader reader(&stream, PDFReader::Unread{});
    reader.xrefTable.resize(13);
    reader.xrefTable[12].kind = 1;
    reader.xrefTable[12].filled = true;
    reader.xrefTable[12].offset = static_cast<int32_t>(bytes.find("12 0 obj"));
    PDFDictionary resources;
    auto font = std::make_unique<PDFReferenceCall>(&reader);
    font->objectNumber = 12;
    resources.entries["Font"] = std::move(font);
    // Object 3 is named by no section: a free object.
    auto free = std::make_unique<PDFReferenceCall>(&reader);
    free->objectNumber = 3;
    resources.entries["Free"] = std::move(free);

    PDFDictionary* loaded = resources.getObjAsDictionary("Font");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getValAsString("BaseFont", ""), "Helvetica");
    EXPECT_EQ(reader.xrefTable[12].holder->value.get(), loaded);
    EXPECT_EQ(stream.tell(), 0u);
    EXPECT_EQ(resources.getObj("Free")->type(), kPdfNull);
    EXPECT_EQ(resources.getObjAsDictionary("Free"), nullptr);
}

TEST(PDFReferenceCall, EveryViewForwards)
{
    Objects objects;
    objects.hold(1, std::make_unique<PDFNumericInteger>(9));
    objects.hold(2, std::make_unique<PDFNull>());
    objects.hold(3, hexString<PDFString>("41"));
    EXPECT_EQ(views(*objects.reference(1)), "----I-----R");
    EXPECT_EQ(views(*objects.reference(2)), "--------0-R");
    EXPECT_EQ(objects.reference(2)->type(), kPdfNull);
    EXPECT_EQ(views(*objects.reference(3)), "S---------R");
    // The holder of an entry answers like its value too.
    EXPECT_EQ(views(*objects.reader.xrefTable[1].holder), "----I----H-");
    EXPECT_EQ(objects.reader.xrefTable[1].holder->type(), kPdfInteger);
}

TEST(PDFReferenceCall, CopiesShareTheTarget)
{
    Objects objects;
    PDFName* name = objects.hold(4, std::make_unique<PDFName>());
    auto original = objects.reference(4, 2);
    ASSERT_EQ(original->asName(), name);
    PDFReferenceCall copy(*original);
    EXPECT_EQ(copy.objectNumber, 4u);
    EXPECT_EQ(copy.generation, 2);
    EXPECT_EQ(copy.target, name);
    PDFReferenceCall assigned(&objects.reader);
    assigned = copy;
    EXPECT_EQ(assigned.target, name);
}

TEST(PDFReferenceCall, ChainOfReferencesResolves)
{
    // Objects in object streams may themselves be references.
    Objects objects;
    PDFDictionary* end = objects.hold(3, std::make_unique<PDFDictionary>());
    objects.hold(2, objects.reference(3));
    objects.hold(1, objects.reference(2));
    EXPECT_EQ(objects.reference(1)->asDictionary(), end);
    EXPECT_EQ(objects.reader.xrefTable[1].holder->asDictionary(), end);
}

TEST(PDFReferenceCall, LoopOfReferencesFails)
{
    Objects objects;
    objects.hold(8, objects.reference(9));
    objects.hold(9, objects.reference(8));
    objects.hold(7, objects.reference(7));
    auto intoLoop = objects.reference(8, 1);
    EXPECT_EQ(test::backtraceOf([&] { intoLoop->type(); }),
              "PDF Reader: Too many references in a row\n"
              "Call to reference: Error while loading object with index 8 and generation number 1\n");
    auto self = objects.reference(7);
    std::string backtrace = test::backtraceOf([&] { self->asDictionary(); });
    EXPECT_EQ(backtrace.rfind("PDF Reader: Too many references in a row", 0), 0u) << backtrace;
}

TEST(PDFReferenceCall, FailedLoadStaysUnloadedAndIsTriedAgain)
{
    Objects objects;
    objects.hold(5, std::make_unique<PDFDictionary>());
    auto missing = objects.reference(12, 3);
    EXPECT_EQ(test::backtraceOf([&] { missing->asDictionary(); }),
              "PDF Reader: Cannot read indirect object. Size of the table: 6, index: 12\n"
              "Call to reference: Error while loading object with index 12 and generation number 3\n");
    EXPECT_EQ(missing->target, nullptr);

    PDFArray* later = objects.hold(12, std::make_unique<PDFArray>());
    EXPECT_EQ(missing->asArray(), later);
}

TEST(PDFIndirectObject, FailedLoadNamesTheHolder)
{
    Objects objects;
    PDFIndirectObject stray(&objects.reader, 40, 2);
    EXPECT_EQ(test::backtraceOf([&] { stray.type(); }),
              "PDF Reader: Cannot read indirect object. Size of the table: 0, index: 40\n"
              "Indirect object: Error while loading object with index 40 and generation number 2\n");
    EXPECT_EQ(stray.value, nullptr);
}

TEST(XRefEntry, TableGrowthKeepsEveryLoadedObject)
{
    Objects objects;
    PDFDictionary* kept = objects.hold(2, std::make_unique<PDFDictionary>());
    auto reference = objects.reference(2);
    ASSERT_EQ(reference->asDictionary(), kept);
    // Entries move when the table grows; the holders and their objects stay.
    objects.reader.xrefTable.resize(100000);
    EXPECT_EQ(objects.reader.xrefTable[2].holder->value.get(), kept);
    EXPECT_EQ(reference->asDictionary(), kept);
    const XRefEntry& fresh = objects.reader.xrefTable[99999];
    EXPECT_EQ(fresh.kind, 0);
    EXPECT_FALSE(fresh.filled);
    EXPECT_EQ(fresh.holder, nullptr);
}

}  // namespace
}  // namespace pdf
}  // namespace brisel
