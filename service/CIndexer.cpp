#include "service/CIndexer.h"

#include "platform/kobj/IKernelObjects.h"
#include "platform/memory/IProcessMemory.h"
#include "service/CDBCtrler.h"
#include "service/CVolumeScanner.h"
#include "store/CConfigDB.h"
#include "store/CDocFile.h"
#include "store/CMemeryShare.h"
#include "store/DriveRoots.h"
#include "store/IndexFolder.h"
#include "store/Utilities.h"
#include "support/Limits.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <algorithm>
#include <chrono>

namespace {

constexpr std::chrono::seconds kStatusPeriod(2);
// How long a change whose file was not found waits for a rename notice.
constexpr std::chrono::seconds kParkedFor(60);
// Shorter texts are taken as "nothing usable".
constexpr int kMinTextLength = 3;
// A text this long (UTF-16 units) lets the writes queued behind it go
// first: a few hundred ordinary files' worth.
constexpr uint32_t kLongWriteUnits = 1u << 20;

qint64 keyOf(const QString& path)
{
    const QByteArray utf8 = path.toUtf8();
    return pathCrc(utf8.constData(), std::size_t(utf8.size()));
}

// The form in which the database keeps a time: its low 32 bits.
int32_t storedTime(qint64 time) { return int32_t(uint32_t(quint64(time))); }

// Whether a write may go ahead: a file removed or moved away since it was
// reported must leave no rows behind, and one changed since (another time
// or size, or another time within the same second) has a later change of its
// own on the way, which a write of this older text must not overtake; but a
// save within the second of the report at the same size carries a stamp the
// indexer already holds, so nothing else would read the newer text. Not
// followed through a link, as the document itself is never read through one.
enum class Currency { kCurrent, kChanged, kSavedAgainWithinTheSecond };

Currency currencyOf(const QString& path, const CDocFile& doc)
{
    struct stat st;
    if (lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return Currency::kChanged;
    if (qint64(st.st_mtim.tv_sec) != doc.time() || (doc.size() >= 0 && qint64(st.st_size) != doc.size()))
        return Currency::kChanged;
    if (doc.timeNanos() >= 0 && qint64(st.st_mtim.tv_nsec) != doc.timeNanos())
        return doc.size() >= 0 ? Currency::kSavedAgainWithinTheSecond : Currency::kChanged;
    return Currency::kCurrent;
}

}  // namespace

CIndexer::Environment CIndexer::Environment::system()
{
    Environment env;
    env.drives = [] { return loadDriveList(true); };
    env.indexFolder = [] {
        const brstore::IndexFolder folder = brstore::indexFolder();
        if (!folder.refusal.isEmpty())
            qWarning("BRService: %s", qPrintable(folder.refusal));
        return folder.path;
    };
    env.addLog = [](const QString& line) { ::addLog(line); };
    env.kernelObjects = &brplatform::systemKernelObjects();
    env.memory = &brplatform::systemProcessMemory();
    return env;
}

CIndexer::CIndexer(QObject* parent) : CIndexer(Environment::system(), parent) {}

CIndexer::CIndexer(Environment env, QObject* parent) : QObject(parent), env_(std::move(env)) {}

CIndexer::~CIndexer()
{
    stop();
    driveMap_.clear();
}

bool CIndexer::openDatabases()
{
    {
        std::lock_guard<std::mutex> g(mapLock_);
        stamps_.clear();
    }
    driveMap_.clear();
    drives_ = env_.drives ? env_.drives() : brplatform::DriveList();
    const QString folder = env_.indexFolder ? env_.indexFolder() : QString();
    indexFolder_ = folder;
    for (const brplatform::DriveInfo& drive : drives_.drives()) {
        if (!drive.readable)
            continue;
        const QString path = folder + QLatin1Char('/') + drive.letter + QLatin1String(".db");
        // No Qt parent: the drive map alone decides when a controller goes.
        auto ctrl = std::make_shared<CDBCtrler>();
        FileStamps stamps;
        // One that cannot be opened now (a lock another program holds) is
        // kept and tried again by the status thread; its drive's tasks are
        // dropped meanwhile and its files offered again once it opens.
        ctrl->open(path, stamps);
        const QChar letter = drive.letter;
        connect(ctrl.get(), &CDBCtrler::msgRebuilt, this, [this, letter] { refill(letter); },
                Qt::QueuedConnection);
        driveMap_.insert(drive.letter, ctrl);
        std::lock_guard<std::mutex> g(mapLock_);
        // Added, not merged: a key on two drives is held twice.
        for (auto it = stamps.cbegin(); it != stamps.cend(); ++it)
            stamps_.insert(it.key(), it.value());
    }
    return std::any_of(driveMap_.cbegin(), driveMap_.cend(), [](const auto& c) { return c->isOpened(); });
}

void CIndexer::start()
{
    stopFlag_ = false;
    started_ = true;
    {
        // A long text dropped from the queue by the last stop gave its
        // place back with it.
        std::lock_guard<std::mutex> g(longLock_);
        longInFlight_ = false;
    }
    parallelQueue_.setCallback(&CIndexer::extractTask, this);
    singleQueue_.setCallback(&CIndexer::extractTask, this);
    dbQueue_.setCallback(&CIndexer::writeTask, this);
    dbQueue_.start();
    parallelQueue_.start();
    singleQueue_.start();
    if (!statusThread_.joinable()) {
        lastCheck_ = std::chrono::steady_clock::now();
        statusThread_ = std::thread(&CIndexer::statusLoop, this);
    }
}

void CIndexer::stop()
{
    if (!started_)
        return;
    started_ = false;
    stopFlag_ = true;
    {
        std::lock_guard<std::mutex> g(longLock_);
        longFree_.notify_all();
    }
    // The database worker ends last, so an extraction worker waiting for
    // room in its queue can finish its push.
    parallelQueue_.stop();
    singleQueue_.stop();
    dbQueue_.stop();
    // Removals and path changes exist nowhere else: dropped, their stale
    // rows would stay for ever. New and changed files are offered again by
    // the next enumeration, so their writes are not waited for here.
    IndexTask task;
    while (dbQueue_.pop(task)) {
        if (task.type == IndexTask::kRemovedFile || task.type == IndexTask::kRemovedFolder ||
            task.type == IndexTask::kMovedFile)
            write(task);
    }
    // The changes still queued are gone, and with them every hold.
    {
        std::lock_guard<std::mutex> g(parkLock_);
        parked_.clear();
    }
    moves_.clear();
    {
        // A sweep still queued is dropped: the next start's pass sweeps.
        std::lock_guard<std::mutex> g(passLock_);
        sweepsDue_ = 0;
        endPass();
    }
    for (const auto& ctrl : driveMap_)
        ctrl->OnCommit();
    {
        std::lock_guard<std::mutex> g(statusLock_);
        statusWake_.notify_all();
    }
    if (statusThread_.joinable())
        statusThread_.join();
}

QChar CIndexer::driveOf(const QString& path) const
{
    const brplatform::DriveInfo* drive = drives_.driveOf(path);
    return drive ? drive->letter : QChar();
}

std::shared_ptr<CDBCtrler> CIndexer::databaseOf(QChar letter) const
{
    std::shared_ptr<CDBCtrler> ctrl = driveMap_.value(letter);
    return ctrl && ctrl->isOpened() ? ctrl : nullptr;
}

std::shared_ptr<CDBCtrler> CIndexer::database(QChar letter) const { return databaseOf(letter); }

void CIndexer::checkDatabases()
{
    for (const auto& ctrl : driveMap_)
        ctrl->checkPagesAgain();
}

void CIndexer::checkWhenQuiet(bool idle)
{
    const auto now = std::chrono::steady_clock::now();
    const uint64_t writes = writes_;
    if (writes != writesChecked_ || !idle) {
        // The quiet spell begins after the last write.
        pendingCheck_ = pendingCheck_ || writes != writesChecked_;
        writesChecked_ = writes;
        lastWrite_ = now;
        return;
    }
    // A page damaged while the service sits idle would otherwise be met
    // only by the next write, or by the window's searches, which cannot
    // mend it. Bounded: only after changes, and at most once per period
    // (the check after the first enumeration counts as the first).
    if (!pendingCheck_ || now - lastWrite_ < env_.quietBeforeCheck || now - lastCheck_ < env_.checkEvery)
        return;
    pendingCheck_ = false;
    lastCheck_ = now;
    checkDatabases();
}

int32_t CIndexer::insertedCount() const
{
    int32_t n = 0;
    for (const auto& ctrl : driveMap_)
        n += ctrl->committedInserts();
    return n;
}

void CIndexer::noteLinked(const QString& path, uint64_t device, uint64_t inode)
{
    std::lock_guard<std::mutex> g(linkLock_);
    QStringList& names = links_[qMakePair(quint64(device), quint64(inode))].names;
    if (!names.contains(path))
        names.append(path);
}

QStringList CIndexer::linkedNames(uint64_t device, uint64_t inode)
{
    const auto id = qMakePair(quint64(device), quint64(inode));
    QStringList names;
    {
        std::lock_guard<std::mutex> g(linkLock_);
        names = links_.value(id).names;
    }
    // Names removed or renamed since, or now another file's, are forgotten.
    QStringList current;
    for (const QString& name : names) {
        struct stat st;
        if (lstat(QFile::encodeName(name).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
            uint64_t(st.st_dev) == device && uint64_t(st.st_ino) == inode)
            current.append(name);
    }
    std::lock_guard<std::mutex> g(linkLock_);
    const auto it = links_.find(id);
    if (it == links_.end())
        return current;
    // A single name is noted again by its next report; a search is
    // remembered while the file has a name.
    if (current.isEmpty() || (current.size() < 2 && !it->searchedAt))
        links_.erase(it);
    else
        it->names = current;
    return current;
}

bool CIndexer::searchOtherNames(uint64_t device, uint64_t inode, uint64_t links)
{
    std::lock_guard<std::mutex> g(linkLock_);
    LinkedFile& file = links_[qMakePair(quint64(device), quint64(inode))];
    if (file.searchedAt >= links)
        return false;
    file.searchedAt = links;
    return true;
}

void CIndexer::noteSeen(qint64 key)
{
    std::lock_guard<std::mutex> g(passLock_);
    if (passOpen_)
        seen_.insert(key);
}

bool CIndexer::reportedInPass(qint64 key, const QString& path) const
{
    if (seen_.contains(key))
        return true;
    // A folder moved while the walk went on may have left the walk's way
    // before it was listed and entered it where the walk had already been:
    // the files it holds were reported by neither name. Their rows, re-keyed
    // by the move, are not swept while their file is there.
    for (const QString& folder : movedInPass_) {
        if (path.size() > folder.size() && path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/')) {
            struct stat st;
            return lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
        }
    }
    return false;
}

void CIndexer::endPass()
{
    passOpen_ = false;
    seen_.clear();
    seen_.squeeze();
    movedInPass_.clear();
}

void CIndexer::passStarted()
{
    std::lock_guard<std::mutex> g(passLock_);
    // A pass that ends before the sweeps of the last one have run keeps
    // the keys those sweeps still need.
    if (sweepsDue_ == 0) {
        seen_.clear();
        movedInPass_.clear();
    }
    passOpen_ = true;
}

void CIndexer::logLine(const QString& line)
{
    if (env_.addLog)
        env_.addLog(line);
}

void CIndexer::passFinished(const QStringList& completeRoots)
{
    std::lock_guard<std::mutex> map(mapLock_);
    QList<QChar> letters;
    for (const brplatform::DriveInfo& drive : drives_.drives())
        if (completeRoots.contains(drive.root) && databaseOf(drive.letter))
            letters.append(drive.letter);
    {
        std::lock_guard<std::mutex> g(passLock_);
        sweepsDue_ += letters.size();
        if (sweepsDue_ == 0)
            endPass();
    }
    for (QChar letter : letters) {
        IndexTask task;
        task.type = IndexTask::kSweep;
        task.weight = IndexTask::kPathTaskWeight;
        task.drive = letter;
        dbQueue_.push(task, true);
    }
    // The pages the open did not read (after a clean stop) are read now.
    for (const std::shared_ptr<CDBCtrler>& ctrl : driveMap_)
        ctrl->startPageScan();
}

void CIndexer::forgetTimes(const std::vector<qint64>& keys, bool unlessSeen)
{
    std::lock_guard<std::mutex> map(mapLock_);
    std::lock_guard<std::mutex> g(passLock_);
    for (qint64 key : keys)
        if (!unlessSeen || !seen_.contains(key))
            stamps_.remove(key);
}

bool CIndexer::queuesEmpty() const
{
    // The extractions first: one ends by handing its text to the writer's
    // queue, so read the other way round a file could slip between them.
    return singleQueue_.isEmpty() && parallelQueue_.isEmpty() && dbQueue_.isEmpty();
}

CIndexer::QueueCounts CIndexer::queueCounts() const
{
    return {dbQueue_.count(), singleQueue_.count(), parallelQueue_.count()};
}

void CIndexer::pushExtraction(IndexTask& task)
{
    task.moveMark = moves_.hold();
    task.path = task.doc->path();
    pushToItsQueue(task);
}

void CIndexer::pushToItsQueue(const IndexTask& task)
{
    // A large plain-text file may have to wait for the place of large
    // documents; the parallel workers never wait, so small files always
    // have one free.
    if (task.doc->isDocType() || isLargePlainText(*task.doc))
        singleQueue_.push(task, true);
    else
        parallelQueue_.push(task, true);
}

bool CIndexer::addFile(std::shared_ptr<CDocFile> doc)
{
    if (!doc)
        return true;
    std::lock_guard<std::mutex> g(mapLock_);
    extensions_.insert(doc->ext());
    const qint64 crc = doc->crc();
    noteSeen(crc);
    const auto known = stamps_.find(crc);
    IndexTask task;
    task.weight = IndexTask::kExtractionWeight;
    task.drive = driveOf(doc->path());
    task.doc = doc;
    const FileStamp reported{doc->time(), doc->size()};
    const auto refill = refilling_.find(task.drive);
    if (refill != refilling_.end() && !refill->contains(crc)) {
        // Its rows went with the rebuilt database.
        refill->insert(crc);
        task.type = IndexTask::kNewFile;
        pushExtraction(task);
        stamps_.replace(crc, reported);
        ++newFiles_;
        return true;
    }
    if (known == stamps_.end()) {
        task.type = IndexTask::kNewFile;
        pushExtraction(task);
        stamps_.insert(crc, reported);
        ++newFiles_;
        return true;
    }
    FileStamp& stamp = known.value();
    // Any other time counts, an older one too: a file put back from a
    // backup or a checkout has an older time and other content. The
    // database keeps only the low 32 bits, so only those are compared. A
    // size is compared when both are known (rows written before sizes were
    // kept have none), and a known one is kept from now on.
    const bool sizeDiffers = reported.size >= 0 && stamp.size >= 0 && reported.size != stamp.size;
    if (reported.size >= 0)
        stamp.size = reported.size;
    if (storedTime(reported.time) == storedTime(stamp.time) && !sizeDiffers && !doc->rewritten())
        return true;
    stamp.time = reported.time;
    task.type = IndexTask::kChangedFile;
    pushExtraction(task);
    return true;
}

IndexTask CIndexer::pathTask(IndexTask::Type type, const QString& path) const
{
    IndexTask task;
    task.type = type;
    task.weight = IndexTask::kPathTaskWeight;
    task.drive = driveOf(path);
    task.path = path;
    return task;
}

bool CIndexer::removeFile(const QString& path)
{
    std::lock_guard<std::mutex> g(mapLock_);
    IndexTask task = pathTask(IndexTask::kRemovedFile, path);
    task.crc = keyOf(path);
    dbQueue_.push(task, true);
    stamps_.remove(task.crc);
    return true;
}

bool CIndexer::removeFolder(const QString& path)
{
    // The keys below it are known only to the database: they leave the
    // stamps once its rows are gone.
    std::lock_guard<std::mutex> g(mapLock_);
    dbQueue_.push(pathTask(IndexTask::kRemovedFolder, path), true);
    return true;
}

bool CIndexer::renameFile(const QString& oldPath, const QString& newPath, PathKind kind)
{
    std::lock_guard<std::mutex> g(mapLock_);
    IndexTask task = pathTask(IndexTask::kMovedFile, oldPath);
    task.newPath = newPath;
    task.kind = kind;
    task.moveMark = moves_.record(oldPath, newPath, kind);
    dbQueue_.push(task, true);
    unpark();
    const qint64 oldKey = keyOf(oldPath);
    const qint64 newKey = keyOf(newPath);
    noteSeen(newKey);
    if (kind != PathKind::kFile) {
        std::lock_guard<std::mutex> p(passLock_);
        if (passOpen_)
            movedInPass_.append(newPath);
    }
    const auto known = stamps_.constFind(oldKey);
    if (known != stamps_.cend()) {
        const FileStamp stamp = known.value();
        stamps_.remove(oldKey);
        stamps_.replace(newKey, stamp);
    }
    return true;
}

bool CIndexer::extractTask(IndexTask* task, void* userData)
{
    return static_cast<CIndexer*>(userData)->extract(*task);
}

bool CIndexer::writeTask(IndexTask* task, void* userData)
{
    auto* self = static_cast<CIndexer*>(userData);
    bool done = false;
    try {
        done = self->write(*task);
    } catch (...) {
        // The queue drops a task that throws; its place must not stay taken.
        if (task->longText)
            self->releaseLongPlace();
        throw;
    }
    if (done && task->longText)
        self->releaseLongPlace();
    if (done) {
        ++self->writes_;
        self->wakeStatusIfDrained();
    }
    return done;
}

void CIndexer::wakeStatusIfDrained()
{
    // Called from the writer's own task, which still counts as work.
    const bool drained = singleQueue_.isEmpty() && parallelQueue_.isEmpty() && dbQueue_.isEmptyButCaller();
    if (!busySeen_ || !drained || !busySeen_.exchange(false))
        return;
    {
        std::lock_guard<std::mutex> g(statusLock_);
        drained_ = true;
    }
    statusWake_.notify_all();
}

void CIndexer::follow(IndexTask& task, bool appliedOnly)
{
    const QString now = moves_.follow(task.path, task.moveMark, appliedOnly);
    if (now == task.doc->path())
        return;
    // Only this task holds the document.
    task.doc->path() = now;
    task.doc->crc() = keyOf(now);
}

bool CIndexer::park(const IndexTask& task)
{
    // Not there at all: moved before its rename was noticed, or deleted.
    // A change that was simply read at a bad moment has its own later
    // notice, so only a missing file waits.
    struct stat st;
    if (lstat(QFile::encodeName(task.doc->path()).constData(), &st) == 0)
        return false;
    std::lock_guard<std::mutex> g(parkLock_);
    parked_.push_back({task, std::chrono::steady_clock::now()});
    dropStaleParked();
    return true;
}

void CIndexer::dropStaleParked()
{
    // Most never come back (deleted); each holds the renames since it was
    // queued, so none is kept for long.
    const auto now = std::chrono::steady_clock::now();
    while (!parked_.empty() && (parked_.size() > size_t(brisel::limits::kMaxChangesAwaitingRename) ||
                                now - parked_.front().since > kParkedFor)) {
        moves_.release(parked_.front().task.moveMark);
        parked_.pop_front();
    }
}

void CIndexer::unpark()
{
    std::vector<IndexTask> found;
    {
        std::lock_guard<std::mutex> g(parkLock_);
        dropStaleParked();
        for (auto it = parked_.begin(); it != parked_.end();) {
            const QString now = moves_.follow(it->task.path, it->task.moveMark, false);
            struct stat st;
            if (now != it->task.doc->path() && lstat(QFile::encodeName(now).constData(), &st) == 0) {
                found.push_back(it->task);
                it = parked_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Queued again with the mark they hold, read where they are now.
    for (IndexTask& task : found) {
        task.weight = IndexTask::kExtractionWeight;
        pushToItsQueue(task);
    }
}

// The place for large documents as one extraction holds it: taken when the
// document grows large (at most once), handed to the write task with the
// text, else given back when the extraction ends, however it ends.
class CIndexer::LargePlace {
public:
    explicit LargePlace(CIndexer& indexer) : indexer_(indexer) {}
    ~LargePlace()
    {
        if (held_)
            indexer_.releaseLongPlace();
    }
    LargePlace(const LargePlace&) = delete;
    LargePlace& operator=(const LargePlace&) = delete;

    // Waits for the place; false at stop.
    bool take()
    {
        if (!held_)
            held_ = indexer_.takeLongPlace();
        return held_;
    }
    bool held() const { return held_; }
    // The write task holds it now; the writer gives it back.
    void handOver() { held_ = false; }

private:
    CIndexer& indexer_;
    bool held_ = false;
};

bool CIndexer::extract(IndexTask& task)
{
    if (!databaseOf(task.drive) || !task.doc) {
        moves_.release(task.moveMark);
        return true;
    }
    // Read where the file is now.
    follow(task, false);
    qDebug() << "Index: " << task.doc->path();
    LargePlace place(*this);
    if (isLargePlainText(*task.doc) && !place.take()) {
        moves_.release(task.moveMark);
        return true;
    }
    using Limit = brisel::DocumentBudget::Limit;
    const bool parsed = task.doc->parse(&stopFlag_, [&place] { return place.take(); });
    const Limit limit = task.doc->budgetLimit();
    // A document over its budget is written whatever text it kept, even
    // none: its row holds its time, so that it is not read again until it
    // changes. One cut short by the stop is read again at the next start.
    const bool keep = limit != Limit::kStopped &&
                      ((parsed && task.doc->text().size() >= kMinTextLength) || limit != Limit::kNone);
    // A long text counts a quarter of the write queue only: alone it
    // would fill the queue, and every small file's write would wait
    // for the queue to empty behind it.
    task.weight = std::min(uint32_t(task.doc->text().size()), kLongWriteUnits);
    if (keep && (task.weight < kLongWriteUnits || place.take())) {
        task.longText = place.held();
        task.doc->prepareIndexText();
        dbQueue_.push(task, true);
        place.handOver();
        if (task.longText || limit != Limit::kNone)
            releaseFreeMemory();
        return true;
    }
    if (!keep && limit != Limit::kStopped) {
        if (park(task))
            return true;
        moves_.release(task.moveMark);
        if (env_.addLog)
            env_.addLog(QStringLiteral("Failed to open: %1.").arg(task.doc->path()));
        return true;
    }
    // Stopped, also while waiting for the place.
    moves_.release(task.moveMark);
    return true;
}

bool CIndexer::isLargePlainText(const CDocFile& doc)
{
    return !doc.isDocType() && doc.size() > qint64(brisel::limits::kDocumentGrownBytes);
}

bool CIndexer::takeLongPlace()
{
    std::unique_lock<std::mutex> g(longLock_);
    longFree_.wait(g, [this] { return !longInFlight_ || stopFlag_; });
    if (stopFlag_)
        return false;
    longInFlight_ = true;
    return true;
}

void CIndexer::releaseLongPlace()
{
    {
        std::lock_guard<std::mutex> g(longLock_);
        longInFlight_ = false;
    }
    longFree_.notify_one();
}

void CIndexer::releaseFreeMemory()
{
    if (env_.memory)
        env_.memory->trim();
}

void CIndexer::logBudget(const CDocFile& doc) const
{
    using Limit = brisel::DocumentBudget::Limit;
    const brisel::DocumentBudget::Caps caps = brisel::DocumentBudget::defaults();
    QString line;
    switch (doc.budgetLimit()) {
    case Limit::kNone:
    case Limit::kStopped:
        return;
    case Limit::kTime:
        line = QStringLiteral("Time limit of %2 s met: %1 keeps the text read until then.")
                   .arg(doc.path(), QString::number(caps.time.count() / 1000));
        break;
    case Limit::kWallTime:
        line = QStringLiteral("Reading took %2 s: %1 keeps the text read until then.")
                   .arg(doc.path(), QString::number(caps.wallTime.count() / 1000));
        break;
    case Limit::kInflated:
        line = QStringLiteral("Limit of the bytes inflated from a document met: %1 keeps the text read until then.")
                   .arg(doc.path());
        break;
    case Limit::kText:
        line = QStringLiteral("Text limit of %2 MiB met: %1 keeps its first %2 MiB of text.")
                   .arg(doc.path(), QString::number(caps.textBytes >> 20));
        break;
    }
    if (env_.addLog)
        env_.addLog(line);
}

bool CIndexer::write(IndexTask& task)
{
    const std::shared_ptr<CDBCtrler> db = databaseOf(task.drive);
    const bool change = task.type == IndexTask::kNewFile || task.type == IndexTask::kChangedFile;
    if (!db || (change && !task.doc)) {
        if (change)
            moves_.release(task.moveMark);
        return true;
    }
    switch (task.type) {
    case IndexTask::kNewFile:
    case IndexTask::kChangedFile: {
        // A long text holds the writer for seconds (its tokens and their
        // postings); the writes queued behind it, small files mostly, go
        // first, once, so that a new file is not held behind it.
        if (task.weight >= kLongWriteUnits && !task.deferred && !dbQueue_.isEmptyButCaller()) {
            task.deferred = true;
            dbQueue_.push(task, false);
            // The copy queued holds the place now.
            task.longText = false;
            return true;
        }
        // Gone or changed since it was reported; else written where its
        // rows are now: a rename still queued ahead carries them on.
        const QString now = moves_.follow(task.path, task.moveMark, false);
        Currency currency = currencyOf(now, *task.doc);
        if (currency != Currency::kCurrent) {
            follow(task, false);
            // A rename noticed since the look shows where the file went: it
            // is judged there, or it would be dropped as a change read at a
            // bad moment while nothing else reports it again.
            if (task.doc->path() != now)
                currency = currencyOf(task.doc->path(), *task.doc);
        }
        if (currency != Currency::kCurrent) {
            if (currency == Currency::kSavedAgainWithinTheSecond) {
                const QString path = task.doc->path();
                QMetaObject::invokeMethod(this, [this, path] { reportRewritten(path); }, Qt::QueuedConnection);
            }
            if (!park(task))
                moves_.release(task.moveMark);
            return true;
        }
        follow(task, true);
        const bool done = task.type == IndexTask::kNewFile ? db->insert(task.doc) : db->update(task.doc);
        if (done) {
            moves_.release(task.moveMark);
            // Named once the text it kept is written, not when it was read:
            // a version overtaken by a later change, or dropped by a stop
            // before its write, is read again and named then.
            logBudget(*task.doc);
        }
        if (done && task.doc->text().size() >= CDBCtrler::kCommitText) {
            // Its batch was committed at once (CDBCtrler) and let it go,
            // unless that commit failed and keeps it for the retry.
            task.doc.reset();
            releaseFreeMemory();
        }
        return done;
    }
    case IndexTask::kRemovedFile:
        return db->remove(task.crc);
    case IndexTask::kSweep: {
        std::vector<qint64> removed;
        {
            std::lock_guard<std::mutex> g(passLock_);
            if (!db->removeMissing([this](qint64 key, const QString& path) { return reportedInPass(key, path); },
                                   &removed))
                return false;
            if (--sweepsDue_ == 0)
                endPass();
        }
        if (!removed.empty() && !stopFlag_) {
            QMetaObject::invokeMethod(
                this, [this, removed] { forgetTimes(removed, true); }, Qt::QueuedConnection);
        }
        return true;
    }
    case IndexTask::kRemovedFolder: {
        std::vector<qint64> removed;
        if (!db->removeFolder(task.path, &removed))
            return false;
        // Not done here: the map lock belongs to the producers.
        if (!removed.empty() && !stopFlag_) {
            QMetaObject::invokeMethod(
                this, [this, removed] { forgetTimes(removed, false); }, Qt::QueuedConnection);
        }
        return true;
    }
    case IndexTask::kMovedFile: {
        QSet<qint64> moved;
        if (!db->rename(task.path, task.newPath, task.kind, &moved))
            return false;
        moves_.applied(task.moveMark);
        // Files whose write is still on its way under the old path will find
        // no file there; they are reported again under the new one. Not done
        // here: the map lock belongs to the producers (see the header).
        if (!stopFlag_) {
            const QString newPath = task.newPath;
            QMetaObject::invokeMethod(
                this, [this, newPath, moved] { offerAgain(newPath, moved); }, Qt::QueuedConnection);
        }
        return true;
    }
    default:
        return true;
    }
}

void CIndexer::refill(QChar letter)
{
    if (stopFlag_)
        return;
    {
        std::lock_guard<std::mutex> g(mapLock_);
        refilling_[letter].clear();
    }
    Q_EMIT msgDriveNeedsEnumeration(letter);
}

void CIndexer::reportRewritten(const QString& path)
{
    struct stat st;
    if (stopFlag_ || lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    auto doc = std::make_shared<CDocFile>(path, QFileInfo(path).suffix().toLower(), qint64(st.st_mtim.tv_sec));
    doc->size() = qint64(st.st_size);
    doc->timeNanos() = qint64(st.st_mtim.tv_nsec);
    doc->rewritten() = true;
    addFile(doc);
}

void CIndexer::offerAgain(const QString& path, const QSet<qint64>& moved)
{
    if (stopFlag_)
        return;
    const QFileInfo info(path);
    if (info.isSymLink())
        return;
    if (info.isFile()) {
        const qint64 key = keyOf(path);
        if (moved.contains(key))
            return;
        {
            // The move carried the old key's time over; without rows that
            // time would make the file look indexed.
            std::lock_guard<std::mutex> g(mapLock_);
            stamps_.remove(key);
        }
        auto doc = std::make_shared<CDocFile>(path, info.suffix().toLower(),
                                              qint64(info.lastModified().toSecsSinceEpoch()));
        doc->size() = info.size();
        addFile(doc);
        return;
    }
    if (!info.isDir())
        return;
    // A folder: every file below it that the move did not re-key and whose
    // extension is being indexed at all, as the enumerator's walk would list
    // them. A time their new keys hold is forgotten first (it may be that
    // of rows the move replaced).
    const brplatform::DriveInfo* drive = drives_.driveOf(path);
    if (!drive)
        return;
    QStringList otherRoots;
    for (const brplatform::DriveInfo& d : drives_.drives())
        otherRoots.append(d.root);
    QSet<QString> exts;
    {
        std::lock_guard<std::mutex> g(mapLock_);
        exts = extensions_;
    }

    // The walk calls from several threads; addFile may be called so.
    class Offer final : public IFileSearchCallback {
    public:
        Offer(CIndexer& indexer, const QSet<QString>& exts, const QSet<qint64>& moved)
            : indexer_(indexer), exts_(exts), moved_(moved)
        {
        }
        void onFileFound(const FoundFile& file) override
        {
            const QString ext = QFileInfo(file.path).suffix().toLower();
            const qint64 key = keyOf(file.path);
            if (!exts_.contains(ext) || moved_.contains(key))
                return;
            {
                std::lock_guard<std::mutex> g(indexer_.mapLock_);
                indexer_.stamps_.remove(key);
            }
            auto doc = std::make_shared<CDocFile>(file.path, ext, fileTimeToUnixSeconds(file.modified));
            doc->size() = file.size;
            if (file.linked)
                indexer_.noteLinked(file.path, file.device, file.inode);
            indexer_.addFile(doc);
        }
        bool isStopped() override { return indexer_.stopFlag_; }
        void onNameNotUtf8(const QByteArray& path) override { indexer_.logLine(CVolumeScanner::notUtf8Line(path)); }

    private:
        CIndexer& indexer_;
        const QSet<QString>& exts_;
        const QSet<qint64>& moved_;
    } offer(*this, exts, moved);
    CVolumeScanner::walkFolder(*drive, otherRoots, path, &offer);
}

void CIndexer::statusLoop()
{
    std::unique_ptr<CMemeryShare> block;
    if (env_.kernelObjects)
        block.reset(new CMemeryShare(*env_.kernelObjects, CMemeryShare::Writer));
    if (block)
        block->setState(kStateIndexing);
    auto workingSet = [this] { return env_.memory ? env_.memory->residentBytes() : 0; };
    auto trim = [this] {
        if (env_.memory)
            env_.memory->trim();
    };
    for (;;) {
        {
            std::unique_lock<std::mutex> g(statusLock_);
            statusWake_.wait_for(g, kStatusPeriod, [this] { return stopFlag_ || drained_; });
            if (stopFlag_)
                break;
            drained_ = false;
        }
        const bool empty = queuesEmpty();
        busySeen_ = !empty;
        if (empty) {
            // Nothing more is coming for now: what is written is committed
            // and counted without waiting for the commit timers, and the
            // segments merged after that.
            for (const auto& ctrl : driveMap_)
                ctrl->commitPending();
        }
        if (block) {
            block->setNewFiles(newFiles_);
            block->setInserted(insertedCount());
        }
        for (const auto& ctrl : driveMap_) {
            ctrl->checkFiles();
            ctrl->retryOpen();
        }
        checkWhenQuiet(empty);
        if (empty) {
            if (block)
                block->setState(kStateIdle);
            for (const auto& ctrl : driveMap_) {
                ctrl->mergeWhenIdle();
                ctrl->cutBackLog();
            }
            if (workingSet() >= kIdleTrimBytes)
                trim();
        } else if (block) {
            block->setState(kStateIndexing);
        }
        if (workingSet() >= kBusyTrimBytes)
            trim();
    }
}
