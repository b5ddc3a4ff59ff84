#include "window/CSearchThread.h"

#include "support/sqlite/CppSQLite3DB.h"
#include "window/CMsgLoop.h"
#include "window/SearchQuery.h"

CSearchThread::CSearchThread(CMsgLoop* msgLoop, CppSQLite3DB* db) : msgLoop_(msgLoop), db_(db) {}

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
    if (!db_ || !db_->isOpen()) {
        count_.store(0);
        msgLoop_->emitRowCount(0, generation_);
    } else {
        const brwindow::SearchStatements sql = brwindow::searchStatements(words_, typeFilter_);
        try {
            CppSQLite3Query count = db_->execQuery(sql.count.toUtf8().constData());
            if (count.eof() || !running_.load())
                return;
            const qint32 hits = count.getIntField(0);
            count_.store(hits);
            count.finalize();
            msgLoop_->emitRowCount(hits, generation_);
            for (CppSQLite3Query list = db_->execQuery(sql.list.toUtf8().constData());
                 !list.eof() && running_.load(); list.nextRow())
                msgLoop_->emitInsertItem(list.getInt64Field(0, 0), generation_);
        } catch (const CppSQLite3Exception&) {
            // A malformed MATCH expression, a locked or damaged file, or an
            // interrupt: the drive reports no hits.
            count_.store(0);
            msgLoop_->emitRowCount(0, generation_);
        }
    }
    if (running_.load())
        msgLoop_->emitSingleSearchFinish(generation_);
}
