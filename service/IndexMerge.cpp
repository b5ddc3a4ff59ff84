#include "service/IndexMerge.h"

#include "support/Limits.h"

#include <QByteArray>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

namespace brservice {

namespace lim = brisel::limits;

int64_t usedPages(CppSQLite3DB& db)
{
    return db.execScalar64("PRAGMA page_count") - db.execScalar64("PRAGMA freelist_count");
}

void disableAutoMerge(CppSQLite3DB& db) { db.execDML("INSERT INTO indexer(indexer) VALUES('automerge=0');"); }

namespace {

int64_t deepestLevel(CppSQLite3DB& db)
{
    return db.execScalar64("SELECT coalesce(max(level), 0) FROM indexer_segdir");
}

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

// Runs one 'merge=' command; false when it found nothing to do (it then
// changes at most its hint).
bool runMerge(CppSQLite3DB& db, int minSegments)
{
    const QByteArray merge = "INSERT INTO indexer(indexer) VALUES('merge=" +
                             QByteArray::number(lim::kIndexMergeBlocks) + ',' + QByteArray::number(minSegments) +
                             "');";
    const int before = sqlite3_total_changes(db.handle());
    db.execDML(merge.constData());
    return sqlite3_total_changes(db.handle()) - before >= 2;
}

// The connection's defensive mode (every connection has it) keeps SQL from
// writing the full-text table's own tables; the fixed statements that move
// segments are let through while this lives.
class OwnSegmentWrites {
public:
    explicit OwnSegmentWrites(CppSQLite3DB& db) : db_(db)
    {
        sqlite3_db_config(db_.handle(), SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
    }
    ~OwnSegmentWrites() { sqlite3_db_config(db_.handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr); }
    OwnSegmentWrites(const OwnSegmentWrites&) = delete;
    OwnSegmentWrites& operator=(const OwnSegmentWrites&) = delete;

private:
    CppSQLite3DB& db_;
};

// Inside a transaction: gives every segment at fromLevel or deeper a place
// in level to, oldest (deepest level, then lowest index) first, which keeps
// their order of age.
void moveSegments(CppSQLite3DB& db, int64_t fromLevel, int64_t to)
{
    const OwnSegmentWrites own(db);
    std::vector<std::pair<int64_t, int64_t>> segments;
    {
        CppSQLite3Statement s =
            db.compileStatement("SELECT level, idx FROM indexer_segdir WHERE level >= ?1 ORDER BY level DESC, idx ASC");
        s.bind(1, fromLevel);
        for (CppSQLite3Query q = s.execQuery(); !q.eof(); q.nextRow())
            segments.emplace_back(q.getInt64Field(0), q.getInt64Field(1));
    }
    // Through a level no segment has, so that no two share a place on the way.
    CppSQLite3Statement park =
        db.compileStatement("UPDATE indexer_segdir SET level = -1, idx = ?1 WHERE level = ?2 AND idx = ?3");
    for (size_t i = 0; i < segments.size(); ++i) {
        park.bind(1, int64_t(i));
        park.bind(2, segments[i].first);
        park.bind(3, segments[i].second);
        park.execDML();
        park.reset();
    }
    CppSQLite3Statement place = db.compileStatement("UPDATE indexer_segdir SET level = ?1 WHERE level = -1");
    place.bind(1, to);
    place.execDML();
}

// Rolls back an open transaction and throws e again.
[[noreturn]] void rollBackAndThrow(CppSQLite3DB& db, const CppSQLite3Exception& e)
{
    if (!sqlite3_get_autocommit(db.handle())) {
        try {
            db.execDML("ROLLBACK;");
        } catch (const CppSQLite3Exception&) {
            // SQLite rolled it back itself.
        }
    }
    throw e;
}

}  // namespace

int64_t mergeWorkFor(CppSQLite3DB& db, int64_t addedPages)
{
    const int64_t levels = 1 + std::min<int64_t>(lim::kIndexMergeTopLevel, deepestLevel(db));
    return std::max<int64_t>(addedPages, 1) * levels * lim::kIndexMergeWorkFactor;
}

bool mergeUnderWay(CppSQLite3DB& db)
{
    return db.execScalar64("SELECT count(*) FROM indexer_stat WHERE id = 1 AND length(value) > 0") > 0;
}

bool mergeStep(CppSQLite3DB& db)
{
    if (!mergeDue(db) && !mergeUnderWay(db))
        return false;
    // A merge under way goes on when no level is due before it.
    return runMerge(db, lim::kIndexMergeMinSegments);
}

bool startRewrite(CppSQLite3DB& db)
{
    if (db.execScalar64("SELECT count(*) FROM indexer_segdir") < 2)
        return false;
    db.execDML("begin transaction;");
    try {
        moveSegments(db, 0, deepestLevel(db));
        // Every segment of the deepest level, however few, into one.
        runMerge(db, 2);
        db.execDML("commit transaction;");
    } catch (const CppSQLite3Exception& e) {
        rollBackAndThrow(db, e);
    }
    return true;
}

void settleRewrite(CppSQLite3DB& db)
{
    if (deepestLevel(db) <= lim::kIndexRewriteLevel)
        return;
    db.execDML("begin transaction;");
    try {
        moveSegments(db, lim::kIndexRewriteLevel, lim::kIndexRewriteLevel);
        db.execDML("commit transaction;");
    } catch (const CppSQLite3Exception& e) {
        rollBackAndThrow(db, e);
    }
}

bool vacuumDue(CppSQLite3DB& db)
{
    // 2: incremental; a file made before it was chosen has none.
    if (db.execScalar64("PRAGMA auto_vacuum") != 2)
        return false;
    const int64_t free = db.execScalar64("PRAGMA freelist_count");
    return free > lim::kIndexVacuumMinPages && free * lim::kIndexVacuumShare > db.execScalar64("PRAGMA page_count");
}

bool vacuumStep(CppSQLite3DB& db)
{
    if (!vacuumDue(db))
        return false;
    db.execDML(("PRAGMA incremental_vacuum(" + std::to_string(lim::kIndexVacuumPages) + ");").c_str());
    return true;
}

}  // namespace brservice
