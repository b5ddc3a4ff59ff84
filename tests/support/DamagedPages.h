// Damage to a keyed database file, as a disk fault leaves it: a byte flipped
// in the middle of a page makes that page fail its authentication tag when
// it is read.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "store/DatabaseKey.h"
#include "store/SqliteSetup.h"
#include "support/sqlite/CppSQLite3DB.h"

namespace brtest {

// Copies the pages a database's log holds back into its file and empties
// the log, so that they are read from the file from then on (waiting for
// whoever writes or reads the log meanwhile).
inline void checkpointLog(const QString& dbPath)
{
    if (QFileInfo(dbPath + "-wal").size() == 0)
        return;
    ASSERT_EQ(brstore::initSqlite(), 0);
    const std::optional<std::string> key = brstore::databaseKey();
    ASSERT_TRUE(key);
    CppSQLite3DB db;
    db.openWithKey(dbPath.toUtf8().constData(), false, key->c_str());
    CppSQLite3Query q = db.execQuery("PRAGMA wal_checkpoint(TRUNCATE);");
    ASSERT_EQ(q.getIntField(0), 0) << "the log could not be emptied";
}

// Flips a byte inside each of pages (numbered from 1, as SQLite numbers
// them) of the file, once the pages of its log are in it.
inline void damagePages(const QString& dbPath, const QList<int>& pages, int pageSize = 4096)
{
    checkpointLog(dbPath);
    QFile f(dbPath);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    for (int page : pages) {
        const qint64 at = qint64(page - 1) * pageSize + pageSize / 2;
        ASSERT_LT(at, bytes.size());
        bytes[int(at)] = char(bytes[int(at)] ^ 0x10);
    }
    ASSERT_TRUE(f.seek(0));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// As damagePages, leaving the file's times as they were, as a fault of the
// disk does (a program that writes the file changes them).
inline void damagePagesOnDisk(const QString& dbPath, const QList<int>& pages, int pageSize = 4096)
{
    struct stat before;
    ASSERT_EQ(::stat(dbPath.toUtf8().constData(), &before), 0);
    damagePages(dbPath, pages, pageSize);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, dbPath.toUtf8().constData(), times, 0), 0);
}

// The number of whole pages of the file, once the pages of its log are in
// it.
inline int pageCount(const QString& dbPath, int pageSize = 4096)
{
    checkpointLog(dbPath);
    return int(QFile(dbPath).size() / pageSize);
}

}  // namespace brtest
