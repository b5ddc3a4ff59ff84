// The settings-and-log store: config.db (tables IndexStat, the indexed
// extensions with their enumeration state and file count, and Setting, named
// values) and log.db (table Logs, one line per file whose text could not be
// obtained), both plain SQLite files in the application folder.
//
// One CConfigDB per process, made by initConfigStore and reached through the
// process-wide functions below. config.db is held open read-only; every
// write goes through a short-lived read-write connection. log.db is held
// open read-write.
//
// Threads: every function may be called from any thread once
// initConfigStore has run. setIndexStatStat, setIndexStatTotal and addLog
// take the process's "BriselSettingMutex" lock, so the service's own writers
// (enumerator, extraction workers) are serialised. They never wait on
// another process's lock: a write that finds its file busy is kept and
// written later by the store's own thread, in order (ConfigWriteQueue), so
// that no lock another process holds can hold up the service's threads, its
// stop or its reload. What is still kept at the service's stop is written at
// its next start (KeptWritesFile). The window's own writes keep SQLite's
// 60 s busy time-out.
//
// The files are private to the installation's user (privateFileMode).
#pragma once

#include "store/ConfigWriteQueue.h"
#include "support/sqlite/CppSQLite3DB.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <mutex>

class CConfigDB : public CppSQLite3DB {
public:
    CConfigDB(const QString& configDbPath, const QString& logDbPath, const QString& appFolder);

    // Opens config.db read-only and checks that it holds IndexStat and
    // Setting. False when it is missing or fails; damaged says whether the
    // failure means the file must be rebuilt (missing, not a database,
    // corrupt, a table missing) rather than a passing condition (busy, I/O,
    // permissions), which must never cost the user's settings.
    bool openConfig(bool& damaged);
    // Opens log.db read-write and counts its rows; damaged as above.
    bool openLog(bool& damaged);
    // Replaces config.db with a fresh one holding the default extensions
    // (the nine historic ones first, then every further one a document
    // reader reads) and IndexPath. False on a database error.
    bool createConfig();
    // Replaces log.db with a fresh, empty one.
    bool createLog();

    // Rereads IndexStat into the maps. Throws CppSQLite3Exception; the maps
    // then hold the rows read before the error.
    bool reload();

    // The maps' values, 0 for an extension that has no row.
    int stat(const QString& ext) const;
    int total(const QString& ext) const;

    // Opens a read-write connection on config.db for one write.
    void openWriter(CppSQLite3DB& writer) const;

    CppSQLite3DB logConnection;

    const QString configDbPath;
    const QString logDbPath;
    const QString appFolder;

    // Rows of Logs counted at open plus those inserted since; guarded by the
    // setting lock.
    int logCount = 0;

    brstore::ConfigWriteQueue& writes() { return writes_; }

private:
    // One try of a kept write that never waits on a lock; called with the
    // setting lock held.
    brstore::WriteOutcome tryWrite(const brstore::KeptWrite& write);
    // A Logs insert (and the emptying past 2000 rows).
    brstore::WriteOutcome tryAddLog(const QByteArray& text);
    brstore::WriteOutcome trySetColumn(const char* sql, const QByteArray& ext, int value);
    // After writes of states or totals: the maps follow.
    void settled(const std::vector<brstore::KeptWrite>& done);

    mutable std::mutex mapsLock_;
    QMap<QString, int> totalMap_;  // guarded by mapsLock_
    QMap<QString, int> statMap_;   // guarded by mapsLock_
    // log.db for the service's inserts, which must not wait on a lock;
    // opened on first use; guarded by the setting lock.
    CppSQLite3DB logWriter_;
    // Last: it stops its thread before the connections close.
    brstore::ConfigWriteQueue writes_;
};

// Once per process: fixes the paths (application folder + "/config.db" and
// "/log.db"), opens both files, creating or rebuilding each one that is
// missing or damaged, and loads the maps. Returns at once when the store
// exists.
void initConfigStore();

// Rereads IndexStat into the maps; true. Throws CppSQLite3Exception.
bool reloadConfig();
// Appends every IndexStat ext to exts in row order (exts is not cleared).
// Throws CppSQLite3Exception.
void indexStatExtensions(QStringList& exts);
int indexStatStat(const QString& ext);
int indexStatTotal(const QString& ext);
// Set stat (total) of every row with this exact ext, then reload. Database
// errors are swallowed.
void setIndexStatStat(const QString& ext, int stat);
void setIndexStatTotal(const QString& ext, int total);
// Appends a Logs row; after more than 2000 rows the table is emptied.
// Control characters of the text (a file name may hold any) are stored as
// \xNN, so that no one who prints the log runs them. Database errors are
// swallowed.
void addLog(const QString& text);
// The text as addLog stores it.
QString escapeControlCharacters(const QString& text);
// Replaces logs with every Logs content in row order; returns its size. A
// database error ends the reading, keeping what was read.
int readLogs(QStringList& logs);
// Inserts an IndexStat row (no check for an existing one), then reload.
void addIndexStatExtension(const QString& ext);
// Inserts a Setting row; false on a database error.
bool addSetting(const QString& key, const QString& value);
// The value of the first Setting row with this key; false (value unchanged)
// when there is none or on a database error.
bool settingValue(const QString& key, QString& value);

// The outcome of a read that must not wait on another process's lock.
enum class StoreRead { Read, Busy, Failed };
// indexStatExtensions (exts cleared first) through a connection that never
// waits: Busy when another process holds config.db for writing; Failed on
// any other database error.
StoreRead indexStatExtensionsNow(QStringList& exts);

// The service's, from its start: writes that an earlier run could not make
// come first, and what is kept from now on outlives the process (written to
// the application folder's kept-writes file while kept, removed once
// written). A file that cannot be trusted is removed with one line.
void resumeConfigWrites();
// Waits up to timeoutMs until every write that found its file busy has been
// written; true when none is left.
bool flushConfigWrites(int timeoutMs);
// flushConfigWrites, then ends the store's writing thread. What is still
// left is kept in the file for the next start after resumeConfigWrites,
// else dropped. Returns the number of writes left.
int finishConfigWrites(int timeoutMs);

// The store of this process, or null before initConfigStore.
CConfigDB* configStore();
// Closes and forgets the store, so that a test can start over in another
// folder. Nothing else may use the store at the same time.
void closeConfigStore();
