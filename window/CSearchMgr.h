// The window's search engine. Its thread runs once at start-up: it waits
// until the indexing service shows signs of life, the service manager
// reports it stopped or the start limit has passed without a sign, then
// opens every readable drive's index database from IndexPath and loads its
// paths. Afterwards the
// window's thread starts and stops searches (one CSearchThread per drive),
// turns keys into paths and asks for snippets; the counts and status texts
// come out through the relay.
//
// Threads: startLoading, startSearch, stopAll, pathOfCrc, snippetOf and the
// destructor on the window's thread, the search functions only after the
// loading has finished (the window's busy spinner waits for finished()).
// OnAddRow, OnIndexDamaged and OnSingleSearchFinish run on the search
// threads.
#pragma once

#include <QChar>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <functional>

#include "store/CMemeryShare.h"
#include "window/IServiceControl.h"

class CMsgLoop;
class CSearch;

namespace brplatform {
class IKernelObjects;
}

class CSearchMgr : public QThread {
    Q_OBJECT
public:
    // Opens (or creates) the status block through objects, which must
    // outlive the manager.
    explicit CSearchMgr(CMsgLoop* msgLoop);
    CSearchMgr(CMsgLoop* msgLoop, brplatform::IKernelObjects& objects);
    // Ends the loading, stops every search, interrupts and waits for the
    // search threads, so that nothing emits through the relay afterwards.
    ~CSearchMgr() override;
    CSearchMgr(const CSearchMgr&) = delete;
    CSearchMgr& operator=(const CSearchMgr&) = delete;

    // Starts the loading thread; true.
    bool startLoading();

    // Starts a search over drive ("*" for every drive, else a text whose
    // first character is the drive letter) with typeFilter (an extension
    // without its dot, "*" or "*.*").
    void startSearch(const QString& words, const QString& drive, const QString& typeFilter);
    // Cancels every running search; the threads are not waited for.
    void stopAll();
    // What the destructor does; afterwards no search thread runs.
    void shutdown();

    // The path of a key: the first drive, in letter order, that knows it.
    bool pathOfCrc(qint64 crc, QString& path);
    // The tooltip HTML of the file with key crc for words; false when there
    // is none (snippet unchanged).
    bool snippetOf(qint64 crc, const QString& words, QString& snippet);

    // The loaded drives, in letter order.
    const QMap<QChar, CSearch*>& drives() const { return driveMap_; }

    // A readable drive whose index did not load, and why (CSearch's
    // LoadFailure). Read after finished(), on the window's thread.
    struct DriveFailure {
        QChar letter;
        QString root;
        int failure;
        QString detail;
        bool operator==(const DriveFailure& other) const { return letter == other.letter; }
    };
    QList<DriveFailure> loadFailures() const { return failures_; }
    // What the loading's end says: every index loaded, or which drives were
    // not and why.
    QString loadSummary() const;
    // The same with the status block in serviceState.
    QString loadSummary(int8_t serviceState) const;
    // What a search says when no index is loaded because the loading never
    // ran (the service is not installed).
    void setNotLoadedReason(const QString& reason) { notLoadedReason_ = reason; }
    // Tries again the drives whose index did not load for a reason that
    // passes by itself (no index yet, a commit to finish); true when one
    // loaded. Window's thread, after finished(), with no search running.
    bool retryFailedDrives();

    // Whether the service runs, as the window last saw it: a commit it cut
    // off is described by that. Any thread.
    void setServiceRunning(bool running) { serviceRunning_.store(running); }

    // The status block as the service last wrote it.
    int8_t serviceBlockState() const { return status_.state(); }
    int32_t queuedFiles() const { return status_.newFiles(); }
    int32_t insertedRows() const { return status_.inserted(); }

    // The figures of the last search that finished (its msgSetStatus(0)).
    struct Finish {
        qint32 total = 0;
        qint32 elapsedMs = 0;
        QString damaged;
        QStringList notSearched;
    };
    Finish lastFinish() const;

    // The status texts, exposed for their number formats.
    static qint32 reportedElapsed(qint64 elapsedMs);
    static QString listingText(qint32 total, qint32 elapsedMs);
    // damaged: the drives whose index was found damaged, in letter order;
    // listed: the rows listed while some hits still wait for the user to
    // scroll (-1: none waits); notSearched: why drives were left out.
    static QString finishText(qint32 total, qint32 elapsedMs, const QString& damaged = QString(),
                              qint32 listed = -1, const QStringList& notSearched = QStringList());
    static QString finishText(const Finish& finish, qint32 listed = -1);

    // How long the start-up wait sleeps between two looks (tests shorten it).
    void setWaitInterval(int ms) { waitIntervalMs_ = ms; }
    // How long the start-up wait lasts without any sign of the service.
    static constexpr int kStartLimitMs = 60000;
    void setStartLimit(int ms) { startLimitMs_ = ms; }
    int startLimit() const { return startLimitMs_; }
    // Asks the service manager for the service's state, on the manager's
    // thread; without one only the signs and the limit end the wait. Set
    // before startLoading.
    void setServiceProbe(std::function<ServiceState()> probe) { probe_ = std::move(probe); }

    // Why the start-up wait ended without a sign of the service: it was
    // reported stopped, or the limit passed. Read after finished().
    enum StartFailure { NoFailure, ServiceStopped, StartTimedOut };
    StartFailure startFailure() const;
    // The manager's report when the wait ended without a sign.
    ServiceState failedState() const;

protected:
    void run() override;

private Q_SLOTS:
    void OnSingleSearchFinish();
    void OnAddRow(const qint32& rowCount);
    void OnIndexDamaged(QChar letter, qint32 unlisted);
    void OnIndexWaiting(QChar letter);

private:
    bool serviceStarted() const;
    // The text of a drive's failure.
    QString reasonOf(const DriveFailure& f) const;
    // The same among the drives a search's finish names as not searched.
    QString notSearchedReason(const DriveFailure& f) const;
    // The start-up wait; false when it was aborted.
    bool waitForService();
    // IndexPath, else the application folder.
    static QString indexFolder();
    // Loads drive into the map; false (and a failure noted) when it did not.
    bool loadDrive(const QString& folder, QChar letter, const QString& root);
    // Why a search of letter cannot run (not loaded, its folder gone), or
    // an empty text when it can.
    QString unsearchable(QChar letter, const QString& chooserText) const;
    // Ends a search that searched nothing with text.
    void finishAtOnce(const QString& text, quint64 generation);

    CMsgLoop* msgLoop_;
    QString drive_;  // guarded by countLock_
    CMemeryShare status_;
    mutable QMutex countLock_;
    qint32 total_ = 0;     // guarded by countLock_
    qint32 reported_ = 0;  // guarded by countLock_
    qint32 finished_ = 0;  // guarded by countLock_
    qint32 elapsed_ = 0;   // guarded by countLock_
    qint32 expected_ = 0;  // drive searches started; guarded by countLock_
    QStringList notSearched_;  // guarded by countLock_
    Finish lastFinish_;        // guarded by countLock_
    quint64 generation_ = 0;  // of the last search started; guarded by countLock_
    QString damaged_;         // letters, in order; guarded by countLock_
    QElapsedTimer clock_;  // guarded by countLock_
    QMap<QChar, CSearch*> driveMap_;
    QList<DriveFailure> failures_;
    // Chosen once by the load, as the service chose it at its start: a
    // retry reads the same folder and repeats no refusal.
    QString folder_;
    QString notLoadedReason_ = QStringLiteral("the index databases are not loaded");

    // The start-up wait, ended early by the destructor.
    mutable QMutex abortLock_;
    QWaitCondition abortWake_;
    std::atomic<bool> abort_{false};
    std::atomic<bool> serviceRunning_{true};
    int waitIntervalMs_ = 1000;
    int startLimitMs_ = kStartLimitMs;
    std::function<ServiceState()> probe_;
    StartFailure failure_ = NoFailure;  // guarded by abortLock_
    ServiceState failedState_;          // guarded by abortLock_
};
