// The DOC reader over documents written by LibreOffice
// (tests/data/readers/doc, README.md there says how each was made).
#include "readers/doc/DOCParser.h"

#include <gtest/gtest.h>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "extraction/TextFunctions.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8Check.h"

namespace {

std::string fixture(const std::string& name)
{
    return std::string(BR_TEST_DATA_DIR) + "/readers/doc/" + name;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, so
// the comparison that follows fails rather than this function.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Extracted {
    std::string text, log;
    // Starts as true, so a result that was not filled in does not pass for a success.
    bool error = true;
};

// The log stream is declared before the parser and so outlives it. The error flag and the log are
// read after extraction, when both are complete, and the UTF-8 check applies to whatever text came
// back.
Extracted extractFile(const std::string& path, const brisel::OutputStyle& style = brisel::OutputStyle())
{
    std::ostringstream log;
    brisel::DOCParser parser(path);
    parser.setLogOutput(&log);
    Extracted e;
    e.text = parser.extractText(style);
    EXPECT_TRUE(brtest::isWellFormedUtf8(e.text));
    e.error = parser.hasError();
    e.log = log.str();
    return e;
}

TEST(DOCFixtures, SampleDocument)
{
    brisel::OutputStyle style;
    style.urlStyle = brisel::URL_STYLE_UNDERSCORED;
    const Extracted e = extractFile(fixture("sample.doc"), style);
    ASSERT_FALSE(e.error) << e.log;
    const std::string& t = e.text;
    // The page header comes before the body, so it has to be at position 0 and not just somewhere
    // in the text.
    EXPECT_EQ(0u, t.find("HEAD\n")) << t;
    const char* parts[] = {
        "First paragraph.\n\nCOMMENT BY Ann\nnote\nSecond paragraph with a footnote here.\n",
        "a\tb\nc\td\n",
        "Visit _site_ now.\n",
        "Grüße, naïve café – Ελληνικά, Русский.\n",
        // A comment in the last paragraph follows the body, before the footer.
        "Omega\n\nCOMMENT BY Bob\nlast note\n\nFOOT\n",
    };
    // Each search starts where the last part was found, so the parts must appear in this order. A
    // missing part leaves the position alone, and the later ones are still looked for.
    size_t at = 0;
    for (const char* part : parts) {
        const size_t found = t.find(part, at);
        EXPECT_NE(std::string::npos, found) << part << "\nin:\n" << t;
        if (found != std::string::npos)
            at = found;
    }
    EXPECT_EQ(std::string::npos, t.find("Footnote body")) << "footnote text is not extracted";
    // 0x0B is Word's character for a line break within a paragraph; it must not reach the output
    // as it is.
    EXPECT_EQ(std::string::npos, t.find('\x0B'));
}

TEST(DOCFixtures, PlainDocumentFromFileAndMemory)
{
    const Extracted e = extractFile(fixture("plain.doc"));
    ASSERT_FALSE(e.error) << e.log;
    EXPECT_EQ("Hello world from a plain Word document.\nSecond line of text.\n", e.text);
    EXPECT_EQ("No annotations.\n", e.log);

    const std::string bytes = readFile(fixture("plain.doc"));
    brisel::DOCParser memory(bytes.data(), static_cast<uint32_t>(bytes.size()));
    std::ostringstream log;
    memory.setLogOutput(&log);
    // The format check runs first on the same parser, so this also shows that checking does not
    // spoil the extraction after it.
    EXPECT_TRUE(memory.checkFormat());
    EXPECT_EQ(e.text, memory.extractText(brisel::OutputStyle()));
    EXPECT_FALSE(memory.hasError());
}

TEST(DOCFixtures, Metadata)
{
    std::ostringstream log;
    brisel::DOCParser parser(fixture("sample.doc"));
    parser.setLogOutput(&log);
    brisel::DocumentMetadata meta = parser.getMetadata();
    EXPECT_FALSE(parser.hasError()) << log.str();
    EXPECT_STREQ("Ann Author", meta.author());
}

// The words of the body match those of antiword and catdoc, independent
// readers, where they are installed.
TEST(DOCFixtures, SameWordsAsOtherReaders)
{
    // Splits at ASCII characters that are neither letters nor digits. Bytes with the high bit set
    // count as part of a word, which keeps UTF-8 letters whole: "naïve café" gives two words. The
    // space added at the end flushes the last word.
    auto words = [](const std::string& text) {
        std::set<std::string> out;
        std::string w;
        for (char c : text + " ") {
            if (std::isalnum(static_cast<unsigned char>(c)) || (c & 0x80)) {
                w += c;
            } else if (!w.empty()) {
                out.insert(w);
                w.clear();
            }
        }
        return out;
    };
    const struct {
        const char* tool;
        const char* command;
        const char* file;
    } cases[] = {
        // antiword refuses documents as small as plain.doc; catdoc shows
        // field instructions, so it is compared on the plain document only.
        {"antiword", "antiword -m UTF-8.txt", "sample.doc"},
        {"catdoc", "catdoc -d utf-8", "plain.doc"},
    };
    int compared = 0;
    for (const auto& c : cases) {
        // The shell's "command -v" succeeds when the tool can be found; a tool that is absent is
        // passed over without failing the test.
        if (std::system(("command -v " + std::string(c.tool) + " >/dev/null 2>&1").c_str()) != 0)
            continue;
        brtest::TempDir dir;
        const std::string out = dir.path() + "/a.txt";
        // The quotes keep paths with spaces in one piece. The tool's error output is dropped, and
        // its exit status is what the next line checks.
        const std::string command = std::string(c.command) + " '" + fixture(c.file) + "' > '" + out + "' 2>/dev/null";
        ASSERT_EQ(0, std::system(command.c_str())) << c.tool << " " << c.file;
        std::set<std::string> theirs = words(readFile(out));
        const std::set<std::string> ours = words(extractFile(fixture(c.file)).text);
        // They show footnotes; this reader leaves them out (and adds the
        // comments, headers and footers that they leave out).
        for (const char* w : {"Footnote", "body", "1"})
            theirs.erase(w);
        // The comparison goes one way: words the other tool finds must be in this reader's text,
        // while extra words here are accepted.
        for (const std::string& w : theirs)
            EXPECT_TRUE(ours.count(w)) << c.tool << " " << c.file << ": " << w;
        ++compared;
    }
    // Without this the test would pass having compared nothing. One installed tool is enough to
    // count as a run.
    if (compared == 0)
        GTEST_SKIP() << "neither antiword nor catdoc is installed";
}

}  // namespace
