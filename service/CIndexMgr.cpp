#include "service/CIndexMgr.h"

#include "platform/ApplicationFolder.h"
#include "platform/everything/linux/EverythingStandIn.h"
#include "platform/threads/IdlePriority.h"
#include "service/CConfigExtensionStore.h"
#include "service/CEnumer.h"
#include "service/CIndexer.h"
#include "service/CWatcher.h"
#include "service/ScanDrive.h"
#include "store/CConfigDB.h"
#include "store/PrivateInstallation.h"
#include "store/SqliteSetup.h"
#include "store/Utilities.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtDebug>
#include <omp.h>
#include <unistd.h>

namespace {

// How long a stop waits once the components have stopped.
constexpr unsigned long kStopPauseMs = 2000;
// Between tries to read the extension list while another process holds
// config.db.
constexpr int kListRetryMs = 250;

}  // namespace

CIndexMgr::CIndexMgr()
    : QThread(nullptr),
      extensionStore_(new CConfigExtensionStore),
      engine_(new EverythingStandIn),
      reloadRetry_(new QTimer(this))
{
    reloadRetry_->setSingleShot(true);
    reloadRetry_->setInterval(kListRetryMs);
    connect(reloadRetry_, &QTimer::timeout, this, [this] { retryReload(); });
    // Failures are ignored: the parts that need a privilege report their own.
    enablePrivilege(QStringLiteral("SeDebugPrivilege"), true);
    enablePrivilege(QStringLiteral("SeBackupPrivilege"), true);
    enablePrivilege(QStringLiteral("SeRestorePrivilege"), true);
    // The SQLite layer (page codec, functions, tokenizers) before the first
    // open of any database.
    brstore::initSqlite();
    // What the service writes is its user's alone, also what an older
    // version left open to others; settled before any of it is opened.
    for (const QString& warning : brstore::makeInstallationPrivate())
        qWarning("BRService: %s", qPrintable(warning));
    initConfigStore();
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    if (processors > 2) {
        omp_set_num_threads(static_cast<int>(processors));
        omp_set_dynamic(1);
    }
}

CIndexMgr::~CIndexMgr()
{
    // A thread still running here would be a fault of the caller; waiting is
    // better than Qt's abort on destroying a running thread.
    if (isRunning()) {
        exit(0);
        wait();
    }
}

bool CIndexMgr::startIndexing()
{
    if (started_)
        return true;
    started_ = true;
    // What the last run could not write goes before anything this one writes.
    resumeConfigWrites();
    // Started at the inherited priority; run lowers its own thread to the
    // idle priority first (Qt's IdlePriority would be SCHED_IDLE, which can
    // starve the indexing for ever on a machine that is never idle).
    start();
    return true;
}

void CIndexMgr::run()
{
    boost::mutex::scoped_lock lock(runMutex);
    brplatform::setCurrentThreadIdlePriority();
    // The components read the extension list as they are made. Another
    // program of the user may hold config.db (a sqlite3 shell inside a
    // transaction) for as long as it likes: the list is awaited here, where
    // a stop still ends the wait.
    while (extensionStore_->refresh() == StoreRead::Busy) {
        if (stopping_.load())
            return;
        QThread::msleep(kListRetryMs);
    }

    // Created here, so that the databases' commit timers and queued commits
    // belong to this thread's event loop.
    auto* newIndexer = new CIndexer();
    auto* newEnumer = new CEnumer(newIndexer, extensionStore_.get(), engine_.get(), systemDrives);
    auto* newWatcher = new CWatcher(newIndexer, extensionStore_.get(), systemDrives);
    // A drive watched again after its watch ended (notices lost) or failed:
    // what changed meanwhile is found by a new enumeration.
    newWatcher->setRescanHandler([this] { enumerateAgain(); });
    // Not consulted: with no database the enumeration and the watches still
    // run, and the indexer drops the files of drives without one.
    newIndexer->openDatabases();
    // The index's and the settings' writes are the service's own work.
    newWatcher->setOwnFolders({brplatform::applicationFolder(), newIndexer->indexFolder()});
    // A drive whose database was rebuilt after damage is filled again by a
    // new enumeration (a run over every drive: the others' unchanged files
    // are skipped). Runs on this thread, the indexer's.
    connect(newIndexer, &CIndexer::msgDriveNeedsEnumeration, newIndexer, [this](QChar) { enumerateAgain(); });
    newIndexer->start();
    indexer.store(newIndexer, std::memory_order_release);
    // Arms the watches from this thread, whose loop then serves them. Armed
    // before the enumeration lists the drives: a folder moved or removed
    // after the walk has passed it and before its watch existed would leave
    // its rows behind until the next start (the notices queue until the
    // loop runs, and a change still queued follows its file's moves).
    newWatcher->start();
    watcher.store(newWatcher, std::memory_order_release);
    newEnumer->start();
    enumer.store(newEnumer, std::memory_order_release);

    // Returns at once when a stop has already asked the loop to exit.
    exec();

    // The loop has ended: the components are stopped, and released, here on
    // the thread they were created on, which owns their timers and
    // notifiers (they cannot be stopped from another thread). The main
    // thread's stopIndexing waits for this before its pause.
    if (CEnumer* e = [this] {
            std::lock_guard<std::mutex> g(enumerationLock_);
            return enumer.exchange(nullptr, std::memory_order_acq_rel);
        }()) {
        e->stop();
        delete e;
    }
    if (CWatcher* w = watcher.exchange(nullptr, std::memory_order_acq_rel)) {
        w->stop();
        delete w;
    }
    if (CIndexer* i = indexer.exchange(nullptr, std::memory_order_acq_rel)) {
        i->stop();  // commits every open index database
        delete i;
    }
}

void CIndexMgr::stopIndexing()
{
    stopping_ = true;
    reloadRetry_->stop();
    exit(0);
    // The thread may not have taken the run mutex yet (a stop right after
    // the start, or a busy machine): waiting for the thread itself makes
    // sure that run has created, started, stopped and released every
    // component, so none is left running.
    wait();
    boost::mutex::scoped_lock lock(runMutex);
    // The pause writes what the settings store kept back while its files
    // were busy; whatever another process still holds them for is dropped,
    // so that no lock of another process's can hold up the stop.
    QElapsedTimer paused;
    paused.start();
    finishConfigWrites(static_cast<int>(kStopPauseMs));
    const qint64 left = qint64(kStopPauseMs) - paused.elapsed();
    if (left > 0)
        QThread::msleep(static_cast<unsigned long>(left));
}

void CIndexMgr::reloadConfig()
{
    qDebug("Get cmd BR_SERVICE_RELOAD_CONFIG");
    reloadRetry_->stop();
    if (listReadNow())
        applyReload();
    else
        qDebug("Reload: another process holds config.db; the extensions are read once it lets go");
}

bool CIndexMgr::listReadNow()
{
    // The main thread answers every control: it must not wait on a lock
    // that another process holds.
    if (extensionStore_->refresh() != StoreRead::Busy)
        return true;
    reloadRetry_->start();
    return false;
}

void CIndexMgr::retryReload()
{
    if (!stopping_.load() && listReadNow())
        applyReload();
}

void CIndexMgr::applyReload()
{
    // The window may send the command right after starting the service,
    // before the components exist.
    enumerateAgain();
    if (CWatcher* w = watcher.load(std::memory_order_acquire)) {
        w->reloadExtensions();
        w->reviveWatches();
    }
}

void CIndexMgr::checkIndexes()
{
    qDebug("Get cmd BR_SERVICE_CHECK_INDEX");
    // The indexer is released only after stopIndexing, which never runs at
    // the same time as a command.
    if (CIndexer* i = indexer.load(std::memory_order_acquire))
        i->checkDatabases();
}

void CIndexMgr::enumerateAgain()
{
    // The reload (main thread) and a revived watch (this manager's thread)
    // may both ask at once; the enumerator takes one control at a time.
    std::lock_guard<std::mutex> g(enumerationLock_);
    if (CEnumer* e = enumer.load(std::memory_order_acquire))
        e->reload();
}
