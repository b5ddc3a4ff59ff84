// Damage to a keyed database file, as a disk fault leaves it: a byte flipped
// in the middle of a page makes that page fail its authentication tag when
// it is read.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>

namespace brtest {

// Flips a byte inside each of pages (numbered from 1, as SQLite numbers
// them).
inline void damagePages(const QString& dbPath, const QList<int>& pages, int pageSize = 4096)
{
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

// The number of whole pages of the file.
inline int pageCount(const QString& dbPath, int pageSize = 4096)
{
    return int(QFile(dbPath).size() / pageSize);
}

}  // namespace brtest
