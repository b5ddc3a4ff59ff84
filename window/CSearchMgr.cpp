#include "window/CSearchMgr.h"

#include "platform/ApplicationFolder.h"
#include "platform/kobj/IKernelObjects.h"
#include "store/CConfigDB.h"
#include "store/DriveRoots.h"
#include "window/CMsgLoop.h"
#include "window/CSearch.h"
#include "window/SearchQuery.h"

#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>

namespace {

const QString kAllDrives = QStringLiteral("*");

// Status byte 3 (queues empty) or 4 (indexing, starting): the service has
// written its block.
constexpr int8_t kStateIdle = 3;
constexpr int8_t kStateBusy = 4;

// Above this many hits the listing text warns that it may take a while.
constexpr qint32 kManyHits = 10000;
// Elapsed times above this are shown halved.
constexpr qint64 kHalveAboveMs = 4000;

// A drive chooser entry is the letter, ": " and the drive's root folder.
QString missingDriveText(const QString& drive)
{
    const QChar letter = drive.isEmpty() ? QChar() : drive.at(0);
    const int colon = drive.indexOf(QLatin1String(": "));
    const QString root = colon < 0 ? QString() : drive.mid(colon + 2).trimmed();
    if (root.isEmpty())
        return QStringLiteral("Drive %1 does not exist.").arg(letter);
    return QStringLiteral("Drive %1 (%2) does not exist.").arg(letter).arg(root);
}

QString seconds(qint32 elapsedMs) { return QString::number(float(elapsedMs) / 1000.0f, 'g'); }

}  // namespace

CSearchMgr::CSearchMgr(CMsgLoop* msgLoop) : CSearchMgr(msgLoop, brplatform::systemKernelObjects()) {}

CSearchMgr::CSearchMgr(CMsgLoop* msgLoop, brplatform::IKernelObjects& objects)
    : msgLoop_(msgLoop), status_(objects)
{
    connect(msgLoop_, &CMsgLoop::msgSingleSearchFinish, this, &CSearchMgr::OnSingleSearchFinish,
            Qt::DirectConnection);
    connect(msgLoop_, &CMsgLoop::msgRowCount, this, &CSearchMgr::OnAddRow, Qt::DirectConnection);
    connect(msgLoop_, &CMsgLoop::msgIndexDamaged, this, &CSearchMgr::OnIndexDamaged, Qt::DirectConnection);
}

CSearchMgr::~CSearchMgr() { shutdown(); }

void CSearchMgr::shutdown()
{
    {
        QMutexLocker lock(&abortLock_);
        abort_.store(true);
        abortWake_.wakeAll();
    }
    wait();
    stopAll();
    // Old searches may still emit until they are waited for; a new
    // generation drops what they emit from here on.
    msgLoop_->beginGeneration();
    for (CSearch* s : driveMap_)
        delete s;  // interrupts and waits for the drive's threads
    driveMap_.clear();
}

bool CSearchMgr::startLoading()
{
    start(QThread::InheritPriority);
    return true;
}

bool CSearchMgr::serviceStarted() const
{
    QStringList logs;
    const int8_t state = status_.state();
    return status_.newFiles() > 0 || state == kStateIdle || state == kStateBusy || readLogs(logs) > 0;
}

QString CSearchMgr::indexFolder()
{
    QString folder;
    if (settingValue(QStringLiteral("IndexPath"), folder) && !folder.isEmpty())
        return folder;
    return brplatform::applicationFolder();
}

CSearchMgr::StartFailure CSearchMgr::startFailure() const
{
    QMutexLocker lock(&abortLock_);
    return failure_;
}

ServiceState CSearchMgr::failedState() const
{
    QMutexLocker lock(&abortLock_);
    return failedState_;
}

bool CSearchMgr::waitForService()
{
    // The service may have been restarted with an index that is up to date:
    // then nothing is queued and nothing failed, but its status thread has
    // set the state byte, which ends the wait too. A service that cannot
    // start shows no sign at all: the manager's report of a stop, or the
    // limit, ends the wait then, and the window works over the databases
    // that exist.
    QElapsedTimer waited;
    waited.start();
    StartFailure failure = NoFailure;
    ServiceState state;
    while (!abort_.load() && !serviceStarted()) {
        if (probe_) {
            state = probe_();
            // It may have written its block just before it stopped.
            if (state.state == ServiceState::kStopped && !serviceStarted()) {
                failure = ServiceStopped;
                break;
            }
        }
        const qint64 left = startLimitMs_ - waited.elapsed();
        if (left <= 0) {
            failure = StartTimedOut;
            break;
        }
        msgLoop_->emitSetStatusbar(
            QStringLiteral("Full-Text Search Enging is starting, please wait a moment..."));
        QMutexLocker lock(&abortLock_);
        if (!abort_.load())
            abortWake_.wait(&abortLock_, static_cast<unsigned long>(std::min<qint64>(waitIntervalMs_, left)));
    }
    QMutexLocker lock(&abortLock_);
    failure_ = failure;
    failedState_ = state;
    return !abort_.load();
}

void CSearchMgr::run()
{
    if (!waitForService())
        return;

    const QString folder = indexFolder();
    const brplatform::DriveList drives = loadDriveList(false);
    for (const brplatform::DriveInfo& d : drives.drives()) {
        if (abort_.load())
            return;
        if (!d.readable)
            continue;
        auto* search = new CSearch(folder, msgLoop_);
        if (search->load(d.letter, d.root)) {
            // The reaping timer needs an event loop, which this thread never
            // runs: the object and its timer go to the window's thread.
            search->moveToEventThread(thread());
            driveMap_.insert(d.letter, search);
        } else {
            delete search;
        }
    }

    if (status_.state() == kStateBusy)
        msgLoop_->emitSetStatusbar(QStringLiteral(
            "Load all index database successful. But some files are still being processed and "
            "your search results may be temporarily incomplete."));
    else
        msgLoop_->emitSetStatusbar(QStringLiteral("Load all index database successful."));
}

void CSearchMgr::startSearch(const QString& words, const QString& drive, const QString& typeFilter)
{
    // Whatever an earlier search still emits is dropped from here on.
    const quint64 generation = msgLoop_->beginGeneration();
    {
        QMutexLocker lock(&countLock_);
        total_ = reported_ = finished_ = 0;
        damaged_.clear();
        drive_ = drive;
        generation_ = generation;
        clock_.start();
    }
    const QString folded = brwindow::foldWhiteSpace(words);
    msgLoop_->emitSetStatusbar(tr("Searching..."), generation);

    if (drive == kAllDrives) {
        for (CSearch* s : driveMap_)
            s->startSearch(folded, typeFilter, generation);
        return;
    }
    const QChar letter = drive.isEmpty() ? QChar() : drive.at(0);
    const auto it = driveMap_.constFind(letter);
    if (it == driveMap_.constEnd()) {
        msgLoop_->emitSetStatusbar(missingDriveText(drive), generation);
        return;
    }
    it.value()->startSearch(folded, typeFilter, generation);
}

void CSearchMgr::stopAll()
{
    for (CSearch* s : driveMap_)
        s->stopSearch();
    // From here on the cancelled threads' hits and counts are dropped.
    msgLoop_->beginGeneration();
    QMutexLocker lock(&countLock_);
    total_ = 0;
}

bool CSearchMgr::pathOfCrc(qint64 crc, QString& path)
{
    for (CSearch* s : driveMap_)
        if (s->pathOfCrc(crc, path))
            return true;
    return false;
}

bool CSearchMgr::snippetOf(qint64 crc, const QString& words, QString& snippet)
{
    // The drive that knows the key holds the file's text.
    QString path;
    for (CSearch* s : driveMap_)
        if (s->pathOfCrc(crc, path))
            return s->snippetOf(crc, words, snippet);
    return false;
}

qint32 CSearchMgr::reportedElapsed(qint64 elapsedMs)
{
    if (elapsedMs > kHalveAboveMs)
        elapsedMs /= 2;
    return qint32(qMin<qint64>(elapsedMs, std::numeric_limits<qint32>::max()));
}

QString CSearchMgr::listingText(qint32 total, qint32 elapsedMs)
{
    if (total > kManyHits)
        return QStringLiteral("Get %1 file(s) in %2 s, listing... (It may take awhile due to too many files)")
            .arg(QString::number(total), seconds(elapsedMs));
    return QStringLiteral("Get %1 file(s) in %2 s, listing...").arg(QString::number(total), seconds(elapsedMs));
}

QString CSearchMgr::finishText(qint32 total, qint32 elapsedMs, const QString& damaged)
{
    if (damaged.isEmpty())
        return QStringLiteral("Get %1 file(s) in %2 s, search finish.").arg(QString::number(total), seconds(elapsedMs));
    QStringList letters;
    for (QChar l : damaged)
        letters << QString(l);
    const QString text = damaged.size() == 1
                             ? QStringLiteral("Get %1 file(s) in %2 s; the index of drive %3 is damaged, its results are incomplete.")
                             : QStringLiteral(
                                   "Get %1 file(s) in %2 s; the indexes of drives %3 are damaged, their results are incomplete.");
    return text.arg(QString::number(total), seconds(elapsedMs), letters.join(QLatin1String(", ")));
}

void CSearchMgr::OnAddRow(const qint32& rowCount)
{
    // Several drive threads report at once: the counters and the choice of
    // the one call that shows the text are taken under one lock.
    QMutexLocker lock(&countLock_);
    ++reported_;
    total_ += rowCount;
    if (reported_ == driveMap_.size() || drive_ != kAllDrives) {
        elapsed_ = reportedElapsed(clock_.elapsed());
        // The relay passes counts of the current search only, which is the
        // last one started.
        msgLoop_->emitSetStatusbar(listingText(total_, elapsed_), generation_);
    }
}

void CSearchMgr::OnIndexDamaged(QChar letter, qint32 unlisted)
{
    // The total then counts the hits that were listed, and the finish names
    // the drive instead of presenting the list as complete.
    QMutexLocker lock(&countLock_);
    total_ -= unlisted;
    if (!damaged_.contains(letter)) {
        damaged_ += letter;
        std::sort(damaged_.begin(), damaged_.end());
    }
}

void CSearchMgr::OnSingleSearchFinish()
{
    QMutexLocker lock(&countLock_);
    ++finished_;
    if (finished_ == driveMap_.size() || drive_ != kAllDrives) {
        msgLoop_->emitSetStatusbar(finishText(total_, elapsed_, damaged_), generation_);
        msgLoop_->emitSetStatus(0, generation_);
    }
}
