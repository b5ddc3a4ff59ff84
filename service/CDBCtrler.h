// One drive's full-text index database: creates or rebuilds the file, opens
// it with the shared key, keeps one long write transaction open on it,
// writes the rows of new, changed and removed files and of files whose path
// changed, and commits in batches: after 300 writes (msgCommit), on a timer
// of 5 to 14 seconds drawn per drive, and on request.
//
// Stored on disk, do not change: table file_list (`index`, crc,
// last_index_time as the low 32 bits of the Unix time, path in UTF-8) with
// the index idx_crc, and the FTS4 table indexer (crc, ext, content,
// tokenizer brt). A file's rows are linked by crc, pathCrc of its path.
//
// A file is written as an upsert by key: a change of a key that has no rows
// yet (its first extraction failed) inserts them, and a new file whose key
// already has rows (re-enumerated after its folder was renamed) updates
// them. Updates, removals and re-keying find the indexer rows through the
// full-text index on crc, never by a scan of the whole table.
//
// Threads: the controller lives in the thread that creates it, whose event
// loop runs its timer and the queued msgCommit; the writes come from the
// indexer's database worker; OnCommit also runs on the thread that stops
// the indexer. The write mutex guards the connection, its statements and the
// pending-write count: insert, update and OnCommit only try it (busy: false,
// or no commit), remove and rename wait for it.
#pragma once

#include "support/sqlite/CppSQLite3DB.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>

class CDocFile;

class CDBCtrler : public QObject {
    Q_OBJECT
public:
    // Writes in one transaction before a commit is asked for.
    static constexpr int kCommitBatch = 300;

    // Starts the commit timer at once (before open).
    explicit CDBCtrler(QObject* parent = nullptr);
    // Commits the open transaction (a failure is dropped) and closes.
    ~CDBCtrler() override;
    CDBCtrler(const CDBCtrler&) = delete;
    CDBCtrler& operator=(const CDBCtrler&) = delete;

    // Opens the database at path with the installation's key, filling times
    // with each stored key's last index time. A missing file is created; a
    // file that is not a database of this system (wrong key, damaged,
    // missing a table) is deleted and rebuilt, with a debug line. Any other
    // failure (busy, I/O, no key) leaves the file alone. True when the
    // database is open and ready for writing.
    bool open(const QString& path, QHash<qint64, qint64>& times);
    // Writes a new, empty index database at the stored path, replacing the
    // file; true on success.
    bool create();
    // Opens the stored path, runs the test query, loads the times, prepares
    // the statements and begins the write transaction; true on success.
    bool openExisting(QHash<qint64, qint64>& times);

    // Write the document's rows (key, path, extension, text, time) inside
    // the open transaction, inserting or updating as the key's rows require.
    // False only when the write mutex is busy (try again later); a database
    // error drops the write and gives true.
    bool insert(const std::shared_ptr<CDocFile>& doc);
    bool update(const std::shared_ptr<CDocFile>& doc);
    // Deletes the key's rows and commits. True.
    bool remove(qint64 crc);
    // Gives the rows of oldPath (and, when newPath is a folder, of every
    // path below it) their new path and key, first deleting any rows the new
    // key already has, and commits. Paths are matched exactly and only the
    // leading folder is replaced. movedKeys (when given) receives the new
    // keys of the files re-keyed. True.
    bool rename(const QString& oldPath, const QString& newPath, QSet<qint64>* movedKeys = nullptr);

    // The timer interval in whole seconds, 5 to 14.
    int commitInterval() const;

    bool isOpened() const { return opened_; }
    const QString& path() const { return path_; }
    // Writes since the last commit, 0 to 300.
    int pendingWrites() const { return pendingWrites_; }
    // Tests only: holding it makes insert and update busy.
    std::mutex& writeMutex() { return writeMutex_; }

Q_SIGNALS:
    void msgCommit();
    // A write, commit, removal or path change met damage (a page failing
    // its tag, corruption): the database was deleted and created again,
    // empty and open for writing (when that worked). Emitted on the thread
    // that wrote; every file of the drive must be offered again.
    void msgRebuilt();

public Q_SLOTS:
    // Commits pending writes if the write mutex is free; a failed commit is
    // retried by the next call.
    void OnCommit();

private:
    bool openExisting(QHash<qint64, qint64>& times, bool& damaged);
    bool write(const std::shared_ptr<CDocFile>& doc);
    void commitAndBegin();
    // On damage: closes, rebuilds, reopens, emits msgRebuilt; true. False
    // (nothing done) for any other error. The write mutex is held.
    bool rebuildIfDamaged(const CppSQLite3Exception& e);
    void deleteKey(qint64 crc);
    void closeConnection();

    QTimer commitTimer_;
    QString path_;
    bool opened_ = false;
    CppSQLite3DB db_;
    std::mutex writeMutex_;
    std::atomic<int> pendingWrites_{0};  // written under writeMutex_

    CppSQLite3Statement indexerInsert_;
    CppSQLite3Statement fileListInsert_;
    CppSQLite3Statement indexerUpdate_;
    CppSQLite3Statement fileListUpdate_;
    CppSQLite3Statement indexerDelete_;
    CppSQLite3Statement fileListDelete_;
    CppSQLite3Statement indexerRekey_;
    CppSQLite3Statement fileListRekey_;
    CppSQLite3Statement selectMoved_;
};
