/*
 * Packs XML strings into in-memory zip archives, hands them to IWorkParser and checks what
 * getMetadata() makes of them. In the parameterised test each case supplies the content of
 * index.xml, and the resulting fields, the error flag and the complete log text are compared with
 * the case. The cases cover authors, dates and page counts, the same tags in places where they
 * must be ignored, and input that breaks off or cannot be parsed. A separate test covers archives
 * without a main entry and bytes that are not a zip at all.
 */
#include "readers/iwork/IWorkMetadata.h"

#include <gtest/gtest.h>

#include <sstream>

#include "readers/iwork/IWorkParser.h"
#include "tests/support/ZipBuilder.h"

namespace {

using Fields = std::map<std::string, std::string>;

// The log is compared whole, so a message the case does not list fails it just as a missing one
// does.
struct MetaCase {
    const char* name;
    std::string entry;
    Fields fields;
    bool error;
    std::string log;
};

// GoogleTest picks this overload up by argument-dependent lookup, so failures show the case name
// instead of a dump of the struct.
void PrintTo(const MetaCase& c, std::ostream* os) { *os << c.name; }

class IWorkMeta : public ::testing::TestWithParam<MetaCase> {};

TEST_P(IWorkMeta, ReadsTheRecord)
{
    const std::string bytes = brtest::zipBytes({{"index.xml", GetParam().entry}});
    brisel::IWorkParser parser(bytes.data(), bytes.size());
    std::ostringstream log;
    // The stream has to be attached before getMetadata(), since that call does the reading and
    // reports its problems there.
    parser.setLogOutput(&log);
    const brisel::DocumentMetadata metadata = parser.getMetadata();
    Fields fields;
    // Turning the values into strings in a sorted map lets one comparison catch wrong values,
    // missing fields and surplus fields alike.
    for (const auto& [name, value] : metadata.fields())
        fields[name] = value.getString();
    EXPECT_EQ(GetParam().fields, fields);
    EXPECT_EQ(GetParam().error, parser.hasError());
    EXPECT_EQ(GetParam().log, log.str());
}

// The expected author field is the names joined by a line break, with the entity decoded: "Ann
// &amp; Bo" and "Cy" become "Ann & Bo\nCy".
const std::string kAuthors =
    "<sf:metadata><sf:authors><sf:string sfa:string=\"Ann &amp; Bo\"/><sf:string sfa:string=\"\"/>"
    "<sf:string sfa:string=\"Cy\"/></sf:authors></sf:metadata>";
// The two dates use different notations on purpose: 2020-03-05T10:20:00 and 20210102;030405 both
// have to come out in the one form "2021-01-02 03:04:05".
const std::string kDates =
    "<sl:publication-info><sl:SLCreationDateProperty><sl:date sf:val=\"2020-03-05T10:20:00\"/>"
    "</sl:SLCreationDateProperty><sl:SLLastModifiedDateProperty>"
    "<sl:date sf:val=\"20210102;030405\"/></sl:SLLastModifiedDateProperty></sl:publication-info>";

// Page counts add up opening and empty tags but not closing ones: two empty page-start tags and
// one open-close pair give 3, as do two workspaces and one slide.
INSTANTIATE_TEST_SUITE_P(Cases, IWorkMeta, ::testing::Values(
    MetaCase{"AuthorsAndDates", "<sl:document>" + kAuthors + kDates + "</sl:document>",
             {{"author", "Ann & Bo\nCy"},
              {"creation date", "2020-03-05 10:20:00"},
              {"last modification date", "2021-01-02 03:04:05"}},
             false, ""},
    MetaCase{"PageStartsCountEmptyTagsToo",
             "<sl:document><sf:page-start/><sf:page-start></sf:page-start><sf:page-start />"
             "</sl:document>",
             {{"page count", "3"}}, false, ""},
    MetaCase{"SheetsAndSlides",
             "<ls:document><ls:workspace></ls:workspace><ls:workspace/><key:slide>"
             "</key:slide></ls:document>",
             {{"page count", "3"}}, false, ""},
    MetaCase{"AuthorOutsideTheMetadata",
             "<sl:document><sf:authors><sf:string sfa:string=\"A\"/></sf:authors></sl:document>",
             {}, false, ""},
    MetaCase{"DateOutsideTheProperties",
             "<sl:document><sl:publication-info><sl:date sf:val=\"2020-03-05T10:20:00\"/>"
             "</sl:publication-info><sl:date sf:val=\"2020-03-05T10:20:00\"/></sl:document>",
             {}, false, ""},
    // What comes before the bad date is stored; the other date is not read.
    MetaCase{"BadCreationDate",
             "<sl:document><sf:page-start/>" + kAuthors +
                 "<sl:publication-info><sl:SLCreationDateProperty><sl:date sf:val=\"yesterday\"/>"
                 "</sl:SLCreationDateProperty><sl:SLLastModifiedDateProperty>"
                 "<sl:date sf:val=\"2021-01-02T03:04:05\"/></sl:SLLastModifiedDateProperty>"
                 "</sl:publication-info></sl:document>",
             {{"author", "Ann & Bo\nCy"}, {"page count", "1"}}, true,
             "Error occured during parsing date: yesterday.\n"},
    // Nothing is stored before the end of the entry.
    MetaCase{"CutEntry", "<sl:document><sf:page-start/>" + kAuthors + "<sf:p a=\"", {}, true,
             "Read past EOF during reading index.xml.\n"},
    MetaCase{"EmptyEntry", "", {}, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IWorkMetadata, MissingEntryAndArchive)
{
    const std::string bytes = brtest::zipBytes({{"other.xml", "<sl:document>"}});
    // The pairs live as long as the loop does, so the pointer given to the parser stays valid for
    // the whole iteration.
    for (const auto& [input, message] :
         {std::make_pair(bytes,
                         std::string("File cannot be processed, because none of the following "
                                     "files (index.xml, index.apxl, presentation.apxl) could not "
                                     "be found.\n")),
          std::make_pair(std::string("not a zip"), std::string("Cannot unzip file.\n"))}) {
        brisel::IWorkParser parser(input.data(), input.size());
        std::ostringstream log;
        parser.setLogOutput(&log);
        const brisel::DocumentMetadata metadata = parser.getMetadata();
        EXPECT_TRUE(metadata.fields().empty());
        EXPECT_TRUE(parser.hasError());
        EXPECT_EQ(message, log.str());
    }
}

}  // namespace
