/*
 * Checks how IWorkParser::checkFormat() decides whether a zip file on disk is an iWork document.
 * Each case writes an archive to a temporary directory, probes it, and compares the answer and the
 * text printed to standard error. A last test probes a path where no file exists.
 */
#include "readers/iwork/IWorkParser.h"

#include <gtest/gtest.h>

#include "tests/support/CerrCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

namespace {

const char kNotIWork[] = "This is not iWork file format or file is encrypted.\n";

// The entries are written to the archive as given, so a case can hold several candidate main
// entries or none.
struct ProbeCase {
    const char* name;
    std::vector<brtest::ZipEntry> entries;
    bool iwork;
    const char* log;
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class IWorkCheck : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(IWorkCheck, LooksForAPrefixedOpeningTag)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/d.pages";
    ASSERT_TRUE(brtest::writeZip(path, GetParam().entries));
    // No log stream is set on the parser here, so its messages go to standard error; the capture
    // has to be in place before the probe runs.
    brtest::CerrCapture capture;
    brisel::IWorkParser parser(path);
    EXPECT_EQ(GetParam().iwork, parser.checkFormat());
    // A negative answer is a normal result of probing and must leave the error flag unset, even
    // when a message was printed.
    EXPECT_FALSE(parser.hasError());
    EXPECT_EQ(GetParam().log, capture.text());
}

// The 5000 characters of text put the Keynote tag far into the entry, so a probe that looked at
// just the beginning would miss it. A blank before the slash matters: "<ls:document />" is
// accepted while "<sl:document/>" is not.
INSTANTIATE_TEST_SUITE_P(Cases, IWorkCheck, ::testing::Values(
    ProbeCase{"PagesRoot", {{"index.xml", "<?xml version=\"1.0\"?><sl:document>"}}, true, ""},
    ProbeCase{"NumbersRoot", {{"index.xml", "<ls:document />"}}, true, ""},
    ProbeCase{"KeynoteAfterALongText",
              {{"index.apxl", "<a>" + std::string(5000, 't') + "<key:presentation>"}}, true, ""},
    // The words of an attribute list read as further names.
    ProbeCase{"PrefixedAttributeWord", {{"index.xml", "<doc sl:kind=\"x\">"}}, true, ""},
    ProbeCase{"ClosingTagDoesNotCount", {{"index.xml", "</sl:document>"}}, false, kNotIWork},
    ProbeCase{"EmptyElementDoesNotCount", {{"index.xml", "<sl:document/>"}}, false, kNotIWork},
    ProbeCase{"PrefixInTextDoesNotCount", {{"index.xml", "<a>sl:x key:y</a>"}}, false, kNotIWork},
    ProbeCase{"EmptyEntry", {{"index.xml", ""}}, false, kNotIWork},
    // The last of index.xml, index.apxl, presentation.apxl present is read.
    ProbeCase{"PresentationWins", {{"index.xml", "<sl:document>"}, {"presentation.apxl", "<x>"}},
              false, kNotIWork},
    ProbeCase{"NoMainEntry", {{"index.html", "<sl:document>"}}, false,
              "None of the following files (index.xml, index.apxl, presentation.apxl) could not "
              "be found.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IWorkParser, NoArchive)
{
    brtest::TempDir dir;
    brtest::CerrCapture capture;
    brisel::IWorkParser parser(dir.path() + "/none.key");
    EXPECT_FALSE(parser.checkFormat());
    // The message is the one getMetadata() gives for bytes that are not a zip, but there the error
    // flag is set and here it is not.
    EXPECT_FALSE(parser.hasError());
    EXPECT_EQ("Cannot unzip file.\n", capture.text());
}

}  // namespace
