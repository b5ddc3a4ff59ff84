/*
 * Runs the DOC reader over Word files built in memory and compares text, error flag and log
 * messages. A test describes a document with WordDocBuilder, setting pieces, character counts and
 * tables by hand, and passes the built bytes to extract(), which runs a fresh parser. The counts
 * are not derived from the pieces, so a test must set them after adding its text, and the damage
 * tests set them wrong on purpose. Most checks are tables of cases that share one loop.
 */
#include "readers/doc/DOCParser.h"

#include <gtest/gtest.h>
#include <fstream>
#include <sstream>

#include "extraction/DocumentBudget.h"
#include "extraction/TextFunctions.h"
#include "support/Limits.h"
#include "tests/extraction/ole/CompoundFileBuilder.h"
#include "tests/readers/doc/WordDocBuilder.h"
#include "tests/support/CerrCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8Check.h"

namespace {

using brtest::WordDocBuilder;

struct Outcome {
    std::string text;
    std::string log;
    bool error = false;
};

// Runs a new parser over the image in memory, with its messages caught in a local stream declared
// first so that it outlives the parser. The UTF-8 check covers damaged documents too: whatever
// text comes out must be well formed.
Outcome extract(const std::string& image, const brisel::OutputStyle& style = brisel::OutputStyle())
{
    std::ostringstream log;
    brisel::DOCParser parser(image.data(), static_cast<uint32_t>(image.size()));
    parser.setLogOutput(&log);
    Outcome run;
    run.text = parser.extractText(style);
    EXPECT_TRUE(brtest::isWellFormedUtf8(run.text));
    run.error = parser.hasError();
    run.log = log.str();
    return run;
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The search moves on by one character, so overlapping matches count: "aa" is found twice in
    // "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A Word 97 document of one piece holding the given main text.
std::string bodyOnly(const std::u16string& text, bool compressed = false)
{
    WordDocBuilder b;
    b.addPiece(text, compressed);
    // The count is in UTF-16 units and includes the paragraph mark, so "Hello\r" counts 6.
    b.ccpText = static_cast<uint32_t>(text.size());
    return b.build();
}

// A compound file with one stream directly under the root, for content that WordDocBuilder would
// not produce.
std::string oleWith(const std::string& stream, const std::string& data)
{
    brtest::CompoundFileBuilder b;
    b.addStream(0, stream, data);
    return b.build();
}

TEST(DOCParser, FormatCheckNeedsAReadableWordDocument)
{
    WordDocBuilder encrypted;
    encrypted.addPiece(u"x\r");
    encrypted.ccpText = 2;
    // This bit in the header's flags marks the document as encrypted; its text could not be read,
    // so the format check must turn it down.
    encrypted.flags = 0x0100;
    WordDocBuilder word2;
    word2.addPiece(u"x\r");
    word2.nFib = 45;
    // Long enough that the stream is not rejected for being a few bytes short, but with zeros
    // where the header fields belong. The signature alone must not be enough.
    const std::string body(600, '\0');
    const struct {
        const char* name;
        std::string content;
        bool word;
    } cases[] = {
        {"word 97", bodyOnly(u"Hello\r"), true},
        {"word 6/95", [] { WordDocBuilder b(false); b.complex = false; b.addPiece(u"Hi\r"); b.ccpText = 3; return b.build(); }(), true},
        {"encrypted", encrypted.build(), false},
        {"older than word 6", word2.build(), false},
        {"signature only", oleWith("WordDocument", "\xEC\xA5" + body), false},
        {"signature bytes swapped", oleWith("WordDocument", "\xA5\xEC" + body), false},
        {"one byte stream", oleWith("WordDocument", "\xEC"), false},
        {"other stream", oleWith("Workbook", "\xEC\xA5" + body), false},
        {"not a compound file", "\xEC\xA5 plain bytes", false},
    };
    brtest::TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.path() + "/d.doc";
        std::ofstream(path, std::ios::binary) << c.content;
        // No log stream is set on this parser, so its messages go to standard error. A new capture
        // for each case keeps their messages apart.
        brtest::CerrCapture capture;
        brisel::DOCParser parser(path);
        EXPECT_EQ(c.word, parser.checkFormat()) << c.name;
        // Another format is no error: detection goes on with other readers.
        EXPECT_FALSE(parser.hasError()) << c.name;
        EXPECT_EQ(c.word ? "" : "Creating parser failed.\n", capture.text()) << c.name;
        if (!c.word) {
            // Asking for the text of such a file is an error, unlike asking whether the format
            // fits.
            Outcome run = extract(c.content);
            EXPECT_TRUE(run.error) << c.name;
            EXPECT_EQ("", run.text) << c.name;
        }
    }
    // A file that cannot be opened does set the error flag, unlike a file of another format. The
    // parser is made before the capture starts, so the expected message has to come from
    // checkFormat().
    brisel::DOCParser missing(dir.path() + "/none.doc");
    brtest::CerrCapture capture;
    EXPECT_FALSE(missing.checkFormat());
    EXPECT_TRUE(missing.hasError());
    EXPECT_EQ("Error opening file " + dir.path() + "/none.doc.\n", capture.text());
}

// One paragraph with one field; the field table marks its begin (with the
// type), separator and end.
std::string fieldDoc(const std::u16string& text, uint8_t flt)
{
    WordDocBuilder b;
    b.addPiece(text);
    b.ccpText = static_cast<uint32_t>(text.size());
    std::vector<uint32_t> cps;
    std::string data;
    // Notes the position of each field character. The begin mark carries the field type; separator
    // and end carry 0.
    for (uint32_t i = 0; i < text.size(); ++i) {
        if (text[i] == 0x13 || text[i] == 0x14 || text[i] == 0x15) {
            cps.push_back(i);
            data += WordDocBuilder::fld(static_cast<uint8_t>(text[i]), text[i] == 0x13 ? flt : 0);
        }
    }
    // A table of this kind has one position more than it has entries, and the last one closes it.
    // For "p", begin, "PAGE", separator, "3", end and a paragraph mark, the positions are 1, 6, 8
    // and then 10, the length of the text.
    cps.push_back(b.ccpText);
    b.setPlc(WordDocBuilder::FldMom, cps, data);
    return b.build();
}

TEST(DOCParser, TextFieldsAndSpecialCharacters)
{
    brisel::OutputStyle underscored;
    underscored.urlStyle = brisel::URL_STYLE_UNDERSCORED;
    // The numbers given to fieldDoc are field types: 88 for a hyperlink, 39 for a fill-in, 33 for
    // a page number. Some literals are split, as in "\x0B" u"b", because a following hex digit
    // would be taken into the escape. In the row of marks, 0x01, 0x02, 0x05 and 0x1F vanish and
    // 0x1E becomes a hyphen. The switch row shows that the instruction after the word HYPERLINK is
    // passed on as it stands when it is not a plain quoted address.
    const struct {
        const char* name;
        std::string image;
        brisel::OutputStyle style;
        std::string text;
    } cases[] = {
        {"paragraphs", bodyOnly(u"Alpha\rBeta\r"), {}, "Alpha\nBeta\n"},
        {"non-ascii 16-bit text", bodyOnly(u"Grüße Ελλάδα 日本\r"), {}, "Grüße Ελλάδα 日本\n"},
        {"compressed text is cp1252", bodyOnly(u"caf\u00E9 \x80\r", true), {}, "café €\n"},
        {"line break", bodyOnly(u"a\x0B" u"b\r"), {}, "a\nb\n"},
        {"marks and hyphens", bodyOnly(u"x\x01y\x02z\x05w\x1Fv\x1Eu\r"), {}, "xyzwv-u\n"},
        {"hyperlink", fieldDoc(u"Go \x13 HYPERLINK \"http://x.org/\" \x14my site\x15!\r", 88), underscored,
         "Go " + brisel::formatUrl("http://x.org/", "my site", underscored) + "!\n"},
        {"hyperlink with a switch", fieldDoc(u"\x13HYPERLINK \\l \"top\"\x14here\x15\r", 88), underscored,
         "\\l \"top\" here\n"},
        {"fill-in", fieldDoc(u"\x13 FILLIN  Name\x14" u"Bob\x15\r", 39), {}, "Name Bob\n"},
        {"other field gives its result", fieldDoc(u"p\x13PAGE\x14" u"3\x15\r", 33), {}, "p3\n"},
    };
    for (const auto& c : cases) {
        Outcome run = extract(c.image, c.style);
        EXPECT_FALSE(run.error) << c.name << "\n" << run.log;
        EXPECT_EQ(c.text, run.text) << c.name;
        // Reported once per document, even when there is nothing else to report.
        EXPECT_EQ(1u, count(run.log, "No annotations.\n")) << c.name;
    }
}

TEST(DOCParser, EmbedFieldWithoutObjectIsLogged)
{
    // Type 58 is an embedded object, but the document has no object pool. The gap is logged
    // without making the document an error, and the 0x01 that stands for the object leaves no
    // trace in the text.
    Outcome run = extract(fieldDoc(u"a\x13 EMBED Excel.Sheet.8 \x14\x01\x15" u"b\r", 58));
    EXPECT_FALSE(run.error);
    EXPECT_EQ("ab\n", run.text);
    EXPECT_NE(std::string::npos, run.log.find("Unexpected OLE object reference.\n"));
}

TEST(DOCParser, EmbedFieldsTakeTheObjectPoolEntriesInOrder)
{
    // Three objects (a damaged workbook, a workbook-less object, a plain
    // stream) and four EMBED fields: the fourth finds no object left.
    const std::u16string embed = u"\x13 EMBED X \x14\x01\x15";
    // Letters between the fields show that the text around them survives: with the four fields
    // removed, "abc" and a line end remain.
    const std::u16string text = u"a" + embed + u"b" + embed + embed + embed + u"c\r";
    WordDocBuilder b;
    b.addPiece(text);
    b.ccpText = static_cast<uint32_t>(text.size());
    std::vector<uint32_t> cps;
    std::string data;
    for (uint32_t i = 0; i < text.size(); ++i)
        if (text[i] == 0x13 || text[i] == 0x14 || text[i] == 0x15) {
            cps.push_back(i);
            data += WordDocBuilder::fld(static_cast<uint8_t>(text[i]), text[i] == 0x13 ? 58 : 0);
        }
    // Closes the table, as there are twelve field characters and thirteen positions.
    cps.push_back(b.ccpText);
    b.setPlc(WordDocBuilder::FldMom, cps, data);
    brtest::CompoundFileBuilder storage;
    const uint32_t pool = storage.addStorage(0, "ObjectPool");
    // 40 bytes of 0x01 are no valid workbook. The XLS parser is started on them, and its failure
    // must not become an error of the Word document.
    storage.addStream(storage.addStorage(pool, "_1"), "Workbook", std::string(40, '\x01'));
    storage.addStream(storage.addStorage(pool, "_2"), "\x01Ole10Native", "x");
    // A stream directly in the pool, where the other two entries are storages. It still uses up
    // the third field, which is why the message about a missing object is expected once and not
    // twice.
    storage.addStream(pool, "_3", "y");
    // The Word streams are added to the storage that already holds the pool, so both end up in one
    // compound file.
    Outcome run = extract(b.build(&storage));
    EXPECT_FALSE(run.error) << run.log;
    EXPECT_EQ("abc\n", run.text);
    EXPECT_EQ(1u, count(run.log, "Embedded MS Excel workbook detected.\nUsing XLS parser.\n")) << run.log;
    EXPECT_EQ(1u, count(run.log, "Unexpected OLE object reference.\n")) << run.log;
}

TEST(DOCParser, FastSavedPiecesOutOfStreamOrder)
{
    // The second piece of text lies before the first in the stream, one of
    // them 8-bit, as a fast save leaves them.
    WordDocBuilder b;
    // The third argument is the place in the stream. The pieces lie at 3000, 1100 and 2000, so
    // reading by stream position would give "wörld" first; the order of the piece table must win.
    b.addPiece(u"Hello ", true, 3000);
    b.addPiece(u"w\u00F6rld\r", false, 1100);
    b.addPiece(u"end\r", true, 2000);
    // The running total of characters over the pieces, here 6 + 6 + 4 = 16. It counts characters
    // and not bytes, so the 16-bit piece does not weigh double.
    b.ccpText = b.cp();
    Outcome run = extract(b.build());
    EXPECT_FALSE(run.error) << run.log;
    EXPECT_EQ("Hello wörld\nend\n", run.text);
}

TEST(DOCParser, Word95Text)
{
    // Word 95 text is 8-bit in the code page of the document's language.
    const std::u16string cyrillic = u"\xCF\xF0\xE8\xE2\xE5\xF2\r";  // cp1251 bytes
    // The text must come out the same with the complex flag set and without it.
    for (bool complex : {false, true}) {
        WordDocBuilder b(false);
        b.complex = complex;
        // The Russian language id selects code page 1251, in which 0xCF is "П". Read as cp1252,
        // the same bytes would give accented Latin letters.
        b.lid = 0x0419;
        b.addPiece(cyrillic);
        b.ccpText = b.cp();
        Outcome run = extract(b.build());
        EXPECT_FALSE(run.error) << complex << run.log;
        EXPECT_EQ("Привет\n", run.text) << complex;
    }
}

TEST(DOCParser, Word95DoubleByteCodePages)
{
    // East Asian Word 95 text is stored a byte per character position, a
    // character of two bytes taking two; the lid names the code page.
    struct Case {
        uint16_t lid;
        // One byte of the file per UTF-16 unit, so the string is a row of bytes and not readable
        // text.
        std::u16string bytes;
        const char* text;
    };
    // The ids stand for Japanese, simplified Chinese, Korean and traditional Chinese. The same two
    // characters, 中文, are D6 D0 CE C4 under 0x0804 and A4 A4 A4 E5 under 0x0404, so a wrong code
    // page shows at once.
    const Case cases[] = {
        // Shift-JIS, with a trail byte that is "{" in ASCII and a
        // half-width katakana of one byte.
        {0x0411, u"\x93\xFA\x96\x7B\x8C\xEA \xB1 ok\r", "日本語 ｱ ok\n"},
        {0x0804, u"\xD6\xD0\xCE\xC4 zh\r", "中文 zh\n"},
        {0x0412, u"\xC7\xD1\xB1\xB9\r", "한국\n"},
        {0x0404, u"\xA4\xA4\xA4\xE5\r", "中文\n"},
    };
    for (const Case& c : cases) {
        for (bool complex : {false, true}) {
            WordDocBuilder b(false);
            b.complex = complex;
            b.lid = c.lid;
            b.addPiece(c.bytes);
            // Counts bytes, since a position holds one byte here. The Japanese row has 12
            // positions but decodes to 9 characters, so the reader must not take the count as a
            // number of characters.
            b.ccpText = b.cp();
            Outcome run = extract(b.build());
            EXPECT_FALSE(run.error) << run.log;
            EXPECT_EQ(c.text, run.text) << std::hex << c.lid << " complex " << complex;
        }
    }
}

// A one-section document with an odd-page header and footer. Word 97 keeps
// six places per section after six separator stories; Word 95 stores the
// separators and the stories that the document and section flags name.
struct HeaderDoc {
    bool word97 = true;
    // Word 95: the section properties before its header flags, and whether
    // it has properties at all.
    std::string sectionSprms;
    // When false, the section entry holds 0xFFFFFFFF in place of an offset.
    bool sectionProperties = true;
};

std::string headerDoc(const HeaderDoc& h)
{
    const std::u16string body = u"Body text\r";
    const std::u16string separator = u"\x03\r", header = u"Top line\r", footer = u"Bottom line\r";
    WordDocBuilder b(h.word97);
    std::vector<uint32_t> cps;
    std::u16string stories;
    // Notes where a story starts, then appends it. An empty story adds no text, so its start
    // equals that of the next one, which is how an absent story is written.
    const auto story = [&](const std::u16string& text) {
        cps.push_back(static_cast<uint32_t>(stories.size()));
        stories += text;
    };
    if (h.word97) {
        // The six separator stories, left empty. They still need their positions, because the
        // reader finds a header by counting places.
        for (int i = 0; i < 6; ++i)
            story(u"");
        // The places are even header, odd header, even footer and odd footer, with the first-page
        // pair after them. "Top line\r" is 9 characters and "Bottom line\r" 12, so the header
        // starts at 0, the footer at 9, and the last two places and the closing position are at
        // 21.
        for (const std::u16string& text : {std::u16string(), header, std::u16string(), footer})
            story(text);
        story(u"");
        story(u"");
    } else {
        // One footnote separator, then the odd header and the odd footer.
        b.setPair(WordDocBuilder::Dop, b.addTable(std::string{'\0', '\x01', '\0', '\0'}), 4);
        // Here absent stories take no place at all, so the reader must work out from the flags
        // which story is which. The separator must be stored first, as the document flags set
        // above announce it.
        story(separator);
        story(header);
        story(footer);
        // 0x99 is the property with the header flags, placed after any others so that the reader
        // has to step over those. The value 0x0A has two bits set, one for each story stored: the
        // odd header and the odd footer.
        const std::string grpprl = h.sectionSprms + std::string{'\x99', '\x0A'};
        // Properties are stored behind a 16-bit length of their own.
        const uint32_t sepx =
            h.sectionProperties ? b.addTable(WordDocBuilder::u16(static_cast<uint16_t>(grpprl.size())) + grpprl)
                                : 0xFFFFFFFFu;
        // One section covering the whole body. Its entry is 12 bytes: two of padding, the offset
        // of the properties, then six more of padding.
        b.setPlc(WordDocBuilder::Sed, {0, static_cast<uint32_t>(body.size())},
                 std::string(2, '\0') + WordDocBuilder::u32(sepx) + std::string(6, '\0'));
    }
    // The end of the last story. Positions count from the start of the header text, not from the
    // start of the document.
    cps.push_back(static_cast<uint32_t>(stories.size()));
    b.setPlc(WordDocBuilder::Hdd, cps, "");
    b.addPiece(body + stories);
    // The stories follow the body in the same piece. These two counts alone tell the reader where
    // the body ends and the header text begins, so they must match the lengths exactly.
    b.ccpText = static_cast<uint32_t>(body.size());
    b.ccpHdd = static_cast<uint32_t>(stories.size());
    return b.build();
}

TEST(DOCParser, HeadersAndFootersOfWord97AndWord95)
{
    const std::string both = "Top line\n\nBody text\n\nBottom line\n";
    struct Case {
        const char* name;
        HeaderDoc doc;
        std::string text;
    };
    const Case cases[] = {
        {"Word 97", {}, both},
        {"Word 95", {false, "", true}, both},
        // Properties of one, two and three bytes and one that gives its
        // own length come before the header flags.
        {"Word 95, flags after other properties",
         {false, std::string{'\x8E', '\x02', '\x88', '\x01', '\x00', '\x02', '\x85', '\x02', 'a', 'b', '\xA4', '\x10', '\x2F'},
          true},
         both},
        // A property that is no section property hides where the header
        // flags are: the body stays, the stories are not guessed.
        {"Word 95, unreadable properties", {false, std::string{'\x50', '\x01'}, true}, "Body text\n"},
        {"Word 95, section without properties", {false, "", false}, "Body text\n"},
    };
    for (const Case& c : cases) {
        Outcome run = extract(headerDoc(c.doc));
        // Unreadable or absent section properties cost the headers and footers, but they are not
        // an error of the document.
        EXPECT_FALSE(run.error) << c.name << run.log;
        EXPECT_EQ(c.text, run.text) << c.name;
    }
}

// Main text with two comment marks, then the annotation story.
struct CommentDoc {
    bool compressed = false;
    // The leading 0x05 is the annotation mark that the text of a comment has to start with; one
    // row replaces it to see the comments refused.
    std::u16string firstText = u"\x05note\r";
    uint32_t owners = 0;  // 0: a good owners table; else its first count
    bool tableOutside = false;
    uint32_t lastTextCp = 0;  // 0: the real end of the story
};

std::string commentDoc(const CommentDoc& c)
{
    WordDocBuilder b;
    const std::u16string body = u"First\x05 paragraph.\rSecond\x05.\rThird\r";
    // With the default first text this is 6 + 7 = 13 characters. The additional paragraph mark at
    // the end belongs to the story but to neither comment.
    const std::u16string story = c.firstText + u"\x05more\r\r";
    b.addPiece(body + story, c.compressed);
    b.ccpText = static_cast<uint32_t>(body.size());
    b.ccpAtn = static_cast<uint32_t>(story.size());
    const uint32_t split = static_cast<uint32_t>(c.firstText.size());
    // Leaves out that final mark: the comments span 0 to 6 and 6 to 12. Another value puts the end
    // of the second comment where no piece reaches.
    const uint32_t storyEnd = c.lastTextCp ? c.lastTextCp : static_cast<uint32_t>(story.size()) - 1;
    if (c.tableOutside)
        b.setPair(WordDocBuilder::AndTxt, 0x7FFFFF00u, 0xFFFFFFF0u);
    else
        b.setPlc(WordDocBuilder::AndTxt, {0, split, storyEnd}, "");
    std::string atrds;
    // One 30-byte record per comment, with the author's index into the owners table at byte 20.
    for (int16_t ibst : {0, 1}) {
        std::string atrd(30, '\0');
        atrd[20] = static_cast<char>(ibst);
        atrds += atrd;
    }
    // The marks are characters 5 and 24 of the body: "First" fills 0 to 4, and the second
    // paragraph starts at 18 with the six letters of "Second". These positions decide which
    // paragraph a comment follows.
    b.setPlc(WordDocBuilder::AndRef, {5, 24, b.ccpText + 1}, atrds);
    std::string owners;
    if (c.owners) {
        // Announces a name of c.owners characters but supplies just one, so the name runs past the
        // end of the table.
        owners = WordDocBuilder::u16(static_cast<uint16_t>(c.owners)) + WordDocBuilder::u16('A');
    } else {
        for (const char* name : {"Ann", "Bob"}) {
            // A name is a 16-bit length followed by that many 16-bit characters, without a
            // terminator.
            owners += WordDocBuilder::u16(3);
            for (int i = 0; i < 3; ++i)
                owners += WordDocBuilder::u16(static_cast<uint8_t>(name[i]));
        }
    }
    b.setPair(WordDocBuilder::AtnOwners, b.addTable(owners), static_cast<uint32_t>(owners.size()));
    return b.build();
}

TEST(DOCParser, CommentsFollowTheirParagraph)
{
    // The body without any comments, expected whenever the comments cannot be read as a whole.
    const std::string plain = "First paragraph.\nSecond.\nThird\n";
    // With a broken owners table the comments stay and lose their authors' names. When the mark,
    // the texts table or the end of the story is wrong, both comments are dropped, even the one
    // that is intact.
    const struct {
        const char* name;
        CommentDoc doc;
        std::string text;
        std::string logLine;
    } cases[] = {
        {"16-bit comments", {}, "First paragraph.\n\nCOMMENT BY Ann\nnote\nSecond.\n\nCOMMENT BY Bob\nmore\nThird\n",
         "Owner \"Bob\" found.\n"},
        {"accented 16-bit comment", {false, u"\x05n\u00F6te\r"},
         "First paragraph.\n\nCOMMENT BY Ann\nnöte\nSecond.\n\nCOMMENT BY Bob\nmore\nThird\n", ""},
        {"8-bit comment drops high bytes", {true, u"\x05n\u00F6te\r"},
         "First paragraph.\n\nCOMMENT BY Ann\nnte\nSecond.\n\nCOMMENT BY Bob\nmore\nThird\n", ""},
        {"broken owners table", {false, u"\x05note\r", 500},
         "First paragraph.\n\nCOMMENT BY \nnote\nSecond.\n\nCOMMENT BY \nmore\nThird\n",
         "Something is wrong with XST table. Authors of comments could not be parsed.\n"},
        {"no annotation mark", {false, u"Xnote\r"}, plain, "Incorrect annotation mark.\n"},
        {"texts table outside the stream", {false, u"\x05note\r", 0, true}, plain, "Parsing comments failed.\n"},
        {"text beyond the last piece", {false, u"\x05note\r", 0, false, 5000}, plain,
         "Specified piece not found.\n"},
    };
    for (const auto& c : cases) {
        Outcome run = extract(commentDoc(c.doc));
        // Damage to the comments is logged but does not make the document an error, since the body
        // can still be read.
        EXPECT_FALSE(run.error) << c.name;
        EXPECT_EQ(c.text, run.text) << c.name << "\n" << run.log;
        EXPECT_NE(std::string::npos, run.log.find(c.logLine)) << c.name << "\n" << run.log;
        // Rows that fall back to the plain body must also log the general failure, next to the
        // specific message checked above.
        if (c.text == plain) {
            EXPECT_NE(std::string::npos, run.log.find("Parsing comments failed.\n")) << c.name;
        }
    }
}

// A piece table written by hand into the table stream.
std::string withClx(const std::string& clx, uint32_t ccpText = 4)
{
    // The piece is added so that its text is in the stream, but the table given here takes the
    // place of the one that would describe it.
    WordDocBuilder b;
    b.addPiece(u"text\r");
    // The default of 4 covers "text" without its paragraph mark.
    b.ccpText = ccpText;
    b.setPair(WordDocBuilder::Clx, b.addTable(clx), static_cast<uint32_t>(clx.size()));
    return b.build();
}

std::string pcdt(const std::vector<uint32_t>& cps, const std::vector<uint32_t>& fcs)
{
    // Builds the positions first, then an 8-byte entry per piece with the stream offset at byte 2.
    // A sound table has one position more than it has offsets: {0, 4} with {1024} makes 8 + 8 = 16
    // bytes.
    std::string plc;
    for (uint32_t cp : cps)
        plc += WordDocBuilder::u32(cp);
    for (uint32_t fc : fcs)
        plc += std::string(2, '\0') + WordDocBuilder::u32(fc) + std::string(2, '\0');
    // A type byte of 2 and a 32-bit length come before the table.
    return "\x02" + WordDocBuilder::u32(static_cast<uint32_t>(plc.size())) + plc;
}

TEST(DOCParser, DamagedPieceTables)
{
    // The rows fall into two groups. A table that cannot be followed, because it is missing, out
    // of bounds or has positions that do not rise, is an error with no text. A sound table that
    // points past the stream is no error: the reader gives what is there, which is nothing for an
    // offset of 0x7FFFFFF0 and "text" for a piece at 1024 that claims almost 4 billion characters.
    // Bit 0x40000000 of an offset marks an 8-bit piece.
    const struct {
        const char* name;
        std::string image;
        bool error;
        std::string text;
    } cases[] = {
        {"piece table outside the table stream",
         [] { WordDocBuilder b; b.addPiece(u"x\r"); b.ccpText = 2; b.setPair(WordDocBuilder::Clx, 90000, 40); return b.build(); }(),
         true, ""},
        {"piece table of 4 GiB",
         [] { WordDocBuilder b; b.addPiece(u"x\r"); b.ccpText = 2; b.setPair(WordDocBuilder::Clx, 0, 0xFFFFFFFFu); return b.build(); }(),
         true, ""},
        {"no piece table", [] { WordDocBuilder b; b.addPiece(u"x\r"); b.writeClx = false; return b.build(); }(), true, ""},
        {"unknown clx entry", withClx("\x07\x01\x02"), true, ""},
        {"grpprl running past the end", withClx(std::string("\x01\xFF\xFF", 3)), true, ""},
        {"pcdt longer than the clx", withClx("\x02\xFF\xFF\x00\x00"), true, ""},
        {"positions going back", withClx(pcdt({0, 3, 2}, {1024, 1030})), true, ""},
        {"empty piece", withClx(pcdt({0, 0, 4}, {1024, 1024})), true, ""},
        {"piece beyond the stream", withClx(pcdt({0, 4}, {0x7FFFFFF0u})), false, ""},
        {"compressed piece beyond the stream", withClx(pcdt({0, 4}, {0x7FFFFFF0u | 0x40000000u})), false, ""},
        {"piece running past the stream's end", withClx(pcdt({0, 0xFFFFFF00u}, {1024}), 0xFFFFFFFFu), false,
         "text\n"},
        {"main text longer than the pieces", withClx(pcdt({0, 5}, {1024}), 0xFFFFFFF0u), false, "text\n"},
    };
    for (const auto& c : cases) {
        Outcome run = extract(c.image);
        EXPECT_EQ(c.error, run.error) << c.name << "\n" << run.log;
        EXPECT_EQ(c.text, run.text) << c.name;
        // The message must be the whole log, so a failed document is not reported twice or
        // followed by remarks about its comments.
        if (c.error) {
            EXPECT_EQ("Parsing document failed.\n", run.log) << c.name;
        }
    }
}

// Pieces that name one run of paragraph marks again and again: some 16 KB
// of file ask for millions of paragraphs, each held with its record until
// its section is delivered. The records count against the document's
// budget, so the text ends with its first word and a bounded share of the
// marks.
TEST(DOCParser, ParagraphsNamedAgainAndAgainEndAtTheBudget)
{
    WordDocBuilder b;
    std::u16string marks(6000, u'\r');
    // Replaces six marks with six characters, so the length stays 6000. The first word lets the
    // test see that text from before the limit is kept.
    marks.replace(0, 6, u"first\r");
    // Returns the place in the stream, which the loop hands back for the other 599 pieces. The
    // text is stored once while the piece table names it 600 times.
    const uint32_t at = b.addPiece(marks, true);
    for (int i = 1; i < 600; ++i)
        b.addPiece(marks, true, at);
    // 600 pieces of 6000 characters, 3.6 million in total, of which nearly all are paragraph
    // marks.
    b.ccpText = b.cp();
    brisel::DocumentBudget budget;
    Outcome run;
    {
        // The budget applies while the scope object lives, so the extraction has to happen inside
        // this block. The result is declared outside it to be checked afterwards.
        const brisel::DocumentBudget::Scope scope(budget);
        run = extract(b.build());
    }
    // Running into the budget shortens the text but is not an error; the budget itself tells which
    // limit was met.
    EXPECT_FALSE(run.error) << run.log;
    EXPECT_EQ("first\n", run.text.substr(0, 6));
    EXPECT_EQ(brisel::DocumentBudget::Limit::kInflated, budget.limitMet());
    // A paragraph's record is larger than 64 bytes.
    EXPECT_LT(count(run.text, "\n"), brisel::limits::kDocumentInflateGraceBytes / 64);
}

TEST(DOCParser, MemoryBlockAndFileGiveTheSameText)
{
    const std::string image = commentDoc({});
    brtest::TempDir dir;
    const std::string path = dir.path() + "/c.doc";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the parser opens it.
    std::ofstream(path, std::ios::binary) << image;
    std::ostringstream log;
    brisel::DOCParser file(path);
    file.setLogOutput(&log);
    // Checking the format and then extracting with one parser must give the same text as
    // extraction alone from memory. The document with comments is used because its text draws on
    // several tables and not just on the pieces.
    EXPECT_TRUE(file.checkFormat());
    EXPECT_EQ(extract(image).text, file.extractText(brisel::OutputStyle()));
    EXPECT_FALSE(file.hasError());

    // The same check on the memory block, so that both ways of making a parser are seen to accept
    // the document.
    brisel::DOCParser memory(image.data(), static_cast<uint32_t>(image.size()));
    memory.setLogOutput(&log);
    EXPECT_TRUE(memory.checkFormat());
    EXPECT_FALSE(memory.hasError());
}

}  // namespace
