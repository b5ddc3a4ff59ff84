// From document to index words: each small document goes through the
// extraction entry (reader chosen by extension, the system's output style)
// and its text through the index's brt tokenizer, the way the service
// indexes it. A word the reader glues to its neighbour, or decodes wrongly,
// would be a token that no prefix query for the word can find.
#include "extraction/entry/TextExtractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "store/SqliteSetup.h"
#include "support/sqlite/CppSQLite3DB.h"
#include "tests/support/OfficeFixtures.h"
#include "tests/support/TempDir.h"

namespace {

class SqliteLayer : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(brstore::initSqlite(), 0); }
};

const ::testing::Environment* const kSqliteLayer = ::testing::AddGlobalTestEnvironment(new SqliteLayer);

struct WordsCase {
    const char* name;
    const char* file;  // its extension chooses the reader
    std::string bytes;
    // Each is one token of the text, exactly once (lower case, as brt folds).
    std::vector<std::string> words;
    // Tokens that must not be there: text that is no text of the document.
    std::vector<std::string> absent;
};

void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> brtTokens(const std::string& dir, const std::string& text)
{
    CppSQLite3DB db;
    db.open((dir + "/tokens.db").c_str());
    db.execDML("CREATE VIRTUAL TABLE IF NOT EXISTS t USING fts3tokenize(brt)");
    CppSQLite3Statement st = db.compileStatement("SELECT token FROM t WHERE input = ?");
    st.bind(1, text.c_str(), static_cast<int>(text.size()));
    std::vector<std::string> tokens;
    for (CppSQLite3Query q = st.execQuery(); !q.eof(); q.nextRow())
        tokens.emplace_back(q.getStringField(0));
    return tokens;
}

std::string joined(const std::vector<std::string>& tokens)
{
    std::string all;
    for (const std::string& t : tokens)
        all += "[" + t + "]";
    return all;
}

class ExtractedWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(ExtractedWords, EveryWordIsATokenOfItsOwn)
{
    const WordsCase& c = GetParam();
    brtest::TempDir dir;
    const std::string path = dir.path() + "/" + c.file;
    std::ofstream(path, std::ios::binary) << c.bytes;
    std::string text;
    ASSERT_EQ(extractFileText(path, text), 0) << c.file;
    const std::vector<std::string> tokens = brtTokens(dir.path(), text);
    for (const std::string& word : c.words)
        EXPECT_EQ(std::count(tokens.begin(), tokens.end(), word), 1)
            << word << " in " << joined(tokens) << "\ntext: " << text;
    for (const std::string& word : c.absent)
        EXPECT_EQ(std::count(tokens.begin(), tokens.end(), word), 0) << word << " in " << joined(tokens);
    // A glued word: a token that holds one of the words and more.
    for (const std::string& token : tokens)
        for (const std::string& word : c.words)
            EXPECT_FALSE(word.size() >= 3 && token != word && token.find(word) != std::string::npos)
                << token << " glues " << word << "\ntext: " << text;
}

// Shift-JIS 日本, GBK and Big5 中文, and Korean 한국 (UHC): lead byte and
// second byte each written as \'hh.
const char kNihon[] = "\\'93\\'fa\\'96\\'7b";
const char kNihonUtf8[] = "\xe6\x97\xa5\xe6\x9c\xac";
const char kZhongwenUtf8[] = "\xe4\xb8\xad\xe6\x96\x87";
const char kHangukUtf8[] = "\xed\x95\x9c\xea\xb5\xad";

INSTANTIATE_TEST_SUITE_P(Cases, ExtractedWords, ::testing::Values(
    // Links are written "_the_link_text_".
    WordsCase{"OdfLink", "link.odt",
              brtest::odtTextBytes("<text:p>See <text:a xlink:href=\"http://example.org/\">quarterly tapir"
                               " report</text:a> now</text:p>"),
              {"see", "quarterly", "tapir", "report", "now"}, {"example.org"}},
    WordsCase{"FlatOdfLink", "link.fodt",
              brtest::fodtText("<text:p><text:a xlink:href=\"http://example.org/\">walrus bay</text:a></text:p>"),
              {"walrus", "bay"}, {}},
    WordsCase{"HtmlLink", "link.html",
              "<html><body><p>Go to <a href=\"http://example.org/\">harbour seal colony</a>.</p></body></html>",
              {"go", "to", "harbour", "seal", "colony"}, {}},
    // The citation and the body of a note stand apart from the anchor word
    // and from each other.
    WordsCase{"OdfFootnote", "note.odt",
              brtest::odtTextBytes("<text:p>a gazelle<text:note text:id=\"ftn1\" text:note-class=\"footnote\">"
                               "<text:note-citation>7</text:note-citation><text:note-body><text:p>Ibex herd"
                               "</text:p></text:note-body></text:note>.</text:p>"),
              {"a", "gazelle", "7", "ibex", "herd"}, {}},
    WordsCase{"FlatOdfEndnote", "note.fodt",
              brtest::fodtText("<text:p>bison<text:note text:note-class=\"endnote\"><text:note-citation>i"
                               "</text:note-citation><text:note-body><text:p>Yak</text:p></text:note-body>"
                               "</text:note></text:p>"),
              {"bison", "i", "yak"}, {}},
    WordsCase{"OdfSpacesTabsAndLineBreaks", "spaces.odt",
              brtest::odtTextBytes("<text:p>alpha<text:s/>beta<text:s text:c=\"3\"/>gamma<text:tab/>delta"
                               "<text:line-break/>epsilon<text:s text:c=\"999999999\"/>zeta</text:p>"),
              {"alpha", "beta", "gamma", "delta", "epsilon", "zeta"}, {}},
    // The comment's text stands in a group of its own inside the annotation,
    // as LibreOffice writes it.
    WordsCase{"RtfAnnotation", "comment.rtf",
              "{\\rtf1\\ansi Plain lemur{\\*\\atnid }{\\*\\atnauthor Ann}\\chatn{\\*\\annotation"
              "{\\*\\atndate 2273520276}{\\loch Okapi remark}} after.}",
              {"plain", "lemur", "okapi", "remark", "after", "ann"}, {}},
    WordsCase{"RtfShiftJis", "ja.rtf", std::string("{\\rtf1\\ansi\\ansicpg932 ") + kNihon + " go}",
              {kNihonUtf8, "go"}, {"{"}},
    WordsCase{"RtfGbk", "zh.rtf", "{\\rtf1\\ansi\\ansicpg936 \\'d6\\'d0\\'ce\\'c4}", {kZhongwenUtf8}, {}},
    WordsCase{"RtfBig5", "tw.rtf", "{\\rtf1\\ansi\\ansicpg950 \\'a4\\'a4\\'a4\\'e5}", {kZhongwenUtf8}, {}},
    WordsCase{"RtfKorean", "ko.rtf", "{\\rtf1\\ansi\\ansicpg949 \\'c7\\'d1\\'b1\\'b9}", {kHangukUtf8}, {}},
    // The pair may span a line end of the file; a font's charset chooses the
    // code page, with or without a document code page.
    WordsCase{"RtfShiftJisFont", "font.rtf",
              std::string("{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f1\\fcharset128 MS Mincho;}}\\f1 "
                          "\\'93\r\n\\'fa\\'96\\'7b}"),
              {kNihonUtf8}, {"{"}},
    WordsCase{"RtfShiftJisFontWithoutCodePage", "nocp.rtf",
              std::string("{\\rtf1\\ansi{\\fonttbl{\\f1\\fcharset128 MS Mincho;}}\\f1 ") + kNihon + "}",
              {kNihonUtf8}, {"{"}},
    WordsCase{"HtmlBlocks", "blocks.html",
              "<html><body><h1>Alpha</h1><h2>Beta</h2><h6>Gamma</h6><dl><dt>Term</dt><dd>Definition</dd>"
              "</dl><pre>Preformatted</pre><blockquote>Quoted</blockquote>Loose<div>Divided</div><p>Para"
              "</p>Broken<br>Line<ul><li>Item<div>Inner</div><p>Other</p><p>Third</p></li></ul>"
              "<td>Stray</td><td>Cells</td><li>Lonely</li><li>Pieces</li></body></html>",
              {"alpha", "beta", "gamma", "term", "definition", "preformatted", "quoted", "loose",
               "divided", "para", "broken", "line", "item", "inner", "other", "third", "stray",
               "cells", "lonely", "pieces"},
              {}},
    WordsCase{"PagesParagraphs", "doc.pages",
              brtest::pagesBytes("<sf:p>the mechanism.</sf:p><sf:p>In short<sf:br/>Next<sf:lnbr/>Last"
                                 "</sf:p><sf:p>Final</sf:p>"),
              {"the", "mechanism", "in", "short", "next", "last", "final"}, {}},
    // A drawing's placement gives no text; a text box that markup
    // compatibility gives twice is read once.
    WordsCase{"DocxDrawingAndTextBox", "box.docx",
              brtest::docxBytes(
                  "<w:p><w:r><w:t>Before</w:t></w:r><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\">"
                  "<w:drawing><wp:anchor><wp:positionH relativeFrom=\"column\"><wp:posOffset>1234567"
                  "</wp:posOffset></wp:positionH><wp:positionV relativeFrom=\"paragraph\"><wp:align>center"
                  "</wp:align></wp:positionV><wp14:sizeRelH relativeFrom=\"margin\"><wp14:pctWidth>40000"
                  "</wp14:pctWidth></wp14:sizeRelH><a:graphic><a:graphicData><wps:wsp><wps:txbx>"
                  "<w:txbxContent><w:p><w:r><w:t>Boxed</w:t></w:r></w:p></w:txbxContent></wps:txbx>"
                  "</wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice><mc:Fallback>"
                  "<w:pict><v:shape><v:textbox><w:txbxContent><w:p><w:r><w:t>Boxed</w:t></w:r></w:p>"
                  "</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent>"
                  "</w:r><w:r><w:t xml:space=\"preserve\"> After</w:t></w:r></w:p>"),
              {"before", "boxed", "after"}, {"1234567", "center", "40000"}},
    // A cell gives its value, not its formula.
    WordsCase{"XlsxFormulaCell", "sheet.xlsx",
              brtest::xlsxBytes("<row r=\"1\"><c r=\"A1\"><f>B2*2</f><v>84</v></c><c r=\"B1\" t=\"inlineStr\">"
                                "<is><t>Total</t></is></c><c r=\"C1\" t=\"str\"><f>UPPER(\"x\")</f><v>X</v></c>"
                                "</row>"),
              {"84", "total", "x"}, {"b2", "284", "upper"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
