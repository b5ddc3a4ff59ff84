// The signal relay between the search threads and the window: the threads
// raise their results through its emitting functions, the window and the
// result list receive them (queued, since the threads are not the window's).
//
// Each search carries a generation. beginGeneration starts a new one and
// returns only when no emission of an older search is still under way; from
// then on the hits, counts and finishes of older searches are dropped. Hits
// an older search had already posted are removed by the receiver
// (CTreeWidget::clearResults). The emitting functions may be called from any
// thread; beginGeneration from the window's thread.
#pragma once

#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <atomic>

class CMsgLoop : public QObject {
    Q_OBJECT
public:
    explicit CMsgLoop(QObject* parent = nullptr);

    // Starts a new search generation and returns it.
    quint64 beginGeneration();
    quint64 generation() const { return generation_.load(); }

    // The search-thread emissions: raised only while generation is current.
    // Each returns false when it dropped the emission.
    bool emitSingleSearchFinish(quint64 generation);
    bool emitInsertItem(qint64 crc, quint64 generation);
    bool emitRowCount(const qint32& rowCount, quint64 generation);

    void emitSetStatusbar(const QString& text);
    void emitSetStatus(quint32 status);

Q_SIGNALS:
    // The search of one drive has ended and is still wanted.
    void msgSingleSearchFinish();
    // One hit: the file's key.
    void msgInsertItem(qint64 crc);
    void msgSetStatusbar(const QString& text);
    // 0: every drive has finished.
    void msgSetStatus(quint32 status);
    // The hit count of one drive.
    void msgRowCount(const qint32& rowCount);

private:
    QObject* parent_;
    // Readers: emissions of the current search; writer: beginGeneration.
    QReadWriteLock generationLock_;
    std::atomic<quint64> generation_{0};
};
