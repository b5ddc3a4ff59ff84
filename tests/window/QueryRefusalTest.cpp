#include "window/QueryRefusal.h"

#include <gtest/gtest.h>

#include <QStringList>

using brwindow::queryRefusal;

namespace {

const char* const kLeadingNot =
    "A query cannot begin with NOT: NOT leaves out the files that hold the word after it, so a word to search "
    "for must come first, as in \"report NOT draft\".";
const char* const kMinus =
    "A word cannot begin with \"-\": to leave out the files that hold a word, write NOT before it, as in "
    "\"report NOT draft\".";

// Each query FTS would read otherwise, and what the window says instead;
// null: it is searched.
const struct {
    const char* words;
    const char* refusal;
} kQueries[] = {
    {"", "Nothing to search for: the query holds no word."},
    {"NOT dpkg", kLeadingNot},
    {"NOT", kLeadingNot},
    {"report OR", "A query cannot end with OR: OR needs a word on each side, as in \"report OR draft\"."},
    {"report NEAR/3", "A query cannot end with NEAR/3: NEAR/3 needs a word on each side, as in \"report NEAR/3 draft\"."},
    {"OR report", "A query cannot begin with OR: OR needs a word on each side, as in \"report OR draft\"."},
    {"x OR OR y", "\"OR OR\" cannot be searched: each operator needs a word on each side, as in \"report OR draft\"."},
    {"x AND NOT y", "\"AND NOT\" cannot be searched: each operator needs a word on each side, as in \"report AND draft\"."},
    {"-alpha", kMinus},
    {"report -draft", kMinus},
    {"report NOT draft", nullptr},
    {"not dpkg", nullptr},  // words, not the operator
    {"NOTES or", nullptr},
    {"2022-01-01 x-ray", nullptr},
    {"a NEAR/3 b", nullptr},
};

}  // namespace

TEST(QueryRefusal, OperatorsNeedAWordOnEachSide)
{
    for (const auto& q : kQueries)
        EXPECT_EQ(queryRefusal(q.words, q.words), QString::fromUtf8(q.refusal ? q.refusal : "")) << q.words;
}

TEST(QueryRefusal, SaysTheLimitOfLongQueries)
{
    QStringList terms;
    for (int i = 0; i < 256; ++i)
        terms << QStringLiteral("w%1").arg(i);
    EXPECT_EQ(queryRefusal(terms.join(' '), terms.join(' ')), QString());
    terms << QStringLiteral("last");
    EXPECT_EQ(queryRefusal(terms.join(' '), terms.join(' ')),
              "The query is too long: it holds 257 words and operators, and a search takes at most 256.");
    const QString longest(4096, QLatin1Char('a'));
    EXPECT_EQ(queryRefusal(longest, longest), QString());
    // The typed text counts, whatever the clean-up leaves of it.
    EXPECT_EQ(queryRefusal(longest + QLatin1Char('*'), longest),
              "The query is too long: it holds 4,097 characters, and a search takes at most 4,096.");
    // A name's parts are a phrase whose cost grows with each part.
    QStringList parts;
    for (int i = 0; i < 64; ++i)
        parts << QStringLiteral("p%1").arg(i);
    const QString name = parts.join('.');
    EXPECT_EQ(queryRefusal(name, "see " + name), QString());
    const QString longer = name + ".last";
    EXPECT_EQ(queryRefusal(longer, "see " + longer),
              "The name \"" + longer.left(40) + "...\" is too long: it has 65 parts, and a search takes names of "
              "at most 64.");
}
