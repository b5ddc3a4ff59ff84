#include "service/CDBCtrler.h"

#include "service/CDBCtrlerPrivate.h"

#include "service/IndexMerge.h"
#include "store/CDocFile.h"
#include "store/DatabaseKey.h"
#include "store/IndexSql.h"
#include "store/SqliteSetup.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sqlite3.h>

namespace {

// Every connection of the controller, in this order. The rollback journal
// lives on disk (sealed by the page codec like the pages): with it in
// memory, a kill in the middle of a commit left a database half written.
// cache_spill=OFF keeps uncommitted pages out of the file until the commit,
// so that the window's readers are not locked out during the long write
// transaction.
const char* const kPragmas[] = {
    "PRAGMA synchronous=NORMAL", "PRAGMA journal_mode=DELETE", "PRAGMA temp_store=MEMORY",
    "PRAGMA page_size=4096",     "PRAGMA cache_size=8192",     "PRAGMA cache_spill=OFF",
};

// size: the file's size in bytes when it was read, NULL when not known. It
// is the last column, so that databases written before it, which gain it
// through kAddSizeColumn, have the same layout.
const char kCreateFileList[] =
    "CREATE TABLE if not exists  `file_list` ( `index` INTEGER PRIMARY KEY AUTOINCREMENT, `crc` "
    "INTEGER, `last_index_time` INTEGER, `path` TEXT, `size` INTEGER);";
const char kCreateCrcIndex[] = "CREATE INDEX  if not exists `idx_crc` ON `file_list` (`crc`);";
const char kFileListColumns[] = "PRAGMA table_info(file_list);";
const char kAddSizeColumn[] = "ALTER TABLE file_list ADD COLUMN `size` INTEGER;";
const char kLoadStamps[] = "select crc,last_index_time,size from file_list;";
const char kFileListInsert[] =
    "insert into  `file_list` ( `crc` , `last_index_time` , `path` , `size` ) values (?, ?, ?, ?)";
const char kFileListUpdate[] = "UPDATE file_list SET last_index_time = ?1, size = ?3 WHERE crc = ?2";

// The indexer rows of a key, found through the full-text index on crc (?2,
// the key's decimal digits as a quoted phrase) and then compared exactly
// (?3): the same rows as "WHERE crc = ?" without a scan of the whole table.
const char kIndexerUpdate[] =
    "UPDATE indexer SET content = ?1 WHERE docid IN (SELECT docid FROM indexer WHERE crc MATCH ?2) "
    "AND crc = ?3";
const char kIndexerDelete[] =
    "DELETE FROM indexer WHERE docid IN (SELECT docid FROM indexer WHERE crc MATCH ?1) AND crc = ?2";
const char kIndexerRekey[] =
    "UPDATE indexer SET crc = ?1 WHERE docid IN (SELECT docid FROM indexer WHERE crc MATCH ?2) AND "
    "crc = ?3";
const char kFileListDelete[] = "DELETE FROM file_list WHERE crc = ?";
const char kFileListRekey[] = "UPDATE file_list SET crc = ?1, path = ?2 WHERE crc = ?3";
// The rows of a renamed file, or of a renamed folder and everything below
// it (?3 set): exact, case-sensitive comparisons, no LIKE, whose "_" and "%"
// would match other names.
const char kSelectMoved[] =
    "SELECT crc, path FROM file_list WHERE path = ?1 OR (?3 AND substr(path, 1, length(?2)) = ?2)";

// How often a writer facing a failing commit tries it again.
constexpr std::chrono::seconds kRetryPause(1);

constexpr int kMinInterval = 5;
constexpr int kIntervalSpread = 10;

}  // namespace

namespace brservice::dbctrler {

QByteArray keyPhrase(qint64 crc) { return '"' + QByteArray::number(crc) + '"'; }

qint64 keyOf(const QString& path)
{
    const QByteArray utf8 = path.toUtf8();
    return pathCrc(utf8.constData(), std::size_t(utf8.size()));
}

}  // namespace brservice::dbctrler

namespace {

// The stored form of a time: its low 32 bits as a signed number.
int storedTime(qint64 time) { return int(int32_t(uint32_t(quint64(time)))); }

void runPragmas(CppSQLite3DB& db)
{
    for (const char* p : kPragmas)
        db.execDML(p);
}

// A database written before sizes were kept gains the column, NULL (not
// known) in every row it has; nothing else of it changes.
void addSizeColumn(CppSQLite3DB& db)
{
    bool present = false;
    for (CppSQLite3Query q = db.execQuery(kFileListColumns); !q.eof(); q.nextRow())
        present = present || std::strcmp(q.getStringField(1), "size") == 0;
    if (!present)
        db.execDML(kAddSizeColumn);
}

// Reads every page of the file once. A page damaged while the service was
// stopped (a disk fault, a crash of the machine) need not lie on the way
// of the test query or of the load; undetected, it would fail the window's
// searches that reach it for as long as no write touches it. Throws a
// damage error for a page that fails as damage, and the error itself for a
// page that could not be read for another reason (which never costs the
// index).
void checkPages(CppSQLite3DB& db)
{
    static const char kCode[] = "error code=";
    std::string first;
    int passing = 0;
    for (CppSQLite3Query q = db.execQuery("PRAGMA quick_check;"); !q.eof(); q.nextRow()) {
        const char* line = q.getStringField(0);
        if (first.empty())
            first = line;
        if (const char* at = std::strstr(line, kCode)) {
            const int code = std::atoi(at + sizeof kCode - 1);
            if (!brstore::isDamageCode(code))
                passing = code;
        }
    }
    if (first == "ok")
        return;
    throw CppSQLite3Exception(passing ? passing : SQLITE_CORRUPT, "quick_check: " + first);
}

void bindSize(CppSQLite3Statement& s, int param, qint64 size)
{
    if (size < 0)
        s.bindNull(param);
    else
        s.bind(param, int64_t(size));
}

// Whether a failed open means the file is no index database of this system
// (wrong key, damage, tables missing), which is rebuilt, rather than a
// passing condition (busy, I/O, no memory), which must never cost the index.
bool isDamage(const CppSQLite3Exception& e)
{
    const int code = e.errorCode();
    if (brstore::isDamageCode(code))
        return true;
    if ((code & 0xFF) == SQLITE_ERROR) {
        const char* m = e.errorMessage();
        return std::strstr(m, "no such table") || std::strstr(m, "no such column");
    }
    return false;
}

}  // namespace

namespace brservice::dbctrler {

// Whether a failed change may succeed later (a full disk, an I/O error, a
// busy file, no memory) rather than never (a constraint, bad data). A page
// that fails its authentication tag is damage, not a passing condition.
bool isPassing(const CppSQLite3Exception& e)
{
    const int code = e.errorCode();
    if (code == SQLITE_IOERR_DATA)
        return false;
    const int primary = code & 0xFF;
    return primary == SQLITE_FULL || primary == SQLITE_IOERR || primary == SQLITE_NOMEM ||
           primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}  // namespace brservice::dbctrler

using namespace brservice::dbctrler;

CDBCtrler::CDBCtrler(QObject* parent) : QObject(parent), commitTimer_(this)
{
    // Drawn per drive, so the drives do not all commit at the same moment.
    commitTimer_.setInterval(1000 * (kMinInterval + int(QRandomGenerator::global()->bounded(kIntervalSpread))));
    connect(this, &CDBCtrler::msgCommit, this, &CDBCtrler::OnCommit, Qt::QueuedConnection);
    connect(&commitTimer_, &QTimer::timeout, this, &CDBCtrler::OnCommit);
    commitTimer_.start();
}

CDBCtrler::~CDBCtrler()
{
    std::lock_guard<std::mutex> g(writeMutex_);
    if (opened_) {
        try {
            db_.execDML("commit transaction;");
        } catch (const CppSQLite3Exception& e) {
            qDebug() << "Index database" << path_ << "final commit failed:" << e.errorMessage();
        }
    }
    closeConnection();
}

int CDBCtrler::commitInterval() const { return commitTimer_.interval() / 1000; }

void CDBCtrler::closeConnection()
{
    for (CppSQLite3Statement* s : {&indexerInsert_, &fileListInsert_, &indexerUpdate_, &fileListUpdate_,
                                   &indexerDelete_, &fileListDelete_, &indexerRekey_, &fileListRekey_,
                                   &selectMoved_})
        s->finalize();
    db_.close();
    // Whatever was not committed is gone with the connection.
    batch_.clear();
    batchText_ = 0;
    pendingWrites_ = 0;
    failing_ = false;
}

bool CDBCtrler::open(const QString& path, FileStamps& times)
{
    path_ = path;
    const QFileInfo info(path);
    const bool present = info.exists() || info.isSymLink();
    bool damaged = false;
    bool ok = false;
    if (present) {
        ok = openExisting(times, damaged);
        if (!ok && damaged)
            qDebug() << "Index database" << path << "is not a usable index database: rebuilding it";
        else if (!ok)
            qDebug() << "Index database" << path << "cannot be opened now; left as it is";
    }
    if (!present || damaged) {
        if (create())
            ok = openExisting(times, damaged);
    }
    opened_ = ok;
    return ok;
}

bool CDBCtrler::create()
{
    const std::optional<std::string> key = brstore::databaseKey();
    if (!key)
        return false;
    QFile::remove(path_);
    // A journal of the old file must never be played back into the new one.
    QFile::remove(path_ + QLatin1String("-journal"));
    CppSQLite3DB local;
    try {
        local.openWithKey(path_.toUtf8().constData(), false, key->c_str());
        runPragmas(local);
        local.execDML(kCreateFileList);
        local.execDML(kCreateCrcIndex);
        local.execDML(indexSql(0).toUtf8().constData());
        local.execDML(indexSql(2).toUtf8().constData());
        local.close();
        return true;
    } catch (const CppSQLite3Exception& e) {
        qDebug() << "Index database" << path_ << "cannot be created:" << e.errorMessage();
        local.close();
        return false;
    }
}

bool CDBCtrler::openExisting(FileStamps& times)
{
    bool damaged = false;
    return openExisting(times, damaged);
}

bool CDBCtrler::openExisting(FileStamps& times, bool& damaged)
{
    damaged = false;
    const std::optional<std::string> key = brstore::databaseKey();
    if (!key) {
        // Opening with a guessed key would make the file look damaged and
        // cost the whole index.
        qDebug() << "Index database" << path_ << "not opened: the database key cannot be read";
        return false;
    }
    // Filled apart, so that a failure half-way leaves the caller's map as it
    // was and a rebuilt database starts without stale keys.
    FileStamps loaded;
    try {
        db_.openWithKey(path_.toUtf8().constData(), false, key->c_str());
        runPragmas(db_);
        db_.execDML("begin transaction;");
        db_.execDML("end transaction;");
        db_.execQuery(indexSql(3).toUtf8().constData()).finalize();
        checkPages(db_);
        addSizeColumn(db_);
        // The controller merges after its commits instead (IndexMerge.h).
        brservice::disableAutoMerge(db_);
        {
            CppSQLite3Query q = db_.execQuery(kLoadStamps);
            for (; !q.eof(); q.nextRow())
                loaded.insert(q.getInt64Field(0), FileStamp{q.getInt64Field(1), q.getInt64Field(2, -1)});
        }
        indexerInsert_ = db_.compileStatement(indexSql(4).toUtf8().constData());
        fileListInsert_ = db_.compileStatement(kFileListInsert);
        indexerUpdate_ = db_.compileStatement(kIndexerUpdate);
        fileListUpdate_ = db_.compileStatement(kFileListUpdate);
        indexerDelete_ = db_.compileStatement(kIndexerDelete);
        fileListDelete_ = db_.compileStatement(kFileListDelete);
        indexerRekey_ = db_.compileStatement(kIndexerRekey);
        fileListRekey_ = db_.compileStatement(kFileListRekey);
        selectMoved_ = db_.compileStatement(kSelectMoved);
        // Read before the transaction begins: a read inside it would hold
        // a shared lock on the file until the next commit.
        pagesAtBegin_ = brservice::usedPages(db_);
        db_.execDML("begin transaction;");
    } catch (const CppSQLite3Exception& e) {
        damaged = isDamage(e);
        qDebug() << "Index database" << path_ << "failed to open:" << e.errorMessage();
        closeConnection();
        return false;
    }
    for (auto it = loaded.cbegin(); it != loaded.cend(); ++it)
        times.insert(it.key(), it.value());
    return true;
}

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
    // again at most once a second and refuses the write meanwhile.
    if (batchOver(kHardFactor)) {
        if (retryPaused())
            return false;
        if (!commitAndBegin())
            return false;
    }
    if (batchHeld() && retryPaused())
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
    const QByteArray text = doc.text().toUtf8();
    fileListUpdate_.bind(1, time);
    fileListUpdate_.bind(2, crc);
    bindSize(fileListUpdate_, 3, doc.size());
    bool haveIndexerRow = false;
    const bool haveFileRow = fileListUpdate_.execDML() > 0;
    if (haveFileRow) {
        const QByteArray phrase = keyPhrase(crc);
        indexerUpdate_.bind(1, text.constData(), text.size());
        indexerUpdate_.bind(2, phrase.constData(), phrase.size());
        indexerUpdate_.bind(3, crc);
        haveIndexerRow = indexerUpdate_.execDML() > 0;
    }
    if (!haveIndexerRow) {
        const QByteArray ext = doc.ext().toUtf8();
        indexerInsert_.bind(1, crc);
        indexerInsert_.bind(2, ext.constData(), ext.size());
        indexerInsert_.bind(3, text.constData(), text.size());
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
    if (op.kind == Op::kWrite)
        batchText_ += op.doc->text().size();
    batch_.push_back(std::move(op));
}

CDBCtrler::Outcome CDBCtrler::perform(Op& op, QSet<qint64>* moved)
{
    try {
        apply(op, false, moved);
        enter(op);
        return Outcome::kDone;
    } catch (const CppSQLite3Exception& e) {
        if (rebuildIfDamaged(e))
            return Outcome::kDropped;
        qDebug() << "Index database" << path_ << "change failed, writing its batch again:" << e.errorMessage();
    }
    // Part of op may have been written: the transaction goes back to where
    // the batch alone leaves it, then op is tried once more on its own.
    if (!rebuildTransaction())
        return Outcome::kRetry;
    try {
        apply(op, true, moved);
        enter(op);
        return Outcome::kDone;
    } catch (const CppSQLite3Exception& e) {
        if (rebuildIfDamaged(e))
            return Outcome::kDropped;
        const bool passing = isPassing(e);
        qDebug() << "Index database" << path_ << (passing ? "change refused for now:" : "change dropped:")
                 << e.errorMessage();
        if (!inTransaction())
            rebuildTransaction();
        return passing ? Outcome::kRetry : Outcome::kDropped;
    }
}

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
    for (size_t i = 0; i < old.size(); ++i) {
        try {
            apply(old[i], true, nullptr);
            enter(old[i]);
        } catch (const CppSQLite3Exception& e) {
            if (isPassing(e)) {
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
    failing_ = true;
    lastFailure_ = std::chrono::steady_clock::now();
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
    for (Op& op : written)
        enter(op);
    for (size_t j = from; j < old.size(); ++j)
        enter(old[j]);
}

bool CDBCtrler::retryPaused() const
{
    return failing_ && std::chrono::steady_clock::now() - lastFailure_ < kRetryPause;
}

bool CDBCtrler::commitAndBegin()
{
    if (batchHeld() && (retryPaused() || !rebuildTransaction()))
        return false;
    try {
        db_.execDML("commit transaction;");
    } catch (const CppSQLite3Exception& e) {
        // A damaged database is built again: the batch went with it, and
        // the enumeration of its drive offers its files again.
        if (rebuildIfDamaged(e))
            return true;
        if (!failing_)
            qDebug() << "Index database" << path_ << "commit failed, kept for a retry:" << e.errorMessage();
        failing_ = true;
        lastFailure_ = std::chrono::steady_clock::now();
        // SQLite may have rolled the whole transaction back (a full disk
        // does): the batch goes into a new one for the next try.
        if (!inTransaction())
            rebuildTransaction();
        return false;
    }
    int inserts = 0;
    for (const Op& op : batch_)
        if (op.kind == Op::kWrite && op.isNew)
            ++inserts;
    committedInserts_ += inserts;
    batch_.clear();
    batchText_ = 0;
    pendingWrites_ = 0;
    if (failing_) {
        qDebug() << "Index database" << path_ << "commits again";
        failing_ = false;
    }
    if (!mergeSegments())
        return true;
    try {
        pagesAtBegin_ = brservice::usedPages(db_);
        db_.execDML("begin transaction;");
    } catch (const CppSQLite3Exception& e) {
        // The next write begins one.
        qDebug() << "Index database" << path_ << "cannot begin a transaction:" << e.errorMessage();
    }
    return true;
}

bool CDBCtrler::mergeSegments()
{
    try {
        brservice::mergeAfterCommit(db_, brservice::usedPages(db_) - pagesAtBegin_);
    } catch (const CppSQLite3Exception& e) {
        // A merge that failed was rolled back by SQLite; the next commit
        // merges again. Damage rebuilds the database, which is then open
        // with its transaction begun.
        if (rebuildIfDamaged(e))
            return false;
        qDebug() << "Index database" << path_ << "merge failed, tried again after the next commit:"
                 << e.errorMessage();
    }
    return true;
}

bool CDBCtrler::rebuildIfDamaged(const CppSQLite3Exception& e)
{
    if (!brstore::isDamageCode(e.errorCode()))
        return false;
    // Half used, a damaged index would answer searches part-way and lose
    // writes with every batch it rolls back: it is built again from empty,
    // and the enumeration of its drive fills it again.
    qDebug() << "Index database" << path_ << "is damaged (" << e.errorMessage()
             << "): rebuilding it; its drive is enumerated again";
    closeConnection();
    pendingWrites_ = 0;
    FileStamps none;
    opened_ = create() && openExisting(none);
    Q_EMIT msgRebuilt();
    return true;
}

void CDBCtrler::OnCommit()
{
    std::unique_lock<std::mutex> g(writeMutex_, std::try_to_lock);
    if (!g.owns_lock() || !opened_)
        return;
    if (!batch_.empty())
        commitAndBegin();
}
