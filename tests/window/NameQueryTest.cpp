// Names with dots and "@", and words written with compatibility characters,
// found through the window's own statements (the words as the search box
// leaves them: a typed "*" is a blank by then) on an index written as the
// service writes it.
#include "window/SearchQuery.h"

#include "tests/window/WindowTestSupport.h"

namespace {

int countOf(CppSQLite3DB& db, const QString& words, const QString& type)
{
    return db.execScalar(brwindow::searchStatements(words, type).count.toUtf8().constData());
}

TEST(NameQueries, EachPartAndTheWholeNameFindTheirFile)
{
    brtest::TempDir tmp;
    const QString dbPath = QString::fromStdString(tmp.path()) + "/C.db";
    brtest::writeIndexDb(dbPath, {{"/d/mail.txt", "Maintainer: gcs@debian.org, see user@example.org"},
                                  {"/d/site.txt", "Asked on tex.stackexchange.com before"},
                                  {"/d/code.py", "from urllib.error import module.function"},
                                  {"/d/paper.pdf", "It may a\uFB00ect the \uFB01nal \uFF32\uFF25\uFF30\uFF2F\uFF32\uFF34"},
                                  {"/d/other.txt", "nothing of the kind"},
                                  {"/d/list.txt", "notes about things"},
                                  {"/d/readme.md", "see notes.txt first"}});
    CppSQLite3DB db;
    db.openWithKey(dbPath.toUtf8().constData(), true, "K7%W4");
    const struct {
        const char* words;
        const char* type;
        int files;
    } cases[] = {
        {"gcs@debian.org", "*", 1}, {"debian", "*", 1},           {"gcs@deb", "*", 0},
        {"user@example.org", "*", 1}, {"user@example.org", "txt", 1}, {"example", "txt", 1},
        {"example", "pdf", 0},      {"stackexchange", "*", 1},    {"tex.stackexchange.com", "*", 1},
        {"urllib.error", "py", 1},  {"error", "*", 1},            {"function", "*", 1},
        {"module.function", "*", 1}, {"affect", "*", 1},          {"final report", "pdf", 1},
        {"ｒｅｐｏｒｔ", "*", 1},
        // Every part of the name is a word of the content, not of the type.
        {"notes.txt", "*", 1}, {"see notes.txt", "md", 1}, {"things OR notes.txt", "txt", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(countOf(db, QString::fromUtf8(c.words), c.type), c.files) << c.words << " in " << c.type;
}

// The files the window lists for words over the type filter.
QStringList filesOf(CppSQLite3DB& db, const QString& words, const QString& type)
{
    QStringList names;
    const QByteArray sql = brwindow::searchStatements(words, type).list.toUtf8();
    for (CppSQLite3Query q = db.execQuery(sql.constData()); !q.eof(); q.nextRow()) {
        const QByteArray path = QStringLiteral("SELECT path FROM file_list WHERE crc = %1")
                                    .arg(q.getInt64Field(0, 0))
                                    .toUtf8();
        CppSQLite3Query p = db.execQuery(path.constData());
        names << QString::fromUtf8(p.getStringField(0, "")).section('/', -1);
    }
    names.sort();
    return names;
}

// A typed name matches its parts next to each other and in its order, not
// each part anywhere in a file, and its last part whole: a longer name that
// begins with it is found (example.com.au), prose in which its last part
// begins a longer word is not ("example committees", "3 140").
TEST(NameQueries, ANameFindsOnlyTheFilesThatHoldIt)
{
    brtest::TempDir tmp;
    const QString dbPath = QString::fromStdString(tmp.path()) + "/C.db";
    brtest::writeIndexDb(dbPath,
                         {{"/d/site.txt", "Served from example.com, mail user@example.org"},
                          {"/d/parts.txt", "an example of a com port; org, example and user; com, then example"},
                          {"/d/values.csv", "pi is 3.14, since 2022-01-01, tagged v2.0.1, sum 1,000 and a,b"},
                          {"/d/apart.csv", "14 3, 01 of 2022 01; 1 0 v2 and 000 1; b a"},
                          {"/d/version.md", "v2.0.10 came after 2022-01-015"},
                          {"/d/prose.txt", "The example committees meet weekly. Each user example organizations "
                                           "differ. Chapter 3 140 items. Our work memory, the file names."},
                          {"/d/au.txt", "mirrored at example.com.au"},
                          {"/d/conf.txt", "set work_mem and file_name"},
                          {"/d/apart.txt", "work_memory is another setting, so is file_names"}});
    CppSQLite3DB db;
    db.openWithKey(dbPath.toUtf8().constData(), true, "K7%W4");
    const struct {
        const char* words;
        const char* type;
        QStringList files;
    } cases[] = {
        {"example.com", "*", {"au.txt", "site.txt"}},
        {"example.co", "*", {}},
        {"work_mem", "*", {"conf.txt"}},
        {"file_name", "*", {"conf.txt"}},
        // The index keeps the parts, not the joint between them: prose that
        // holds exactly the parts in order is found too.
        {"work_memory", "*", {"apart.txt", "prose.txt"}},
        {"user@example.org", "*", {"site.txt"}},
        {"user@example.org", "txt", {"site.txt"}},
        {"com.example", "*", {}},
        {"3.14", "*", {"values.csv"}},
        {"2022-01-01", "*", {"values.csv"}},
        {"v2.0.1", "*", {"values.csv"}},
        {"v2.0.10", "*", {"version.md"}},
        {"v2.0.1 tagged", "*", {"values.csv"}},
        {"1,000", "*", {"values.csv"}},
        {"a,b", "csv", {"values.csv"}},
        {"example.com OR 3.14", "csv", {"values.csv"}},
        {"example com", "*", {"au.txt", "parts.txt", "prose.txt", "site.txt"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filesOf(db, QString::fromUtf8(c.words), c.type), c.files) << c.words << " in " << c.type;
}

}  // namespace
