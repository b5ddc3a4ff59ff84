// The serial write path of an index database: the writes of a batch into
// the open transaction, the commit that ends it and begins the next, the
// merges after it, and what happens to the batch when a write or a commit
// fails (see the header comment of CDBCtrler.h).
//
// Merges run only in OnCommit (the commit timer's thread, the indexer's
// stop) and when the service is idle (CDBCtrlerMerge.cpp): where the writer
// commits itself (a batch past its hard bound, a removal, a path change),
// the pages it added are left as merge work for the next OnCommit, so that
// the writer, the one thread every write waits for, goes on with the next
// write at once.
#include "service/CDBCtrler.h"

#include "service/CDBCtrlerPrivate.h"
#include "service/IndexMerge.h"
#include "service/WaitTrace.h"
#include "store/CDocFile.h"
#include "support/Limits.h"

#include <QDebug>
#include <algorithm>
#include <limits>

#include <sqlite3.h>

using namespace brservice::dbctrler;
namespace lim = brisel::limits;

namespace {

// How long a failing database waits before its next try: a second after
// the first failure, twice as long after each try that failed again, up to
// a minute, so that a full disk is not written to again and again while it
// stays full.
constexpr std::chrono::seconds kFirstRetryPause(1);
constexpr std::chrono::seconds kLongestRetryPause(60);

// The stored form of a time: its low 32 bits as a signed number.
int storedTime(qint64 time) { return int(int32_t(uint32_t(quint64(time)))); }

void bindSize(CppSQLite3Statement& s, int param, qint64 size)
{
    if (size < 0)
        s.bindNull(param);
    else
        s.bind(param, int64_t(size));
}

// The text in UTF-8. QString::toUtf8 first takes room for three bytes a
// unit, which for the long text of a bomb is tens of MiB more than it
// keeps; here the room is counted first and filled piece by piece.
QByteArray utf8Of(const QString& text)
{
    constexpr int kPiece = 1 << 16;
    if (text.size() <= kPiece)
        return text.toUtf8();
    quint64 bytes = 0;
    utf8FittingUnits(text, std::numeric_limits<quint64>::max(), &bytes);
    QByteArray out;
    out.reserve(int(bytes));
    for (int at = 0; at < text.size();) {
        int n = std::min(kPiece, text.size() - at);
        // A pair is never split between two pieces.
        if (at + n < text.size() && text.at(at + n - 1).isHighSurrogate())
            --n;
        out += text.midRef(at, n).toUtf8();
        at += n;
    }
    return out;
}

}  // namespace

bool CDBCtrler::insert(const std::shared_ptr<CDocFile>& doc) { return write(doc, true); }

bool CDBCtrler::update(const std::shared_ptr<CDocFile>& doc) { return write(doc, false); }

bool CDBCtrler::batchOver(int factor) const
{
    return batch_.size() >= size_t(kCommitBatch) * size_t(factor) || batchText_ >= kCommitText * factor;
}

bool CDBCtrler::write(const std::shared_ptr<CDocFile>& doc, bool isNew)
{
    std::unique_lock<std::mutex> g(writeMutex_, std::try_to_lock);
    if (!g.owns_lock())
        return false;
    if (!opened_ || !doc)
        return true;
    // Past the hard bound the writer commits; while commits fail it tries
    // again only after the pause and refuses the write meanwhile.
    if (batchOver(kHardFactor)) {
        if (retryPaused())
            return false;
        if (!commitAndBegin(MergeSlice::kNone))
            return false;
    }
    if (waitingForRetry() || !logLetsWrite())
        return false;
    if (!inTransaction() && !rebuildTransaction())
        return false;
    Op op;
    op.kind = Op::kWrite;
    op.doc = doc;
    op.isNew = isNew;
    switch (perform(op, nullptr)) {
    case Outcome::kRetry:
        return false;
    case Outcome::kDropped:
        return true;
    case Outcome::kDone:
        break;
    }
    // A batch past the hard bound after this write, or one long text, is
    // committed now rather than before the next write or on the commit
    // request: until its commit the batch holds every text in it, and a long
    // one would wait beside the next long one.
    if (batchOver(kHardFactor) || doc->text().size() >= kCommitText) {
        commitAndBegin(MergeSlice::kNone);
        return true;
    }
    if (pendingWrites_ < kCommitBatch && batchText_ < kCommitText)
        ++pendingWrites_;
    else
        Q_EMIT msgCommit();
    return true;
}

bool CDBCtrler::batchHeld() const { return !batch_.empty() && !inTransaction(); }

bool CDBCtrler::inTransaction() const { return db_.handle() && !sqlite3_get_autocommit(db_.handle()); }

void CDBCtrler::writeRows(const CDocFile& doc)
{
    const int64_t crc = doc.crc();
    const int time = storedTime(doc.time());
    // The text in UTF-8 and its tokens, as the extraction worker made them,
    // else made here.
    const brstore::TokenizedText* prepared = doc.indexText();
    const brstore::PreparedTokensScope tokens(prepared);
    QByteArray converted;
    if (!prepared)
        converted = utf8Of(doc.text());
    const char* textBytes = prepared ? prepared->text().data() : converted.constData();
    const int textSize = prepared ? int(prepared->text().size()) : converted.size();
    fileListUpdate_.bind(1, time);
    fileListUpdate_.bind(2, crc);
    bindSize(fileListUpdate_, 3, doc.size());
    bool haveIndexerRow = false;
    const bool haveFileRow = fileListUpdate_.execDML() > 0;
    if (haveFileRow) {
        const QByteArray phrase = keyPhrase(crc);
        indexerUpdate_.bind(1, textBytes, textSize);
        indexerUpdate_.bind(2, phrase.constData(), phrase.size());
        indexerUpdate_.bind(3, crc);
        haveIndexerRow = indexerUpdate_.execDML() > 0;
        if (haveIndexerRow)
            ++batchReplaced_;
    }
    if (!haveIndexerRow) {
        const QByteArray ext = doc.ext().toUtf8();
        indexerInsert_.bind(1, crc);
        indexerInsert_.bind(2, ext.constData(), ext.size());
        indexerInsert_.bind(3, textBytes, textSize);
        indexerInsert_.execDML();
    }
    if (!haveFileRow) {
        const QByteArray path = doc.path().toUtf8();
        fileListInsert_.bind(1, crc);
        fileListInsert_.bind(2, time);
        fileListInsert_.bind(3, path.constData(), path.size());
        bindSize(fileListInsert_, 4, doc.size());
        fileListInsert_.execDML();
    }
}

void CDBCtrler::apply(Op& op, bool guarded, QSet<qint64>* moved)
{
    if (guarded)
        db_.execDML("SAVEPOINT doc;");
    try {
        switch (op.kind) {
        case Op::kWrite:
            writeRows(*op.doc);
            break;
        case Op::kRemove:
            deleteKey(op.crc);
            break;
        case Op::kRename:
            renameRows(op.oldPath, op.newPath, op.pathKind, moved);
            break;
        case Op::kRemoveMissing:
            for (qint64 key : op.keys)
                deleteKey(key);
            break;
        }
    } catch (const CppSQLite3Exception&) {
        if (guarded && inTransaction()) {
            try {
                db_.execDML("ROLLBACK TO doc;");
                db_.execDML("RELEASE doc;");
            } catch (const CppSQLite3Exception& e2) {
                qDebug() << "Index database" << path_ << "change not undone:" << e2.errorMessage();
            }
        }
        throw;
    }
    if (guarded)
        db_.execDML("RELEASE doc;");
}

void CDBCtrler::enter(Op& op)
{
    if (op.kind == Op::kWrite) {
        batchText_ += op.doc->text().size();
        // A batch written again tokenizes its texts anew; until the commit
        // the batch holds only the texts.
        op.doc->releaseIndexText();
    }
    batch_.push_back(std::move(op));
}

CDBCtrler::Outcome CDBCtrler::perform(Op& op, QSet<qint64>* moved)
{
    try {
        apply(op, false, moved);
        enter(op);
        refusing_ = false;
        return Outcome::kDone;
    } catch (const CppSQLite3Exception& e) {
        if (rebuildIfDamaged(e))
            return Outcome::kDropped;
        if (!refusing_)
            qDebug() << "Index database" << path_ << "change failed, writing its batch again:" << e.errorMessage();
    }
    // Part of op may have been written: the transaction goes back to where
    // the batch alone leaves it, then op is tried once more on its own.
    if (!rebuildTransaction())
        return Outcome::kRetry;
    try {
        apply(op, true, moved);
        enter(op);
        refusing_ = false;
        return Outcome::kDone;
    } catch (const CppSQLite3Exception& e) {
        if (rebuildIfDamaged(e))
            return Outcome::kDropped;
        // A change that met files changed under the index waits for the
        // watch, which opens it again.
        const bool passing = isPassing(e) || filesInDoubt();
        if (!passing || !refusing_)
            qDebug() << "Index database" << path_ << (passing ? "change refused for now:" : "change dropped:")
                     << e.errorMessage();
        if (passing) {
            // A folder turned read-only or a full disk fails the same
            // change again at once: it is tried after the pause, not every
            // time the queue hands it back, each time writing the batch anew.
            refusing_ = true;
            noteFailure();
        }
        if (!inTransaction())
            rebuildTransaction();
        return passing ? Outcome::kRetry : Outcome::kDropped;
    }
}

bool CDBCtrler::waitingForRetry() const { return (batchHeld() || refusing_) && retryPaused(); }

bool CDBCtrler::rebuildTransaction()
{
    try {
        if (inTransaction())
            db_.execDML("ROLLBACK;");
        db_.execDML("begin transaction;");
    } catch (const CppSQLite3Exception& e) {
        qDebug() << "Index database" << path_ << "cannot begin a transaction:" << e.errorMessage();
        return false;
    }
    std::vector<Op> old;
    old.swap(batch_);
    batchText_ = 0;
    batchReplaced_ = 0;
    for (size_t i = 0; i < old.size(); ++i) {
        try {
            apply(old[i], true, nullptr);
            enter(old[i]);
        } catch (const CppSQLite3Exception& e) {
            // The batch went with a damaged database; a new one is open.
            if (rebuildIfDamaged(e))
                return opened_;
            if (isPassing(e) || filesInDoubt()) {
                holdBatch(old, i, e);
                return false;
            }
            qDebug() << "Index database" << path_ << "change of the batch dropped:" << e.errorMessage();
        }
    }
    return true;
}

void CDBCtrler::holdBatch(std::vector<Op>& old, size_t from, const CppSQLite3Exception& e)
{
    // No room now (or no lock): a change dropped here would be lost for
    // good, as it has left the queue. The whole batch waits outside any
    // transaction for the next try.
    if (!failing_)
        qDebug() << "Index database" << path_ << "batch kept for a retry:" << e.errorMessage();
    noteFailure();
    try {
        if (inTransaction())
            db_.execDML("ROLLBACK;");
    } catch (const CppSQLite3Exception& e2) {
        qDebug() << "Index database" << path_ << "batch not undone:" << e2.errorMessage();
    }
    // The changes before from were moved into batch_ as they were written.
    std::vector<Op> written;
    written.swap(batch_);
    batchText_ = 0;
    batchReplaced_ = 0;
    for (Op& op : written)
        enter(op);
    for (size_t j = from; j < old.size(); ++j)
        enter(old[j]);
}

void CDBCtrler::noteFailure()
{
    const auto now = std::chrono::steady_clock::now();
    // A failure during the pause belongs to the try that began it.
    if (!failing_)
        retryPause_ = kFirstRetryPause;
    else if (now - lastFailure_ >= retryPause_)
        retryPause_ = std::min<std::chrono::steady_clock::duration>(2 * retryPause_, kLongestRetryPause);
    failing_ = true;
    lastFailure_ = now;
}

bool CDBCtrler::retryPaused() const
{
    return failing_ && std::chrono::steady_clock::now() - lastFailure_ < retryPause_;
}

// The segments of each level of the full-text index, "level:count ...".
QString CDBCtrler::segmentLevels()
{
    QString out;
    try {
        CppSQLite3Query q = db_.execQuery("SELECT level, count(*) FROM indexer_segdir GROUP BY level");
        for (; !q.eof(); q.nextRow())
            out += QString("%1:%2 ").arg(q.getIntField(0)).arg(q.getIntField(1));
    } catch (const CppSQLite3Exception&) {
    }
    return out.trimmed();
}

bool CDBCtrler::commitAndBegin(MergeSlice merge)
{
    if (retryPaused() || (batchHeld() && !rebuildTransaction()))
        return false;
    // Pages read through a log or a log index someone cut short may be old
    // ones, and a checkpoint after the commit would copy them: the batch is
    // kept, never committed, until the watch of the files has opened the
    // index again and written it anew.
    if (filesCutShort())
        return false;
    auto since = std::chrono::steady_clock::now();
    const size_t ops = batch_.size();
    const brservice::ThreadTimes times = brservice::threadTimes();
    const QString levels = brservice::traceWaits() ? segmentLevels() : QString();
    try {
        if (inTransaction())
            db_.execDML("commit transaction;");
    } catch (const CppSQLite3Exception& e) {
        // A damaged database is built again: the batch went with it, and
        // the enumeration of its drive offers its files again.
        if (rebuildIfDamaged(e))
            return true;
        if (!failing_)
            qDebug() << "Index database" << path_ << "commit failed, kept for a retry:" << e.errorMessage();
        noteFailure();
        // SQLite may have rolled the whole transaction back (a full disk
        // does): the batch goes into a new one for the next try.
        if (!inTransaction())
            rebuildTransaction();
        return false;
    }
    brservice::traceWait(
        "commit", since,
        [&] { return QString("ops %1 %2 levels %3").arg(ops).arg(brservice::timesSince(times), levels); },
        std::chrono::milliseconds(0));
    checkLogBound();
    int inserts = 0;
    for (const Op& op : batch_)
        if (op.kind == Op::kWrite && op.isNew)
            ++inserts;
    committedInserts_ += inserts;
    replaced_ += batchReplaced_;
    batch_.clear();
    batchText_ = 0;
    batchReplaced_ = 0;
    pendingWrites_ = 0;
    if (failing_) {
        qDebug() << "Index database" << path_ << "commits again";
        failing_ = false;
    }
    since = std::chrono::steady_clock::now();
    const brservice::ThreadTimes mergeTimes = brservice::threadTimes();
    if (!mergeSegments(merge))
        return true;
    brservice::traceWait("merge", since, [&] {
        return QString("slice %1 ops %2 debt %3 %4")
            .arg(int(merge))
            .arg(ops)
            .arg(mergeDebt_)
            .arg(brservice::timesSince(mergeTimes));
    });
    // Before the next transaction reads: when everything is copied back by
    // then, its first write starts the log again. After merges, within what
    // is left of their slice.
    since = std::chrono::steady_clock::now();
    const int frames = checkpointer_.logFrames();
    const bool restarted = checkpointer_.restartLog(lim::kWalRestartFrames, restartWait(merge));
    if (frames >= lim::kWalRestartFrames)
        brservice::traceWait("restart", since, [&] { return QString("%1 frames %2").arg(frames).arg(restarted); });
    forgetCachedPages();
    try {
        pagesAtBegin_ = brservice::usedPages(db_);
        db_.execDML("begin transaction;");
    } catch (const CppSQLite3Exception& e) {
        if (rebuildIfDamaged(e))
            return true;
        // The next write begins one.
        qDebug() << "Index database" << path_ << "cannot begin a transaction:" << e.errorMessage();
    }
    return true;
}

bool CDBCtrler::runAndCommit(Op& op, QSet<qint64>* moved)
{
    if (waitingForRetry() || !logLetsWrite())
        return false;
    if (!batch_.empty())
        commitAndBegin(MergeSlice::kNone);
    if (!inTransaction() && !rebuildTransaction())
        return false;
    if (perform(op, moved) == Outcome::kRetry)
        return false;
    // A commit that fails keeps the change in its batch for the retry.
    commitAndBegin(MergeSlice::kNone);
    return true;
}

void CDBCtrler::OnCommit()
{
    std::unique_lock<std::mutex> g(writeMutex_, std::try_to_lock);
    if (!g.owns_lock() || !opened_)
        return;
    // Also with nothing to commit: the merges the writer's own commits left.
    // Not those a slice left: a request queued twice, or the timer, right
    // after a slice would run the next one before any write got in, and the
    // files written meanwhile would wait for both.
    if (!batch_.empty() || (mergeDebt_ > 0 && mergesLeftByWriter_))
        commitAndBegin(MergeSlice::kAfterCommit);
}

void CDBCtrler::commitPending()
{
    std::unique_lock<std::mutex> g(writeMutex_, std::try_to_lock);
    if (g.owns_lock() && opened_ && !batch_.empty())
        commitAndBegin(MergeSlice::kNone);
}

std::chrono::milliseconds CDBCtrler::retryPause()
{
    std::lock_guard<std::mutex> g(writeMutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(retryPause_);
}
