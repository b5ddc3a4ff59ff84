/*
 * Exercises the mail reader through its public calls: deciding whether bytes are a mail, producing
 * text, handing over attachments and links, and filling metadata from the header. Many mails are
 * strings joined from kHeader, kSevenBit and mixed() and read from memory; some tests write a file
 * to a temporary directory to cover the other way in. The text cases sit in one parameter table,
 * whose test body compares text, error flag and log together. Where attachments or links are
 * wanted, extractText runs first and the take call follows on the same parser.
 */
#include "readers/eml/EMLParser.h"

#include <gtest/gtest.h>
#include <fstream>
#include <sstream>

#include "extraction/TextFunctions.h"
#include "tests/support/CerrCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8Check.h"

namespace {

// The content check (for files of other names) wants From and Date; a file
// named as mail is read with a From or a Subject alone. A mailbox's "From "
// line before the header is no header line in either.
TEST(EMLParser, HeaderFieldsThatMakeAMail)
{
    // sniffed is the answer expected from checkFormat, byName whether extractText must give the
    // body without an error. The two are separate because extractText does not depend on a
    // positive check: the row "no date" fails the check and still yields its text.
    const struct {
        const char* name;
        std::string content;
        bool sniffed;
        bool byName;
    } cases[] = {
        {"both", "From: a@b\nDate: Tue, 1 Jan 2019 00:00:00 +0000\n\nbody", true, true},
        {"names in any case", "FROM: a@b\r\ndate: Tue, 1 Jan 2019 00:00:00 +0000\r\n\r\nbody", true, true},
        {"multipart", "From: a\nDate: x\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
                      "--b\nContent-Type: text/plain\n\nbody\n--b--\n", true, true},
        {"no date", "From: a@b\nSubject: s\n\nbody", false, true},
        {"subject alone", "Subject: s\nTo: c@d\n\nbody", false, true},
        {"mailbox line first", "From a@b Tue Jan  1 00:00:00 2019\nFrom: a@b\nDate: x\n\nbody", true, true},
        {"mailbox line, no date", "From a@b Tue Jan  1 00:00:00 2019\r\nFrom: a@b\r\n\r\nbody", false, true},
        {"neither from nor subject", "To: c@d\nDate: x\n\nbody", false, false},
        {"date only in the body", "To: a@b\n\nDate: today\nFrom: a@b", false, false},
        {"a mailbox line alone", "From a@b Tue Jan  1 00:00:00 2019\n\nbody", false, false},
        {"binary", std::string("\0\1\2\3\xff\xfe", 6), false, false},
        {"empty", "", false, false},
        // The check reads the header up to 64 KiB and no further.
        {"long header, fields first", "From: a@b\nDate: x\n" + std::string(70000, 'X') + "\n\nbody", true, true},
        {"fields past 64 KiB of header",
         "To: " + std::string(70000, 'X') + "\nFrom: a@b\nDate: x\n\nbody", false, false},
    };
    brtest::TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.path() + "/m.eml";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the parser opens the path. Binary mode keeps the CRLF and LF rows as they are
        // written. All rows reuse the same file name, and opening truncates what the previous row
        // left.
        std::ofstream(path, std::ios::binary) << c.content;
        brisel::EMLParser parser(path);
        EXPECT_EQ(c.sniffed, parser.checkFormat()) << c.name;
        // A negative answer is a result, not a failure: even the empty and the binary row must
        // leave the error flag clear.
        EXPECT_FALSE(parser.hasError()) << c.name;
        // The size is passed along with the pointer, so the binary row, which starts with a zero
        // byte, arrives with its six bytes. It is built with an explicit length for the same
        // reason.
        brisel::EMLParser memory(c.content.data(), c.content.size());
        EXPECT_EQ(c.sniffed, memory.checkFormat()) << c.name;
        const std::string text = memory.extractText(brisel::OutputStyle());
        EXPECT_EQ(c.byName, !memory.hasError()) << c.name;
        EXPECT_EQ(c.byName, text.find("body") != std::string::npos) << c.name << ": " << text;
    }
}

// A message without a Date has no creation date rather than one made up.
TEST(EMLParser, MetadataWithoutADate)
{
    // The mailbox line carries both a date and an address. Neither may reach the metadata: the
    // author has to be the Ann of the From field, and the creation date has to stay unset, which
    // dateToString turns into an empty string.
    const std::string mail = "From ann@example.org Thu Mar  5 10:20:30 2020\nFrom: Ann\nSubject: Plans\n\nbody\n";
    brisel::EMLParser parser(mail.data(), mail.size());
    brisel::DocumentMetadata meta = parser.getMetadata();
    EXPECT_FALSE(parser.hasError());
    EXPECT_STREQ("Ann", meta.author());
    EXPECT_EQ("", brisel::dateToString(meta.creationDate()));
    EXPECT_FALSE(meta.hasField("Date"));
    EXPECT_STREQ("Plans", meta.fields().at("Subject").getString());
}

TEST(EMLParser, FileThatDidNotOpenFailsTheCheck)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/none.eml";
    // The capture starts before the parser is constructed, so a message written by the constructor
    // would be counted too. No log stream is set here, which is why the messages are expected on
    // standard error: two in all for the check and the extraction.
    brtest::CerrCapture capture;
    brisel::EMLParser parser(path);
    EXPECT_FALSE(parser.checkFormat());
    EXPECT_TRUE(parser.hasError());
    EXPECT_EQ("", parser.extractText(brisel::OutputStyle()));
    EXPECT_EQ("Error opening file " + path + "\nError opening file " + path + "\n", capture.text());
}

// The expected texts below depend on this style: underscored links make "A" come out as "_A_".
brisel::OutputStyle frontEndStyle()
{
    brisel::OutputStyle style;
    style.urlStyle = brisel::URL_STYLE_UNDERSCORED;
    style.listStyle.setPrefix(" * ");
    return style;
}

// Ends after the Date line without the blank line that closes a header, so that a test can append
// further fields. Whoever uses it has to add that blank line before the body.
const std::string kHeader = "From: Ann <ann@example.org>\r\nDate: Thu, 5 Mar 2020 10:20:30 +0100\r\n";

// A multipart/mixed mail of the given parts (each its header lines, a blank
// line and its body).
std::string mixed(const std::vector<std::string>& parts)
{
    // The line break added after a part belongs to the delimiter that follows, not to the part.
    // Hence a part ending in "shout" gives "shout" with no CRLF, while a body outside any
    // multipart, such as "Just text." with its CRLF, keeps it. A part must not contain a line
    // starting with "--BB", as that would end it early.
    std::string mail = kHeader + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"BB\"\r\n\r\n";
    for (const std::string& part : parts)
        mail += "--BB\r\n" + part + "\r\n";
    return mail + "--BB--\r\n";
}

// log is compared as a whole, so a case that expects "" also proves that nothing was reported.
// name becomes part of the test's name and therefore has to be unique and made of letters, digits
// or underscores.
struct TextCase {
    const char* name;
    std::string mail;
    std::string text;
    std::string log;
    bool error;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TextCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class EMLText : public ::testing::TestWithParam<TextCase> {};

TEST_P(EMLText, FromMemory)
{
    // GetParam returns a reference to the stored case, so the bytes handed to the parser outlive
    // it.
    const TextCase& c = GetParam();
    std::ostringstream log;
    brisel::EMLParser parser(c.mail.data(), c.mail.size());
    parser.setLogOutput(log);
    const std::string text = parser.extractText(frontEndStyle());
    EXPECT_EQ(c.text, text);
    EXPECT_TRUE(brtest::isWellFormedUtf8(text));
    EXPECT_EQ(c.error, parser.hasError());
    EXPECT_EQ(c.log, log.str());
}

// A part without a transfer encoding is still read, but it logs "Unknown encoding: ". Cases that
// expect an empty log therefore carry this line.
const std::string kSevenBit = "Content-Transfer-Encoding: 7bit\r\n";
// What the windows-1251 case must produce: two bytes a letter, where the mail holds one.
const std::string kPrivetUtf8 = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";

// A body's text is followed by two line feeds. In Alternative both versions appear: "Hello plain"
// and two feeds, then the HTML paragraph with a feed on either side, then two more. In the
// quoted-printable case the part's iso-8859-1 has to win over the windows-1251 of the page's own
// meta tag, or the byte E9 would become a Cyrillic letter. An unknown charset only warns and
// replaces the unreadable byte, while a mail with neither From nor Subject sets the error flag and
// logs nothing.
INSTANTIATE_TEST_SUITE_P(Cases, EMLText, ::testing::Values(
    TextCase{"Alternative",
             kHeader + "Content-Type: multipart/alternative; boundary=\"A\"\r\n\r\n"
                       "--A\r\nContent-Type: text/plain\r\n" + kSevenBit + "\r\nHello plain\r\n"
                       "--A\r\nContent-Type: text/html\r\n" + kSevenBit + "\r\n<p>Hello html</p>\r\n--A--\r\n",
             "Hello plain\n\n\nHello html\n\n\n", "", false},
    // Without a Content-Type a body is text/plain; types compare without
    // regard to case.
    TextCase{"PlainOldMail", kHeader + kSevenBit + "\r\nJust text.\r\n", "Just text.\r\n\n\n", "", false},
    TextCase{"TypeInCapitals", mixed({"Content-Type: Text/Plain\r\n" + kSevenBit + "\r\nshout"}),
             "shout\n\n", "", false},
    TextCase{"Base64InCapitalsWithCharset",
             mixed({"Content-Type: text/plain; charset=windows-1251\r\n"
                    "Content-Transfer-Encoding: BASE64\r\n\r\nz/Do4uXy"}),
             kPrivetUtf8 + "\n\n", "", false},
    TextCase{"QuotedPrintableHtmlWithCharset",
             mixed({"Content-Type: text/html; charset=iso-8859-1\r\n"
                    "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                    "<html><head><meta charset=3Dwindows-1251></head><p>caf=E9</p></html>"}),
             "\ncaf\xc3\xa9\n\n\n", "", false},
    TextCase{"MissingTransferEncoding", mixed({"Content-Type: text/plain\r\n\r\nraw"}), "raw\n\n",
             "Unknown encoding: \n", false},
    TextCase{"UnknownCharset",
             mixed({"Content-Type: text/plain; charset=x-none\r\n" + kSevenBit + "\r\nraw\xe9"}),
             "raw\xef\xbf\xbd\n\n", "Warning: Cant convert text to UTF-8 from x-none", false},
    TextCase{"AttachmentsGiveNoText",
             mixed({"Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw==",
                    "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=n.txt\r\n" +
                        kSevenBit + "\r\nnot text",
                    "Content-Type: text/plain\r\n" + kSevenBit + "\r\nbody"}),
             "body\n\n", "", false},
    TextCase{"AttachedMessage",
             mixed({"Content-Type: message/rfc822\r\n\r\nFrom: b\r\nContent-Type: text/plain\r\n" +
                    kSevenBit + "\r\ninner"}),
             "inner\n\n", "Unknown encoding: \n", false},
    TextCase{"DateWithoutFrom", "Date: Thu, 5 Mar 2020 10:20:30 +0100\r\n\r\ntext", "", "", true},
    TextCase{"NoMail", "hello", "", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EMLParser, AttachmentsAreNamedAndDecoded)
{
    // Four ways to be an attachment: an image with no disposition at all, a named file, an inline
    // part that is no text, and a part with a disposition but no type. Without a file name the
    // image gets one built from its type; the last two fall back to "Unknown attachment".
    const std::string mail = mixed({
        "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <i1>\r\n\r\niVBORw==",
        "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n"
        "Content-Description: The report\r\n" + kSevenBit + "\r\n%PDF",
        "Content-Type: application/octet-stream\r\nContent-Disposition: inline\r\n" + kSevenBit + "\r\nx",
        "Content-Disposition: attachment\r\n" + kSevenBit + "\r\ny",
    });
    brisel::EMLParser parser(mail.data(), mail.size());
    EXPECT_EQ("", parser.extractText(frontEndStyle()));
    std::vector<brisel::Attachment> attachments;
    parser.takeAttachments(attachments);
    ASSERT_EQ(4u, attachments.size());
    EXPECT_STREQ("unnamed_image.png", attachments[0].filename());
    // Contents are compared by their reported size, since attachment data is binary and a C string
    // comparison would stop at a zero byte.
    EXPECT_EQ(std::string("\x89PNG", 4),
              std::string(attachments[0].binaryContent(), attachments[0].binaryContentSize()));
    EXPECT_STREQ("image/png", attachments[0].fields().at("Content-Type").getString());
    EXPECT_STREQ("<i1>", attachments[0].fields().at("Content-ID").getString());
    // A header line the part does not have leaves its field absent rather than present and empty.
    EXPECT_FALSE(attachments[0].hasField("Content-Disposition"));
    EXPECT_STREQ("a.pdf", attachments[1].filename());
    EXPECT_EQ("%PDF", std::string(attachments[1].binaryContent(), attachments[1].binaryContentSize()));
    EXPECT_STREQ("The report", attachments[1].fields().at("Content-Description").getString());
    EXPECT_STREQ("Unknown attachment", attachments[2].filename());
    EXPECT_STREQ("Unknown attachment", attachments[3].filename());
    EXPECT_FALSE(attachments[3].hasField("Content-Type"));
}

TEST(EMLParser, LinksOfTheLastHtmlPartInTheWholeText)
{
    const std::string mail = mixed({
        "Content-Type: text/html\r\n" + kSevenBit + "\r\n<html><a href=\"a.html\">A</a></html>",
        "Content-Type: text/html\r\n" + kSevenBit + "\r\n<html><a href=\"b.html\">B</a></html>",
    });
    brisel::EMLParser parser(mail.data(), mail.size());
    const std::string text = parser.extractText(frontEndStyle());
    EXPECT_EQ("_A_ \n\n_B_ \n\n", text);
    std::vector<brisel::Link> links;
    parser.takeLinks(links);
    ASSERT_EQ(1u, links.size());
    EXPECT_STREQ("b.html", links[0].url());
    // The position counts from the start of the whole mail's text, not of the part: "_A_ " and two
    // line feeds take six characters, so the link stands at 6. The first part's link stays in the
    // text but is not in the list.
    EXPECT_EQ(text.find("_B_"), links[0].position());
}

TEST(EMLParser, MetadataFromTheHeader)
{
    const std::string mail = kHeader +
        "To: Bo <bo@example.org>\r\nSubject: Plans\r\nMessage-ID: <1@example.org>\r\n"
        "MIME-Version: 1.0\r\n\r\nbody\r\n";
    std::ostringstream log;
    brisel::EMLParser parser(mail.data(), mail.size());
    parser.setLogOutput(log);
    brisel::DocumentMetadata meta = parser.getMetadata();
    EXPECT_FALSE(parser.hasError());
    // The header alone is enough for metadata: the missing transfer encoding, which text
    // extraction reports for a part, is not logged here.
    EXPECT_EQ("", log.str());
    EXPECT_STREQ("Ann <ann@example.org>", meta.author());
    // The time is the one written in the header; the offset +0100 is not applied.
    EXPECT_EQ("2020-03-05 10:20:30", brisel::dateToString(meta.creationDate()));
    EXPECT_STREQ("Ann <ann@example.org>", meta.fields().at("From").getString());
    EXPECT_TRUE(meta.fields().at("Date").isDate());
    EXPECT_STREQ("Bo <bo@example.org>", meta.fields().at("To").getString());
    EXPECT_STREQ("Plans", meta.fields().at("Subject").getString());
    EXPECT_STREQ("<1@example.org>", meta.fields().at("Message-ID").getString());
    EXPECT_STREQ("1.0", meta.fields().at("MIME-Version").getString());
    EXPECT_FALSE(meta.hasField("Sender"));
    EXPECT_FALSE(meta.hasField("Content-Type"));
    EXPECT_FALSE(meta.hasField("last modification date"));
}

TEST(EMLParser, FileReadsLikeMemoryAndOperationsRepeat)
{
    const std::string mail = mixed({"Content-Type: text/plain; charset=utf-8\r\n" + kSevenBit + "\r\nhi"});
    brtest::TempDir dir;
    const std::string path = dir.path() + "/m.eml";
    std::ofstream(path, std::ios::binary) << mail;
    brisel::EMLParser file(path);
    brisel::EMLParser memory(mail.data(), mail.size());
    // Three operations run in turn on the same file parser. Each has to read the mail from its
    // beginning again, or the later ones would find nothing.
    EXPECT_TRUE(file.checkFormat());
    EXPECT_EQ("hi\n\n", file.extractText(frontEndStyle()));
    EXPECT_EQ("hi\n\n", memory.extractText(frontEndStyle()));
    EXPECT_STREQ("Ann <ann@example.org>", file.getMetadata().author());
    EXPECT_FALSE(file.hasError());
}

// mimetic descends by recursion and grows header fields quadratically: a
// deep or long mail must end quickly with what could be read.
TEST(EMLParser, HostileStructureIsBounded)
{
    // Each of the 20000 levels declares its own number as boundary, opens one part and never
    // closes it, so the text at the bottom is reached only by descending through all of them.
    std::string deep = kHeader;
    for (int i = 0; i < 20000; ++i)
        deep += "Content-Type: multipart/mixed; boundary=" + std::to_string(i) + "\r\n\r\n--" +
                std::to_string(i) + "\r\n";
    deep += "Content-Type: text/plain\r\n\r\nbottom\r\n";
    std::ostringstream log;
    brisel::EMLParser parser(deep.data(), deep.size());
    parser.setLogOutput(log);
    // The part where the parse stopped is empty.
    EXPECT_EQ("\n\n", parser.extractText(frontEndStyle()));
    // Position 0 means that the log begins with this warning; further lines may follow it.
    EXPECT_EQ(0u, log.str().find("Warning: parts nested too deeply; the rest of the message is skipped\n"));

    // The same depth made of attached messages instead of multiparts. Nothing is compared, as the
    // point is that the call returns.
    std::string nested = kHeader;
    for (int i = 0; i < 20000; ++i)
        nested += "Content-Type: message/rfc822\r\n\r\n";
    brisel::EMLParser messages(nested.data(), nested.size());
    messages.setLogOutput(log);
    messages.extractText(frontEndStyle());

    // 2 << 20 is 2 MiB of subject. The To field and the body come after it, so they show that
    // reading goes on behind the oversized field.
    const std::string longField = kHeader + "Subject: " + std::string(2 << 20, 'x') + "\r\n" +
                                  "To: after@example.org\r\n" + kSevenBit + "\r\nbody\r\n";
    brisel::EMLParser wide(longField.data(), longField.size());
    wide.setLogOutput(log);
    EXPECT_EQ("body\r\n\n\n", wide.extractText(frontEndStyle()));
    brisel::DocumentMetadata meta = wide.getMetadata();
    EXPECT_STREQ("after@example.org", meta.fields().at("To").getString());
    // The subject is cut, not dropped: more than 1000 characters remain, but fewer than 64 KiB.
    EXPECT_GT(std::string(meta.fields().at("Subject").getString()).size(), 1000u);
    EXPECT_LT(std::string(meta.fields().at("Subject").getString()).size(), 65536u);
}

}  // namespace
