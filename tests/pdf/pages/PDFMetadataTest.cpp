// Document information through the reader's front: the Info dictionary, the
// XMP fallback for each field it lacks, and the page count.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "extraction/TextFunctions.h"
#include "pdf/PDFParser.h"
#include "tests/pdf/PdfBuilder.h"

namespace brisel {
namespace {

using test::PdfBuilder;
using test::streamObject;

struct MetaCase {
    const char* name;
    const char* info;  // Info dictionary, or null for none
    const char* xmp;   // XMP packet, or null for no Metadata stream
    const char* author;  // null: not set
    const char* created;
    const char* modified;
};

class MetadataTest : public ::testing::TestWithParam<MetaCase> {};

TEST_P(MetadataTest, ReadsFields)
{
    const MetaCase& c = GetParam();
    PdfBuilder b = PdfBuilder::simple({"", "", ""});
    if (c.info) {
        b.add(20, c.info);
        b.trailerExtra = "/Info 20 0 R";
    }
    if (c.xmp) {
        b.add(21, streamObject("/Type/Metadata/Subtype/XML", c.xmp));
        b.add(1, "<</Type/Catalog/Pages 2 0 R/Metadata 21 0 R>>");
    }
    std::string pdf = b.build(false);
    PDFParser parser(pdf.data(), pdf.size());
    std::ostringstream log;
    parser.setLogOutput(&log);
    DocumentMetadata meta = parser.getMetadata();
    EXPECT_FALSE(parser.hasError()) << log.str();
    EXPECT_EQ(3, meta.pageCount());
    EXPECT_EQ(c.author != nullptr, meta.hasField("author"));
    if (c.author) {
        EXPECT_EQ(std::string(c.author), meta.author());
    }
    EXPECT_EQ(c.created ? c.created : "", dateToString(meta.creationDate()));
    EXPECT_EQ(c.modified ? c.modified : "", dateToString(meta.lastModificationDate()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MetadataTest,
    ::testing::Values(
        MetaCase{"NothingButPages", nullptr, nullptr, nullptr, nullptr, nullptr},
        MetaCase{"InfoWinsOverXmp", "<</Author (Jane Roe)/CreationDate (D:20100203101500+01'00')>>",
                 "<xmp:CreateDate>1999-01-01T00:00:00Z</xmp:CreateDate>"
                 "<xmp:ModifyDate>2011-04-05T06:07:08Z</xmp:ModifyDate><pdf:Author>Other</pdf:Author>",
                 "Jane Roe", "2010-02-03 10:15:00", "2011-04-05 06:07:08"},
        MetaCase{"CreationDateBeforeCreateDate", nullptr,
                 "<a:CreationDate>2001-02-03T04:05:06</a:CreationDate><b:CreateDate>1999-01-01T00:00:00</b:CreateDate>"
                 "<c:ModDate>2002-03-04T05:06:07</c:ModDate>",
                 nullptr, "2001-02-03 04:05:06", "2002-03-04 05:06:07"},
        MetaCase{"XmpElementAuthor", nullptr, "<rdf:li><pdf:Author>Jane</pdf:Author></rdf:li>", "Jane", nullptr,
                 nullptr},
        // The value starts behind the "=": the quotation mark ends it at once.
        MetaCase{"XmpAttributeAuthorIsEmpty", nullptr, "<rdf:Description pdf:Author=\"Jane\"/>", "", nullptr,
                 nullptr},
        // Text strings become UTF-8: UTF-16BE after FE FF (with a surrogate
        // pair), else PDFDocEncoding (0x80 a bullet, 0xE9 e acute).
        MetaCase{"Utf16Author", "<</Author <FEFF004A00E9D83DDE00>>>", nullptr, "J\xC3\xA9\xF0\x9F\x98\x80", nullptr,
                 nullptr},
        MetaCase{"PdfDocEncodingAuthor", "<</Author <4A E9 80 01 6E>>>", nullptr, "J\xC3\xA9\xE2\x80\xA2n", nullptr,
                 nullptr},
        MetaCase{"HexAuthorAndDate", "<</Author <4A616E65>/ModDate <443A3230323331323331323335393538>>>", nullptr,
                 "Jane", nullptr, "2023-12-31 23:59:58"},
        // A date too short to read still counts as present: the XMP date is
        // not taken instead.
        MetaCase{"ShortInfoDateBlocksXmp", "<</CreationDate (D:2010)>>",
                 "<xmp:CreateDate>1999-01-01T00:00:00</xmp:CreateDate>", nullptr, nullptr, nullptr},
        MetaCase{"NameIsNoString", "<</Author /Jane/CreationDate 20100203101500>>",
                 "<pdf:Author>Xmp</pdf:Author><xmp:CreateDate>1999-01-01T00:00:00</xmp:CreateDate>", "Xmp",
                 "1999-01-01 00:00:00", nullptr}),
    [](const ::testing::TestParamInfo<MetaCase>& info) { return std::string(info.param.name); });

TEST(MetadataTest, BrokenInfoFailsTheDocument)
{
    PdfBuilder b = PdfBuilder::simple({""});
    b.trailerExtra = "/Info 20 0 R";
    b.add(20, "<</Author (unterminated");
    std::string pdf = b.build(false);
    PDFParser parser(pdf.data(), pdf.size());
    std::ostringstream log;
    parser.setLogOutput(&log);
    DocumentMetadata meta = parser.getMetadata();
    EXPECT_TRUE(parser.hasError());
    EXPECT_EQ(-1, meta.pageCount());
    EXPECT_EQ(0u, log.str().find("Error parsing file. Backtrace:\n")) << log.str();
}

// The two real documents that Debian's base system ships; present on every
// machine built like this one.
struct RealDocument {
    const char* path;
    int32_t pages;
    const char* author;  // null: not set
    const char* date;    // creation and modification
};

TEST(MetadataTest, RealDocuments)
{
    const RealDocument documents[] = {
        {"/usr/share/doc/libtasn1-doc/libtasn1.pdf", 36, nullptr, "2025-02-08 12:23:13"},
        {"/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf", 17, "", "2022-04-29 17:19:08"},
    };
    int found = 0;
    for (const RealDocument& d : documents) {
        if (!std::ifstream(d.path).good()) continue;
        ++found;
        PDFParser parser{std::string(d.path)};
        std::ostringstream log;
        parser.setLogOutput(&log);
        DocumentMetadata meta = parser.getMetadata();
        EXPECT_FALSE(parser.hasError()) << d.path << ": " << log.str();
        EXPECT_EQ(d.pages, meta.pageCount()) << d.path;
        EXPECT_EQ(d.author != nullptr, meta.hasField("author")) << d.path;
        EXPECT_EQ(d.date, dateToString(meta.creationDate())) << d.path;
        EXPECT_EQ(d.date, dateToString(meta.lastModificationDate())) << d.path;
    }
    if (found == 0) GTEST_SKIP() << "neither Debian documentation PDF is installed (libtasn1-doc, shared-mime-info)";
}

}  // namespace
}  // namespace brisel
