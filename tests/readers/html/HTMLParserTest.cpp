/*
 * Exercises the HTML reader: recognising a page by its tag, laying out blocks, lists, tables and
 * links as plain text, choosing the charset, and collecting links and metadata. Pages are mostly
 * strings read from memory, while the format check and a few other tests go through files. Two
 * parameter tables drive the format check and the layout cases; the charset tests loop over local
 * tables and use encoded() to turn UTF-8 text into the bytes of another charset, expecting the
 * UTF-8 back. Log output is compared as well, so a stream is set before reading, or CerrCapture is
 * started before the parser is made.
 */
#include "readers/html/HTMLParser.h"

#include <gtest/gtest.h>
#include <fstream>
#include <sstream>

#include "extraction/CharsetConverter.h"
#include "extraction/TextFunctions.h"
#include "tests/support/CerrCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8Check.h"

namespace {

// html is the answer expected from checkFormat; content is written to the file byte for byte.
struct CheckCase {
    const char* name;
    std::string content;
    bool html;
};

// Shows a failing case by its name; otherwise GoogleTest would print the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class HTMLCheck : public ::testing::TestWithParam<CheckCase> {};

// The file is searched piece by piece; a tag cut by a piece boundary must
// still be found.
TEST_P(HTMLCheck, FindsTheTagAnywhere)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/p";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the parser opens the path.
    std::ofstream(path, std::ios::binary) << GetParam().content;
    brtest::CerrCapture capture;
    brisel::HTMLParser parser(path);
    EXPECT_EQ(GetParam().html, parser.checkFormat());
    // "Not HTML" is an ordinary answer: it must neither set the error flag nor write a message,
    // not even for an empty file.
    EXPECT_FALSE(parser.hasError());
    EXPECT_EQ("", capture.text());
}

// With 65534 spaces in front, "<h" fills the last two bytes before 64 KiB and "tml>" follows after
// it, so a search that forgets the end of the previous piece misses the tag. The case
// "AtTheVeryEnd" shows that the closing bracket is not needed, "CutShort" that all four letters
// are. The tag counts in all lower or all upper case, but not mixed, and other text may stand
// before it.
INSTANTIATE_TEST_SUITE_P(Cases, HTMLCheck, ::testing::Values(
    CheckCase{"AtTheStart", "<html><body/></html>", true},
    CheckCase{"UpperCase", "<!DOCTYPE x>\n<HTML>", true},
    CheckCase{"MixedCaseIsNot", "<Html>", false},
    CheckCase{"AcrossThePieceBoundary", std::string(65534, ' ') + "<html>", true},
    CheckCase{"AtTheVeryEnd", std::string(200000, 'x') + "<HTML", true},
    CheckCase{"CutShort", std::string(70000, 'x') + "<htm", false},
    CheckCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HTMLParser, MissingFileSetsTheErrorFlag)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/none.html";
    // Started before the parser, so that a message from the constructor would be caught as well.
    // The check and the extraction together must give exactly two messages, and the error flag
    // must still be set after the second.
    brtest::CerrCapture capture;
    brisel::HTMLParser parser(path);
    EXPECT_FALSE(parser.checkFormat());
    EXPECT_TRUE(parser.hasError());
    EXPECT_EQ("", parser.extractText(brisel::OutputStyle()));
    EXPECT_TRUE(parser.hasError());
    EXPECT_EQ("Error opening file " + path + ".\nError opening file " + path + ".\n", capture.text());
}

// The style the extractor hands to every reader.
brisel::OutputStyle frontEndStyle()
{
    // These settings shape the expected texts below: cells are separated by tabs, the words of a
    // link are joined and framed by underscores, and items of an unordered list start with " * ".
    brisel::OutputStyle style;
    style.tableStyle = brisel::TABLE_STYLE_TABS;
    style.urlStyle = brisel::URL_STYLE_UNDERSCORED;
    style.listStyle.setPrefix(" * ");
    return style;
}

// There is no field for an error, because the test demands a clear error flag from every case, the
// damaged pages included. html holds raw bytes in whatever charset the case is about, text is
// UTF-8, and log is compared as a whole.
struct TextCase {
    const char* name;
    std::string html;
    std::string text;
    std::string log;
};

// Found by argument-dependent lookup, so it has to stay in the same namespace as TextCase.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class HTMLText : public ::testing::TestWithParam<TextCase> {};

TEST_P(HTMLText, FromMemory)
{
    const TextCase& c = GetParam();
    std::ostringstream log;
    brisel::HTMLParser parser(c.html.data(), c.html.size());
    // Has to come before extractText, or the warnings would go elsewhere and the comparison with
    // log would fail.
    parser.setLogOutput(log);
    const std::string text = parser.extractText(frontEndStyle());
    EXPECT_EQ(c.text, text);
    // Holds for pages with undecodable bytes too: such a byte comes out as the replacement
    // character, not as itself.
    EXPECT_TRUE(brtest::isWellFormedUtf8(text));
    EXPECT_FALSE(parser.hasError());
    EXPECT_EQ(c.log, log.str());
}

// Six letters in six bytes, which become twelve in UTF-8, so the converted text is longer than its
// source.
const std::string kPrivet = "\xcf\xf0\xe8\xe2\xe5\xf2";  // in windows-1251
const std::string kPrivetUtf8 = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";

// A paragraph starts on a new line and ends its own, but two in a row share one break, hence
// "\na\nb\n"; a division only ends its line. A list adds a line feed before its first item and
// another after its last, so two lists in a row are three feeds apart: the item's, the first
// list's closing one and the second's opening one. Cells are joined by a tab and a row ends with a
// line feed. An XML declaration wins over a meta tag: E9 is read as Latin "é", not as the Cyrillic
// letter it is in windows-1251.
INSTANTIATE_TEST_SUITE_P(Cases, HTMLText, ::testing::Values(
    TextCase{"Paragraphs", "<html><body><p>a</p><p>b</p></body></html>", "\na\nb\n", ""},
    TextCase{"Divisions", "<html><body><div>a</div><div>b</div>c</body></html>", "a\nb\nc", ""},
    TextCase{"LineBreaks", "<html><body>a<br>b<br/>c</body></html>", "a\nb\nc", ""},
    // Blocks stand on lines of their own; a word before or after one is no
    // part of its first or last word.
    TextCase{"BlocksEndTheirLine",
             "<html><body><h1>Alpha</h1><h6>Beta</h6><dl><dt>Term</dt><dd>Definition</dd></dl>"
             "<pre>p</pre><blockquote>q</blockquote></body></html>",
             "Alpha\nBeta\nTerm\nDefinition\np\nq\n", ""},
    TextCase{"TextBeforeABlock", "<html><body>a<div>b</div>c<h2>d</h2></body></html>", "a\nb\nc\nd\n", ""},
    TextCase{"ParagraphsOfAnItem", "<html><body><ul><li><p>x</p><p>y</p>z<div>w</div></li></ul></body></html>",
             "\n * x\ny\nz\nw\n\n", ""},
    TextCase{"CellsOutsideATable", "<html><body><td>a</td><th>b</th><li>c</li></body></html>",
             "a\nb\nc\n", ""},
    TextCase{"UnorderedList", "<html><body><ul><li>x</li><li>y</li></ul></body></html>",
             "\n * x\n * y\n\n", ""},
    TextCase{"OrderedList", "<html><body><ol><li>x</li><li>y</li></ol></body></html>",
             "\n1. x\n2. y\n\n", ""},
    TextCase{"UpperCaseOrderedList", "<HTML><BODY><OL><LI>x</LI></OL></BODY></HTML>", "\n1. x\n\n", ""},
    TextCase{"ListStyleAttribute",
             "<html><body><ol style=\"list-style: none;\"><li>x</li><li>y</li></ol></body></html>",
             "\nx\ny\n\n", ""},
    TextCase{"ListStyleWithoutSemicolonIsNotStored",
             "<html><body><ol style=\"list-style:none\"><li>x</li></ol></body></html>", "\n1. x\n\n", ""},
    TextCase{"StyleSheetUnmarksItems",
             "<html><head><style>li {list-style: none;}</style></head><body>"
             "<ul><li>x</li></ul><ol><li>y</li></ol></body></html>",
             "\nx\n\n\ny\n\n", ""},
    TextCase{"StyleSheetUnmarksOneKind",
             "<html><head><style>\nol { color: red; list-style: none; }\n</style></head><body>"
             "<ul><li>x</li></ul><ol><li>y</li></ol></body></html>",
             "\n * x\n\n\ny\n\n", ""},
    TextCase{"Table",
             "<html><body><table><tr><td>a</td><td>b</td></tr><tr><th>c</th><td>d</td></tr></table>"
             "</body></html>",
             "a\tb\nc\td\n", ""},
    // End tags of cells, rows and items may be left out (as LibreOffice
    // writes lists): the next one, or the container's end, ends them.
    TextCase{"CellsWithoutEndTags",
             "<html><body><table><tr><td>a<td>b<tr><th>c\n<td>d</table>z</body></html>",
             "a\tb\nc \td\nz", ""},
    TextCase{"ItemsWithoutEndTags",
             "<html><body><ul>\n\t<li><p>x</p>\n\t<li>y\n</ul><ol><li>z</ol></body></html>",
             "\n *  x\n * y \n\n\n1. z\n\n", ""},
    TextCase{"ListInsideATable",
             "<html><body><table><tr><td><ul><li>x</li></ul></td></tr></table></body></html>",
             "\n * x\n\n", ""},
    TextCase{"Link", "<html><body>see <a href=\"x.html\">Next page</a>now</body></html>",
             "see _Next_page_ now", ""},
    TextCase{"LocalAndScriptLinksAreText",
             "<html><body><a href=\"#top\">Top</a><a href=\"javascript:f()\">Run</a><a>Plain</a>"
             "</body></html>",
             "_Top_ _Run_ Plain", ""},
    TextCase{"ImageAlt", "<html><body><img src=\"l.png\" alt=\"Logo\"><img alt=\"\">x</body></html>",
             "Logo\n\nx", ""},
    TextCase{"HiddenText",
             "<html><head><title>T</title><style>p { }</style><script>var x = '<p>';</script></head>"
             "<body>x<iframe>y</iframe><SCRIPT>z</SCRIPT></body></html>",
             "x", ""},
    TextCase{"WhiteSpaceCollapses", "<html><body>  a \n\t b  <span>c</span>  d</body></html>",
             " a b c d", ""},
    TextCase{"Entities", "<html><body>&amp; &eacute;&#233;&#x41; &bogus;</body></html>",
             "& \xc3\xa9\xc3\xa9" "A &bogus;", ""},
    // One byte in, three out: a converter with a fixed buffer loses it.
    TextCase{"MetaCharset",
             "<html><head><meta charset=windows-1251></head><body><table><tr><td>" + kPrivet +
                 "</td><td>\x88</td></tr></table></body></html>",
             kPrivetUtf8 + "\t\xe2\x82\xac\n", ""},
    TextCase{"MetaContentCharset",
             "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset = windows-1251\">"
             "</head><body>" + kPrivet + "</body></html>",
             kPrivetUtf8, ""},
    TextCase{"XmlDeclarationBeforeMeta",
             "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><html><head><meta charset=windows-1251>"
             "</head><body>\xe9</body></html>",
             "\xc3\xa9", ""},
    // Bytes no converter read stay as far as they are UTF-8.
    TextCase{"NoBodyNoConversion", "<html><p>\xe9 caf\xc3\xa9</p></html>", "\n\xef\xbf\xbd caf\xc3\xa9\n", ""},
    TextCase{"UnknownCharset", "<html><head><meta charset=x-none></head><body>\xe9</body></html>",
             "\xef\xbf\xbd", "Warning: Cant convert text to UTF-8 from x-none"},
    TextCase{"Empty", "", "", ""},
    // Lists, tables and links still open at the end of the page are closed
    // there, innermost first, with everything written into them.
    TextCase{"ListNeverClosed",
             "<div><ul><li>First<li>Second</div><p>Paragraph after the list</p>",
             "\n * First\n * Second\nParagraph after the list\n\n", ""},
    TextCase{"TableAndNumberedListNeverClosed",
             "<html><body><table><tr><td>a<td>b<tr><td><ol><li>x<li>y</body></html>",
             "a\tb\n\n1. x\n2. y\n\n", ""},
    TextCase{"LinkNeverClosedInAList", "<ul><li>see <a href=\"x.html\">Next", "\n * see _Next_ \n\n", ""},
    // Damaged markup never fails.
    // Closing tags without their container are ignored; the cell that never
    // closes (with z) and its list end with the page.
    TextCase{"UnbalancedMarkup",
             "<html><body></td></tr></li></ul></ol></table></a><ul><li>x<table><td>y</ul>z</body",
             "\n * x\nyz\n\n", ""},
    TextCase{"CutInsideATag", "<html><body>a<a href=\"x", "a", ""},
    TextCase{"CutInsideAScript", "<html><body>a<script>b<", "a", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A page LibreOffice wrote (tools/make-rtf-html-fixtures): meta charset,
// a style sheet, items without end tags, a table of paragraphs, a link.
TEST(HTMLParser, LibreOfficePage)
{
    // The macro is a string literal that the compiler joins with the path after it, so it has to
    // be defined by the build without a trailing slash being needed.
    const std::string path = BR_TEST_DATA_DIR "/readers/html/mixed.html";
    std::ostringstream log;
    brisel::HTMLParser parser(path);
    parser.setLogOutput(log);
    // Runs on the same parser as the extraction below, which must still see the page from its
    // start.
    EXPECT_TRUE(parser.checkFormat());
    // The heading and the paragraphs of an item end their line.
    EXPECT_EQ(" R\xc3\xa9sum\xc3\xa9\n\nCaf\xc3\xa9 na\xc3\xafve \xe2\x80\x94 d\xc3\xa9j\xc3\xa0 vu. "
              "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80. "
              "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4 \xed\x85\x8d\xec\x8a\xa4\xed\x8a\xb8.\n\n"
              " *  first item\n * second item\n\n \nName\t \nValue\n \na\t \n1\n\nSee _the_site_ .\n",
              parser.extractText(frontEndStyle()));
    EXPECT_FALSE(parser.hasError());
    EXPECT_EQ("", log.str());
    std::vector<brisel::Link> links;
    // Links are gathered while the text is made, so this follows extractText.
    parser.takeLinks(links);
    ASSERT_EQ(1u, links.size());
    EXPECT_STREQ("http://example.org/", links[0].url());
    brisel::DocumentMetadata meta = parser.getMetadata();
    // tm_year counts from 1900, so more than 100 means later than the year 2000. An unset date has
    // 0 there and would fail; the exact day is left open.
    EXPECT_GT(meta.creationDate().tm_year, 100);
    EXPECT_GT(meta.lastModificationDate().tm_year, 100);
}

TEST(HTMLParser, LinksKeepTheirPositions)
{
    // Three links with different fates: a relative one and an absolute one, which are listed, and
    // one to a place in the same page, which is only styled in the text. The absolute one sits in
    // a table cell, so its position must still count from the start of the whole text.
    const std::string html =
        "<html><body>see <a href=\"x.html\">Next page</a>now <a href=\"#top\">top</a>"
        "<table><tr><td><a href=\"http://e.org/\">E</a></td></tr></table></body></html>";
    brisel::HTMLParser parser(html.data(), html.size());
    const std::string text = parser.extractText(frontEndStyle());
    EXPECT_EQ("see _Next_page_ now _top_ _E_ \n", text);
    // Starts with three elements on purpose: takeLinks has to replace what the vector holds, and
    // appending would give five.
    std::vector<brisel::Link> links(3);
    parser.takeLinks(links);
    ASSERT_EQ(2u, links.size());
    EXPECT_STREQ("x.html", links[0].url());
    EXPECT_STREQ("_Next_page_", links[0].linkText());
    // "see " takes four characters, so the link's opening underscore is at position 4. The link
    // text is stored as it appears in the output, underscores included.
    EXPECT_EQ(4u, links[0].position());
    EXPECT_STREQ("http://e.org/", links[1].url());
    EXPECT_EQ(text.find("_E_"), links[1].position());
}

TEST(HTMLParser, VerboseCharsetLines)
{
    const std::string html = "<html><body>plain</body></html>";
    std::ostringstream log;
    brisel::HTMLParser parser(html.data(), html.size());
    parser.setLogOutput(log);
    // Lines about the chosen charset appear only in verbose mode; the layout cases above leave it
    // off and expect an empty log.
    parser.setVerbose(true);
    EXPECT_EQ("plain", parser.extractText(frontEndStyle()));
    EXPECT_EQ("Could not found explicit information about encoding. Estimated encoding: ASCII\n",
              log.str());

    // Here the declaration names the charset, so the message reports it instead of an estimate.
    // The two attributes use different quotes, and both kinds have to be accepted.
    const std::string declared = "<?xml version='1.0' encoding=\"utf-8\"?><html><body>x</body></html>";
    std::ostringstream log2;
    brisel::HTMLParser second(declared.data(), declared.size());
    second.setLogOutput(log2);
    second.setVerbose(true);
    EXPECT_EQ("x", second.extractText(frontEndStyle()));
    EXPECT_EQ("Following encoding was detected: utf-8\n", log2.str());
}

// Produces the bytes of a page in the given charset from UTF-8 source text. It goes through the
// project's own converter, so a fault there can show up in these tests too. Callers put a
// byte-order mark in front themselves where a page should have one.
std::string encoded(const std::string& utf8, const char* charset)
{
    return brisel::CharsetConverter("UTF-8", charset).convert(utf8);
}

// A byte-order mark says the page's encoding form before any declaration
// does; a declared 16-bit form on a page whose markup reads byte by byte is
// no answer, and the bytes decide.
TEST(HTMLParser, CharsetFromTheMarkBeforeDeclarations)
{
    const std::string russian =
        "\xd0\xa1\xd1\x8a\xd0\xb5\xd1\x88\xd1\x8c \xd0\xb6\xd0\xb5 \xd0\xb5\xd1\x89\xd1\x91 "
        "\xd1\x8d\xd1\x82\xd0\xb8\xd1\x85 \xd0\xbc\xd1\x8f\xd0\xb3\xd0\xba\xd0\xb8\xd1\x85 "
        "\xd1\x84\xd1\x80\xd0\xb0\xd0\xbd\xd1\x86\xd1\x83\xd0\xb7\xd1\x81\xd0\xba\xd0\xb8\xd1\x85 "
        "\xd0\xb1\xd1\x83\xd0\xbb\xd0\xbe\xd0\xba, \xd0\xb4\xd0\xb0 \xd0\xb2\xd1\x8b\xd0\xbf\xd0\xb5\xd0\xb9 "
        "\xd1\x87\xd0\xb0\xd1\x8e.";
    // The meta tag contradicts the real encoding on purpose: in the three pages with a mark,
    // obeying it would garble the text. The accented letter at the end does not exist in
    // windows-1251, so the page that is really in that charset is built from the Russian text
    // alone.
    const std::string page = "<html><head><meta charset=windows-1251></head><body>" + russian + " caf\xc3\xa9</body></html>";
    const std::string expected = russian + " caf\xc3\xa9";
    const struct {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"UTF-16LE with its mark", "\xff\xfe" + encoded(page, "UTF-16LE"), expected},
        {"UTF-16BE with its mark", "\xfe\xff" + encoded(page, "UTF-16BE"), expected},
        {"UTF-8 with its mark", "\xef\xbb\xbf" + page, expected},
        {"unicode declared, ASCII page", "<html><head><meta charset=unicode></head><body>plain words</body></html>",
         "plain words"},
        {"utf-16 declared, windows-1251 page",
         encoded("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-16\"></head>"
                 "<body>" + russian + "</body></html>", "CP1251"),
         russian},
        {"UTF-16 in the XML declaration, UTF-8 page",
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?><html><body>" + russian + "</body></html>", russian},
    };
    for (const auto& c : cases) {
        std::ostringstream log;
        brisel::HTMLParser parser(c.bytes.data(), c.bytes.size());
        parser.setLogOutput(log);
        EXPECT_EQ(c.text, parser.extractText(frontEndStyle())) << c.name;
        EXPECT_FALSE(parser.hasError()) << c.name;
        // Overruling a declaration is not worth a warning: the log stays empty outside verbose
        // mode.
        EXPECT_EQ("", log.str()) << c.name;
    }
    // Metadata needs the same decision about the charset: in UTF-16 a zero byte follows each ASCII
    // character, so the meta tag cannot be found byte by byte. getMetadata is called without
    // extracting text first, so it must decode the page by itself.
    const std::string metaPage = "\xff\xfe" + encoded("<html><head><meta name=\"Author\" content=\"Ann\"></head></html>",
                                                       "UTF-16LE");
    brisel::HTMLParser meta(metaPage.data(), metaPage.size());
    EXPECT_STREQ("Ann", meta.getMetadata().author());
}

// A page that declares no charset is read in the Cyrillic code page its
// bytes show, where the detector alone names another one.
TEST(HTMLParser, CyrillicPagesWithoutADeclaration)
{
    // words is a phrase from body and not the whole text, which keeps the test independent of how
    // frames and line breaks are laid out. The box-drawing frames and the typographic signs are
    // part of the case, as their bytes count in the estimate along with the letters. The u8
    // literals initialise std::string, which compiles up to C++17; from C++20 on they have another
    // character type.
    const struct {
        const char* charset;
        std::string body;
        std::string words;
    } cases[] = {
        {"KOI8-R", u8"<pre>╔══════════╗\n║ Есть новая почта в папке %s. Есть новая почта. Нет почты ║\n╚══════════╝</pre>",
         u8"Есть новая почта в папке"},
        {"CP866", u8"<pre>╔══════════╗\n║ Пароль не указан. Изменение пароля отменено. ║\n╚══════════╝</pre>",
         u8"Изменение пароля отменено"},
        {"CP1251", u8"<p>«показать содержимое всех разделов на ассемблере» — № 5</p>",
         u8"показать содержимое всех разделов"},
    };
    for (const auto& c : cases) {
        // The markup is ASCII and survives the conversion unchanged, so the body's bytes are the
        // only hint at the charset.
        const std::string page = encoded("<html><body>" + c.body + "</body></html>", c.charset);
        brisel::HTMLParser parser(page.data(), page.size());
        const std::string text = parser.extractText(frontEndStyle());
        EXPECT_NE(text.find(c.words), std::string::npos) << c.charset << ": " << text;
    }
}

// A page whose declared UTF-8 does not decode it is read in the charset its
// bytes show; a stray byte in a UTF-8 page leaves the declaration standing.
TEST(HTMLParser, DeclaredUtf8ThatDoesNotDecodeThePage)
{
    const std::string arabic = u8"هذه رسالة مكتوبة باللغة العربية لاختبار الترميز الصحيح للنص في الصفحة";
    // An empty head means that the page declares utf-8 in an XML declaration instead of a meta
    // tag. The first three bodies are in an 8-bit code page despite the declaration; the last is
    // real UTF-8 with one byte, FF, that can never occur in it.
    const struct {
        const char* name;
        std::string head;
        std::string body;
        std::string words;
    } cases[] = {
        {"Cp1256UnderAMeta", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">",
         encoded(arabic, "CP1256"), arabic},
        {"Cp1256UnderMetaCharset", "<meta charset=\"UTF-8\">", encoded(arabic, "CP1256"), arabic},
        {"Cp1251UnderXml", "", encoded(u8"Привет, это проверка русского текста на странице", "CP1251"),
         u8"Привет, это проверка русского текста"},
        {"StrayByteInUtf8", "<meta charset=utf-8>", arabic + " \xff", arabic},
    };
    for (const auto& c : cases) {
        // Keeps the rule that every page declares utf-8 exactly once, by its head or by this line.
        const std::string xml = c.head.empty() ? "<?xml version=\"1.0\" encoding=\"utf-8\"?>" : "";
        const std::string page = xml + "<html><head>" + c.head + "</head><body><p>" + c.body + "</p></body></html>";
        brisel::HTMLParser parser(page.data(), page.size());
        const std::string text = parser.extractText(frontEndStyle());
        EXPECT_NE(text.find(c.words), std::string::npos) << c.name << ": " << text;
        // For the page with the stray byte this shows that FF is not copied into the output, while
        // the words around it stay readable.
        EXPECT_TRUE(brtest::isWellFormedUtf8(text)) << c.name;
    }
}

TEST(HTMLParser, SkippedConversionStillDecodesEntities)
{
    // Text the mail reader converted already: the meta is not applied again.
    const std::string html = "<html><head><meta charset=windows-1251></head><body>\xc3\xa9&amp;</body></html>";
    brisel::HTMLParser parser(html.data(), html.size());
    // Has to be called before extractText. If the meta tag were applied, the two UTF-8 bytes of
    // "é" would be taken for two separate windows-1251 characters and converted a second time.
    parser.skipCharsetConversion();
    EXPECT_EQ("\xc3\xa9&", parser.extractText(frontEndStyle()));
}

TEST(HTMLParser, MetadataFromMetaTags)
{
    // Two tags compete for the modification date and two for the last editor. In both pairs the
    // one that stands first in the page is expected: the date of 2020 over that of 2021, and Bo
    // over Cy. The creation date has no time of day, which makes it incomplete.
    const std::string html =
        "<html><head><meta name=\"Author\" content=\"Ann\">"
        "<meta name=\"dcterms.modified\" content=\"2020-03-05T10:20:00\">"
        "<meta name=\"changed\" content=\"2021-01-01T00:00:00\">"
        "<meta name=\"ChangedBy\" content=\"Bo\"><meta name=\"dcterms.contributor\" content=\"Cy\">"
        "<meta name=\"created\" content=\"2020-03-05\"></head><body>x</body></html>";
    std::ostringstream log;
    brisel::HTMLParser parser(html.data(), html.size());
    parser.setLogOutput(log);
    brisel::DocumentMetadata meta = parser.getMetadata();
    EXPECT_FALSE(parser.hasError());
    EXPECT_EQ("", log.str());
    EXPECT_STREQ("Ann", meta.author());
    EXPECT_STREQ("Bo", meta.lastModifiedBy());
    EXPECT_EQ("2020-03-05 10:20:00", brisel::dateToString(meta.lastModificationDate()));
    // A value that is no full date leaves the date unset.
    EXPECT_EQ(0, meta.creationDate().tm_year);
    // The rejected date leaves no trace as a field either, so a caller can tell it from a date
    // that was read.
    EXPECT_FALSE(meta.hasField("creation date"));
}

TEST(HTMLParser, FileReadsLikeMemory)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/p.html";
    std::ofstream(path, std::ios::binary) << "<html><body><p>a</p><p>b</p></body></html>";
    // No log stream is set in this test, so a message would go to standard error; the capture
    // proves that there is none.
    brtest::CerrCapture capture;
    brisel::HTMLParser parser(path);
    // The check comes first on the same parser, and the text must still begin with the first
    // paragraph, as it does for the same page read from memory.
    EXPECT_TRUE(parser.checkFormat());
    EXPECT_EQ("\na\nb\n", parser.extractText(frontEndStyle()));
    EXPECT_FALSE(parser.hasError());
    EXPECT_EQ("", capture.text());
}

}  // namespace
