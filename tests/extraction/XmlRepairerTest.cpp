/*
 * Compares what XmlRepairer::fix makes of damaged markup with the exact text expected. A table of
 * input and output pairs drives one parameterised test; a second test nests elements deeply and
 * hands the result to libxml2. In the table, elements left open are closed at the end, and a tag
 * that cannot be read stays as text without its opening bracket.
 */
#include "extraction/XmlRepairer.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>

using brisel::XmlRepairer;

namespace {

struct FixCase {
    const char* name;
    std::string input;
    std::string output;
};

// googletest finds this by argument-dependent lookup and prints the name in failures, not the raw
// bytes of the struct.
void PrintTo(const FixCase& c, std::ostream* os) { *os << c.name; }

class XmlRepairerFix : public ::testing::TestWithParam<FixCase> {};

TEST_P(XmlRepairerFix, GivesTheNormalisedText)
{
    XmlRepairer repairer;
    EXPECT_EQ(GetParam().output, repairer.fix(GetParam().input));
}

// In <a><b></a> the end tag does not match the open b, so it turns into <a></a> inside b, and b
// and a are then closed in that order.
INSTANTIATE_TEST_SUITE_P(Cases, XmlRepairerFix, ::testing::Values(
    FixCase{"Empty", "", ""},
    FixCase{"UnclosedStartTag", "<a>t", "<a>t</a>"},
    FixCase{"MismatchedEndTagBecomesEmptyPair", "<a><b></a>", "<a><b><a></a></b></a>"},
    FixCase{"StrayEndTagBeforeMoreIsDropped", "</x>rest", "rest"},
    FixCase{"StrayEndTagAtTheEndBecomesEmptyPair", "rest</x>", "rest<x></x>"},
    FixCase{"LeadingEmptyElementBecomesRoot", "<e/>more", "<e>more</e>"},
    FixCase{"EmptyElementInside", "<a><b/></a>", "<a><b/></a>"},
    FixCase{"OnlyPredefinedEntitiesSurvive", "&amp;&nbsp;&#65;", "&amp;nbsp;#65;"},
    FixCase{"CommentLosesItsOpeningBracket", "<!-- c -->", "!-- c -->"},
    FixCase{"SingleQuotedAttributeFallsBackToText", "<p a='1'>x</p>", "p a='1'>x<p></p>"},
    FixCase{"RepeatedAttributeKeepsTheFirst", "<a x=\"1\" x=\"2\"/>", "<a x=\"1\"/>"},
    FixCase{"PrefixedNamesAndAttributes", "<w:p w:val=\"7\" val=\"8\">t</w:p>",
            "<w:p w:val=\"7\" val=\"8\">t</w:p>"},
    FixCase{"BlankBeforeTheBracketFallsBackToText", "<a >t", "a >t"},
    FixCase{"XmlDeclarationSurvives", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>"},
    FixCase{"StrayHighByteDropped", "caf\xe9!", "caf!"},
    FixCase{"FourByteSequenceSurvives", "<a>\xf0\x9f\x98\x80</a>", "<a>\xf0\x9f\x98\x80</a>"},
    FixCase{"TruncatedSequenceDropped", "x\xe2\x82", "x"},
    FixCase{"LoneAmpersandAndBracketDropped", "a & b < c", "a  b  c"}),
    [](const auto& info) { return std::string(info.param.name); });

// No more elements are ever open than libxml2 accepts, so the repaired text
// parses.
TEST(XmlRepairer, NestingStaysBelowTheParserLimit)
{
    std::string input;
    for (int i = 0; i < 300; ++i)
        input += "<t>";
    input += "deep";
    XmlRepairer repairer;
    const std::string output = repairer.fix(input);

    int open = 0, most = 0;
    for (size_t i = 0; i < output.size(); ++i) {
        if (output.compare(i, 3, "<t>") == 0)
            most = std::max(most, ++open);
        else if (output.compare(i, 4, "</t>") == 0)
            --open;
    }
    EXPECT_EQ(0, open);
    // Of 300 start tags no more than 256 may be open at once; deep must survive although it stands
    // inside all of them.
    EXPECT_EQ(256, most);
    EXPECT_NE(std::string::npos, output.find("deep"));

    // XML_PARSE_HUGE is not passed, so the parser's default depth limit applies.
    xmlDocPtr doc = xmlReadMemory(output.data(), static_cast<int>(output.size()), nullptr,
                                  nullptr, XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    EXPECT_NE(nullptr, doc);
    xmlFreeDoc(doc);
}

}  // namespace
