/*
 * Checks how link texts are held back while output is built and put in later, and that links and
 * attachments copy deeply. Encoding appends a run of 0xFF bytes as long as the link text. Decoding
 * takes the links in order, overwrites the next fitting run and stores its offset as the link's
 * position, so links must be listed in the order of their markers. 0xFF does not occur in
 * well-formed UTF-8, so ordinary text cannot look like a marker.
 */
#include "extraction/Link.h"

#include <gtest/gtest.h>

#include <sstream>

#include "extraction/Attachment.h"

namespace brisel {
namespace {

using namespace std::string_literals;

TEST(LinkTest, MarkersRoundTrip)
{
    // A reader writes placeholders while it builds its output ...
    std::vector<Link> links = {Link("http://a", "first link", 0), Link("http://b", "", 9),
                               Link("http://c", "\xC3\xA9t\xC3\xA9", 0)};
    std::string text = "See ";
    encodeLinkMarker(text, links[0]);
    text += " and ";
    encodeLinkMarker(text, links[1]);
    encodeLinkMarker(text, links[2]);
    text += ".";
    // Runs are measured in bytes: "first link" needs 10, and the three letters of the last link
    // need 5. The link with the empty text leaves nothing behind.
    EXPECT_EQ(text, "See " + std::string(10, '\xFF') + " and " + std::string(5, '\xFF') + ".");

    // ... and puts the texts back once it is complete.
    std::ostringstream log;
    decodeLinkMarkers(text, links, log);
    EXPECT_EQ(text, "See first link and \xC3\xA9t\xC3\xA9.");
    // The first link starts behind the four bytes of "See ". The last starts at 4 + 10 + 5 = 19,
    // and the empty one has its old 9 reset to 0.
    EXPECT_EQ(links[0].position(), 4u);
    EXPECT_EQ(links[1].position(), 0u);
    EXPECT_EQ(links[2].position(), 19u);
    EXPECT_EQ(log.str(), "");
}

TEST(LinkTest, DecodeFromThePreviousHit)
{
    std::vector<Link> links = {Link("", "ab", 0), Link("", "", 5)};
    std::string text = "x\xFF\xFF";
    std::ostringstream log;
    decodeLinkMarkers(text, links, log);
    EXPECT_EQ(text, "xab");
    EXPECT_EQ(links[0].position(), 1u);
    EXPECT_EQ(links[1].position(), 0u);
}

TEST(LinkTest, MissingPlaceholderWarnsForEveryLaterLink)
{
    // The second link wants a run of three, but after the first hit a single 0xFF is left. It
    // fails, and the fourth link is given up too, although its one byte is there, which makes two
    // warnings.
    std::vector<Link> links = {Link("", "ab", 0), Link("", "abc", 7), Link("", "", 3),
                               Link("", "a", 8)};
    std::string text = "-\xFF\xFF-\xFF";
    std::ostringstream log;
    decodeLinkMarkers(text, links, log);
    const std::string warning = "Warning: output text is corrupted: cannot recover links\n";
    EXPECT_EQ(log.str(), warning + warning);
    EXPECT_EQ(text, "-ab-\xFF");  // the later run is not reached any more
    EXPECT_EQ(links[0].position(), 1u);
    // Links that could not be placed keep the position they were built with, while the empty one
    // between them is still reset to 0.
    EXPECT_EQ(links[1].position(), 7u);
    EXPECT_EQ(links[2].position(), 0u);
    EXPECT_EQ(links[3].position(), 8u);
}

TEST(LinkTest, CopiesAreIndependent)
{
    Link link("http://x", "text", 17);
    Link copy(link);
    link.setLinkText("other");
    link.setUrl("http://y");
    link.setPosition(1);
    EXPECT_STREQ(copy.url(), "http://x");
    EXPECT_STREQ(copy.linkText(), "text");
    EXPECT_EQ(copy.position(), 17u);
    Link assigned;
    EXPECT_STREQ(assigned.url(), "");
    assigned = link;
    EXPECT_STREQ(assigned.linkText(), "other");
}

TEST(AttachmentTest, ContentKeepsNulBytesAndFieldsCopyDeeply)
{
    Attachment a("report.bin");
    EXPECT_STREQ(a.filename(), "report.bin");
    EXPECT_EQ(a.binaryContentSize(), 0u);
    // The s suffix makes a std::string of all five bytes; a plain C string would end after "A".
    a.setBinaryContent("A\0B\0C"s);
    ASSERT_EQ(a.binaryContentSize(), 5u);
    EXPECT_EQ(std::string(a.binaryContent(), 5), "A\0B\0C"s);

    EXPECT_FALSE(a.hasField("Content-Type"));
    EXPECT_TRUE(a["Content-Type"].isEmpty());
    EXPECT_TRUE(a.hasField("Content-Type"));
    a.addField("size", MetaValue(5));
    a.addField("size", MetaValue(6));
    EXPECT_EQ(a["size"].getInt(), 6);

    Attachment copy(a);
    a.setFileName("other");
    a.setBinaryContent("x");
    a["size"].setInt(1);
    EXPECT_STREQ(copy.filename(), "report.bin");
    EXPECT_EQ(copy.binaryContentSize(), 5u);
    // at() reads the copy without adding a field. The value is still 6, although the source was
    // set to 1 after the copy was made.
    EXPECT_EQ(copy.fields().at("size").getInt(), 6);
    Attachment assigned;
    assigned = a;
    EXPECT_STREQ(assigned.filename(), "other");
}

}  // namespace
}  // namespace brisel
