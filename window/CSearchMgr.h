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
#include <QMap>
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

    // The status texts, exposed for their number formats.
    static qint32 reportedElapsed(qint64 elapsedMs);
    static QString listingText(qint32 total, qint32 elapsedMs);
    // damaged: the drives whose index was found damaged, in letter order.
    static QString finishText(qint32 total, qint32 elapsedMs, const QString& damaged = QString());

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

private:
    bool serviceStarted() const;
    // The start-up wait; false when it was aborted.
    bool waitForService();
    // IndexPath, else the application folder.
    static QString indexFolder();

    CMsgLoop* msgLoop_;
    QString drive_;  // guarded by countLock_
    CMemeryShare status_;
    QMutex countLock_;
    qint32 total_ = 0;     // guarded by countLock_
    qint32 reported_ = 0;  // guarded by countLock_
    qint32 finished_ = 0;  // guarded by countLock_
    qint32 elapsed_ = 0;   // guarded by countLock_
    quint64 generation_ = 0;  // of the last search started; guarded by countLock_
    QString damaged_;         // letters, in order; guarded by countLock_
    QElapsedTimer clock_;  // guarded by countLock_
    QMap<QChar, CSearch*> driveMap_;

    // The start-up wait, ended early by the destructor.
    mutable QMutex abortLock_;
    QWaitCondition abortWake_;
    std::atomic<bool> abort_{false};
    int waitIntervalMs_ = 1000;
    int startLimitMs_ = kStartLimitMs;
    std::function<ServiceState()> probe_;
    StartFailure failure_ = NoFailure;  // guarded by abortLock_
    ServiceState failedState_;          // guarded by abortLock_
};
