// A search engine for tests: results are a table per search text, the
// searches asked are recorded, and each result read can be held, so that a
// test can stop a run half-way.
#pragma once

#include "platform/everything/IEverythingEngine.h"

#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <functional>

class FakeEverythingEngine final : public IEverythingEngine {
public:
    struct Result {
        QString fullPath;
        uint32_t attributes = 0;
        int64_t size = 0;
        uint64_t modified = 0;  // FILETIME
    };

    void addResult(const QString& search, const Result& r) { table_[search].append(r); }
    QStringList searches() const
    {
        QMutexLocker lock(&mutex_);
        return searches_;
    }
    // Called with a result's index before each read of it, on the reading
    // thread; set before the run starts.
    void setReadHook(std::function<void(uint32_t index)> hook) { readHook_ = std::move(hook); }

    void setSearch(const QString& text) override { search_ = text; }
    void setRequestFlags(uint32_t flags) override { flags_ = flags; }
    bool query(bool) override
    {
        QMutexLocker lock(&mutex_);
        searches_.append(search_);
        current_ = table_.value(search_);
        return true;
    }
    uint32_t numResults() override { return uint32_t(current_.size()); }
    uint32_t resultAttributes(uint32_t i) override { return at(i).attributes; }
    QString resultFileName(uint32_t i) override { return at(i).fullPath.section(QLatin1Char('/'), -1); }
    bool resultSize(uint32_t i, int64_t* size) override
    {
        *size = at(i).size;
        return true;
    }
    QString resultFullPathName(uint32_t i) override { return at(i).fullPath; }
    bool resultDateModified(uint32_t i, uint64_t* t) override
    {
        *t = at(i).modified;
        return true;
    }
    uint32_t requestFlags() const { return flags_; }

private:
    const Result& at(uint32_t i);

    QHash<QString, QVector<Result>> table_;
    QVector<Result> current_;
    QString search_;
    std::atomic<uint32_t> flags_{0};
    std::function<void(uint32_t)> readHook_;
    mutable QMutex mutex_;
    QStringList searches_;
};
