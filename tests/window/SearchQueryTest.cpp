#include "window/SearchQuery.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace brwindow;

namespace {

struct LiteralRow {
    const char* name;
    QString in;
    QString out;
};

const LiteralRow kLiterals[] = {
    {"plain", "report", "report"},
    {"single quote doubled", "it's", "it''s"},
    {"every quote doubled", "a' OR '1'='1", "a'' OR ''1''=''1"},
    {"NUL removed", QString("foo") + QChar(0) + "bar", "foobar"},
    {"markers untouched", "%1 %2", "%1 %2"},
    {"empty", "", ""},
};

class MatchLiteral : public ::testing::TestWithParam<LiteralRow> {};

}  // namespace

TEST_P(MatchLiteral, DoublesQuotesAndDropsNul) { EXPECT_EQ(matchLiteral(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(Rows, MatchLiteral, ::testing::ValuesIn(kLiterals),
                         [](const auto& info) {
                             QString n = QString::fromLatin1(info.param.name);
                             return n.replace(' ', '_').toStdString();
                         });

namespace {

struct TermsRow {
    const char* name;
    QString words;
    QString restricted;
};

const TermsRow kTerms[] = {
    {"one word", "report", "report"},
    {"every later word", "annual report 2019", "annual content:report content:2019"},
    {"operators stay", "annual OR report", "annual OR content:report"},
    {"near stays", "a NEAR/3 b", "a NEAR/3 content:b"},
    // FTS4 takes a column filter before a phrase for its first word only.
    // A phrase is matched whole, its last word too; the statement's "*"
    // falls on its longest part that begins a token, which it implies.
    {"phrase kept whole", "x \"annual reports\"", "x \"annual reports\" content:reports"},
    {"name as a phrase", "example.com", "\"example.com\" content:example"},
    {"name with underscores", "work_mem", "\"work_mem\" content:work"},
    {"longest part that begins a token", "3.14159", "\"3.14159\" content:14159"},
    {"digits joined by a comma are one token", "1,000,000.5", "\"1,000,000.5\" content:1"},
    {"name inside the words", "see example.com site", "see \"example.com\" content:site"},
    {"every joint", "user@example.org 3.14 2022-01-01 v2.0.1 1,000", "\"user@example.org\" \"3.14\" \"2022-01-01\" \"v2.0.1\" \"1,000\" content:1"},
    {"joints only between letters or digits", "x. .x -x x- @", "x. content:.x content:-x content:x- content:@"},
    {"column names of the user are inside content", "report ext:pdf", "report content:ext:pdf"},
    {"leading blank kept", " a b", " a content:b"},
};

class RestrictToContent : public ::testing::TestWithParam<TermsRow> {};

}  // namespace

TEST_P(RestrictToContent, PutsTheColumnBeforeEveryTerm)
{
    EXPECT_EQ(restrictToContent(GetParam().words), GetParam().restricted);
}

INSTANTIATE_TEST_SUITE_P(Rows, RestrictToContent, ::testing::ValuesIn(kTerms),
                         [](const auto& info) {
                             QString n = QString::fromLatin1(info.param.name);
                             return n.replace(' ', '_').toStdString();
                         });

TEST(SearchStatements, ChoosesTheStatementsByTypeFilter)
{
    for (const char* all : {"*", "*.*"}) {
        const SearchStatements s = searchStatements("report", all);
        EXPECT_EQ(s.count, "SELECT COUNT() FROM indexer WHERE indexer MATCH 'content: report*'") << all;
        EXPECT_EQ(s.list, "SELECT crc FROM indexer WHERE indexer MATCH 'content: report*'") << all;
    }
    const SearchStatements pdf = searchStatements("annual report", "pdf");
    EXPECT_EQ(pdf.count,
              "SELECT COUNT() FROM indexer WHERE indexer MATCH 'ext: pdf AND content: annual content:report*'");
    EXPECT_EQ(pdf.list, "SELECT crc FROM indexer WHERE indexer MATCH 'ext: pdf AND content: annual content:report*'");
}

// Each hostile value stays inside the one MATCH literal, and a type filter
// holding a marker never receives the words.
TEST(SearchStatements, ValuesStayInsideOneLiteral)
{
    const QString words[] = {"it's", "a' OR '1'='1", "x'; DROP TABLE file_list; --", "%1 %2",
                             QString("foo") + QChar(0) + "bar"};
    for (const QString& w : words) {
        for (const QString& type : {QString("*"), QString("%2x"), QString("p'df")}) {
            const SearchStatements s = searchStatements(w, type);
            for (const QString& sql : {s.count, s.list}) {
                // Quotes outside doubled pairs: exactly the literal's own two.
                QString q = sql;
                q.replace("''", "");
                EXPECT_EQ(q.count('\''), 2) << sql.toStdString();
                EXPECT_FALSE(sql.contains(QChar(0)));
            }
        }
    }
    const SearchStatements marker = searchStatements("report", "%2x");
    EXPECT_EQ(marker.list, "SELECT crc FROM indexer WHERE indexer MATCH 'ext: %2x AND content: report*'");
}

const TermsRow kFiltered[] = {
    {"no alternative", "annual report", "annual content:report"},
    {"every alternative", "a OR b c OR d", "a OR ext:pdf AND content:b content:c OR ext:pdf AND content:d"},
    {"not inside an alternative", "a OR b NOT c", "a OR ext:pdf AND content:b NOT content:c"},
    {"phrase as an alternative", "a OR \"b cd\"", "a OR ext:pdf AND \"b cd\" content:cd"},
    {"trailing operator", "a OR", "a OR"},
    {"name as an alternative", "a OR example.com", "a OR ext:pdf AND \"example.com\" content:example"},
};

TEST(SearchStatements, TypeFilterBindsEveryAlternative)
{
    for (const TermsRow& row : kFiltered)
        EXPECT_EQ(restrictToContent(row.words, "ext:pdf"), row.restricted) << row.name;
    EXPECT_EQ(searchStatements("alpha OR beta", "txt").list,
              "SELECT crc FROM indexer WHERE indexer MATCH 'ext: txt AND content: alpha OR ext:txt AND content:beta*'");
    EXPECT_EQ(searchStatements("alpha OR beta", "p'df").count,
              "SELECT COUNT() FROM indexer WHERE indexer MATCH 'ext: p''df AND content: alpha OR ext:p''df AND "
              "content:beta*'");
    EXPECT_EQ(snippetStatement(7, "alpha OR beta"),
              QString("SELECT snippet(indexer, '\x01', '\x02', '...', 2, 32) FROM indexer WHERE indexer "
                      "MATCH 'crc:7 AND content: alpha OR crc:7 AND content:beta*'"));
}

TEST(SearchStatements, SnippetStatementCarriesControlMarks)
{
    const QString sql = snippetStatement(1234567890123LL, "it's report");
    EXPECT_EQ(sql, QString("SELECT snippet(indexer, '\x01', '\x02', '...', 2, 32) FROM indexer WHERE indexer "
                           "MATCH 'crc:1234567890123 AND content: it''s content:report*'"));
}

TEST(SnippetToHtml, EscapesTheTextBeforeTheHighlight)
{
    const QString marked = QString("<img src=\"/dev/zero\"> & \x01report\x02 <b>x</b>");
    EXPECT_EQ(snippetToHtml(marked),
              "&lt;img src=&quot;/dev/zero&quot;&gt; &amp; <b><font color=\"#0000FF\">report</font></b> "
              "&lt;b&gt;x&lt;/b&gt;");
}

TEST(FoldWhiteSpace, EveryRunBecomesOneBlankNothingTrimmed)
{
    EXPECT_EQ(foldWhiteSpace("  annual   report"), " annual report");
    EXPECT_EQ(foldWhiteSpace(QString("a") + QChar(0x3000) + QChar(0xA0) + "b\t\nc"), "a b c");
}

namespace {

struct MarksRow {
    const char* name;
    QString in;
    QString out;
};

const MarksRow kMarks[] = {
    {"column mark after a word", "dpkg:", "dpkg"},
    {"start anchor before a word", "^dpkg", "dpkg"},
    {"both, several", "^^dpkg:: ^report", "dpkg report"},
    {"marks only are dropped", "^ : ^:", ""},
    {"dot and at inside a word stay", "user@example.org module.function", "user@example.org module.function"},
    {"colon inside a word stays", "a:b", "a:b"},
    {"operators stay", "alpha OR beta NOT gamma", "alpha OR beta NOT gamma"},
};

class StripTermMarks : public ::testing::TestWithParam<MarksRow> {};

}  // namespace

TEST_P(StripTermMarks, LeavesTheWords) { EXPECT_EQ(stripTermMarks(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(Rows, StripTermMarks, ::testing::ValuesIn(kMarks), [](const auto& info) {
    QString n = QString::fromLatin1(info.param.name);
    return n.replace(' ', '_').replace(',', '_').toStdString();
});
