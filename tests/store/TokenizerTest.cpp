// The tokenizers icu, brt (FTS3/4) and wcicu (FTS5) on store connections.
#include "store/IcuTokenizer.h"
#include "store/WcicuTokenizer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unicode/uloc.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "store/SqliteSetup.h"
#include "support/sqlite/CppSQLite3DB.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

class TokenizerTest : public ::testing::Test {
protected:
    void SetUp() override { db.open((dir.path() + "/t.db").c_str()); }

    // Tokens of text through fts3tokenize with the named tokenizer, as
    // "token@start-end".
    std::vector<std::string> tokens(const char* tokenizer, const std::string& text)
    {
        const std::string table = std::string("tok_") + tokenizer;
        db.execDML(("CREATE VIRTUAL TABLE IF NOT EXISTS " + table + " USING fts3tokenize(" + tokenizer + ")").c_str());
        CppSQLite3Statement st =
            db.compileStatement(("SELECT token, start, \"end\" FROM " + table + " WHERE input = ?").c_str());
        st.bind(1, text.c_str(), static_cast<int>(text.size()));
        std::vector<std::string> out;
        for (CppSQLite3Query q = st.execQuery(); !q.eof(); q.nextRow())
            out.push_back(std::string(q.getStringField(0)) + "@" + q.getStringField(1) + "-" + q.getStringField(2));
        return out;
    }

    std::vector<std::string> column(const char* sql)
    {
        std::vector<std::string> out;
        for (CppSQLite3Query q = db.execQuery(sql); !q.eof(); q.nextRow())
            out.emplace_back(q.getStringField(0));
        return out;
    }

    brtest::TempDir dir;
    CppSQLite3DB db;
};

using Tokens = std::vector<std::string>;

TEST_F(TokenizerTest, BrtIsIcuAndIgnoresTheDefaultLocale)
{
    struct Case {
        const char* name;
        std::string input;
        Tokens expected;
    } cases[] = {
        {"words and punctuation", "Hello, World", {"hello@0-5", ",@5-6", "world@7-12"}},
        // "." and "@" beside a letter or digit split and are no tokens.
        {"mail address", "user.name@host a.b", {"user@0-4", "name@5-9", "host@10-14", "a@15-16", "b@17-18"}},
        {"host, module and a missing blank", "tex.stackexchange.com urllib.error viewer.Since",
         {"tex@0-3", "stackexchange@4-17", "com@18-21", "urllib@22-28", "error@29-34", "viewer@35-41",
          "since@42-47"}},
        {"numbers and ends of sentences", "v1.2.3 end. e.g. @home", {"v1@0-2", "2@3-4", "3@5-6", "end@7-10",
                                                                      "e@12-13", "g@14-15", "home@18-22"}},
        {"alone they stay", "a . b @ c", {"a@0-1", ".@2-3", "b@4-5", "@@6-7", "c@8-9"}},
        // Compatibility characters in their NFKC form, then folded; offsets
        // of the characters as written.
        {"ligatures", "a\uFB00ect \uFB01nal", {"affect@0-7", "final@8-14"}},
        {"full-width letters", "\uFF21\uFF22\uFF23\uFF11 \uFF4D\uFF41\uFF49\uFF4C\uFF20\uFF58\uFF0E\uFF59",
         {"abc1@0-12", "mail@13-25", "x@28-31", "y@34-37"}},
        {"a combining accent", "cafe\u0301 caf\u00e9", {"caf\u00e9@0-6", "caf\u00e9@7-12"}},
        {"simple case folding, byte offsets", "ÄRGER Straße", {"ärger@0-6", "straße@7-14"}},
        {"a character beyond the BMP", "x😀y", {"x@0-1", "😀@1-5", "y@5-6"}},
        {"numbers", "invoice 1234567", {"invoice@0-7", "1234567@8-15"}},
        {"only spaces", "   ", {}},
        // Underscores and apostrophes separate words and are no tokens.
        {"link text", "_two_words_", {"two@1-4", "words@5-10"}},
        {"apostrophes", "O'Brien don\u2019t l'\u00e9cole", {"o@0-1", "brien@2-7", "don@8-11", "t@14-15", "l@16-17",
                                                           "\u00e9cole@18-24"}},
        {"alone or in numbers", "'quoted' x_1 __", {"quoted@1-7", "x@9-10", "1@11-12"}},
        // A "*" after the last word is the prefix mark of a query's phrase.
        {"prefix mark at the end", "see rep*", {"see@0-3", "rep@4-7"}},
        {"stars elsewhere", "a * b*c **d *", {"a@0-1", "*@2-3", "b@4-5", "*@5-6", "c@6-7", "*@8-9", "*@9-10",
                                               "d@10-11", "*@12-13"}},
    };
    // LANG=C gives ICU the default locale en_US_POSIX, a desktop en_US.
    for (const char* locale : {"en_US_POSIX", "en_US", "th_TH"}) {
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault(locale, &status);
        for (const Case& c : cases) {
            EXPECT_EQ(tokens("brt", c.input), c.expected) << c.name << " under " << locale;
            EXPECT_EQ(tokens("icu", c.input), tokens("brt", c.input)) << c.name << " under " << locale;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault("", &status);
    // What an unpinned tokenizer would do under LANG=C: en_US_POSIX makes
    // the full stop of "a.b" a segment of its own (the root locale keeps
    // "a.b" whole); beside a letter it is dropped either way.
    db.execDML("CREATE VIRTUAL TABLE posix USING fts3tokenize(brt, en_US_POSIX)");
    EXPECT_EQ(column("SELECT token FROM posix WHERE input = 'a.b . c'"), (Tokens{"a", "b", ".", "c"}));
}

TEST_F(TokenizerTest, BrtIndexAnswersPrefixAndColumnQueries)
{
    db.execDML("CREATE VIRTUAL TABLE ix USING fts4(crc, ext, content, tokenize='brt')");
    db.execDML("INSERT INTO ix VALUES (1, 'pdf', 'Quarterly Reports of Größe'), (2, 'txt', 'reporter a.b.c')");
    EXPECT_EQ(column("SELECT crc FROM ix WHERE ix MATCH 'content: report*' ORDER BY crc"), (Tokens{"1", "2"}));
    EXPECT_EQ(column("SELECT crc FROM ix WHERE ix MATCH 'content: GRÖSSE'"), (Tokens{}));
    EXPECT_EQ(column("SELECT crc FROM ix WHERE ix MATCH 'content: größe'"), (Tokens{"1"}));
    EXPECT_EQ(column("SELECT crc FROM ix WHERE ix MATCH 'ext: pdf AND content: quart*'"), (Tokens{"1"}));
    EXPECT_EQ(column("SELECT crc FROM ix WHERE ix MATCH 'content: a.b*'"), (Tokens{"2"}));
    EXPECT_EQ(column("SELECT crc FROM ix WHERE ix MATCH 'content: b.c'"), (Tokens{"2"}));
    // Queries split as the text does: a word of a link, a name with an
    // apostrophe, whichever apostrophe the query has.
    db.execDML("INSERT INTO ix VALUES (3, 'odt', 'See _Annual_Figures_ by O''Brien')");
    for (const char* match : {"content: figur*", "content: annual_figures", "content: O content:brien",
                              "content: O\u2019Brien", "content: \"o brien\""})
        EXPECT_EQ(column((std::string("SELECT crc FROM ix WHERE ix MATCH '") + match + "'").c_str()),
                  (Tokens{"3"}))
            << match;
    EXPECT_EQ(column("SELECT snippet(ix, '[', ']', '...', 2, 32) FROM ix WHERE ix MATCH 'content: quarterly'"),
              (Tokens{"[Quarterly] Reports of Größe"}));
}

// Each part of a name with dots or "@" is a word of its own, and the whole
// name still finds its file, as the window asks (the content column, a
// prefix on the last term); compatibility characters find their plain
// words and keep their own offsets in snippets.
TEST_F(TokenizerTest, BrtFindsNamesByEachPartAndWholeAndPlainFormsOfCompatibilityCharacters)
{
    db.execDML("CREATE VIRTUAL TABLE ix USING fts4(crc, ext, content, tokenize='brt')");
    db.execDML("INSERT INTO ix VALUES (1, 'txt', 'Write to user@example.org today'), "
               "(2, 'txt', 'Ask tex.stackexchange.com first'), (3, 'py', 'call module.function(x)'), "
               "(4, 'pdf', 'It may a\uFB00ect the \uFB01nal \uFF32\uFF25\uFF30\uFF2F\uFF32\uFF34'), "
               "(5, 'txt', 'org example user')");
    const struct {
        const char* match;
        Tokens found;
    } cases[] = {
        {"content: user*", {"1", "5"}},
        {"content: exam*", {"1", "5"}},
        {"content: org", {"1", "5"}},
        {"content: user@example.org", {"1", "5"}},
        {"content: user@example.org*", {"1", "5"}},
        {"content: user@exam*", {"1", "5"}},
        {"content: \"user@example.org\"", {"1"}},
        {"content: \"user example org\"", {"1"}},
        {"content: \"user@example.o*\"", {"1"}},
        {"content: \"user@exam*\"", {"1"}},
        {"content: \"org user*\"", {}},
        {"content: stackexchange*", {"2"}},
        {"content: tex.stackexchange.com", {"2"}},
        {"content: tex.stack*", {"2"}},
        {"content: function*", {"3"}},
        {"content: module.function*", {"3"}},
        {"content: affect*", {"4"}},
        {"content: a\uFB00ect", {"4"}},
        {"content: final", {"4"}},
        {"content: report*", {"4"}},
        {"content: \uFF52\uFF45\uFF50\uFF4F\uFF52\uFF54", {"4"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(column((std::string("SELECT crc FROM ix WHERE ix MATCH '") + c.match + "' ORDER BY crc").c_str()),
                  c.found)
            << c.match;
    EXPECT_EQ(column("SELECT snippet(ix, '[', ']', '...', 2, 32) FROM ix WHERE ix MATCH 'content: affect "
                     "content: report*'"),
              (Tokens{"It may [a\uFB00ect] the \uFB01nal [\uFF32\uFF25\uFF30\uFF2F\uFF32\uFF34]"}));
    EXPECT_EQ(column("SELECT snippet(ix, '[', ']', '...', 2, 32) FROM ix WHERE ix MATCH 'content: "
                     "\"user@example.org\"'"),
              (Tokens{"Write to [user]@[example].[org] today"}));
}

// Texts of every kind of word the rules treat apart, and odd input.
const char* const kAheadTexts[] = {
    "Quarterly Reports of Größe, 1,000 files; hello-world",
    "Write to user@example.org or tex.stackexchange.com. See _Annual_Figures_ by O'Brien and O\u2019Neil.",
    "It may a\uFB00ect the \uFB01nal \uFF32\uFF25\uFF30\uFF2F\uFF32\uFF34 e\u0301te\u0301",
    "\u4E2D\u6587\u6587\u672C \u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22 \u05E2\u05D1\u05E8\u05D9\u05EA \U0001F600 \U00010400x",
    "bad \xC3 byte \xFF\xFE and a lone \xED\xA0\x80 surrogate",
    "",
    "   ",
};

std::vector<std::string> aheadTokens(const brstore::TokenizedText& t)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < t.count(); ++i) {
        const auto& k = t.token(i);
        out.push_back(t.tokenBytes().substr(k.bytesAt, k.bytes) + "@" + std::to_string(k.start) + "-" +
                      std::to_string(k.end));
    }
    return out;
}

// What an extraction worker tokenizes ahead is what the table's tokenizer
// makes of the text, and an index written from those tokens is the index
// written without them; tokens made for another text are never used.
TEST_F(TokenizerTest, TextsTokenizedAheadIndexAsTheTokenizerWould)
{
    for (const char* text : kAheadTexts) {
        brstore::TokenizedText ahead;
        ASSERT_TRUE(ahead.tokenize(text)) << text;
        EXPECT_EQ(ahead.text(), text);
        EXPECT_EQ(aheadTokens(ahead), tokens("brt", text)) << text;
    }

    db.execDML("CREATE VIRTUAL TABLE plain USING fts4(crc, ext, content, tokenize='brt')");
    db.execDML("CREATE VIRTUAL TABLE ahead USING fts4(crc, ext, content, tokenize='brt')");
    db.execDML("CREATE VIRTUAL TABLE plain_terms USING fts4aux(plain)");
    db.execDML("CREATE VIRTUAL TABLE ahead_terms USING fts4aux(ahead)");
    brstore::TokenizedText other;
    ASSERT_TRUE(other.tokenize("stale words of another file"));
    int crc = 0;
    for (const char* text : kAheadTexts) {
        ++crc;
        CppSQLite3Statement plain = db.compileStatement("INSERT INTO plain VALUES (?, 'txt', ?)");
        plain.bind(1, crc);
        plain.bind(2, text);
        plain.execDML();
        brstore::TokenizedText ahead;
        ASSERT_TRUE(ahead.tokenize(text));
        // Odd rows are written while the tokens of another text are installed.
        const brstore::PreparedTokensScope scope(crc % 2 ? &other : &ahead);
        CppSQLite3Statement write = db.compileStatement("INSERT INTO ahead VALUES (?, 'txt', ?)");
        write.bind(1, crc);
        write.bind(2, text);
        write.execDML();
    }
    auto terms = [](const std::string& table) {
        return "SELECT term || '/' || col || '/' || documents || '/' || occurrences FROM " + table +
               "_terms ORDER BY term, col";
    };
    EXPECT_EQ(column(terms("ahead").c_str()), column(terms("plain").c_str()));
    EXPECT_EQ(column("SELECT crc || offsets(ahead) FROM ahead WHERE ahead MATCH 'content: o* OR content: e*' "
                     "ORDER BY crc"),
              column("SELECT crc || offsets(plain) FROM plain WHERE plain MATCH 'content: o* OR content: e*' "
                     "ORDER BY crc"));
    EXPECT_EQ(column("SELECT crc FROM ahead WHERE ahead MATCH 'stale'"), (Tokens{}));
}

// Plain ASCII words and blanks are cut without asking the word rules: the
// tokens are those the rules alone make, whatever stands beside the words
// (marks and format characters after a blank, joining punctuation,
// numbers with separators, other scripts), at the start, middle and end.
TEST_F(TokenizerTest, PlainWordsTokenizeAsTheWordRulesAlone)
{
    const char* const pieces[] = {
        "word", "Word", "x", "42", "v2", "3d", " ", "  ", "\n", "\r\n", "\t", ",", ".", ";", ":", "'", "\u2019",
        "_", "@", "*", "-", "(", ")", "\"", "1,000", "3.14", "e.g.", "a.b", "\u0301", "\u00AD", "\u200D",
        "\u200B", "\u00A0", "\u3000", "caf\u00e9", "\u00C4rger", "\u4E2D\u6587", "\u0E20\u0E32\u0E29\u0E32",
        "\u05E2\u05D1", "\U0001F600", "\uFB01", "\uFF21\uFF11", "\x01", "\xC3", "\u30AB\u30BF", "\U0001F1E9\U0001F1EA",
    };
    std::mt19937 random(4711);
    std::vector<std::string> texts(std::begin(kAheadTexts), std::end(kAheadTexts));
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        const int count = int(random() % 12);
        for (int j = 0; j < count; ++j)
            text += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        brstore::TokenizedText shortcut;
        brstore::TokenizedText rules;
        ASSERT_TRUE(shortcut.tokenize(text));
        setPlainWordShortcut(false);
        const bool ok = rules.tokenize(text);
        setPlainWordShortcut(true);
        ASSERT_TRUE(ok);
        EXPECT_EQ(aheadTokens(shortcut), aheadTokens(rules)) << text;
    }
    // Plain words right after text the rules cut are cut alike.
    brstore::TokenizedText t;
    ASSERT_TRUE(t.tokenize("a\u0301 b,c  d\t12 x.y f"));
    EXPECT_EQ(aheadTokens(t), (Tokens{"\u00e1@0-3", "b@4-5", ",@5-6", "c@6-7", "d@9-10", "12@11-13", "x@14-15",
                                      "y@16-17", "f@18-19"}));
}

TEST_F(TokenizerTest, WcicuTokensAndOffsets)
{
    db.execDML("CREATE VIRTUAL TABLE t USING fts5(x, tokenize='wcicu')");
    db.execDML("INSERT INTO t VALUES ('Ab c')");
    EXPECT_EQ(column("SELECT highlight(t, 0, '[', ']') FROM t WHERE t MATCH 'a'"), (Tokens{"[A]b c"}));
    EXPECT_EQ(column("SELECT highlight(t, 0, '[', ']') FROM t WHERE t MATCH 'b'"), (Tokens{"A[b] c"}));
    EXPECT_EQ(column("SELECT highlight(t, 0, '[', ']') FROM t WHERE t MATCH 'c'"), (Tokens{"Ab [c]"}));

    db.execDML("CREATE VIRTUAL TABLE t2 USING fts5(x, tokenize='wcicu')");
    db.execDML("INSERT INTO t2 VALUES ('中文*测试' || char(0x200B) || '字')");
    db.execDML("CREATE VIRTUAL TABLE v2 USING fts5vocab(t2, 'row')");
    EXPECT_EQ(column("SELECT term FROM v2 ORDER BY term"), (Tokens{"中", "字", "文", "测", "试"}));

    db.execDML("CREATE VIRTUAL TABLE t3 USING fts5(x, tokenize='wcicu')");
    db.execDML("INSERT INTO t3 VALUES (CAST(x'41FF42' AS TEXT))");
    db.execDML("CREATE VIRTUAL TABLE v3 USING fts5vocab(t3, 'row')");
    EXPECT_EQ(column("SELECT term FROM v3 ORDER BY term"), (Tokens{"a", "b"}));

    // NFKD and full case folding: the ligature becomes two letters, the
    // sharp s "ss"; a NUL ends the text.
    db.execDML("CREATE VIRTUAL TABLE t4 USING fts5(x, tokenize=\"wcicu 'a-locale-longer-than-15-bytes'\")");
    db.execDML("INSERT INTO t4 VALUES ('ﬁ ß É' || char(0) || 'z')");
    db.execDML("CREATE VIRTUAL TABLE v4 USING fts5vocab(t4, 'row')");
    EXPECT_EQ(column("SELECT term FROM v4 ORDER BY term"), (Tokens{"e\xCC\x81", "fi", "ss"}));
    EXPECT_EQ(wcicuLastError(), "");
}

// Calls wcicu directly through FTS5's API, to see results and offsets that
// SQL does not show.
struct Seen {
    std::vector<std::string> tokens;
    int stopAfter = 0;
    int stopWith = 0;
};

int collect(void* ctx, int, const char* token, int n, int start, int end)
{
    auto* seen = static_cast<Seen*>(ctx);
    seen->tokens.push_back(std::string(token, n) + "@" + std::to_string(start) + "-" + std::to_string(end));
    return static_cast<int>(seen->tokens.size()) == seen->stopAfter ? seen->stopWith : 0;
}

TEST_F(TokenizerTest, WcicuCallbackResultsAndFailures)
{
    fts5_api* api = nullptr;
    {
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db.handle(), "SELECT fts5(?1)", -1, &st, nullptr), SQLITE_OK);
        sqlite3_bind_pointer(st, 1, &api, "fts5_api_ptr", nullptr);
        sqlite3_step(st);
        sqlite3_finalize(st);
    }
    ASSERT_NE(api, nullptr);
    void* userData = nullptr;
    fts5_tokenizer module;
    ASSERT_EQ(api->xFindTokenizer(api, "wcicu", &userData, &module), SQLITE_OK);
    Fts5Tokenizer* tok = nullptr;
    ASSERT_EQ(module.xCreate(userData, nullptr, 0, &tok), SQLITE_OK);

    struct Case {
        const char* name;
        std::string text;
        int stopAfter;
        int stopWith;
        int expectedResult;
        std::vector<std::string> expectedTokens;
    } cases[] = {
        {"offsets of Ab c", "Ab c", 0, 0, 0, {"a@0-1", "b@1-2", "c@3-4"}},
        {"SQLITE_DONE ends with 0", "abc", 1, SQLITE_DONE, 0, {"a@0-1"}},
        {"another result is passed on", "abc", 2, SQLITE_ABORT, SQLITE_ABORT, {"a@0-1", "b@1-2"}},
        {"empty text", "", 0, 0, 0, {}},
        {"a four-byte character", "x\xF0\x9F\x98\x80y", 0, 0, 0, {"x@0-1", "\xF0\x9F\x98\x80@1-5", "y@5-6"}},
    };
    for (const Case& c : cases) {
        Seen seen;
        seen.stopAfter = c.stopAfter;
        seen.stopWith = c.stopWith;
        // A length below 1 means "up to the NUL", which fits these texts.
        EXPECT_EQ(module.xTokenize(tok, &seen, 0, c.text.c_str(), static_cast<int>(c.text.size()), collect),
                  c.expectedResult)
            << c.name;
        EXPECT_EQ(seen.tokens, c.expectedTokens) << c.name;
    }

    // One grapheme whose NFKD form exceeds 256 units fails the whole call.
    std::string huge = "a";
    for (int i = 0; i < 200; ++i)
        huge += "\xCD\x84";  // U+0344 decomposes into two marks
    Seen seen;
    EXPECT_EQ(module.xTokenize(tok, &seen, 0, huge.c_str(), static_cast<int>(huge.size()), collect), 1);
    EXPECT_TRUE(seen.tokens.empty());
    EXPECT_EQ(wcicuLastError().rfind("Normalize token failed. ICU status: ", 0), 0u) << wcicuLastError();
    EXPECT_NE(wcicuLastError().find("0061 0344 0344 "), std::string::npos);
    EXPECT_LE(wcicuLastError().size(), 1023u);
    module.xDelete(tok);
}

TEST_F(TokenizerTest, StoreConnectionsRefuseTokenizerPointersFromSql)
{
    try {
        db.execDML("SELECT fts3_tokenizer('x', X'0000000000000000')");
        FAIL();
    } catch (const CppSQLite3Exception& e) {
        EXPECT_NE(std::string(e.errorMessage()).find("fts3tokenize disabled"), std::string::npos);
    }
    // A crafted schema cannot either: a view calling it is refused too.
    db.execDML("CREATE VIEW evil AS SELECT fts3_tokenizer('brt', X'0000000000000000') AS p");
    EXPECT_THROW(db.execDML("SELECT * FROM evil"), CppSQLite3Exception);
    db.execDML("CREATE VIRTUAL TABLE still USING fts4(x, tokenize='brt')");
    db.execDML("INSERT INTO still VALUES ('still works')");
    EXPECT_EQ(db.execScalar("SELECT count(*) FROM still WHERE still MATCH 'work*'"), 1);
}

TEST_F(TokenizerTest, ConnectionWithoutRegistrationsCannotUseAnIndex)
{
    const std::string file = dir.path() + "/I.db";
    {
        CppSQLite3DB writer;
        writer.openWithKey(file.c_str(), false, "K7%W4");
        writer.execDML("PRAGMA journal_mode=MEMORY;"
                       "CREATE VIRTUAL TABLE indexer USING FTS4(crc, ext, content, tokenize='brt');");
    }
    brstore::initSqliteWithoutRegistrations();
    std::string message;
    try {
        CppSQLite3DB bare;
        bare.openWithKey(file.c_str(), true, "K7%W4");
        bare.execScalar("SELECT COUNT() FROM indexer WHERE indexer MATCH 'content: Windows*';");
    } catch (const CppSQLite3Exception& e) {
        message = e.errorMessage();
    }
    ASSERT_EQ(brstore::initSqlite(), 0);
    EXPECT_NE(message.find("unknown tokenizer: brt"), std::string::npos) << message;
    CppSQLite3DB full;
    full.openWithKey(file.c_str(), true, "K7%W4");
    EXPECT_EQ(full.execScalar("SELECT COUNT() FROM indexer WHERE indexer MATCH 'content: Windows*';"), 0);
}

}  // namespace
