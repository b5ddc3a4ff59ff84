/*
 * Checks a record of document properties that can be read in two ways, through typed getters and
 * as a map of named values, along with the value type stored in that map. The typed setters update
 * both, so setAuthor() shows in author() and in the field "author", while the kinds are set on
 * their own. hasField() looks without adding, but the index operator creates an empty field when
 * the name is new. Copies share nothing with their source.
 */
#include "extraction/DocumentMetadata.h"

#include <gtest/gtest.h>

namespace brisel {
namespace {

// std::tm counts years from 1900 and months from 0, so 115 and 2 stand for 2015 and March.
std::tm march4th()
{
    std::tm t{};
    t.tm_year = 115;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 12;
    t.tm_min = 5;
    t.tm_sec = 9;
    return t;
}

TEST(DocumentMetadataTest, NewRecordHasNothing)
{
    DocumentMetadata m;
    EXPECT_EQ(m.pageCount(), -1);
    EXPECT_EQ(m.wordCount(), -1);
    EXPECT_STREQ(m.author(), "");
    EXPECT_STREQ(m.lastModifiedBy(), "");
    EXPECT_EQ(m.creationDate().tm_year, 0);
    EXPECT_EQ(m.lastModificationDate().tm_year, 0);
    for (MetadataKind kind : {m.authorKind(), m.lastModifiedByKind(), m.creationDateKind(),
                              m.lastModificationDateKind(), m.pageCountKind(), m.wordCountKind()})
        EXPECT_EQ(kind, NONE);
    EXPECT_FALSE(m.hasField("author"));
    EXPECT_TRUE(m.fields().empty());
}

TEST(DocumentMetadataTest, SettersFillNamedFieldsButNotKinds)
{
    DocumentMetadata m;
    m.setAuthor("Ann");
    m.setLastModifiedBy("Bob");
    m.setCreationDate(march4th());
    // A zeroed date still creates the field and gives it the date type, but its text is empty.
    m.setLastModificationDate(std::tm{});
    // -1 is also what pageCount() answers when nothing was set. Setting it is different all the
    // same: the field then exists, which is why six fields are counted below.
    m.setPageCount(-1);
    m.setWordCount(250);

    EXPECT_STREQ(m.author(), "Ann");
    EXPECT_EQ(m.authorKind(), NONE);
    ASSERT_TRUE(m.hasField("author"));
    EXPECT_TRUE(m["author"].isText());
    EXPECT_STREQ(m["author"].getString(), "Ann");
    EXPECT_STREQ(m["last modified by"].getString(), "Bob");

    EXPECT_TRUE(m["creation date"].isDate());
    EXPECT_STREQ(m["creation date"].getString(), "2015-03-04 12:05:09");
    EXPECT_TRUE(m["last modification date"].isDate());
    EXPECT_STREQ(m["last modification date"].getString(), "");

    EXPECT_EQ(m.pageCount(), -1);
    EXPECT_TRUE(m["page count"].isInt());
    EXPECT_EQ(m["page count"].getInt(), -1);
    // Numbers are turned into text as unsigned 32-bit values: -1 becomes 4294967296 - 1.
    EXPECT_STREQ(m["page count"].getString(), "4294967295");
    EXPECT_STREQ(m["word count"].getString(), "250");
    EXPECT_EQ(m.fields().size(), 6u);

    m.setAuthorKind(EXTRACTED);
    m.setPageCountKind(ESTIMATED);
    EXPECT_EQ(m.authorKind(), EXTRACTED);
    EXPECT_EQ(m.pageCountKind(), ESTIMATED);
    EXPECT_STREQ(m["author"].getString(), "Ann");
}

TEST(DocumentMetadataTest, FieldsAndDeepCopies)
{
    DocumentMetadata m;
    EXPECT_TRUE(m["x"].isEmpty());  // added on first access
    EXPECT_TRUE(m.hasField("x"));
    // The name exists already, so its value is replaced, and the second call replaces it again.
    m.addField("x", MetaValue("first"));
    m.addField("x", MetaValue("second"));
    EXPECT_STREQ(m["x"].getString(), "second");
    m["y"].setInt(7);
    EXPECT_EQ(m["y"].getInt(), 7);

    m.setAuthor("Ann");
    DocumentMetadata copy(m);
    copy.setAuthor("Carl");
    copy["x"].setString("changed");
    EXPECT_STREQ(m.author(), "Ann");
    EXPECT_STREQ(m["author"].getString(), "Ann");
    EXPECT_STREQ(m["x"].getString(), "second");

    DocumentMetadata assigned;
    assigned = copy;
    // The assignment has been made by now, so the word count must reach neither the getter nor the
    // fields of the assigned record.
    copy.setWordCount(3);
    EXPECT_STREQ(assigned.author(), "Carl");
    EXPECT_EQ(assigned.wordCount(), -1);
    EXPECT_FALSE(assigned.hasField("word count"));

    // Sorted by the bytes of the names.
    std::string names;
    for (const auto& field : m.fields())
        names += field.first + ",";
    // "author" was added after "x" and "y" but is listed first, so the order does not depend on
    // when a field was added.
    EXPECT_EQ(names, "author,x,y,");
}

TEST(MetaValueTest, TypesAndTextForms)
{
    MetaValue empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_STREQ(empty.getString(), "");
    EXPECT_EQ(empty.getInt(), 0);
    EXPECT_EQ(empty.getDate().tm_year, 0);

    MetaValue date(march4th());
    EXPECT_TRUE(date.isDate());
    EXPECT_STREQ(date.getString(), "2015-03-04 12:05:09");
    MetaValue noDate{std::tm{}};
    EXPECT_TRUE(noDate.isDate());
    EXPECT_STREQ(noDate.getString(), "");

    MetaValue number(-2);
    EXPECT_TRUE(number.isInt());
    // Unsigned text again: 4294967296 - 2.
    EXPECT_STREQ(number.getString(), "4294967294");

    // A setter changes the type and text; the other stored values stay.
    number.setString("text");
    EXPECT_TRUE(number.isText());
    EXPECT_EQ(number.getInt(), -2);
    date.setInt(5);
    EXPECT_EQ(date.getDate().tm_mday, 4);

    // The date was turned into a number by setInt(5), so the copy is a number with the text "5"
    // and stays so when its source becomes text.
    MetaValue copy(date);
    date.setString("changed");
    EXPECT_TRUE(copy.isInt());
    EXPECT_STREQ(copy.getString(), "5");
}

}  // namespace
}  // namespace brisel
