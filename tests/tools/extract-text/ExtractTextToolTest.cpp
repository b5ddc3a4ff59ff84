// Runs tools/extract-text over small files made here and compares its
// standard output, its log lines and its exit code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "tests/extraction/ole/CompoundFileBuilder.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

extern char** environ;

namespace {

struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::vector<std::string> log;  // the lines of standard error
};

ToolRun runTool(const std::string& folder, const std::vector<std::string>& args)
{
    const std::string tool = BR_BINARY_DIR "/tools/extract-text";
    const std::string out = folder + "/.stdout", err = folder + "/.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ToolRun run;
    pid_t pid;
    if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = brtest::readFile(out);
    std::istringstream lines(brtest::readFile(err));
    for (std::string line; std::getline(lines, line);)
        run.log.push_back(line);
    return run;
}

ToolRun runTool(const std::string& folder, const std::string& path)
{
    return runTool(folder, std::vector<std::string>{path});
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
}

std::string oleWith(const std::string& stream, const std::string& data)
{
    brtest::CompoundFileBuilder b;
    b.addStream(0, stream, data);
    b.addStream(0, "\x05SummaryInformation", std::string(64, '\0'));
    return b.build();
}

std::string le16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(static_cast<uint16_t>(v & 0xFFFF)) + le16(static_cast<uint16_t>(v >> 16)); }

// A summary information property set: code page 1252 and the author.
std::string summaryWithAuthor(const std::string& author)
{
    std::string text = author + '\0';
    text.resize((text.size() + 3) / 4 * 4, '\0');
    const std::string values = le16(2) + le16(0) + le16(1252) + le16(0) +                    // code page
                               le32(30) + le32(static_cast<uint32_t>(author.size() + 1)) + text;  // author
    const std::string pairs = le32(1) + le32(8 + 16) + le32(4) + le32(8 + 16 + 8);
    const std::string header = le16(0xFFFE) + le16(0) + le32(0x00020006) + std::string(16, '\0') + le32(1) +
                               std::string("\xE0\x85\x9F\xF2\xF9\x4F\x68\x10\xAB\x91\x08\x00\x2B\x27\xB3\xD9", 16) +
                               le32(48);
    return header + le32(static_cast<uint32_t>(8 + pairs.size() + values.size())) + le32(2) + pairs + values;
}

// The smallest Word 97 document the DOC reader accepts: a FIB whose three
// arrays have their usual lengths, and the table stream it names.
std::string word97(const std::string& summary = std::string(64, '\0'))
{
    std::string fib = std::string("\xEC\xA5\xC1\x00", 4) + std::string(1020, '\0');
    fib[32] = 14;   // csw
    fib[62] = 22;   // cslw
    fib[152] = 93;  // cbRgFcLcb
    brtest::CompoundFileBuilder b;
    b.addStream(0, "WordDocument", fib);
    b.addStream(0, "0Table", std::string(64, '\0'));
    b.addStream(0, "\x05SummaryInformation", summary);
    return b.build();
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}

// Files whose name says nothing (f.bin) are recognised by their content:
// detection runs at once, and the first reader that runs is the expected one.
struct DetectCase {
    const char* name;
    std::string content;
    const char* reader;  // the first "Using ..." line, or "" for none
    const char* last;    // the last log line, or "" when not checked
};

void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

const std::string kMail = "From: a\nDate: Tue, 1 Jan 2019 00:00:00 +0000\n\n";

class DetectByContent : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectByContent, PicksTheReader)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/f.bin";
    writeFile(path, GetParam().content);
    ToolRun run = runTool(dir.path(), path);
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ("Trying to detect document format by its content.", run.log.front());
    std::string first_using;
    int detections = 0;
    for (const std::string& line : run.log) {
        if (first_using.empty() && line.rfind("Using ", 0) == 0)
            first_using = line;
        detections += line == "Trying to detect document format by its content.";
    }
    EXPECT_EQ(GetParam().reader, first_using) << joined(run.log);
    EXPECT_EQ(1, detections) << joined(run.log);
    if (*GetParam().last) {
        EXPECT_EQ(GetParam().last, run.log.back()) << joined(run.log);
    }
    if (!*GetParam().reader) {
        EXPECT_EQ(1, run.exit_code);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DetectByContent, ::testing::Values(
    DetectCase{"Rtf", "{\\rtf1 hello}", "Using RTF parser.", ""},
    DetectCase{"OoxmlWord", brtest::zipBytes({{"word/document.xml", "<w:document/>"}}),
               "Using ODF/OOXML parser.", ""},
    DetectCase{"OpenDocument", brtest::zipBytes({{"mimetype", "application/vnd.oasis.opendocument.text"},
                                                 {"content.xml", "<office:document-content/>"}}),
               "Using ODF/OOXML parser.", ""},
    DetectCase{"XlsWorkbook", oleWith("Workbook", std::string(5000, 'w')), "Using XLS parser.", ""},
    DetectCase{"XlsBook", oleWith("Book", "biff5"), "Using XLS parser.", ""},
    DetectCase{"Doc97", word97(), "Using DOC parser.", ""},
    DetectCase{"Doc95", oleWith("WordDocument", std::string("\xDC\xA5\x65\x00", 4) + std::string(600, '\0')),
               "Using DOC parser.", ""},
    DetectCase{"Ppt", oleWith("PowerPoint Document", std::string(100, 'p')), "Using PPT parser.", ""},
    DetectCase{"Eml", kMail + "body", "Using EML parser.", ""},
    DetectCase{"EmlBeforeHtml", kMail + "<html><body>x</body></html>", "Using EML parser.", ""},
    DetectCase{"Html", "<!DOCTYPE html>\n<HTML><body>x</body></HTML>", "Using HTML parser.", ""},
    DetectCase{"IWorkPages", brtest::zipBytes({{"index.xml",
                   "<?xml version=\"1.0\"?>\n<sl:document xmlns:sl=\"urn:x\">t</sl:document>"}}),
               "Using iWork parser.", ""},
    DetectCase{"IWorkKeynote", brtest::zipBytes({{"index.xml", "<x/>"},
                                                 {"presentation.apxl", "<key:presentation a=\"1\">"}}),
               "Using iWork parser.", ""},
    DetectCase{"Xlsb", brtest::zipBytes({{"[Content_Types].xml", "<Types/>"},
                                         {"xl/workbook.bin", std::string("\x83\x01\x00", 3)}}),
               "Using XLSB parser.", ""},
    DetectCase{"Pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\njunk", "Using PDF parser.", ""},
    DetectCase{"FlatOpenDocument",
               "<?xml version=\"1.0\"?>\n<office:document xmlns:office=\"urn:oasis:names:tc:"
               "opendocument:xmlns:office:1.0\"><office:body/></office:document>",
               "Using ODFXML parser.", ""},
    // Near misses: each reader declines without an error, so detection
    // reaches its end.
    DetectCase{"WordStreamWithoutSignature", oleWith("WordDocument", std::string(600, '\0')), "",
               "No maching parser found."},
    DetectCase{"ZipWithoutKnownParts", brtest::zipBytes({{"readme.txt", "<sl:x> <html"}}), "",
               "No maching parser found."},
    DetectCase{"IWorkWithoutPrefix", brtest::zipBytes({{"index.xml", "<document>sl:x</document>"}}), "",
               "No maching parser found."},
    DetectCase{"PlainText", "hello world, nothing else\n", "", "No maching parser found."},
    // Under five bytes the first reader fails on the file: detection stops.
    DetectCase{"ShortFile", "abc", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The text each document reader gives through the tool, chosen by the
// extension and, for a name that says nothing, by the content.
struct TextCase {
    const char* name;
    const char* file;
    std::string content;
    std::string out;
    std::vector<std::string> log;  // the first and the last log line
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ReaderText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReaderText, IsPrinted)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/" + GetParam().file;
    writeFile(path, GetParam().content);
    ToolRun run = runTool(dir.path(), path);
    EXPECT_EQ(0, run.exit_code);
    EXPECT_EQ(GetParam().out, run.out);
    ASSERT_FALSE(run.log.empty());
    // Other readers' checks may log between the two.
    EXPECT_EQ(GetParam().log.front(), run.log.front()) << joined(run.log);
    EXPECT_EQ(GetParam().log.back(), run.log.back()) << joined(run.log);
}

const std::string kRtf = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fcharset0 Times;}}\\f0 caf\\'e9\\par "
                         "na\\u239?ve}";
const std::string kHtml = "<html><body><p>caf&eacute;</p><a href=\"x.html\">Next</a><ul><li>x</li></ul>"
                          "</body></html>";
const std::string kEml = kMail.substr(0, kMail.size() - 1) +
                         "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"
                         "caf\xc3\xa9\n";
const std::string kDetect = "Trying to detect document format by its content.";

INSTANTIATE_TEST_SUITE_P(Readers, ReaderText, ::testing::Values(
    TextCase{"Rtf", "a.rtf", kRtf, "caf\xc3\xa9\nna\xc3\xafve", {"Using RTF parser."}},
    TextCase{"RtfByContent", "a.bin", kRtf, "caf\xc3\xa9\nna\xc3\xafve", {kDetect, "Using RTF parser."}},
    TextCase{"Html", "a.html", kHtml, "\ncaf\xc3\xa9\n_Next_ \n * x\n\n", {"Using HTML parser."}},
    TextCase{"HtmlByContent", "a.bin", kHtml, "\ncaf\xc3\xa9\n_Next_ \n * x\n\n",
             {kDetect, "Using HTML parser."}},
    TextCase{"Eml", "a.eml", kEml, "caf\xc3\xa9\n\n\n", {"Using EML parser."}},
    TextCase{"EmlByContent", "a.bin", kEml, "caf\xc3\xa9\n\n\n", {kDetect, "Using EML parser."}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExtractTextTool, Latin1NoteIsReadAsText)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/Note.TXT";
    writeFile(path, "caf\xe9 na\xefve r\xe9sum\xe9 d\xe9j\xe0 vu");
    ToolRun run = runTool(dir.path(), path);
    EXPECT_EQ(0, run.exit_code);
    EXPECT_EQ("caf\xc3\xa9 na\xc3\xafve r\xc3\xa9sum\xc3\xa9 d\xc3\xa9j\xc3\xa0 vu", run.out);
    EXPECT_EQ(std::vector<std::string>{"Using TXT parser."}, run.log);
}

// The last "." of the whole path is in the folder's name: the extension is
// unknown, detection runs at once and no retry follows it.
TEST(ExtractTextTool, FileWithoutExtensionInDottedFolder)
{
    brtest::TempDir dir;
    mkdir((dir.path() + "/my.files").c_str(), 0700);
    const std::string path = dir.path() + "/my.files/readme";
    writeFile(path, "hello world\n");
    ToolRun run = runTool(dir.path(), path);
    EXPECT_EQ(1, run.exit_code);
    EXPECT_EQ("", run.out);
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ("Trying to detect document format by its content.", run.log.front());
    EXPECT_EQ("No maching parser found.", run.log.back());
    for (const std::string& line : run.log) {
        EXPECT_NE(0u, line.rfind("Using ", 0)) << line;
        EXPECT_NE("It is possible that wrong parser was selected. Trying different parsers.", line);
    }
}

TEST(ExtractTextTool, MissingTextFile)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/missing.txt";
    ToolRun run = runTool(dir.path(), path);
    EXPECT_EQ(1, run.exit_code);
    EXPECT_EQ("", run.out);
    EXPECT_EQ((std::vector<std::string>{
                  "Using TXT parser.",
                  "Error parsing file. Backtrace:",
                  "Could not open file: " + path,
                  "It is possible that wrong parser was selected. Trying different parsers.",
                  "Trying to detect document format by its content.",
                  "Error opening file " + path + ".",
              }),
              run.log);
}

// The reader the extension names fails; the retry detects RTF. One
// detection only, whatever the RTF reader then does.
TEST(ExtractTextTool, RtfNamedDocIsRetriedOnce)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/r.doc";
    writeFile(path, "{\\rtf1 hello}");
    ToolRun run = runTool(dir.path(), path);
    const std::vector<std::string> expected{
        "Using DOC parser.",
        "It is possible that wrong parser was selected. Trying different parsers.",
        "Trying to detect document format by its content.",
        "Using RTF parser.",
    };
    std::vector<std::string> seen;
    for (const std::string& line : run.log)
        for (const std::string& e : expected)
            if (line == e)
                seen.push_back(line);
    EXPECT_EQ(expected, seen) << joined(run.log);
}

// A PDF the PDF reader fails on and that is too short for any check: the
// retry's detection stops at the RTF reader's error.
TEST(ExtractTextTool, ShortPdfStopsAtTheFirstCheck)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/x.pdf";
    writeFile(path, "abc");
    ToolRun run = runTool(dir.path(), path);
    EXPECT_EQ(1, run.exit_code);
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ("Using PDF parser.", run.log.front());
    EXPECT_EQ("Error reading signature from file " + path + ".", run.log.back());
    EXPECT_EQ(std::string::npos, joined(run.log).find("No maching parser found."));
}

TEST(ExtractTextTool, HelpPrintsTheUsage)
{
    brtest::TempDir dir;
    const ToolRun help = runTool(dir.path(), std::vector<std::string>{"--help"});
    EXPECT_EQ(0, help.exit_code);
    EXPECT_NE(std::string::npos, help.out.find("usage: ")) << help.out;
    EXPECT_NE(std::string::npos, help.out.find("--meta PATH")) << help.out;
    EXPECT_TRUE(help.log.empty()) << joined(help.log);
    // A wrong command line tells the same on standard error.
    const ToolRun wrong = runTool(dir.path(), std::vector<std::string>{"a", "b"});
    EXPECT_EQ(2, wrong.exit_code);
    EXPECT_EQ("", wrong.out);
    ASSERT_FALSE(wrong.log.empty());
    EXPECT_EQ(0u, wrong.log.front().find("usage: ")) << joined(wrong.log);
}

// The Word reader answers --meta as the other binary readers do.
TEST(ExtractTextTool, MetadataOfAWordDocument)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/memo.doc";
    writeFile(path, word97(summaryWithAuthor("Ann Author")));
    const ToolRun run = runTool(dir.path(), std::vector<std::string>{"--meta", path});
    EXPECT_EQ(0, run.exit_code) << joined(run.log);
    EXPECT_EQ("author: Ann Author\n", run.out);
}

TEST(ExtractTextTool, WrongCommandLine)
{
    brtest::TempDir dir;
    const std::string tool = BR_BINARY_DIR "/tools/extract-text";
    pid_t pid;
    char* argv[] = {const_cast<char*>(tool.c_str()), nullptr};
    ASSERT_EQ(0, posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ));
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(2, WEXITSTATUS(status));
}

}  // namespace
