// One drive's index database as the window uses it: the read-only load
// connection, the map from key to path loaded once, the drive's current
// search thread and the cancelled ones waiting to be released.
//
// Made and loaded on the search manager's thread, then moved to the window's
// thread (moveToThread), whose event loop runs the reaping timer; from then
// on every function is called from the window's thread.
#pragma once

#include <QChar>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <list>
#include <memory>

class CMsgLoop;
class CppSQLite3DB;
class CSearchThread;
struct sqlite3;

class CSearch : public QObject {
    Q_OBJECT
public:
    // indexFolder: the folder of the index databases (IndexPath). Creates
    // and starts the reaping timer.
    CSearch(const QString& indexFolder, CMsgLoop* msgLoop);
    // Interrupts and waits for the current and the cancelled threads.
    ~CSearch() override;
    CSearch(const CSearch&) = delete;
    CSearch& operator=(const CSearch&) = delete;

    // Moves the object and its reaping timer to thread, whose event loop
    // then runs the timer. Called on the object's current thread.
    void moveToEventThread(QThread* thread);

    // Why a drive's index did not load.
    enum LoadFailure {
        Loaded,
        NoIndex,       // no database file yet
        NoPermission,  // the file, its folder or the key cannot be read
        Damaged,       // not a database, or pages that fail their check
        HotJournal,    // a commit was cut off; only the service can roll it back
        OpenFailed,    // anything else (failureDetail says what)
        RootUnlisted   // the drive's own folder cannot be listed (missing, unmounted)
    };

    // Stores the drive and returns loadIndexDb().
    bool load(QChar letter, const QString& root);
    // True when indexFolder/<letter>.db opened and its paths are loaded;
    // otherwise failure() says why.
    bool loadIndexDb();
    LoadFailure failure() const { return failure_; }
    const QString& failureDetail() const { return failureDetail_; }
    // What failure means for drive letter, as the status bar says it; a
    // commit cut off is described by whether the service runs to roll it
    // back.
    static QString failureText(LoadFailure failure, QChar letter, const QString& detail = QString(),
                               bool serviceRunning = true);

    // The path of key, from the map or else from file_list; false when the
    // drive does not know the key or the query fails.
    bool pathOfCrc(qint64 crc, QString& path);

    // Starts a search thread on a second connection; the caller has stopped
    // the previous one.
    void startSearch(const QString& words, const QString& typeFilter, quint64 generation);
    // Cancels the current thread, interrupts its statement and moves it to
    // the abandoned list.
    void stopSearch();
    // Cancels, interrupts and waits for every thread of the drive.
    void shutdown();

    // The snippet of the file with key crc as tooltip HTML (escaped text,
    // highlighted hits); false, snippet unchanged, when there is none.
    bool snippetOf(qint64 crc, const QString& words, QString& snippet);

    QChar letter() const { return letter_; }
    const QString& root() const { return root_; }
    int pathCount() const { return paths_.size(); }
    // Cancelled threads not yet released.
    int abandonedCount();
    CSearchThread* currentThread() const { return current_.get(); }

    // Called with each search thread's connection before the thread starts
    // (tests hold a statement with a progress handler); empty by default.
    // Set before any search starts.
    static std::function<void(sqlite3*)>& searchConnectionHook();

public Q_SLOTS:
    // Releases the cancelled threads that have finished.
    void OnDelInvalidSearch();

private:
    // Runs the read PRAGMAs every connection of the window gets.
    static void prepareConnection(CppSQLite3DB& db);

    // Sets the failure and returns false.
    bool fail(LoadFailure failure, const QString& detail = QString());

    QMutex mutex_;  // guards abandoned_
    QTimer* timer_;  // Qt child: moves with the object
    QString root_;
    QChar letter_;
    QString indexFolder_;
    CMsgLoop* msgLoop_;
    LoadFailure failure_ = Loaded;
    QString failureDetail_;
    std::unique_ptr<CppSQLite3DB> db_;
    std::shared_ptr<CSearchThread> current_;
    QHash<qint64, QString> paths_;
    std::list<std::shared_ptr<CSearchThread>> abandoned_;  // guarded by mutex_
};
