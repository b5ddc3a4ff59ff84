// The index manager: the thread that creates the service's indexing
// components (indexer, enumerator, watcher), opens one index database per
// readable drive and runs the event loop in which the databases' commit
// timers and the watches' notices are served.
//
// Constructed on the main thread (enables the privileges, opens the
// settings-and-log store, sets the OpenMP thread count); startIndexing,
// stopIndexing, reloadConfig and checkIndexes are called on the main thread, each by one
// service control event, never at the same time. The thread runs once per
// process: started by the first startIndexing, ended by stopIndexing.
//
// The components are created on the manager thread; their pointers are
// published once each component has been started, so that the main thread
// sees either nothing or a running component. When the loop ends, the same
// thread stops them (the indexer commits every open database) and releases
// them, since their timers and notifiers belong to it.
#pragma once

#include <QThread>
#include <atomic>
#include <boost/thread/mutex.hpp>
#include <memory>
#include <mutex>

class CConfigExtensionStore;
class CEnumer;
class CIndexer;
class CWatcher;
class IEverythingEngine;
class QTimer;

class CIndexMgr : public QThread {
    Q_OBJECT
public:
    CIndexMgr();
    // Waits for the thread when a stop never came (its components then
    // stop and go as at a stop).
    ~CIndexMgr() override;
    CIndexMgr(const CIndexMgr&) = delete;
    CIndexMgr& operator=(const CIndexMgr&) = delete;

    // Starts the manager thread at the idle priority (nice 19, I/O
    // best-effort 7). True.
    bool startIndexing();
    // Ends the thread's event loop, after which the thread stops the
    // enumerator, the watcher and the indexer (which commits every open
    // database); waits for that, then 2 seconds more. Returns when all that
    // is done, also when the thread had not yet reached its loop.
    void stopIndexing();
    // Command 1: the enumerator reads the extension list again and runs
    // once more over every drive, the watcher takes the new list and arms
    // again every drive watch that had ended. Components that do not exist
    // yet are skipped. Returns at once whatever another process holds:
    // while config.db cannot be read, the reload is done from the main
    // thread's loop as soon as it can.
    void reloadConfig();
    // Command 2 (a reader met damage): every page of every index database
    // is read once more in the background; a damaged database is rebuilt
    // and its drive enumerated again.
    void checkIndexes();

protected:
    void run() override;

private:
    // The enumerator reads its extensions again and runs over every drive
    // (unchanged files are skipped).
    void enumerateAgain();
    // The reload once the extension list has been read.
    void applyReload();
    // Reads the extension list without waiting; false, with a retry armed,
    // while another process holds config.db.
    bool listReadNow();
    // Tries the reload that config.db's lock held back.
    void retryReload();

    std::atomic<CIndexer*> indexer{nullptr};
    std::atomic<CEnumer*> enumer{nullptr};
    std::atomic<CWatcher*> watcher{nullptr};
    boost::mutex runMutex;  // held by run from its first step until it returns
    // Serialises the enumerator's reloads (command 1 on the main thread, a
    // rebuilt database on this thread) with its release.
    std::mutex enumerationLock_;

    // What the enumerator and the watcher read their extensions from, and
    // the file-search engine the enumerator asks first.
    std::unique_ptr<CConfigExtensionStore> extensionStore_;
    std::unique_ptr<IEverythingEngine> engine_;
    bool started_ = false;
    // Set by the stop before the loop is asked to end: the thread waits for
    // the extension list only until then.
    std::atomic<bool> stopping_{false};
    QTimer* reloadRetry_;  // main thread
};
