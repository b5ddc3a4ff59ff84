// Shared pieces of the controller and indexer tests: the SQLite layer and a
// Qt application for the controllers' timers, files in a temporary folder,
// and a connection that reads an index database as the window does.
#pragma once

#include "store/CDocFile.h"
#include "store/DatabaseKey.h"
#include "store/SqliteSetup.h"
#include "support/sqlite/CppSQLite3DB.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <csignal>
#include <functional>
#include <memory>
#include <sys/resource.h>

namespace brtest {

inline void ensureIndexApp()
{
    static int argc = 1;
    static char name[] = "index_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    ASSERT_EQ(brstore::initSqlite(), 0);
}

// Runs the event loop until done or the limit, which is far above any honest
// wait: a busy machine makes a test slower, never failed.
inline bool waitUntil(const std::function<bool()>& done, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        // Sleeps between looks: polling would take a core from the idle-
        // priority workers on a busy machine.
        QThread::msleep(5);
        QCoreApplication::processEvents();
    }
    return true;
}

inline qint64 keyOf(const QString& path)
{
    const QByteArray utf8 = path.toUtf8();
    return pathCrc(utf8.constData(), std::size_t(utf8.size()));
}

inline void writeText(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

inline std::shared_ptr<CDocFile> docOf(const QString& path, const QString& text, qint64 time = 1000)
{
    auto doc = std::make_shared<CDocFile>(path, QFileInfo(path).suffix().toLower(), time);
    doc->text() = text;
    return doc;
}

// A read-only connection of this process, as the window opens the file.
class IndexReader {
public:
    explicit IndexReader(const QString& path)
    {
        db_.openWithKey(path.toUtf8().constData(), true, brstore::databaseKey()->c_str());
    }
    int count(const char* sql) { return db_.execScalar(sql); }
    // The first column of the first row, as bytes.
    QByteArray bytes(const char* sql)
    {
        CppSQLite3Query q = db_.execQuery(sql);
        return q.eof() ? QByteArray() : QByteArray(q.getStringField(0));
    }
    // "crc|path" of every file_list row, sorted by path.
    QStringList files()
    {
        QStringList out;
        for (CppSQLite3Query q = db_.execQuery("SELECT crc, path FROM file_list ORDER BY path"); !q.eof();
             q.nextRow())
            out << QString::number(q.getInt64Field(0)) + "|" + QString::fromUtf8(q.getStringField(1));
        return out;
    }
    // Keys of the indexer rows matching a word.
    QList<qint64> match(const QString& word)
    {
        QList<qint64> out;
        CppSQLite3Statement s = db_.compileStatement("SELECT crc FROM indexer WHERE indexer MATCH ? ORDER BY crc");
        const QByteArray m = ("content: " + word).toUtf8();
        s.bind(1, m.constData());
        for (CppSQLite3Query q = s.execQuery(); !q.eof(); q.nextRow())
            out << q.getInt64Field(0);
        return out;
    }

private:
    CppSQLite3DB db_;
};

// The same count from another process: the developer tool index-sql.
inline QString countFromAnotherProcess(const QString& db, const QString& sql)
{
    QProcess p;
    p.start(QStringLiteral(BR_BINARY_DIR "/tools/index-sql"), {db, "--read-only", sql});
    if (!p.waitForFinished(60000))
        return "timeout";
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed() +
           (p.exitCode() ? " exit " + QString::number(p.exitCode()) : QString());
}

// "crc|path" as IndexReader::files gives it.
inline QString row(const QString& path) { return QString::number(keyOf(path)) + "|" + path; }

// A full disk for the files of this process: no file may grow past the size
// path has now (a write across the limit is cut short, which SQLite reports
// as a full disk), until lift or the end of the scope.
class DiskFull {
public:
    explicit DiskFull(const QString& path)
    {
        ok_ = getrlimit(RLIMIT_FSIZE, &before_) == 0;
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit full = before_;
        full.rlim_cur = rlim_t(QFileInfo(path).size());
        ok_ = ok_ && setrlimit(RLIMIT_FSIZE, &full) == 0;
    }
    ~DiskFull() { lift(); }
    DiskFull(const DiskFull&) = delete;
    DiskFull& operator=(const DiskFull&) = delete;
    bool ok() const { return ok_; }
    void lift()
    {
        if (!ok_)
            return;
        setrlimit(RLIMIT_FSIZE, &before_);
        signal(SIGXFSZ, SIG_DFL);
        ok_ = false;
    }

private:
    struct rlimit before_ {};
    bool ok_ = false;
};

}  // namespace brtest
