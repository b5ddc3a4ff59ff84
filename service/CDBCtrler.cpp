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
    stopPageScan();
    std::lock_guard<std::mutex> g(writeMutex_);
    if (opened_) {
        try {
            db_.execDML("commit transaction;");
        } catch (const CppSQLite3Exception& e) {
            qDebug() << "Index database" << path_ << "final commit failed:" << e.errorMessage();
        }
    }
    // The close copies the log back into the file when no reader is in
    // the way.
    closeConnection();
}

int CDBCtrler::commitInterval() const { return commitTimer_.interval() / 1000; }

void CDBCtrler::prepareStatements()
{
    indexerInsert_ = db_.compileStatement(indexSql(4).toUtf8().constData());
    fileListInsert_ = db_.compileStatement(kFileListInsert);
    indexerUpdate_ = db_.compileStatement(kIndexerUpdate);
    fileListUpdate_ = db_.compileStatement(kFileListUpdate);
    indexerDelete_ = db_.compileStatement(kIndexerDelete);
    fileListDelete_ = db_.compileStatement(kFileListDelete);
    indexerRekey_ = db_.compileStatement(kIndexerRekey);
    fileListRekey_ = db_.compileStatement(kFileListRekey);
    selectMoved_ = db_.compileStatement(kSelectMoved);
}

