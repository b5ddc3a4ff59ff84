#include "service/CEnumer.h"

#include "platform/everything/IEverythingEngine.h"
#include "service/CVolumeScanner.h"
#include "service/IExtensionStore.h"
#include "service/IIndexSink.h"
#include "service/ScanRules.h"
#include "store/CDocFile.h"
#include "store/Utilities.h"

#include <QDebug>
#include <memory>
#include <vector>

namespace {

// The probe: an engine that knows fewer .exe files has not indexed the disk.
const char kProbeSearch[] = "*.exe";
constexpr uint32_t kProbeMinimum = 6;
constexpr int kStateFinished = 3;
// The engine's pattern buffer holds 259 characters; "*" plus the extension
// must fit.
constexpr int kMaxExtensionLength = 258;

}  // namespace

CEnumer::CEnumer(IIndexSink* indexer_, IExtensionStore* store, IEverythingEngine* engine, DriveSource drives)
    : indexer(indexer_), store_(store), engine_(engine), drives_(std::move(drives))
{
    loadExtensions();
}

CEnumer::~CEnumer()
{
    stop();
}

void CEnumer::loadExtensions()
{
    // A store failure keeps the list that was there.
    try {
        extensions = store_->indexStatExtensions();
    } catch (...) {
        qDebug() << "Enum: the extension list could not be read";
    }
}

// The extensions of a run: each once (a repeated or case-variant row would
// be counted twice), none that cannot be a name's ending.
QStringList CEnumer::runList() const
{
    QStringList out;
    QStringList seen;
    for (const QString& e : extensions) {
        if (e.size() < 2 || e.size() > kMaxExtensionLength || !e.startsWith(QLatin1Char('.')) ||
            e.contains(QLatin1Char('/')) || e.contains(QChar(0))) {
            qDebug() << "Enum: extension skipped" << e;
            continue;
        }
        if (seen.contains(e.toLower()))
            continue;
        seen.append(e.toLower());
        out.append(e);
    }
    return out;
}

bool CEnumer::start()
{
    // One run at a time: a run still going (or ended but not joined) is
    // ended first, since a thread object cannot take a second thread.
    stop();
    stopFlag = false;
    {
        std::lock_guard<std::mutex> lock(countsMutex_);
        extCounts.clear();
    }
    engine_->setSearch(QLatin1String(kProbeSearch));
    bool answered = engine_->query(true);
    uint32_t found = answered ? engine_->numResults() : 0;
    QStringList exts = runList();
    if (found >= kProbeMinimum)
        runThread = boost::thread([this, exts] { enumerateWithSdk(exts); });
    else
        runThread = boost::thread([this, exts] { scanVolumes(exts); });
    return true;
}

bool CEnumer::stop()
{
    stopFlag = true;
    if (runThread.joinable())
        runThread.join();
    return true;
}

void CEnumer::waitForFinished()
{
    if (runThread.joinable())
        runThread.join();
}

void CEnumer::reload()
{
    stop();
    loadExtensions();
    start();
}

bool CEnumer::isStopped()
{
    return stopFlag.load();
}

void CEnumer::onFileFound(const FoundFile& file)
{
    auto doc = std::make_shared<CDocFile>(file.path, file.ext.toLower(), fileTimeToUnixSeconds(file.modified));
    doc->size() = file.size;
    if (file.linked)
        indexer->noteLinked(file.path, file.device, file.inode);
    indexer->addFile(doc);
    std::lock_guard<std::mutex> lock(countsMutex_);
    ++extCounts[file.ext];
}

void CEnumer::onNameNotUtf8(const QByteArray& path)
{
    indexer->logLine(CVolumeScanner::notUtf8Line(path));
}

void CEnumer::enumerateWithSdk(QStringList exts)
{
    indexer->passStarted();
    for (const QString& ext : exts) {
        if (stopFlag)
            break;
        std::atomic<int32_t> total{0};
        engine_->setSearch(QLatin1Char('*') + ext);
        engine_->setRequestFlags(IEverythingEngine::kRequestFlags);
        engine_->query(true);
        const int count = int(engine_->numResults());
        const QString bare = ext.mid(1).toLower();
#pragma omp parallel for schedule(static)
        for (int i = 0; i < count; ++i) {
            if (stopFlag)
                continue;
            uint32_t idx = uint32_t(i);
            if (engine_->resultAttributes(idx) & IEverythingEngine::kAttributeDirectory)
                continue;
            if (engine_->resultFileName(idx).startsWith(QLatin1Char('~')))
                continue;
            int64_t size = 0;
            if (!engine_->resultSize(idx, &size) || size < 0 || !brscan::sizeInBounds(uint64_t(size)))
                continue;
            // The whole path, never one cut to a fixed buffer: a cut path
            // names another (usually missing) file.
            QString path = engine_->resultFullPathName(idx);
            uint64_t modified = 0;
            engine_->resultDateModified(idx, &modified);
            auto doc = std::make_shared<CDocFile>(path, bare, fileTimeToUnixSeconds(modified));
            doc->size() = size;
            indexer->addFile(doc);
            ++total;
        }
        store_->setIndexStatTotal(ext, total.load());
        store_->setIndexStatStat(ext, kStateFinished);
        qDebug() << "Enum " << ext << "finish, total: " << total.load();
    }
    qDebug() << "Enum all finish.";
    // The engine answers for every drive at once.
    QStringList complete;
    if (!stopFlag && !exts.isEmpty()) {
        for (const ScanDrive& d : drives_ ? drives_() : ScanDriveList())
            complete.append(d.root);
    }
    indexer->passFinished(complete);
}

void CEnumer::scanVolumes(QStringList exts)
{
    const ScanDriveList drives = drives_ ? drives_() : ScanDriveList();
    QStringList roots;
    for (const ScanDrive& d : drives)
        roots.append(d.root);
    indexer->passStarted();
    std::vector<std::shared_ptr<CVolumeScanner>> scanners;
    for (const ScanDrive& d : drives) {
        if (stopFlag)
            break;
        scanners.push_back(std::make_shared<CVolumeScanner>(d, roots));
    }
    // One pass over each drive for all extensions: a walk per extension
    // would read every folder of the drive as many times.
    const int n = int(scanners.size());
    std::vector<char> complete(size_t(n), 0);
    if (!exts.isEmpty()) {
#pragma omp parallel for schedule(static)
        for (int i = 0; i < n; ++i) {
            if (!stopFlag)
                complete[size_t(i)] = scanners[size_t(i)]->scanAll(exts, this) ? 1 : 0;
        }
    }
    for (const QString& ext : exts) {
        int32_t count = 0;
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(countsMutex_);
            auto it = extCounts.constFind(ext.mid(1));
            if (it != extCounts.constEnd()) {
                found = true;
                count = it.value();
            }
        }
        if (!found)
            continue;
        store_->setIndexStatTotal(ext, count);
        store_->setIndexStatStat(ext, kStateFinished);
        qDebug() << "Enum " << ext << "finish, total: " << count;
    }
    // The files of a drive listed completely that were not reported are
    // gone; a stopped pass, or a drive that could not be listed whole,
    // removes nothing.
    QStringList completeRoots;
    for (int i = 0; i < n; ++i)
        if (complete[size_t(i)] && !stopFlag)
            completeRoots.append(drives[size_t(i)].root);
    indexer->passFinished(completeRoots);
}
