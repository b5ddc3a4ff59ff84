// Shared helpers of the window tests: the application object and the SQLite
// layer once per test program, and a temporary installation with keyed
// index databases built the way the service builds them.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

#include "store/CConfigDB.h"
#include "store/CDocFile.h"
#include "store/IndexSql.h"
#include "store/SqliteSetup.h"
#include "support/sqlite/CppSQLite3DB.h"
#include "tests/support/TempDir.h"

namespace brtest {

class WindowLayer : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Offscreen unless the run names another platform (the Xvfb run).
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        ASSERT_EQ(brstore::initSqlite(), 0);
        static int argc = 1;
        static char name[] = "window_test";
        static char* argv[] = {name, nullptr};
        // Kept until the process ends: destroying it makes the offscreen
        // platform leak its screen objects.
        static QApplication* app = new QApplication(argc, argv);
        (void)app;
    }
};

inline ::testing::Environment* const kWindowLayer = ::testing::AddGlobalTestEnvironment(new WindowLayer);

// One indexed file: its path and the text stored for it.
struct IndexedFile {
    QString path;
    QString text;
};

inline qint64 keyOf(const QString& path)
{
    const QByteArray utf8 = path.toUtf8();
    return pathCrc(utf8.constData(), std::size_t(utf8.size()));
}

inline QString extOf(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf('/') + 1);
    const int dot = name.lastIndexOf('.');
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

// Writes an index database as the service's controller does: keyed, the
// file_list table with its index, the FTS4 table of the statement table
// (tokenizer brt) with automatic merging, and one row pair per file.
inline void writeIndexDb(const QString& dbPath, const std::vector<IndexedFile>& files,
                         const char* key = "K7%W4")
{
    CppSQLite3DB db;
    db.openWithKey(dbPath.toUtf8().constData(), false, key);
    db.execDML("PRAGMA journal_mode=MEMORY");
    db.execDML("CREATE TABLE if not exists  `file_list` ( `index` INTEGER PRIMARY KEY AUTOINCREMENT, "
               "`crc` INTEGER, `last_index_time` INTEGER, `path` TEXT);");
    db.execDML("CREATE INDEX  if not exists `idx_crc` ON `file_list` (`crc`);");
    db.execDML(indexSql(0).toUtf8().constData());
    db.execDML(indexSql(2).toUtf8().constData());
    db.execDML("begin transaction;");
    CppSQLite3Statement doc = db.compileStatement(indexSql(4).toUtf8().constData());
    CppSQLite3Statement row =
        db.compileStatement("insert into  `file_list` ( `crc` , `last_index_time` , `path` ) values (?, ?, ?)");
    for (const IndexedFile& f : files) {
        const qint64 crc = keyOf(f.path);
        const QByteArray ext = extOf(f.path).toUtf8();
        const QByteArray text = f.text.toUtf8();
        const QByteArray path = f.path.toUtf8();
        doc.bind(1, int64_t(crc));
        doc.bind(2, ext.constData());
        doc.bind(3, text.constData());
        doc.execDML();
        doc.reset();
        row.bind(1, int64_t(crc));
        row.bind(2, 0);
        row.bind(3, path.constData());
        row.execDML();
        row.reset();
    }
    db.execDML("commit transaction;");
}

// Runs one statement on an index database, as the service would write it.
inline void execOn(const QString& dbPath, const QString& sql)
{
    CppSQLite3DB db;
    db.openWithKey(dbPath.toUtf8().constData(), false, "K7%W4");
    db.execDML("PRAGMA journal_mode=MEMORY");
    db.execDML(sql.toUtf8().constData());
}

// The pages of an index database that hold table, in the order of its
// b-tree (leaf pages in the order of their rows); pagetype "leaf",
// "internal", "overflow" or empty for all of them.
inline QList<int> pagesOf(const QString& dbPath, const QString& table, const QString& pagetype = QString())
{
    CppSQLite3DB db;
    db.openWithKey(dbPath.toUtf8().constData(), true, "K7%W4");
    const QString sql = QStringLiteral("SELECT pageno FROM dbstat WHERE name = '%1'%2 ORDER BY path;")
                            .arg(table, pagetype.isEmpty() ? QString() : QStringLiteral(" AND pagetype = '%1'").arg(pagetype));
    QList<int> pages;
    for (CppSQLite3Query q = db.execQuery(sql.toUtf8().constData()); !q.eof(); q.nextRow())
        pages << q.getIntField(0);
    return pages;
}

inline void writeFile(const QString& path, const QByteArray& bytes = QByteArray("x"))
{
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

// A temporary installation: the application folder (config.db, log.db and
// IndexPath) and drive roots C and D, named through BR_APPDIR and
// BR_DRIVES for this process.
class Installation {
public:
    Installation()
    {
        root = QString::fromStdString(temp_.path());
        app = root + "/app";
        c = root + "/c";
        d = root + "/d";
        for (const QString& f : {app, c, d})
            QDir().mkpath(f);
        qputenv("BR_APPDIR", app.toUtf8());
        qputenv("BR_DRIVES", QStringLiteral("C=%1;D=%2").arg(c, d).toUtf8());
        closeConfigStore();
        initConfigStore();
    }
    ~Installation()
    {
        closeConfigStore();
        qunsetenv("BR_APPDIR");
        qunsetenv("BR_DRIVES");
    }
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    // Points IndexPath at folder (created, the user's alone whatever the
    // umask: a folder others may write in is not used).
    void setIndexPath(const QString& folder)
    {
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        CppSQLite3DB db;
        db.open((app + "/config.db").toUtf8().constData(), false);
        CppSQLite3Statement s = db.compileStatement("UPDATE Setting SET value = ? WHERE key = 'IndexPath';");
        const QByteArray v = folder.toUtf8();
        s.bind(1, v.constData());
        s.execDML();
    }

    QString root, app, c, d;

private:
    TempDir temp_;
};

}  // namespace brtest
