// The reader of one document as a whole: what its constructor finds, and
// every object of generated and real files loaded through it.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "extraction/DataStream.h"
#include "pdf/PDFObject.h"
#include "pdf/PDFReader.h"
#include "pdf/PDFStreamIterator.h"
#include "tests/pdf/PdfBuilder.h"
#include "tests/pdf/streams/PdfFile.h"

namespace brisel {
namespace pdf {
namespace {

using test::backtraceOf;
using test::OpenFile;
using test::PdfFile;

TEST(ReaderConstruction, FindsInfoAndMetadata) {
    PdfFile file;
    file.object(1, "<</Type/Catalog/Metadata 3 0 R>>");
    file.object(2, "<</Author (Ann)>>");
    file.object(3, PdfFile::stream("/Type/Metadata/Subtype/XML", "<x:xmpmeta/>"));
    OpenFile pdf(file.finish(file.table(4, "/Size 4/Root 1 0 R/Info 2 0 R")));
    auto reader = pdf.read();
    ASSERT_NE(reader->infoDictionary, nullptr);
    EXPECT_EQ(reader->infoDictionary->getValAsString("Author", ""), "Ann");
    ASSERT_NE(reader->metadataStream, nullptr);
    EXPECT_EQ(reader->metadataStream->data, nullptr);  // read, not loaded
    EXPECT_EQ(reader->rootDictionary, reader->readIndirectObject(1));

    PdfFile plain;
    plain.object(1, "<</Type/Catalog/Metadata (not a stream)>>");
    plain.object(2, "[1]");
    OpenFile other(plain.finish(plain.table(3, "/Size 3/Root 1 0 R/Info 2 0 R")));
    auto second = other.read();
    EXPECT_EQ(second->metadataStream, nullptr);
    EXPECT_EQ(second->infoDictionary, nullptr);  // not a dictionary
}

TEST(ReaderConstruction, BrokenCatalogOrInfoFailsTheDocument) {
    PdfFile brokenInfo;
    brokenInfo.object(1, "<</Type/Catalog>>");
    brokenInfo.object(2, "(a) (b)");
    OpenFile info(brokenInfo.finish(brokenInfo.table(3, "/Size 3/Root 1 0 R/Info 2 0 R")));
    EXPECT_EQ(backtraceOf([&] { info.read(); }),
              "PDF Reader: Indirect object can contain only one object inside\n"
              "PDF Reader: Cant read indirect object.\n"
              "PDF Reader: Error while reading indirect object\n"
              "Call to reference: Error while loading object with index 2 and generation number 0\n");

    // Nothing that calls itself a catalog: the rebuilt table finds none
    // either.
    PdfFile noRoot;
    noRoot.object(1, "<</Type/Pages>>");
    OpenFile missing(noRoot.finish(noRoot.table(2, "/Size 2")));
    EXPECT_EQ(backtraceOf([&] { missing.read(); }), "Root dictionary is missing!\n");
}

// The catalog object of a valid file that the given tail and table text
// point to, read through the reader's constructor.
struct RecoveryCase {
    const char* name;
    std::function<std::string()> make;
};

class ReaderRecoveryTest : public testing::TestWithParam<RecoveryCase> {};

TEST_P(ReaderRecoveryTest, FindsTheCatalog) {
    OpenFile pdf(GetParam().make());
    std::unique_ptr<PDFReader> reader;
    EXPECT_EQ(backtraceOf([&] { reader = pdf.read(); }), "no exception");
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(reader->rootDictionary, nullptr);
    EXPECT_EQ(reader->rootDictionary->getValAsString("Type", ""), "Catalog");
    ASSERT_NE(reader->infoDictionary, nullptr);
    EXPECT_EQ(reader->infoDictionary->getValAsString("Author", ""), "Ann");
    EXPECT_FALSE(reader->encrypted);
}

// Objects 1 (catalog) and 2 (information), and the offset of a table
// written in the given form.
PdfFile twoObjects() {
    PdfFile file;
    file.object(1, "<</Type/Catalog>>");
    file.object(2, "<</Author (Ann)>>");
    return file;
}

std::string sameLineTrailer(const std::string& after) {
    PdfFile file = twoObjects();
    const size_t at = file.text.size();
    file.text += "xref\n0 3\n" + file.entry(0) + file.entry(1) + file.entry(2) +
                 "trailer << /Size 3 /Root 1 0 R /Info 2 0 R >>\n";
    return file.text + "startxref\n" + std::to_string(at) + "\n%%EOF\n" + after;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReaderRecoveryTest,
    testing::Values(
        // qpdf writes the trailer dictionary on the keyword's line.
        RecoveryCase{"TrailerOnTheKeywordLine", [] { return sameLineTrailer(""); }},
        // Bytes after "%%EOF" push "startxref" out of the last 25 bytes.
        RecoveryCase{"BytesAfterTheEnd", [] { return sameLineTrailer(std::string(300, '\0') + "junk 12 junk"); }},
        // The table's offsets lie outside the file: the rebuilt table finds
        // the objects by their headers.
        RecoveryCase{"WrongOffsets",
                     [] {
                         PdfFile file = twoObjects();
                         file.offsets[1] = 99999;
                         file.offsets[2] = 99999;
                         return file.finish(file.table(3, "/Size 3/Root 1 0 R/Info 2 0 R"));
                     }},
        // No table and no startxref: the trailer at the end names Root.
        RecoveryCase{"NoTable",
                     [] {
                         PdfFile file = twoObjects();
                         return file.text + "trailer\n<</Size 3/Root 1 0 R/Info 2 0 R>>\n%%EOF\n";
                     }},
        // A startxref that points into an object, and a newer revision of
        // the information object later in the file: the later one wins.
        RecoveryCase{"LaterRevisionWins",
                     [] {
                         PdfFile file;
                         file.object(1, "<</Type/Catalog>>");
                         file.object(2, "<</Author (Bob)>>");
                         file.object(2, "<</Author (Ann)>>");
                         return file.text + "trailer <</Root 1 0 R/Info 2 0 R>>\nstartxref\n12\n%%EOF";
                     }},
        // A trailer whose Root leads nowhere: the catalog object is taken.
        RecoveryCase{"RootOutsideTheTable",
                     [] {
                         PdfFile file = twoObjects();
                         return file.finish(file.table(3, "/Size 3/Root 6 0 R/Info 2 0 R"));
                     }}),
    [](const testing::TestParamInfo<RecoveryCase>& info) { return std::string(info.param.name); });

TEST(ReaderConstruction, EncryptedFileStopsAfterTheTable) {
    // The catalog is never loaded (its strings could not be read anyway),
    // whether Encrypt stands in a classic trailer or a rebuilt one.
    for (bool damaged : {false, true}) {
        PdfFile file;
        file.object(1, "<</Type/Catalog/Pages 9 0 R>>");
        file.object(2, "<</Filter/Standard/V 1/R 2/O (x)/U (y)/P -4>>");
        const size_t at = file.table(3, "/Size 3/Root 1 0 R/Encrypt 2 0 R");
        OpenFile pdf(damaged ? file.text + "startxref\n1\n%%EOF\n" : file.finish(at));
        std::unique_ptr<PDFReader> reader;
        EXPECT_EQ(backtraceOf([&] { reader = pdf.read(); }), "no exception") << damaged;
        ASSERT_NE(reader, nullptr);
        EXPECT_TRUE(reader->encrypted) << damaged;
        EXPECT_EQ(reader->rootDictionary, nullptr) << damaged;
    }
}

// Every object of the document, and every stream's data.
void loadEverything(PDFReader& reader) {
    for (uint32_t n = 0; n < reader.xrefTable.size(); ++n) {
        PDFObject* object = reader.readIndirectObject(n);
        if (PDFStream* stream = object->asStream()) {
            PDFStreamIterator* it = stream->getIterator();
            ASSERT_NE(it, nullptr) << "object " << n;
        }
    }
}

TEST(WholeDocuments, ClassicTableAndPredictedCrossReferenceStream) {
    for (bool xrefStream : {false, true}) {
        brisel::test::PdfBuilder builder = brisel::test::PdfBuilder::simple({"BT (one) Tj ET", "BT (two) Tj ET"});
        // A classic table cannot point into object streams.
        if (xrefStream) {
            builder.addCompressed(20, "<</Kind (in an object stream)>>");
            builder.addCompressed(21, "[20 0 R]");
        } else {
            builder.add(20, "<</Kind (in an object stream)>>");
            builder.add(21, "[20 0 R]");
        }
        OpenFile pdf(builder.build(xrefStream));
        auto reader = pdf.read();
        EXPECT_EQ(reader->rootDictionary->getObjAsDictionary("Pages")->getValAsInteger("Count", 0), 2);
        PDFArray* list = reader->readIndirectObject(21)->asArray();
        ASSERT_NE(list, nullptr) << xrefStream;
        EXPECT_EQ(list->getObjAsDictionary(0)->getValAsString("Kind", ""), "in an object stream");
        loadEverything(*reader);
    }
}

std::string fileBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class RealDocumentTest : public testing::TestWithParam<const char*> {};

// Cross-reference streams, object streams and Flate as pdfTeX writes them.
TEST_P(RealDocumentTest, LoadsEveryObject) {
    const std::string bytes = fileBytes(GetParam());
    if (bytes.empty())
        GTEST_SKIP() << GetParam() << " is not installed";
    OpenFile pdf(bytes);
    auto reader = pdf.read();
    EXPECT_NE(reader->infoDictionary, nullptr);
    loadEverything(*reader);
    size_t compressed = 0;
    for (uint32_t n = 0; n < reader->xrefTable.size(); ++n)
        compressed += reader->xrefTable[n].kind == 2;
    EXPECT_GT(compressed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Debian, RealDocumentTest,
                         testing::Values("/usr/share/doc/libtasn1-doc/libtasn1.pdf",
                                         "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf"));

}  // namespace
}  // namespace pdf
}  // namespace brisel
