#include "window/CSearchMgr.h"

#include "platform/kobj/IKernelObjects.h"
#include "store/CConfigDB.h"
#include "store/DriveRoots.h"
#include "store/IndexFolder.h"
#include "window/CMsgLoop.h"
#include "window/CSearch.h"
#include "window/SearchQuery.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>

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

QString lettersOf(const QString& letters)
{
    QStringList out;
    for (QChar l : letters)
        out << QString(l);
    return out.join(QLatin1String(", "));
}

QString rootGoneText(QChar letter, const QString& root)
{
    return QStringLiteral("the folder of drive %1 (%2) is gone").arg(letter).arg(root);
}

bool passesByItself(int failure)
{
    return failure == CSearch::NoIndex || failure == CSearch::HotJournal || failure == CSearch::RootUnlisted;
}

// Why a drive's folder cannot be listed, as RootUnlisted's detail: the
// folder alone when it is missing, else the folder, a line break and the
// error; empty when it can be listed.
QString whyUnlisted(const QString& root)
{
    DIR* dir = ::opendir(QFile::encodeName(root).constData());
    if (dir) {
        ::closedir(dir);
        return QString();
    }
    if (errno == ENOENT)
        return root;
    return root + QLatin1Char('\n') + QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace

CSearchMgr::CSearchMgr(CMsgLoop* msgLoop) : CSearchMgr(msgLoop, brplatform::systemKernelObjects()) {}

CSearchMgr::CSearchMgr(CMsgLoop* msgLoop, brplatform::IKernelObjects& objects)
    : msgLoop_(msgLoop), status_(objects)
{
    connect(msgLoop_, &CMsgLoop::msgSingleSearchFinish, this, &CSearchMgr::OnSingleSearchFinish,
            Qt::DirectConnection);
    connect(msgLoop_, &CMsgLoop::msgRowCount, this, &CSearchMgr::OnAddRow, Qt::DirectConnection);
    connect(msgLoop_, &CMsgLoop::msgIndexDamaged, this, &CSearchMgr::OnIndexDamaged, Qt::DirectConnection);
    connect(msgLoop_, &CMsgLoop::msgIndexWaiting, this, &CSearchMgr::OnIndexWaiting, Qt::DirectConnection);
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

QString CSearchMgr::reasonOf(const DriveFailure& f) const
{
    return CSearch::failureText(CSearch::LoadFailure(f.failure), f.letter, f.detail, serviceRunning_.load());
}

QString CSearchMgr::notSearchedReason(const DriveFailure& f) const
{
    // The finish lists it under "Not searched:" already.
    QString why = reasonOf(f);
    const QLatin1String said(": not searched");
    if (why.endsWith(said))
        why.chop(said.size());
    return why;
}

bool CSearchMgr::serviceStarted() const
{
    QStringList logs;
    const int8_t state = status_.state();
    return status_.newFiles() > 0 || state == kStateIdle || state == kStateBusy || readLogs(logs) > 0;
}

QString CSearchMgr::indexFolder()
{
    // The service's own choice, so that both use the same databases.
    const brstore::IndexFolder folder = brstore::indexFolder();
    if (!folder.refusal.isEmpty())
        qWarning("BRGUI: %s", qPrintable(folder.refusal));
    return folder.path;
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
                serviceRunning_.store(false);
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

bool CSearchMgr::loadDrive(const QString& folder, QChar letter, const QString& root)
{
    auto* search = new CSearch(folder, msgLoop_);
    if (search->load(letter, root)) {
        // The reaping timer needs an event loop, which the loading thread
        // never runs: the object and its timer go to the window's thread.
        search->moveToEventThread(thread());
        driveMap_.insert(letter, search);
        return true;
    }
    failures_.append({letter, root, int(search->failure()), search->failureDetail()});
    delete search;
    return false;
}

void CSearchMgr::run()
{
    if (!waitForService())
        return;

    folder_ = indexFolder();
    const brplatform::DriveList drives = loadDriveList(false);
    for (const brplatform::DriveInfo& d : drives.drives()) {
        if (abort_.load())
            return;
        // A drive whose folder is gone (a disk not mounted, a folder
        // renamed) is named among the failures, and loaded once its folder
        // is back.
        const QString unlisted = d.readable ? QString() : whyUnlisted(d.root);
        if (unlisted.isEmpty())
            loadDrive(folder_, d.letter, d.root);
        else
            failures_.append({d.letter, d.root, int(CSearch::RootUnlisted), unlisted});
    }
    if (driveMap_.isEmpty() && failures_.isEmpty())
        notLoadedReason_ = QStringLiteral("no readable drive is listed");
    msgLoop_->emitSetStatusbar(loadSummary());
}

QString CSearchMgr::loadSummary() const { return loadSummary(status_.state()); }

QString CSearchMgr::loadSummary(int8_t serviceState) const
{
    if (failures_.isEmpty()) {
        if (driveMap_.isEmpty())
            return QStringLiteral("No index database loaded: %1.").arg(notLoadedReason_);
        if (serviceState == kStateBusy)
            return QStringLiteral(
                "Load all index database successful. But some files are still being processed and "
                "your search results may be temporarily incomplete.");
        return QStringLiteral("Load all index database successful.");
    }
    QStringList reasons;
    for (const DriveFailure& f : failures_)
        reasons << reasonOf(f);
    if (driveMap_.isEmpty())
        return QStringLiteral("No index database loaded: %1.").arg(reasons.join(QLatin1String("; ")));
    QString loaded;
    for (auto it = driveMap_.constBegin(); it != driveMap_.constEnd(); ++it)
        loaded += it.key();
    return QStringLiteral("Index databases loaded: %1. Not loaded: %2.")
        .arg(lettersOf(loaded), reasons.join(QLatin1String("; ")));
}

bool CSearchMgr::retryFailedDrives()
{
    if (folder_.isEmpty())
        folder_ = indexFolder();
    const QString& folder = folder_;
    bool loaded = false;
    const QList<DriveFailure> failures = failures_;
    for (const DriveFailure& f : failures) {
        if (!passesByItself(f.failure))
            continue;
        const QString file = QStringLiteral("%1/%2.db").arg(folder, QString(f.letter));
        // Only once what stood in the way has gone: no file yet, or a hot
        // journal the service has not rolled back.
        if (f.failure == CSearch::NoIndex && !QFileInfo(file).isFile())
            continue;
        if (f.failure == CSearch::HotJournal && QFileInfo(file + QStringLiteral("-journal")).size() > 0)
            continue;
        if (f.failure == CSearch::RootUnlisted && !whyUnlisted(f.root).isEmpty())
            continue;
        failures_.removeOne(f);
        loaded |= loadDrive(folder, f.letter, f.root);
    }
    return loaded;
}

QString CSearchMgr::unsearchable(QChar letter, const QString& chooserText) const
{
    const auto it = driveMap_.constFind(letter);
    if (it != driveMap_.constEnd())
        return QFileInfo(it.value()->root()).isDir() ? QString() : rootGoneText(letter, it.value()->root());
    for (const DriveFailure& f : failures_)
        if (f.letter == letter)
            return notSearchedReason(f);
    return missingDriveText(chooserText);
}

void CSearchMgr::finishAtOnce(const QString& text, quint64 generation)
{
    {
        QMutexLocker lock(&countLock_);
        lastFinish_ = Finish();
        lastFinish_.notSearched = notSearched_;
    }
    msgLoop_->emitSetStatusbar(text, generation);
    msgLoop_->emitSetStatus(0, generation);
}

CSearchMgr::Finish CSearchMgr::lastFinish() const
{
    QMutexLocker lock(&countLock_);
    return lastFinish_;
}

void CSearchMgr::startSearch(const QString& words, const QString& drive, const QString& typeFilter)
{
    // Whatever an earlier search still emits is dropped from here on.
    const quint64 generation = msgLoop_->beginGeneration();
    // The drives to search, and why the others of the choice are not.
    QList<CSearch*> targets;
    QStringList notSearched;
    if (drive == kAllDrives) {
        for (const DriveFailure& f : qAsConst(failures_))
            notSearched << notSearchedReason(f);
        for (CSearch* s : qAsConst(driveMap_)) {
            const QString why = unsearchable(s->letter(), QString());
            if (why.isEmpty())
                targets << s;
            else
                notSearched << why;
        }
        if (driveMap_.isEmpty() && failures_.isEmpty())
            notSearched << notLoadedReason_;
    } else {
        const QChar letter = drive.isEmpty() ? QChar() : drive.at(0);
        const QString why = unsearchable(letter, drive);
        if (why.isEmpty())
            targets << driveMap_.value(letter);
        else if (driveMap_.contains(letter) || std::any_of(failures_.cbegin(), failures_.cend(),
                                                           [&](const DriveFailure& f) { return f.letter == letter; }))
            notSearched << why;
        else {
            // A drive the list does not know: its text stands alone.
            {
                QMutexLocker lock(&countLock_);
                notSearched_.clear();
                generation_ = generation;
            }
            finishAtOnce(why, generation);
            return;
        }
    }
    {
        QMutexLocker lock(&countLock_);
        total_ = reported_ = finished_ = 0;
        expected_ = targets.size();
        notSearched_ = notSearched;
        damaged_.clear();
        drive_ = drive;
        generation_ = generation;
        clock_.start();
    }
    // A search over no drive ends at once and says why.
    if (targets.isEmpty()) {
        finishAtOnce(QStringLiteral("Nothing to search: %1.").arg(notSearched.join(QLatin1String("; "))),
                     generation);
        return;
    }
    const QString folded = brwindow::foldWhiteSpace(words);
    msgLoop_->emitSetStatusbar(tr("Searching..."), generation);
    for (CSearch* s : qAsConst(targets))
        s->startSearch(folded, typeFilter, generation);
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

QString CSearchMgr::finishText(qint32 total, qint32 elapsedMs, const QString& damaged, qint32 listed,
                               const QStringList& notSearched)
{
    QString text = QStringLiteral("Get %1 file(s) in %2 s").arg(QString::number(total), seconds(elapsedMs));
    if (listed >= 0)
        text += QStringLiteral(", %1 listed, scroll for more").arg(listed);
    else if (damaged.isEmpty())
        text += QStringLiteral(", search finish");
    if (damaged.size() == 1)
        text += QStringLiteral("; the index of drive %1 is damaged, its results are incomplete").arg(damaged);
    else if (!damaged.isEmpty())
        text += QStringLiteral("; the indexes of drives %1 are damaged, their results are incomplete")
                    .arg(lettersOf(damaged));
    text += QLatin1Char('.');
    if (!notSearched.isEmpty())
        text += QStringLiteral(" Not searched: %1.").arg(notSearched.join(QLatin1String("; ")));
    return text;
}

QString CSearchMgr::finishText(const Finish& finish, qint32 listed)
{
    return finishText(finish.total, finish.elapsedMs, finish.damaged, listed, finish.notSearched);
}

void CSearchMgr::OnAddRow(const qint32& rowCount)
{
    // Several drive threads report at once: the counters and the choice of
    // the one call that shows the text are taken under one lock.
    QMutexLocker lock(&countLock_);
    ++reported_;
    total_ += rowCount;
    if (reported_ == expected_ || drive_ != kAllDrives) {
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

void CSearchMgr::OnIndexWaiting(QChar letter)
{
    // Its 0 hits are no result: the finish says why the drive was not
    // searched.
    QMutexLocker lock(&countLock_);
    const QString why = reasonOf({letter, QString(), CSearch::HotJournal, QString()});
    if (!notSearched_.contains(why))
        notSearched_ << why;
}

void CSearchMgr::OnSingleSearchFinish()
{
    QMutexLocker lock(&countLock_);
    ++finished_;
    if (finished_ == expected_ || drive_ != kAllDrives) {
        lastFinish_ = Finish{total_, elapsed_, damaged_, notSearched_};
        msgLoop_->emitSetStatusbar(finishText(lastFinish_), generation_);
        msgLoop_->emitSetStatus(0, generation_);
    }
}
