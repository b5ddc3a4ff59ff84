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

void mergeAfterCommit(CppSQLite3DB& db, int64_t addedPages)
{
    // Each level a block passes through costs one more write of it.
    const int64_t levels = 1 + db.execScalar64("SELECT coalesce(max(level), 0) FROM indexer_segdir");
    int64_t budget = std::max<int64_t>(addedPages, 1) * levels * lim::kIndexMergeWorkFactor;
    const QByteArray merge = "INSERT INTO indexer(indexer) VALUES('merge=" +
                             QByteArray::number(lim::kIndexMergeBlocks) + ',' +
                             QByteArray::number(lim::kIndexMergeMinSegments) + "');";
    while (budget > 0) {
        const int before = sqlite3_total_changes(db.handle());
        db.execDML(merge.constData());
        // A merge that found nothing to do changes at most its hint.
        if (sqlite3_total_changes(db.handle()) - before < 2)
            break;
        budget -= lim::kIndexMergeBlocks;
    }
}

}  // namespace brservice
