// The inotify watch's folders past the watch limit, rescanned instead.
#include "service/CFileWatcherInotify.h"

#include "service/InotifyWatch.h"
#include "support/Limits.h"

#include <QTimer>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FW {

// Polls folders from a timer: each tick runs rescanStep, which fills rescanPending from unwatched
// and hands its folders one at a time to rescanFolder, and finishPass closes the pass once none
// are left. Between passes, seen keeps each file's time and size; during one, rescanFound gathers
// the paths met, and what is in seen but not there is gone. Renames and removals must pass through
// renameUnwatched and forgetUnwatched, or moved files would look deleted and new.
void CFileWatcherInotify::startRescans(InotifyWatch* w)
{
    if (!w->rescanTimer) {
        w->rescanTimer = std::make_unique<QTimer>();
        w->rescanTimer->setInterval(brisel::limits::kRescanTickMs);
        QObject::connect(w->rescanTimer.get(), &QTimer::timeout, w->rescanTimer.get(),
                         [this, w] { rescanStep(w); });
        w->sincePass.start();
    }
    if (!w->rescanTimer->isActive())
        w->rescanTimer->start();
}

void CFileWatcherInotify::renameUnwatched(InotifyWatch* w, const QByteArray& from, const QByteArray& to)
{
    if (w->unwatched.isEmpty())
        return;
    QSet<QByteArray> folders;
    for (const QByteArray& f : w->unwatched)
        folders.insert(isAtOrBelow(f, from) ? movedPath(f, from, to) : f);
    w->unwatched.swap(folders);
    QHash<QByteArray, FileSeen> files;
    for (auto it = w->seen.cbegin(); it != w->seen.cend(); ++it)
        files.insert(isAtOrBelow(it.key(), from) ? movedPath(it.key(), from, to) : it.key(), it.value());
    w->seen.swap(files);
    // A rename can fall between two steps of a pass; a folder still queued under its old path
    // would fail to open and its files would count as gone.
    for (QByteArray& f : w->rescanPending)
        if (isAtOrBelow(f, from))
            f = movedPath(f, from, to);
}

void CFileWatcherInotify::forgetUnwatched(InotifyWatch* w, const QByteArray& rel)
{
    if (w->unwatched.isEmpty())
        return;
    for (auto it = w->unwatched.begin(); it != w->unwatched.end();) {
        if (isAtOrBelow(*it, rel))
            it = w->unwatched.erase(it);
        else
            ++it;
    }
    // Dropped without a report, so that finishPass does not announce these files as deleted.
    for (auto it = w->seen.begin(); it != w->seen.end();) {
        if (isAtOrBelow(it.key(), rel))
            it = w->seen.erase(it);
        else
            ++it;
    }
}

void CFileWatcherInotify::rescanStep(InotifyWatch* w)
{
    if (!w->active)
        return;
    if (w->rescanPending.empty()) {
        // A new pass, once the last one began long enough ago.
        if (w->unwatched.isEmpty()) {
            w->rescanTimer->stop();
            return;
        }
        // The baseline pass starts without the wait; later ones count the period from the start of
        // the pass before.
        if (!w->baseline && w->sincePass.elapsed() < brisel::limits::kRescanPeriodMs)
            return;
        w->sincePass.restart();
        w->rescanFound.clear();
        w->rescanPending.assign(w->unwatched.cbegin(), w->unwatched.cend());
    }
    // Bounded work per step, so the notices keep flowing meanwhile.
    QElapsedTimer budget;
    budget.start();
    int entries = 0;
    // Both limits are tested between folders only, so one large folder is still read whole.
    while (!w->rescanPending.empty() && budget.elapsed() < brisel::limits::kRescanStepMs &&
           entries < brisel::limits::kRescanStepEntries) {
        // Taken out before the call, since rescanFolder pushes subfolders onto this same vector.
        const QByteArray dirRel = std::move(w->rescanPending.back());
        w->rescanPending.pop_back();
        entries += rescanFolder(w, dirRel);
    }
    // Only a completed pass may be compared: after a partial one, files in folders not yet read
    // would seem gone.
    if (w->rescanPending.empty())
        finishPass(w);
}

int CFileWatcherInotify::rescanFolder(InotifyWatch* w, const QByteArray& dirRel)
{
    const QByteArray abs = w->absolute(dirRel);
    int fd = ::open(abs.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 1;
    struct stat ds;
    DIR* d = (fstat(fd, &ds) == 0 && ds.st_dev == w->device) ? fdopendir(fd) : nullptr;
    if (!d) {
        ::close(fd);
        // Counts as one entry, so a run of unreadable folders still uses up the step.
        return 1;
    }
    int entries = 0;
    while (struct dirent* e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        ++entries;
        struct stat st;
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QByteArray rel = joinRel(dirRel, QByteArray(e->d_name));
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev == w->device && !excluded_.contains(w->absolute(rel)))
                w->rescanPending.push_back(rel);
            continue;
        }
        if (!S_ISREG(st.st_mode))
            continue;
        w->rescanFound.insert(rel);
        // One number in nanoseconds: 2 s and 5 ns give 2000000005. Any difference counts as a
        // change, also an older time.
        const FileSeen now{int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, int64_t(st.st_size)};
        auto it = w->seen.find(rel);
        const bool changed = it == w->seen.end() || it->mtimeNs != now.mtimeNs || it->size != now.size;
        w->seen.insert(rel, now);
        if (changed && !w->baseline)
            report(w, rel, Written);
    }
    // Closes fd too, which fdopendir took over.
    closedir(d);
    return entries;
}

void CFileWatcherInotify::finishPass(InotifyWatch* w)
{
    // Collected first, because removing from seen while iterating would invalidate the iterator.
    std::vector<QByteArray> gone;
    for (auto it = w->seen.cbegin(); it != w->seen.cend(); ++it)
        if (!w->rescanFound.contains(it.key()))
            gone.push_back(it.key());
    for (const QByteArray& rel : gone) {
        w->seen.remove(rel);
        if (!w->baseline)
            report(w, rel, Delete);
    }
    w->rescanFound.clear();
    w->baseline = false;
}

}  // namespace FW
