// Finds, once per run, every file on the local drives whose name ends with
// one of the indexed extensions and hands it to the indexer. A run asks the
// file-search engine first (a probe with "*.exe"; more than 5 results means
// it answers) and otherwise scans each drive with a CVolumeScanner, once for
// all extensions. It records for each extension the number of files found
// and marks it finished. A run is framed by the indexer's passStarted and
// passFinished, which is told the drives that were listed completely (none
// after a stop), so that the rows of files deleted meanwhile go.
//
// start, stop and reload are called from one thread at a time (the
// index-manager thread, then the main thread); the run itself is on a
// thread of its own with OpenMP workers inside.
#pragma once

#include "service/IFileSearchCallback.h"
#include "service/ScanDrive.h"

#include <QHash>
#include <QStringList>
#include <atomic>
#include <boost/thread/thread.hpp>
#include <functional>
#include <mutex>

class IIndexSink;
class IExtensionStore;
class IEverythingEngine;

class CEnumer : public IFileSearchCallback {
public:
    using DriveSource = std::function<ScanDriveList()>;

    // None of the pointers is owned; each must outlive the enumerator.
    CEnumer(IIndexSink* indexer, IExtensionStore* store, IEverythingEngine* engine, DriveSource drives);
    virtual ~CEnumer();
    CEnumer(const CEnumer&) = delete;
    CEnumer& operator=(const CEnumer&) = delete;

    // Probes the engine on the calling thread and starts the run. Always true.
    bool start();
    // Sets the stop flag and waits for the run. Always true.
    bool stop();
    // stop, read the extension list again, start.
    void reload();
    // Waits until the current run has ended by itself (tests and tools).
    void waitForFinished();

    void onFileFound(const FoundFile& file) override;
    bool isStopped() override;
    // Written to log.db, so that the file missing from every search is
    // accounted for.
    void onNameNotUtf8(const QByteArray& path) override;

private:
    void enumerateWithSdk(QStringList exts);
    void scanVolumes(QStringList exts);
    void loadExtensions();
    QStringList runList() const;

    IIndexSink* indexer;
    IExtensionStore* store_;
    IEverythingEngine* engine_;
    DriveSource drives_;
    QStringList extensions;
    QHash<QString, int32_t> extCounts;  // guarded by countsMutex_
    std::mutex countsMutex_;
    std::atomic<bool> stopFlag{false};
    boost::thread runThread;
};
