// The search of one drive: counts, then lists the keys of the files that
// match the words (and the type filter), on a connection of its own, and
// hands the count and every key to the relay tagged with its search's
// generation. Damaged pages met on the way are reported as such, so that
// what was listed before them is not taken for the drive's whole result.
// Started and cancelled from the window's thread; run() runs on
// the thread itself. The owner deletes it only after it has finished.
#pragma once

#include <QChar>
#include <QString>
#include <QThread>
#include <QVector>
#include <atomic>
#include <memory>

class CMsgLoop;
class CppSQLite3DB;

class CSearchThread : public QThread {
    Q_OBJECT
public:
    // Hits are handed over in batches: the first small, so that the first
    // hit reaches the window at once, each next one twice as large up to
    // the largest.
    static constexpr int kFirstHandOver = 64;
    static constexpr int kLargestHandOver = 4096;

    // Takes ownership of db, which may be null when the connection could not
    // be opened: the search then reports 0 hits and finishes. letter names
    // the drive in the reports of damage.
    CSearchThread(CMsgLoop* msgLoop, CppSQLite3DB* db, QChar letter);
    ~CSearchThread() override;
    CSearchThread(const CSearchThread&) = delete;
    CSearchThread& operator=(const CSearchThread&) = delete;

    // Stores the words and the type filter and starts the thread.
    void startSearch(const QString& words, const QString& typeFilter, quint64 generation);
    // The code of the error that kept the connection from opening (0: none).
    void setOpenFailure(int code) { openFailure_ = code; }
    // Stops the listing at its next row; the thread is not waited for.
    void cancel();
    // Cancels and interrupts the running statement (shutdown); thread-safe.
    void interrupt();

    bool isRunning() const { return running_.load(); }
    qint32 hitCount() const { return count_.load(); }

public Q_SLOTS:
    void run() override;

private:
    // Counts, then lists; false when nothing is to be reported (no count
    // row, or cancelled before the count).
    bool countAndList();
    // After a failed statement: damage is reported with the hits that were
    // counted but never listed.
    void reportFailure(int code);
    // Hands the hits listed since the last hand-over to the relay.
    void handOver();

    std::atomic<bool> running_{true};
    std::atomic<qint32> count_{0};
    // Whether the count was reported, and the hits listed since.
    bool counted_ = false;
    qint32 listed_ = 0;
    QVector<qint64> batch_;
    CMsgLoop* msgLoop_;
    QChar letter_;
    QString typeFilter_;
    QString words_;
    quint64 generation_ = 0;
    int openFailure_ = 0;
    std::unique_ptr<CppSQLite3DB> db_;
};
