// Runs tools/extract-text over the OpenDocument and OOXML documents made by
// LibreOffice and pandoc (tests/data/readers/odfooxml): the text of each
// format through the whole extraction entry, the metadata option, and a
// package without a main part that detection passes on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

extern char** environ;

namespace {

const std::string kFixtures = std::string(BR_TEST_DATA_DIR) + "/readers/odfooxml/";

struct Output {
    int exitCode = -1;
    std::string out;
    std::string log;
};

Output runTool(const std::string& folder, const std::vector<std::string>& args)
{
    const std::string tool = BR_BINARY_DIR "/tools/extract-text";
    const std::string out = folder + "/.stdout", err = folder + "/.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    Output run;
    pid_t pid;
    if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = brtest::readFile(out);
    run.log = brtest::readFile(err);
    return run;
}

struct FormatCase {
    const char* file;
    std::vector<std::string> parts;  // pieces of the text, in this order
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.file; }

class OfficeFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(OfficeFormats, TextInReadingOrder)
{
    brtest::TempDir dir;
    const Output run = runTool(dir.path(), {kFixtures + GetParam().file});
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("Using ODF/OOXML parser.\n", run.log);
    size_t at = 0;
    for (const std::string& part : GetParam().parts) {
        const size_t found = run.out.find(part, at);
        ASSERT_NE(std::string::npos, found) << part << "\nin\n" << run.out;
        at = found + part.size();
    }
}

const std::vector<std::string> kSlides{"Opening slide title\n", "First point\nSecond point\n",
                                       "Middle slide words\n", "Final slide thanks\n"};

INSTANTIATE_TEST_SUITE_P(
    Producers, OfficeFormats,
    ::testing::Values(
        FormatCase{"text.odt",
                   {"Quarterly Report\n", "The quick brown fox jumps.\n",
                    "Visit _Example_site_ today.\n", " * apples\n * pears\n * green pears\n",
                    "1. first step\n2. second step\n", "Region\tSales\nNorth\t120\n",
                    "Reviewed\n[[[COMMENT BY Carol Critic (2022-05-07T12:00:00)]]]\n"
                    "Check the numbers\n[[[---]]]\n by the board.\n",
                    "Closing words.\n"}},
        FormatCase{"text.docx",
                   {"Quarterly Report\n", "The quick brown fox jumps.\n", "apples\n",
                    "green pears\n", "Region\nSales\n",
                    "Reviewed\n[[[COMMENT BY Carol Critic (2022-05-07T12:00:00Z)]]]\n"
                    "Check the numbers\n[[[---]]]\n by the board.\n"}},
        FormatCase{"sheet.ods", {"Item\tCount\tPrice\n", "apples and pears\t12\t1.5\n",
                                 "second sheet words\n"}},
        FormatCase{"sheet.xlsx", {"Item\tCount\tPrice\n", "apples and pears\t12\t1.5\n",
                                  "second sheet words\n"}},
        FormatCase{"slides.odp", kSlides},
        FormatCase{"slides.pptx", kSlides},
        FormatCase{"slides.ppsx", kSlides},
        FormatCase{"drawing.odg", {"Boxed label\n", "Caption under the box\n",
                                   "Second page note\n"}},
        FormatCase{"pandoc.odt", {"Hello world, this is pandoc writing.\n",
                                  " * bread\n * cheese\n1. wake up\n2. travel\n",
                                  "Town\tMiles\nLeeds\t12\nYork\t30\n"}},
        FormatCase{"pandoc.docx", {"Hello world, this is pandoc writing.\n", "Town\nMiles\n"}}),
    [](const auto& info) {
        std::string name = info.param.file;
        for (char& c : name)
            if (c == '.')
                c = '_';
        return name;
    });

// The binary Office formats, by their extension and by their content.
TEST(ExtractTextOffice, BinaryWorkbookAndPresentation)
{
    brtest::TempDir dir;
    struct Case {
        std::string fixture;
        const char* reader;
        std::string text;
    };
    std::ifstream expected(kFixtures + "../xls/workbook.xls.txt", std::ios::binary);
    const std::string workbook((std::istreambuf_iterator<char>(expected)), std::istreambuf_iterator<char>());
    for (const Case& c : {Case{"../xls/workbook.xls", "Using XLS parser.\n", workbook},
                          Case{"../ppt/slides.ppt", "Using PPT parser.\n", "First slide title\n"}}) {
        SCOPED_TRACE(c.fixture);
        const Output byName = runTool(dir.path(), {kFixtures + c.fixture});
        EXPECT_EQ(0, byName.exitCode);
        EXPECT_EQ(c.reader, byName.log);
        EXPECT_EQ(0u, byName.out.find(c.text)) << byName.out;
        const std::string unnamed = dir.path() + "/document";
        std::ifstream in(kFixtures + c.fixture, std::ios::binary);
        std::ofstream(unnamed, std::ios::binary) << in.rdbuf();
        const Output byContent = runTool(dir.path(), {unnamed});
        EXPECT_EQ(0, byContent.exitCode);
        // Readers asked before it may log why they decline (the DOC reader does).
        EXPECT_EQ(0u, byContent.log.find("Trying to detect document format by its content.\n")) << byContent.log;
        const std::string reader = c.reader;
        EXPECT_EQ(byContent.log.size() - reader.size(), byContent.log.rfind(reader)) << byContent.log;
        EXPECT_EQ(byName.out, byContent.out);
    }
}

TEST(ExtractTextOffice, MetadataOption)
{
    brtest::TempDir dir;
    const Output odt = runTool(dir.path(), {"--meta", kFixtures + "text.odt"});
    EXPECT_EQ(0, odt.exitCode) << odt.log;
    EXPECT_EQ("author: Ann Author\n"
              "creation date: 2021-03-05 10:20:30\n"
              "last modification date: 2022-04-06 11:21:31\n"
              "last modified by: Bob Editor\n"
              "page count: 1\n"
              "word count: 39\n",
              odt.out);
    const Output pptx = runTool(dir.path(), {"--meta", kFixtures + "slides.pptx"});
    EXPECT_EQ(0, pptx.exitCode) << pptx.log;
    EXPECT_NE(std::string::npos, pptx.out.find("author: Ann Author\n"));
    EXPECT_NE(std::string::npos, pptx.out.find("page count: 3\n"));
    const Output xls = runTool(dir.path(), {"--meta", kFixtures + "../xls/workbook.xls"});
    EXPECT_EQ(0, xls.exitCode) << xls.log;
    EXPECT_NE(std::string::npos, xls.out.find("last modified by: Bob Editor\n")) << xls.out;
    const Output ppt = runTool(dir.path(), {"--meta", kFixtures + "../ppt/slides.ppt"});
    EXPECT_EQ(0, ppt.exitCode) << ppt.log;
    EXPECT_NE(std::string::npos, ppt.out.find("author: Ann Author\n")) << ppt.out;
}

TEST(ExtractTextOffice, MetadataOfADocumentWithoutAppProperties)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/core-only.docx";
    std::ofstream(path, std::ios::binary)
        << brtest::zipBytes({{"word/document.xml", "<w:document xmlns:w=\"urn:w\"/>"},
                             {"docProps/core.xml",
                              "<cp:coreProperties xmlns:cp=\"urn:cp\" xmlns:dc=\"urn:dc\">"
                              "<dc:creator>Ann</dc:creator></cp:coreProperties>"}});
    const Output run = runTool(dir.path(), {"--meta", path});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ("author: Ann\n", run.out);
    EXPECT_EQ("Error reading docProps/app.xml\n", run.log);
}

// A .docx without a main part: the reader fails with its lines, and the
// retry's detection passes the package on to the readers after it.
TEST(ExtractTextOffice, PackageWithoutMainPartGoesToTheNextReaders)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/empty.docx";
    std::ofstream(path, std::ios::binary)
        << brtest::zipBytes({{"mimetype", "x"}, {"readme.txt", "hello"}});
    const Output run = runTool(dir.path(), {path});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ("", run.out);
    const std::string noMain =
        "Error - no content.xml, no word/document.xml and no ppt/presentation.xml\n";
    EXPECT_EQ(0u, run.log.find("Using ODF/OOXML parser.\n" + noMain +
                               "Could not locate main file.\n"
                               "It is possible that wrong parser was selected. Trying different "
                               "parsers.\n"
                               "Trying to detect document format by its content.\n" +
                               noMain))
        << run.log;
    // Detection went on past this reader and ended without a match.
    EXPECT_NE(std::string::npos, run.log.find("Cannot find xl/woorkbook.bin.\n")) << run.log;
    EXPECT_EQ(std::string::npos, run.log.find("Using ", 1)) << run.log;
    const std::string last = "No maching parser found.\n";
    ASSERT_GE(run.log.size(), last.size());
    EXPECT_EQ(last, run.log.substr(run.log.size() - last.size())) << run.log;
}

}  // namespace
