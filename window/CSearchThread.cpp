#include "window/CSearchThread.h"

#include "store/SqliteSetup.h"
#include "support/sqlite/CppSQLite3DB.h"
#include "window/CMsgLoop.h"
#include "window/SearchQuery.h"

#include <sqlite3.h>

CSearchThread::CSearchThread(CMsgLoop* msgLoop, CppSQLite3DB* db, QChar letter)
    : msgLoop_(msgLoop), letter_(letter), db_(db)
{
}

CSearchThread::~CSearchThread()
{
    // The owner releases a thread only once it has finished; wait regardless,
    // so that its connection is never closed under a running statement.
    interrupt();
    wait();
}

void CSearchThread::startSearch(const QString& words, const QString& typeFilter, quint64 generation)
{
    words_ = words;
    typeFilter_ = typeFilter;
    generation_ = generation;
    start(QThread::InheritPriority);
}

void CSearchThread::cancel() { running_.store(false); }

void CSearchThread::interrupt()
{
    cancel();
    if (db_ && db_->isOpen())
        db_->interrupt();
}

void CSearchThread::run()
{
    count_.store(0);
    counted_ = false;
    listed_ = 0;
    batch_.clear();
    if (db_ && db_->isOpen()) {
        try {
            if (!countAndList())
                return;
        } catch (const CppSQLite3Exception& e) {
            // What was listed before the failure is still the drive's.
            handOver();
            reportFailure(e.errorCode());
        }
    } else if (openFailure_ != 0) {
        reportFailure(openFailure_);
    }
    // The manager counts the drives that reported: one count per drive,
    // whether or not the statements failed after it.
    if (!counted_)
        msgLoop_->emitRowCount(0, generation_);
    if (running_.load())
        msgLoop_->emitSingleSearchFinish(generation_);
}

bool CSearchThread::countAndList()
{
    const brwindow::SearchStatements sql = brwindow::searchStatements(words_, typeFilter_);
    CppSQLite3Query count = db_->execQuery(sql.count.toUtf8().constData());
    if (count.eof() || !running_.load())
        return false;
    const qint32 hits = count.getIntField(0);
    count_.store(hits);
    count.finalize();
    counted_ = true;
    msgLoop_->emitRowCount(hits, generation_);
    // An interrupt between the two statements is not kept by SQLite for the
    // next one.
    if (!running_.load())
        return true;
    int handOverAt = kFirstHandOver;
    for (CppSQLite3Query list = db_->execQuery(sql.list.toUtf8().constData()); !list.eof() && running_.load();
         list.nextRow()) {
        batch_.append(list.getInt64Field(0, 0));
        if (batch_.size() >= handOverAt) {
            handOver();
            handOverAt = qMin(handOverAt * 2, kLargestHandOver);
        }
    }
    handOver();
    return true;
}

void CSearchThread::handOver()
{
    if (batch_.isEmpty() || !running_.load())
        return;
    // The relay's receivers get their own copy; the next batch starts anew.
    msgLoop_->emitInsertItems(batch_, generation_);
    listed_ += batch_.size();
    batch_.clear();
}

void CSearchThread::reportFailure(int code)
{
    // A malformed MATCH expression, a busy file or an interrupt: the drive
    // keeps what it reported. Damaged pages are told apart, so that the
    // finish does not present a partial or empty list as the result.
    // A read-only connection meets SQLITE_READONLY only where it would have
    // to roll back a hot journal.
    if ((code & 0xff) == SQLITE_READONLY) {
        msgLoop_->emitIndexWaiting(letter_, generation_);
        return;
    }
    if (brstore::isDamageCode(code)) {
        const qint32 unlisted = counted_ ? qMax(0, count_.load() - listed_) : 0;
        msgLoop_->emitIndexDamaged(letter_, unlisted, generation_);
    }
}
