// Recording fakes of the indexer sink and the settings store for the
// enumerator and watcher tests.
#pragma once

#include "service/IExtensionStore.h"
#include "service/IIndexSink.h"
#include "store/CDocFile.h"

#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QVector>

#include <ostream>

// Stands in for the indexer's sink and the extension settings, so that tests can check which calls
// the code under test made. Each override takes its object's mutex and records its arguments,
// since calls may come from other threads than the test's. The sink's list getters return copies
// made under that lock, while the fields are public and reading one directly takes no lock. The
// printer makes a failed comparison show a QString as quoted text; it sits outside the namespace
// because argument-dependent lookup searches QString's own, the global one.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace brtest {

class RecordingSink final : public IIndexSink {
public:
    // Holds values read from the file object during the call, so a record stays valid and
    // unchanged whatever happens to that object later.
    struct Added {
        QString path, ext;
        int64_t time;
        int64_t size;
        bool rewritten;
    };
    bool addFile(std::shared_ptr<CDocFile> file) override
    {
        QMutexLocker l(&mutex);
        added.append({file->path(), file->ext(), file->time(), file->size(), file->rewritten()});
        return true;
    }
    QVector<Added> addedRecords()
    {
        QMutexLocker l(&mutex);
        return added;
    }
    bool removeFile(const QString& path) override
    {
        QMutexLocker l(&mutex);
        removed.append(path);
        return true;
    }
    bool removeFolder(const QString& path) override
    {
        QMutexLocker l(&mutex);
        removedFolders.append(path);
        return true;
    }
    QStringList removedFolderPaths()
    {
        QMutexLocker l(&mutex);
        return removedFolders;
    }
    bool renameFile(const QString& o, const QString& n, PathKind kind) override
    {
        QMutexLocker l(&mutex);
        // The arrow keeps the kind of rename in the text: a file gives "a -> b", a folder "a =>
        // b".
        renamed.append(o + QLatin1String(kind == PathKind::kFolder ? " => " : " -> ") + n);
        return true;
    }
    void passStarted() override
    {
        QMutexLocker l(&mutex);
        ++passes;
    }
    void passFinished(const QStringList& completeRoots) override
    {
        QMutexLocker l(&mutex);
        // Adds one element per finished pass, even when no root was complete, so the size of the
        // list counts the finished passes.
        finished.append(completeRoots);
    }
    void logLine(const QString& line) override
    {
        QMutexLocker l(&mutex);
        logs.append(line);
    }
    QStringList addedPaths()
    {
        QMutexLocker l(&mutex);
        QStringList out;
        // Order and repeats are kept: a path added twice appears twice.
        for (const Added& a : added)
            out.append(a.path);
        return out;
    }
    QStringList removedPaths()
    {
        QMutexLocker l(&mutex);
        return removed;
    }
    QStringList renames()
    {
        QMutexLocker l(&mutex);
        return renamed;
    }
    // Empties the file and folder records only; logs, passes and finished run on, so a test
    // compares those with their earlier values.
    void clear()
    {
        QMutexLocker l(&mutex);
        added.clear();
        removed.clear();
        removedFolders.clear();
        renamed.clear();
    }

    // Not recursive: a test that holds it to read a field must not call a method of the sink
    // meanwhile, or it deadlocks.
    QMutex mutex;
    QVector<Added> added;
    QStringList removed, removedFolders, renamed;
    QStringList logs;  // the lines for log.db
    int passes = 0;
    QList<QStringList> finished;  // the complete roots of each pass that ended
};

class FakeStore final : public IExtensionStore {
public:
    explicit FakeStore(QStringList exts) : extensions(std::move(exts)) {}
    QStringList indexStatExtensions() override
    {
        QMutexLocker l(&mutex);
        // Every read throws while the flag is set, and the locker releases the mutex on the way
        // out; writes still succeed.
        if (failReads)
            throw std::runtime_error("database is locked");
        return extensions;
    }
    void setIndexStatTotal(const QString& ext, int total) override
    {
        QMutexLocker l(&mutex);
        // The hash keeps the last value only, the list every call in order: totals 3 and then 5
        // for txt leave 5 here, but "total txt 3" and "total txt 5" in writes.
        totals[ext] = total;
        writes.append(QStringLiteral("total %1 %2").arg(ext).arg(total));
    }
    void setIndexStatStat(const QString& ext, int stat) override
    {
        QMutexLocker l(&mutex);
        states[ext] = stat;
        writes.append(QStringLiteral("stat %1 %2").arg(ext).arg(stat));
    }

    QMutex mutex;
    QStringList extensions;
    bool failReads = false;
    QHash<QString, int> totals, states;
    // Totals and states share this one list, so a test can check the order between the two kinds
    // of write.
    QStringList writes;
};

}  // namespace brtest
