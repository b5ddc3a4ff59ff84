// Documents that declare a document type: a flat document and a zipped
// one's content part are read whatever the declaration holds. The external
// DTD is never loaded, so its entities give nothing; entities the document
// declares itself give their text; a part that breaks off before any text
// is an error, never an empty success.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "extraction/OutputStyle.h"
#include "readers/odfooxml/ODFOOXMLParser.h"
#include "readers/odfxml/ODFXMLParser.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"
#include "tests/support/Utf8Check.h"

namespace brisel {
namespace {

const char kNamespaces[] =
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"";

struct DoctypeCase {
    const char* name;
    std::string declaration;  // between the XML declaration and the root
    std::string paragraph;    // the content of the one paragraph
    std::string text;         // the paragraph's text as read
    bool error;
};

void PrintTo(const DoctypeCase& c, std::ostream* os) { *os << c.name; }

std::string document(const char* root, const DoctypeCase& c)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + c.declaration + "<office:" + root +
           " " + kNamespaces + "><office:body><office:text><text:p>" + c.paragraph +
           "</text:p></office:text></office:body></office:" + root + ">";
}

struct XmlRun {
    std::string text;
    bool error;
    std::string log;
};

template <typename Reader>
XmlRun read(const std::string& bytes)
{
    Reader reader(bytes.data(), bytes.size());
    std::ostringstream log;
    reader.setLogOutput(&log);
    OutputStyle style;
    XmlRun run;
    run.text = reader.extractText(PARSE_XML, style);
    EXPECT_TRUE(brtest::isWellFormedUtf8(run.text));
    run.error = reader.hasError();
    run.log = log.str();
    return run;
}

class DocumentType : public ::testing::TestWithParam<DoctypeCase> {};

TEST_P(DocumentType, FlatDocument)
{
    const DoctypeCase& c = GetParam();
    const XmlRun run = read<ODFXMLParser>(document("document", c));
    EXPECT_EQ(c.error, run.error) << run.log;
    EXPECT_EQ(c.error ? "" : c.text + "\n", run.text);
}

TEST_P(DocumentType, ContentPartOfAPackage)
{
    const DoctypeCase& c = GetParam();
    const std::string package = brtest::zipBytes({{"mimetype", "application/vnd.oasis.opendocument.text"},
                                                  {"content.xml", document("document-content", c)}});
    const XmlRun run = read<ODFOOXMLParser>(package);
    EXPECT_EQ(c.error, run.error) << run.log;
    if (!c.error) {
        EXPECT_EQ(c.text + "\n", run.text);
    }
}

const std::string kExternal = "<!DOCTYPE office:document PUBLIC \"-//OpenOffice.org//DTD OfficeDocument 1.0//EN\" "
                              "\"office.dtd\">\n";

INSTANTIATE_TEST_SUITE_P(
    Declarations, DocumentType,
    ::testing::Values(
        DoctypeCase{"ExternalDtd", kExternal, "plain words", "plain words", false},
        // Entities of the DTD that is not loaded stand for nothing; the text
        // around them stays.
        DoctypeCase{"ExternalDtdEntities", kExternal, "caf&eacute; and&nbsp;more &amp; less",
                    "caf andmore & less", false},
        DoctypeCase{"InternalEntities",
                    "<!DOCTYPE office:document [<!ENTITY co \"Brisel Works\"><!ENTITY both \"&co; and &co;\">]>",
                    "by &co;, for &both;.", "by Brisel Works, for Brisel Works and Brisel Works.", false},
        DoctypeCase{"ExternalEntityIsNotLoaded",
                    "<!DOCTYPE office:document [<!ENTITY e SYSTEM \"/etc/hostname\">]>", "before &e;after",
                    "before after", false},
        // A processing instruction inside the text has no children: the
        // words after it stay.
        DoctypeCase{"ProcessingInstruction", "", "one<?marker x?> two", "one two", false},
        // Without a document type an unknown entity ends the parse at once:
        // nothing was read, and that is an error.
        DoctypeCase{"UnknownEntityBeforeAnyText", "", "&nbsp;words", "", true}),
    [](const ::testing::TestParamInfo<DoctypeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brisel
