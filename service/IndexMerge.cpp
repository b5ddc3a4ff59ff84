#include "service/IndexMerge.h"

#include "support/Limits.h"

#include <QByteArray>
#include <algorithm>

#include <sqlite3.h>

namespace brservice {

namespace lim = brisel::limits;

int64_t usedPages(CppSQLite3DB& db)
{
    return db.execScalar64("PRAGMA page_count") - db.execScalar64("PRAGMA freelist_count");
}

void disableAutoMerge(CppSQLite3DB& db) { db.execDML("INSERT INTO indexer(indexer) VALUES('automerge=0');"); }

namespace {

// Whether a level below the top one holds enough segments to be merged.
bool mergeDue(CppSQLite3DB& db)
{
    CppSQLite3Statement s = db.compileStatement(
        "SELECT count(*) FROM (SELECT level FROM indexer_segdir WHERE level < ?1 GROUP BY level "
        "HAVING count(*) >= ?2)");
    s.bind(1, lim::kIndexMergeTopLevel);
    s.bind(2, lim::kIndexMergeMinSegments);
    CppSQLite3Query q = s.execQuery();
    return !q.eof() && q.getInt64Field(0) > 0;
}

}  // namespace

void mergeAfterCommit(CppSQLite3DB& db, int64_t addedPages)
{
    // Each level a block passes through costs one more write of it.
    const int64_t levels =
        1 + std::min<int64_t>(lim::kIndexMergeTopLevel,
                              db.execScalar64("SELECT coalesce(max(level), 0) FROM indexer_segdir"));
    int64_t budget = std::max<int64_t>(addedPages, 1) * levels * lim::kIndexMergeWorkFactor;
    const QByteArray merge = "INSERT INTO indexer(indexer) VALUES('merge=" +
                             QByteArray::number(lim::kIndexMergeBlocks) + ',' +
                             QByteArray::number(lim::kIndexMergeMinSegments) + "');";
    while (budget > 0 && mergeDue(db)) {
        const int before = sqlite3_total_changes(db.handle());
        db.execDML(merge.constData());
        // A merge that found nothing to do changes at most its hint.
        if (sqlite3_total_changes(db.handle()) - before < 2)
            break;
        budget -= lim::kIndexMergeBlocks;
    }
}

}  // namespace brservice
