// When the full-text segments of an index database are merged (the merges
// themselves: IndexMerge.h). Every commit adds the merge work its pages
// bring; an OnCommit works it off for a slice of a second, a transaction of
// at most 500 blocks at a time, and leaves the rest for the next OnCommit
// after a commit (or for the service's idle time): the writer waits
// for the merges (they need SQLite's one write lock), and a new file waits
// for the writer, so two slices never follow each other without the writes
// between them. The log may start again after each slice, as after each
// batch: a slice is short, so the log does not grow far with merges either
// (a restart between every two merge transactions cost a tenth more CPU:
// pages that the next merge step changes again were copied each time).
// Once the files written anew or removed since the last rewrite reach a
// quarter of the files, the whole index is merged into one segment again in
// the same steps, and idle time gives the pages freed back to the file
// system.
#include "service/CDBCtrler.h"

#include "service/IndexMerge.h"
#include "service/WaitTrace.h"
#include "support/Limits.h"

#include <QDebug>
#include <algorithm>

using namespace std::chrono;
namespace lim = brisel::limits;

namespace {

milliseconds sliceOf(int64_t debt, bool idle)
{
    if (idle)
        return milliseconds(lim::kIndexMergeIdleSliceMs);
    return milliseconds(debt > lim::kIndexMergeBehindBlocks ? lim::kIndexMergeBehindSliceMs
                                                            : lim::kIndexMergeSliceMs);
}

}  // namespace

bool CDBCtrler::mergeSegments(MergeSlice slice)
{
    try {
        // At least a page a commit: small segments live inside their
        // directory row and add none, but still count towards a merge.
        const int64_t added = std::max<int64_t>(brservice::usedPages(db_) - pagesAtBegin_, 1);
        mergeDebt_ += brservice::mergeWorkFor(db_, added);
        idleWorkLeft_ = true;
        if (rewriting_)
            mergeDebt_ += added * lim::kIndexRewriteWorkFactor;
        mergesLeftByWriter_ = slice == MergeSlice::kNone;
        if (slice != MergeSlice::kNone) {
            const bool idle = slice == MergeSlice::kIdle;
            sliceEnd_ = steady_clock::now() + sliceOf(mergeDebt_, idle);
            workOffMerges(sliceEnd_, idle);
        }
    } catch (const CppSQLite3Exception& e) {
        // A merge that failed was rolled back by SQLite; the work stays
        // due. Damage rebuilds the database, which is then open with its
        // transaction begun.
        if (rebuildIfDamaged(e))
            return false;
        qDebug() << "Index database" << path_ << "merge failed, tried again after the next commit:"
                 << e.errorMessage();
    }
    return true;
}

milliseconds CDBCtrler::restartWait(MergeSlice slice) const
{
    const milliseconds most(lim::kWalRestartWaitMs);
    if (slice == MergeSlice::kNone)
        return most;
    const auto left = duration_cast<milliseconds>(sliceEnd_ - steady_clock::now());
    return std::clamp(left, milliseconds(lim::kWalRestartLeastWaitMs), most);
}

void CDBCtrler::startRewriteIfDue()
{
    if (replaced_ <= 0 || brservice::mergeUnderWay(db_) ||
        replaced_ * lim::kIndexRewriteShare < db_.execScalar64("SELECT count(*) FROM file_list"))
        return;
    replaced_ = 0;
    rewriting_ = brservice::startRewrite(db_);
}

void CDBCtrler::workOffMerges(steady_clock::time_point end, bool idle)
{
    startRewriteIfDue();
    while (steady_clock::now() < end) {
        if (mergeDebt_ <= 0 && !(idle && brservice::mergeUnderWay(db_)))
            break;
        const auto since = steady_clock::now();
        if (!brservice::mergeStep(db_)) {
            mergeDebt_ = 0;
            break;
        }
        brservice::traceWait("merge-step", since, [&] { return QString::number(mergeDebt_); }, milliseconds(300));
        mergeDebt_ -= lim::kIndexMergeBlocks;
    }
    mergeDebt_ = std::max<int64_t>(mergeDebt_, 0);
    if (rewriting_ && !brservice::mergeUnderWay(db_)) {
        brservice::settleRewrite(db_);
        rewriting_ = false;
    }
    if (!idle)
        return;
    if (mergeDebt_ <= 0 && !brservice::mergeUnderWay(db_)) {
        bool vacuumed = false;
        while (steady_clock::now() < end && brservice::vacuumStep(db_))
            vacuumed = true;
        // The file is cut to its new end only once the log is copied back.
        if (vacuumed && !brservice::vacuumDue(db_))
            copyLogBack(0);
    }
    idleWorkLeft_ = idleWorkDue();
}

bool CDBCtrler::idleWorkDue()
{
    if (mergeDebt_ > 0 || rewriting_ || brservice::mergeUnderWay(db_) || brservice::vacuumDue(db_))
        return true;
    return replaced_ > 0 && replaced_ * lim::kIndexRewriteShare >= db_.execScalar64("SELECT count(*) FROM file_list");
}

void CDBCtrler::mergeWhenIdle()
{
    std::unique_lock<std::mutex> g(writeMutex_, std::try_to_lock);
    if (!g.owns_lock() || !opened_)
        return;
    // Known without a statement: one inside the open transaction would hold
    // a view of the index (and every checkpoint back) until the next commit.
    if (batch_.empty() && mergeDebt_ <= 0 && !idleWorkLeft_)
        return;
    commitAndBegin(MergeSlice::kIdle);
}

bool CDBCtrler::mergeWorkLeft()
{
    std::lock_guard<std::mutex> g(writeMutex_);
    return opened_ && (!batch_.empty() || mergeDebt_ > 0 || idleWorkLeft_);
}
