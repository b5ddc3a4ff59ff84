/*
 * Drives XmlPullStream over short documents held in strings and checks where its cursor stands
 * after each move. A stream begins on the root element; levelDown enters the children, next goes
 * to the following sibling, levelUp leaves the level again, and good tells whether there is a node
 * to read. The first tests cover these moves and the readings of a node, the later ones entities,
 * broken input and streams alive together. Where silence matters, a StderrCapture surrounds the
 * parse.
 */
#include "extraction/XmlPullStream.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include <libxml/parser.h>

#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

using brisel::XmlPullStream;

namespace {

// Captures what the process writes on file descriptor 2, where libxml2's
// default error handler would print.
class StderrCapture {
public:
    StderrCapture()
    {
        path_ = dir_.path() + "/stderr";
        // Text already buffered must go to the old target, or it would be taken for captured
        // output.
        std::fflush(stderr);
        saved_ = dup(2);
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        ::close(fd);
    }
    // Flushes before it switches back, so that buffered text still reaches the file, and sets
    // saved_ to -1 so that the destructor does not restore a second time.
    std::string finish()
    {
        std::fflush(stderr);
        dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
        return brtest::readFile(path_);
    }
    // Restores descriptor 2 if a test returns before finish, as a failed ASSERT makes it do. The
    // body runs before dir_ is destroyed, so the file can still be read.
    ~StderrCapture()
    {
        if (saved_ >= 0)
            finish();
    }

private:
    brtest::TempDir dir_;
    std::string path_;
    int saved_ = -1;
};

TEST(XmlPullStream, WalksLevelsAsTheReadersDo)
{
    const std::string xml = "<a><b>x</b><c/></a>";
    XmlPullStream s(xml, true, 0);
    ASSERT_TRUE(s.good());
    EXPECT_EQ("a", s.name());
    s.levelDown();
    ASSERT_TRUE(s.good());
    EXPECT_EQ("b", s.name());
    EXPECT_EQ("x", s.stringValue());
    EXPECT_EQ(nullptr, s.value());
    s.next();  // skips the text x and the end tag of b
    ASSERT_TRUE(s.good());
    EXPECT_EQ("c", s.name());
    s.next();  // the end tag of a lies above this level
    EXPECT_FALSE(s.good());
    EXPECT_EQ("", s.name());
    // Nothing follows the root, so neither levelUp nor next can make the stream good again.
    s.levelUp();
    EXPECT_FALSE(s.good());
    s.next();
    EXPECT_FALSE(s.good());
}

TEST(XmlPullStream, EmptyElementHasNoChildLevel)
{
    const std::string xml = "<a/>";
    XmlPullStream s(xml, false, 0);
    ASSERT_TRUE(s.good());
    // A caller need not ask for children first: the level is just empty, and levelUp pairs with
    // levelDown as usual.
    s.levelDown();
    EXPECT_FALSE(s.good());
    s.levelUp();
    s.next();
    EXPECT_FALSE(s.good());
}

TEST(XmlPullStream, LevelUpFromAGoodChildReachesTheParentsEnd)
{
    const std::string xml = "<r><a><b/><c/></a><d/></r>";
    XmlPullStream s(xml, false, 0);
    s.levelDown();
    ASSERT_EQ("a", s.name());
    s.levelDown();
    ASSERT_EQ("b", s.name());
    s.levelUp();  // leaves c unvisited
    ASSERT_TRUE(s.good());
    // The stream is at the end of a by now, so next gives d; stopping at c would mean that levelUp
    // had not skipped the rest.
    s.next();
    ASSERT_TRUE(s.good());
    EXPECT_EQ("d", s.name());
}

TEST(XmlPullStream, TextNodesHaveNamesAndValues)
{
    const std::string xml = "<a>hi<![CDATA[raw]]></a>";
    XmlPullStream s(xml, false, 0);
    s.levelDown();
    ASSERT_TRUE(s.good());
    // Plain text and CDATA stay two nodes even side by side. Their text comes from value alone;
    // stringValue is empty here.
    EXPECT_EQ("#text", s.name());
    ASSERT_NE(nullptr, s.value());
    EXPECT_STREQ("hi", s.value());
    EXPECT_EQ("", s.attribute("x"));
    EXPECT_EQ("", s.stringValue());
    s.next();
    ASSERT_TRUE(s.good());
    EXPECT_EQ("#cdata-section", s.name());
    EXPECT_STREQ("raw", s.value());
}

TEST(XmlPullStream, AttributesMatchTheLocalNameAndTextIsDirect)
{
    const std::string xml =
        "<w:p xmlns:w=\"urn:x\" w:val=\"7\" plain=\"p\">a&amp;b<w:r>inner</w:r>c</w:p>";
    XmlPullStream s(xml, false, 0);
    ASSERT_TRUE(s.good());
    EXPECT_EQ("w:p", s.name());
    EXPECT_EQ("p", s.localName());
    EXPECT_EQ("7", s.attribute("val"));
    EXPECT_EQ("p", s.attribute("plain"));
    EXPECT_EQ("", s.attribute("nope"));
    // Joins a&b before w:r and c after it; inner belongs to the child and is left out.
    EXPECT_EQ("a&bc", s.stringValue());
}

// The nodes of the one level below the root, as "name=value" (value "-"
// for an element).
std::string childrenOfRoot(const std::string& xml, bool* failed = nullptr)
{
    XmlPullStream s(xml, false, 0);
    std::string seen = s.name() + ":";
    s.levelDown();
    while (s.good()) {
        const char* v = s.value();
        seen += " " + s.name() + "=" + (v ? v : "-");
        // Whatever the node, going down and up again loses no sibling.
        s.levelDown();
        s.levelUp();
        s.next();
    }
    s.levelUp();
    // good turns false at a proper end and at an error alike, so failed is asked once the walk is
    // over.
    if (failed)
        *failed = s.failed();
    return seen;
}

TEST(XmlPullStream, InternalEntitiesAreSubstituted)
{
    const std::string xml = "<!DOCTYPE a [<!ENTITY e \"ent\">]><a>x&e;y</a>";
    XmlPullStream s(xml, false, 0);
    // The document type declaration is passed over: the root comes first.
    ASSERT_TRUE(s.good());
    ASSERT_EQ("a", s.name());
    EXPECT_EQ("xenty", s.stringValue());
}

TEST(XmlPullStream, DocumentTypesEntitiesAndInstructionsInTheWalk)
{
    // In the second case f opens into [, the ent of e, the text of i and ], which arrive as one
    // node [entit] without the tags. In the first the undeclared names are no error, since the
    // external DTD could declare them.
    const struct {
        const char* name;
        std::string xml;
        const char* seen;
    } cases[] = {
        {"external DTD, its entities give nothing",
         "<!DOCTYPE a SYSTEM \"a.dtd\"><a>x&undefined;y<b/>&other;z</a>", "a: #text=x #text=y b=- #text=z"},
        {"declared entities read as text, nested ones too",
         "<!DOCTYPE a [<!ENTITY e \"ent\"><!ENTITY f \"[&e;<i>it</i>]\">]><a>x&e;y&f;</a>",
         "a: #text=x #text=ent #text=y #text=[entit]"},
        {"an external entity is never read",
         "<!DOCTYPE a [<!ENTITY e SYSTEM \"/etc/hostname\">]><a>x&e;y</a>", "a: #text=x #text=y"},
        {"an empty entity gives no node", "<!DOCTYPE a [<!ENTITY e \"\">]><a>x&e;y</a>", "a: #text=x #text=y"},
        {"processing instructions and comments keep their siblings",
         "<a><?pi data?>x<!--c-->y<b/></a>", "a: pi=data #text=x #comment=c #text=y b=-"},
    };
    for (const auto& c : cases) {
        StderrCapture capture;
        // Starts as true, so the walk itself must have set it to false.
        bool failed = true;
        EXPECT_EQ(c.seen, childrenOfRoot(c.xml, &failed)) << c.name;
        EXPECT_FALSE(failed) << c.name;
        EXPECT_EQ("", capture.finish()) << c.name;
    }
}

TEST(XmlPullStream, AParseThatBreaksOffHasFailed)
{
    bool failed = false;
    // Without a document type an undeclared entity is fatal.
    childrenOfRoot("<a>x<b/>&undeclared;y</a>", &failed);
    EXPECT_TRUE(failed);
    childrenOfRoot("<a>x</a>", &failed);
    EXPECT_FALSE(failed);
}

TEST(XmlPullStream, NothingIsLoadedFromOutside)
{
    brtest::TempDir dir;
    const std::string secret = dir.path() + "/secret";
    std::ofstream(secret) << "TOPSECRET";
    const std::string xml = "<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + secret +
                            "\">]><a>x&e;</a>";
    // Even a caller asking for substitution and DTD loading gets neither.
    StderrCapture capture;
    XmlPullStream s(xml, false, XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_HUGE);
    std::string seen;
    while (s.good()) {
        seen += s.stringValue();
        if (s.name() == "a") {
            s.levelDown();
            while (s.good()) {
                if (const char* v = s.value())
                    seen += v;
                s.next();
            }
            s.levelUp();
        }
        s.next();
    }
    EXPECT_EQ(std::string::npos, seen.find("TOPSECRET")) << seen;
    EXPECT_EQ("", capture.finish());
}

TEST(XmlPullStream, ExponentialEntitiesStayBounded)
{
    std::string xml = "<!DOCTYPE a [<!ENTITY e0 \"lollollollol\">";
    // Every entity from e1 to e9 names the one before it ten times, so e9 stands for 10^9 copies
    // of the 12 letters of e0, 12 billion bytes.
    for (int i = 1; i < 10; ++i) {
        xml += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            xml += "&e" + std::to_string(i - 1) + ";";
        xml += "\">";
    }
    xml += "]><a>&e9;</a>";
    StderrCapture capture;
    XmlPullStream s(xml, false, 0);
    size_t total = 0;
    while (s.good()) {
        total += s.stringValue().size();
        s.next();
    }
    EXPECT_LT(total, 1000000u);
    capture.finish();
}

TEST(XmlPullStream, BadTextIsNotGoodAndSilent)
{
    const char* const inputs[] = {"", "not xml", "<a><b></a>", "\xff\xfe<", "<?xml version='1.0'?>"};
    for (const char* text : inputs) {
        StderrCapture capture;
        const std::string xml = text;
        {
            XmlPullStream s(xml, true, 0);
            // <a><b></a> is wrong only from its last tag on, so nodes before it may be good; the
            // loop runs past them.
            while (s.good())
                s.next();
            EXPECT_FALSE(s.good()) << text;
            EXPECT_EQ("", s.name());
            EXPECT_EQ("", s.stringValue());
            EXPECT_EQ(nullptr, s.value());
            s.levelDown();
            s.levelUp();
            s.next();
            EXPECT_FALSE(s.good());
        }
        // The stream's block has closed, so anything printed by its destructor counts too.
        EXPECT_EQ("", capture.finish()) << text;
    }
}

TEST(XmlPullStream, ManagingStreamsMayNest)
{
    const std::string xml = "<a>t</a>";
    auto outer = std::make_unique<XmlPullStream>(xml, true, 0);
    {
        XmlPullStream inner(xml, true, 0);
        EXPECT_EQ("t", inner.stringValue());
    }
    // The inner stream's end must leave the library usable for the outer.
    EXPECT_EQ("t", outer->stringValue());
    outer.reset();
    // No stream is alive now, so this one shows that the library can be used again after the last
    // has ended.
    XmlPullStream later(xml, true, 256);
    EXPECT_EQ("t", later.stringValue());
}

}  // namespace
