#include "store/CConfigDB.h"

#include "platform/ApplicationFolder.h"
#include "platform/PrivateFiles.h"
#include "platform/kobj/ProcessMutex.h"
#include "store/KeptWritesFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QtDebug>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stored on disk: do not change.
const char kCreateIndexStat[] =
    "CREATE TABLE if not exists `IndexStat` ( `id` INTEGER PRIMARY KEY AUTOINCREMENT, `ext` TEXT, "
    "`stat` INTEGER DEFAULT 1 , `total` INTEGER DEFAULT 0);";
const char kCreateSetting[] = "CREATE TABLE if not exists `Setting` ( `key` TEXT, `value` TEXT );";
const char kCreateLogs[] =
    "CREATE TABLE if not exists `Logs` ( `id` INTEGER PRIMARY KEY AUTOINCREMENT, `type` INTEGER "
    "DEFAULT 1, `content` TEXT);";
// The first nine rows are the historic defaults, in their order; then every
// further extension that a document reader of the engine reads, so that a
// new installation finds all of them without the user adding each one.
const char* const kDefaultExtensions[] = {
    ".txt",  ".doc",  ".ppt",  ".xls",  ".docx", ".pptx", ".xlsx",  ".eml", ".pdf",
    ".rtf",  ".odt",  ".ods",  ".odp",  ".odg",  ".pps",  ".ppsx",  ".xlsb",
    ".fodt", ".fods", ".fodp", ".fodg", ".htm",  ".html", ".pages", ".key", ".numbers"};

// More rows than this and the log starts over.
constexpr int kMaxLogRows = 2000;

std::atomic<CConfigDB*> gStore{nullptr};

// Orders the service's own writes to the two files and the reloads they
// trigger. Process-local: it cannot be left taken by a crashed process.
std::mutex& settingLock() { return brplatform::processMutex("BriselSettingMutex"); }

QByteArray utf8(const QString& s) { return s.toUtf8(); }

void runPragmas(CppSQLite3DB& db)
{
    db.execDML("PRAGMA journal_mode=MEMORY");
    db.execDML("PRAGMA temp_store=MEMORY");
}

// Errors that mean the file itself is unusable. Anything else (busy, I/O,
// permissions) may pass, and must not cost the user's data.
bool meansDamage(const CppSQLite3Exception& e)
{
    const int primary = e.errorCode() & 0xFF;
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT)
        return true;
    return primary == SQLITE_ERROR && std::strstr(e.errorMessage(), "no such table") != nullptr;
}

bool fileMissing(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT;
}

// Deletes the file and makes an empty one that only the installation may
// open, whatever the umask, never through a symbolic link; SQLite then takes
// the empty file as a new database. The log names files of folders that
// others may not enter, and the configuration is the service's to trust.
void replaceWithEmptyFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    ::unlink(name.constData());
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        brplatform::makePrivate(fd);
        ::close(fd);
    }
}

// A file of the store is made whole under a name of this process's beside
// it ("config.db-new-<pid>"; the window and the service may both make one)
// and moved into place in one step: a reader of the path (the other
// program's open, which would take a file without its tables for damaged
// and build it again) meets the old file or the new one.
QString madePath(const QString& path) { return path + QStringLiteral("-new-%1").arg(::getpid()); }

// What a process killed while it made the file left beside it: the file
// and its journal ("config.db-new-<pid>-journal").
void removeLeftMade(const QString& path)
{
    const QFileInfo info(path);
    const QString prefix = info.fileName() + QStringLiteral("-new-");
    const QStringList names =
        QDir(info.path()).entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::System | QDir::Hidden);
    for (const QString& name : names) {
        bool number = false;
        const qint64 pid = name.mid(prefix.size()).section(QLatin1Char('-'), 0, 0).toLongLong(&number);
        if (number && pid > 0 && pid != ::getpid() && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            QFile::remove(info.path() + QLatin1Char('/') + name);
    }
}

// The file at the path, as it was judged: 0 when there was none.
ino_t fileAt(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Moves made to path when the path still holds what was judged (judged: its
// file then, 0 for none); a file that another program put there meanwhile
// is kept and made is dropped. False only when made could not be moved.
bool moveIntoPlace(const QString& made, const QString& path, ino_t judged)
{
    const QByteArray from = QFile::encodeName(made);
    const QByteArray to = QFile::encodeName(path);
    bool moved = false;
    if (fileAt(path) != judged) {
        // Made by the other program since: it serves as well.
    } else if (judged != 0) {
        moved = ::rename(from.constData(), to.constData()) == 0;
    } else if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        moved = true;
    } else if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the flag: a link never replaces a name.
        moved = ::link(from.constData(), to.constData()) == 0;
    }
    const bool taken = moved || fileAt(path) != judged;
    ::unlink(from.constData());
    return taken;
}

// Builds a new file of the store with fill and puts it at path.
bool makeWhole(const QString& path, const std::function<void(CppSQLite3DB&)>& fill)
{
    const ino_t judged = fileAt(path);
    removeLeftMade(path);
    const QString made = madePath(path);
    replaceWithEmptyFile(made);
    try {
        CppSQLite3DB db;
        db.open(utf8(made).constData(), false);
        runPragmas(db);
        fill(db);
    } catch (const CppSQLite3Exception&) {
        // The open transaction goes with the connection.
        QFile::remove(made);
        return false;
    }
    return moveIntoPlace(made, path, judged);
}

// A lock another connection holds: the write may succeed later.
bool isBusy(const CppSQLite3Exception& e)
{
    const int primary = e.errorCode() & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Ends a write transaction that failed half-way, so that no lock stays.
void rollBack(CppSQLite3DB& db)
{
    try {
        if (db.isOpen() && !db.isAutoCommitOn())
            db.execDML("ROLLBACK;");
    } catch (const CppSQLite3Exception&) {
    }
}

// Runs body inside a write transaction that takes the write lock at once: a
// connection that first reads and then asks for the lock could be refused
// without waiting when another process is writing.
template <typename Body>
void inWriteTransaction(CppSQLite3DB& db, Body body)
{
    db.execDML("BEGIN IMMEDIATE;");
    body();
    db.execDML("COMMIT;");
}

}  // namespace

CConfigDB::CConfigDB(const QString& configPath, const QString& logPath, const QString& folder)
    : configDbPath(configPath),
      logDbPath(logPath),
      appFolder(folder),
      writes_(
          settingLock(), [this](const brstore::KeptWrite& w) { return tryWrite(w); },
          [this](const std::vector<brstore::KeptWrite>& done) { settled(done); })
{
}

namespace {

const char kSetStat[] = "UPDATE `IndexStat` SET `stat` = ? WHERE `ext` = ?;";
const char kSetTotal[] = "UPDATE `IndexStat` SET `total` = ? WHERE `ext` = ?;";

}  // namespace

brstore::WriteOutcome CConfigDB::tryWrite(const brstore::KeptWrite& w)
{
    using Kind = brstore::KeptWrite::Kind;
    switch (w.kind) {
    case Kind::Log:
        return tryAddLog(w.text);
    case Kind::LogsDropped:
        return tryAddLog(QStringLiteral("%1 log rows dropped: log.db stayed busy").arg(w.value).toUtf8());
    case Kind::Stat:
        return trySetColumn(kSetStat, w.text, w.value);
    case Kind::Total:
        return trySetColumn(kSetTotal, w.text, w.value);
    }
    return brstore::WriteOutcome::Failed;
}

void CConfigDB::settled(const std::vector<brstore::KeptWrite>& done)
{
    for (const brstore::KeptWrite& w : done) {
        if (w.kind == brstore::KeptWrite::Kind::Stat || w.kind == brstore::KeptWrite::Kind::Total) {
            try {
                reload();
            } catch (const CppSQLite3Exception&) {
            }
            return;
        }
    }
}

brstore::WriteOutcome CConfigDB::trySetColumn(const char* sql, const QByteArray& ext, int value)
{
    CppSQLite3DB writer;
    try {
        writer.setBusyTimeout(0);
        openWriter(writer);
        inWriteTransaction(writer, [&] {
            CppSQLite3Statement st = writer.compileStatement(sql);
            st.bind(1, value);
            st.bind(2, ext.constData());
            st.execDML();
        });
        return brstore::WriteOutcome::Done;
    } catch (const CppSQLite3Exception& error) {
        rollBack(writer);
        return isBusy(error) ? brstore::WriteOutcome::Busy : brstore::WriteOutcome::Failed;
    }
}

bool CConfigDB::openConfig(bool& damaged)
{
    damaged = false;
    if (fileMissing(configDbPath)) {
        damaged = true;
        return false;
    }
    try {
        open(utf8(configDbPath).constData(), true);
        runPragmas(*this);
        execScalar("SELECT COUNT() FROM `IndexStat`;");
        execScalar("SELECT COUNT() FROM `Setting`;");
        return true;
    } catch (const CppSQLite3Exception& e) {
        damaged = meansDamage(e);
        close();
        return false;
    }
}

bool CConfigDB::openLog(bool& damaged)
{
    damaged = false;
    if (fileMissing(logDbPath)) {
        damaged = true;
        return false;
    }
    try {
        logConnection.open(utf8(logDbPath).constData(), false);
        runPragmas(logConnection);
        logConnection.execDML("PRAGMA auto_vacuum = INCREMENTAL");
        CppSQLite3Query q = logConnection.execQuery("SELECT COUNT() FROM `Logs`;");
        if (!q.eof())
            logCount = q.getIntField(0);
        return true;
    } catch (const CppSQLite3Exception& e) {
        damaged = meansDamage(e);
        logConnection.close();
        if (damaged || (e.errorCode() & 0xFF) != SQLITE_CANTOPEN)
            return false;
    }
    // A reader the installation shares its files with may read the log only.
    try {
        logConnection.open(utf8(logDbPath).constData(), true);
        CppSQLite3Query q = logConnection.execQuery("SELECT COUNT() FROM `Logs`;");
        if (!q.eof())
            logCount = q.getIntField(0);
        return true;
    } catch (const CppSQLite3Exception& e) {
        damaged = meansDamage(e);
        logConnection.close();
        return false;
    }
}

brstore::WriteOutcome CConfigDB::tryAddLog(const QByteArray& text)
{
    try {
        if (!logWriter_.isOpen()) {
            logWriter_.setBusyTimeout(0);
            logWriter_.open(logDbPath.toUtf8().constData(), false);
            runPragmas(logWriter_);
        }
        inWriteTransaction(logWriter_, [&] {
            CppSQLite3Statement st = logWriter_.compileStatement("insert into  `Logs` ( `content` ) values (?)");
            st.bind(1, text.constData());
            st.execDML();
            if (logCount + 1 > kMaxLogRows)
                logWriter_.execDML("DELETE FROM `Logs`;");
        });
        logCount = logCount + 1 > kMaxLogRows ? 0 : logCount + 1;
        return brstore::WriteOutcome::Done;
    } catch (const CppSQLite3Exception& e) {
        rollBack(logWriter_);
        if (isBusy(e))
            return brstore::WriteOutcome::Busy;
        logWriter_.close();
        return brstore::WriteOutcome::Failed;
    }
}

bool CConfigDB::createConfig()
{
    close();
    return makeWhole(configDbPath, [this](CppSQLite3DB& db) {
        db.execDML("begin transaction;");
        db.execDML(kCreateIndexStat);
        {
            CppSQLite3Statement ins = db.compileStatement("INSERT INTO `IndexStat` ( `ext` ) VALUES (?);");
            for (const char* ext : kDefaultExtensions) {
                ins.bind(1, ext);
                ins.execDML();
            }
        }
        db.execDML(kCreateSetting);
        CppSQLite3Statement set = db.compileStatement("INSERT INTO `Setting` ( `key`, `value` ) VALUES (?, ?);");
        set.bind(1, "IndexPath");
        const QByteArray folder = utf8(appFolder);
        set.bind(2, folder.constData());
        set.execDML();
        db.execDML("commit transaction;");
    });
}

bool CConfigDB::createLog()
{
    logConnection.close();
    return makeWhole(logDbPath, [](CppSQLite3DB& db) { db.execDML(kCreateLogs); });
}

bool CConfigDB::reload()
{
    QMap<QString, int> stats;
    QMap<QString, int> totals;
    struct Publish {
        CConfigDB* self;
        QMap<QString, int>& stats;
        QMap<QString, int>& totals;
        ~Publish()
        {
            // Also on an error: the maps then hold the rows read so far.
            std::lock_guard<std::mutex> g(self->mapsLock_);
            self->statMap_.swap(stats);
            self->totalMap_.swap(totals);
        }
    } publish{this, stats, totals};
    for (CppSQLite3Query q = execQuery("SELECT * FROM IndexStat;"); !q.eof(); q.nextRow()) {
        const QString ext = QString::fromUtf8(q.getStringField("ext"));
        stats[ext] = q.getIntField("stat", 0);
        totals[ext] = q.getIntField("total", 0);
    }
    return true;
}

int CConfigDB::stat(const QString& ext) const
{
    std::lock_guard<std::mutex> g(mapsLock_);
    return statMap_.value(ext, 0);
}

int CConfigDB::total(const QString& ext) const
{
    std::lock_guard<std::mutex> g(mapsLock_);
    return totalMap_.value(ext, 0);
}

void CConfigDB::openWriter(CppSQLite3DB& writer) const
{
    writer.open(utf8(configDbPath).constData(), false);
    runPragmas(writer);
}

CConfigDB* configStore() { return gStore.load(); }

void initConfigStore()
{
    static std::mutex initLock;
    std::lock_guard<std::mutex> g(initLock);
    if (gStore.load())
        return;
    const QString folder = brplatform::applicationFolder();
    auto* store = new CConfigDB(folder + QStringLiteral("/config.db"), folder + QStringLiteral("/log.db"), folder);
    // Each file is rebuilt on its own: a damaged log must not cost the
    // user's extensions, and a passing error (busy, I/O) rebuilds nothing.
    bool damaged = false;
    if (!store->openConfig(damaged) && damaged && store->createConfig())
        store->openConfig(damaged);
    if (!store->openLog(damaged) && damaged && store->createLog())
        store->openLog(damaged);
    try {
        store->reload();
    } catch (const CppSQLite3Exception&) {
        // A store that could not be opened serves empty maps.
    }
    gStore.store(store);
}

void closeConfigStore()
{
    delete gStore.exchange(nullptr);
}

bool reloadConfig()
{
    CConfigDB* s = gStore.load();
    return s ? s->reload() : false;
}

void indexStatExtensions(QStringList& exts)
{
    CConfigDB* s = gStore.load();
    if (!s)
        return;
    for (CppSQLite3Query q = s->execQuery("SELECT ext FROM IndexStat;"); !q.eof(); q.nextRow())
        exts << QString::fromUtf8(q.getStringField(0));
}

int indexStatStat(const QString& ext)
{
    CConfigDB* s = gStore.load();
    return s ? s->stat(ext) : 0;
}

int indexStatTotal(const QString& ext)
{
    CConfigDB* s = gStore.load();
    return s ? s->total(ext) : 0;
}

namespace {

void submit(brstore::KeptWrite::Kind kind, const QString& text, int value)
{
    if (CConfigDB* s = gStore.load())
        s->writes().submit({kind, utf8(text), value});
}

QString keptWritesPath(const CConfigDB& s) { return s.appFolder + QLatin1Char('/') + brstore::keptWritesFileName(); }

}  // namespace

void setIndexStatStat(const QString& ext, int stat) { submit(brstore::KeptWrite::Kind::Stat, ext, stat); }

void setIndexStatTotal(const QString& ext, int total) { submit(brstore::KeptWrite::Kind::Total, ext, total); }

QString escapeControlCharacters(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F))
            out += QStringLiteral("\\x") + QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

void addLog(const QString& text) { submit(brstore::KeptWrite::Kind::Log, escapeControlCharacters(text), 0); }

StoreRead indexStatExtensionsNow(QStringList& exts)
{
    exts.clear();
    CConfigDB* s = gStore.load();
    if (!s)
        return StoreRead::Failed;
    try {
        CppSQLite3DB reader;
        reader.setBusyTimeout(0);
        reader.open(utf8(s->configDbPath).constData(), true);
        for (CppSQLite3Query q = reader.execQuery("SELECT ext FROM IndexStat;"); !q.eof(); q.nextRow())
            exts << QString::fromUtf8(q.getStringField(0));
        return StoreRead::Read;
    } catch (const CppSQLite3Exception& e) {
        exts.clear();
        return isBusy(e) ? StoreRead::Busy : StoreRead::Failed;
    }
}

void resumeConfigWrites()
{
    CConfigDB* s = gStore.load();
    if (!s)
        return;
    const QString path = keptWritesPath(*s);
    std::vector<brstore::KeptWrite> earlier;
    QString why;
    if (!brstore::loadKeptWrites(path, earlier, &why)) {
        qWarning("Settings store: the writes kept by the last run were not read (%s): removed", qPrintable(why));
        ::unlink(QFile::encodeName(path).constData());
    }
    s->writes().resume(std::move(earlier), [path](const std::vector<brstore::KeptWrite>& kept) {
        QString failure;
        if (!brstore::saveKeptWrites(path, kept, &failure))
            qWarning("Settings store: the writes kept for config.db and log.db could not be saved (%s)",
                     qPrintable(failure));
    });
}

bool flushConfigWrites(int timeoutMs)
{
    CConfigDB* s = gStore.load();
    return !s || s->writes().flush(std::chrono::milliseconds(timeoutMs));
}

int finishConfigWrites(int timeoutMs)
{
    CConfigDB* s = gStore.load();
    if (!s)
        return 0;
    s->writes().flush(std::chrono::milliseconds(timeoutMs));
    const bool resumed = s->writes().resumed();
    const std::vector<brstore::KeptWrite> left = s->writes().stop();
    if (!resumed) {
        if (!left.empty())
            qDebug("Settings store: %zu writes dropped, their database stayed busy", left.size());
        return int(left.size());
    }
    QString why;
    if (!brstore::saveKeptWrites(keptWritesPath(*s), left, &why))
        qWarning("Settings store: %zu writes dropped, their database stayed busy and they could not be kept (%s)",
                 left.size(), qPrintable(why));
    else if (!left.empty())
        qDebug("Settings store: %zu writes kept for the next start, their database stayed busy", left.size());
    return int(left.size());
}

int readLogs(QStringList& logs)
{
    logs.clear();
    CConfigDB* s = gStore.load();
    if (!s)
        return 0;
    try {
        for (CppSQLite3Query q = s->logConnection.execQuery("SELECT `content` FROM `Logs`;"); !q.eof(); q.nextRow())
            logs << QString::fromUtf8(q.getStringField(0, ""));
    } catch (const CppSQLite3Exception&) {
    }
    return logs.size();
}

void addIndexStatExtension(const QString& ext)
{
    CConfigDB* s = gStore.load();
    if (!s)
        return;
    try {
        CppSQLite3DB writer;
        s->openWriter(writer);
        const QByteArray e = utf8(ext);
        inWriteTransaction(writer, [&] {
            CppSQLite3Statement st = writer.compileStatement("INSERT INTO `IndexStat` ( `ext` ) VALUES (?);");
            st.bind(1, e.constData());
            st.execDML();
        });
        s->reload();
    } catch (const CppSQLite3Exception&) {
    }
}

bool addSetting(const QString& key, const QString& value)
{
    CConfigDB* s = gStore.load();
    if (!s)
        return false;
    try {
        CppSQLite3DB writer;
        s->openWriter(writer);
        const QByteArray k = utf8(key);
        const QByteArray v = utf8(value);
        inWriteTransaction(writer, [&] {
            CppSQLite3Statement st = writer.compileStatement("INSERT INTO `Setting` ( `key`, `value` ) VALUES (?, ?);");
            st.bind(1, k.constData());
            st.bind(2, v.constData());
            st.execDML();
        });
        return true;
    } catch (const CppSQLite3Exception&) {
        return false;
    }
}

bool settingValue(const QString& key, QString& value)
{
    CConfigDB* s = gStore.load();
    if (!s)
        return false;
    try {
        for (CppSQLite3Query q = s->execQuery("SELECT * FROM Setting;"); !q.eof(); q.nextRow()) {
            if (QString::fromUtf8(q.getStringField("key")) == key) {
                value = QString::fromUtf8(q.getStringField("value", ""));
                return true;
            }
        }
    } catch (const CppSQLite3Exception&) {
    }
    return false;
}
