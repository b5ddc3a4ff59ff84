// The signal relay between the search threads and the window: the threads
// raise their results through its emitting functions, the window and the
// result list receive them (queued, since the threads are not the window's).
//
// Each search carries a generation. beginGeneration starts a new one and
// returns only when no emission of an older search is still under way; from
// then on the hits, counts and finishes of older searches are dropped. Hits
// an older search had already posted are removed by the receiver
// (CTreeWidget::clearResults). The status texts and the status of a search
// carry its generation instead: they are raised from within its counts and
// finishes, so by the time the window takes them a newer search may have
// begun, and the window drops them then (isCurrent). Texts not tied to a
// search (the loading) carry kNoGeneration and are always shown. The
// emitting functions may be called from any thread; beginGeneration from the
// window's thread.
#pragma once

#include <QChar>
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QVector>
#include <atomic>

class CMsgLoop : public QObject {
    Q_OBJECT
public:
    explicit CMsgLoop(QObject* parent = nullptr);

    // Starts a new search generation and returns it.
    quint64 beginGeneration();
    quint64 generation() const { return generation_.load(); }
    // The tag of texts that belong to no search; never a search's generation.
    static constexpr quint64 kNoGeneration = 0;
    // Whether what was tagged with generation is still wanted.
    bool isCurrent(quint64 generation) const
    {
        return generation == kNoGeneration || generation == generation_.load();
    }

    // The search-thread emissions: raised only while generation is current.
    // Each returns false when it dropped the emission.
    bool emitSingleSearchFinish(quint64 generation);
    bool emitInsertItems(const QVector<qint64>& crcs, quint64 generation);
    bool emitRowCount(const qint32& rowCount, quint64 generation);
    bool emitIndexDamaged(QChar letter, qint32 unlisted, quint64 generation);
    bool emitIndexWaiting(QChar letter, quint64 generation);

    // Raised whatever the generation: the receiver decides (isCurrent).
    void emitSetStatusbar(const QString& text, quint64 generation = kNoGeneration);
    void emitSetStatus(quint32 status, quint64 generation);

Q_SIGNALS:
    // The search of one drive has ended and is still wanted.
    void msgSingleSearchFinish();
    // Hits, in the order the search listed them: the files' keys. A batch
    // at a time: one queued signal per hit would cost the window more than
    // the search itself.
    void msgInsertItems(const QVector<qint64>& crcs);
    void msgSetStatusbar(const QString& text, quint64 generation);
    // 0: every drive of the search of generation has finished.
    void msgSetStatus(quint32 status, quint64 generation);
    // The hit count of one drive.
    void msgRowCount(const qint32& rowCount);
    // The search of drive letter met damaged pages in its index: of the
    // hits it had counted, unlisted never reached the list.
    void msgIndexDamaged(QChar letter, qint32 unlisted);
    // The search of drive letter could not read its index: a commit of the
    // service was cut off and its journal waits to be rolled back.
    void msgIndexWaiting(QChar letter);

private:
    // Runs raise, holding the read side, when generation is still current.
    template <typename Raise>
    bool emitIfCurrent(quint64 generation, Raise raise)
    {
        QReadLocker lock(&generationLock_);
        if (generation != generation_.load())
            return false;
        raise();
        return true;
    }

    QObject* parent_;
    // Readers: emissions of the current search; writer: beginGeneration.
    QReadWriteLock generationLock_;
    std::atomic<quint64> generation_{0};
};
