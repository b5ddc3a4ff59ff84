#include "window/CSearch.h"

#include "platform/ApplicationFolder.h"
#include "store/DatabaseKey.h"
#include "store/SqliteSetup.h"
#include "support/sqlite/CppSQLite3DB.h"
#include "window/CMsgLoop.h"
#include "window/CSearchThread.h"
#include "window/SearchQuery.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kReapIntervalMs = 2000;

}  // namespace

CSearch::CSearch(const QString& indexFolder, CMsgLoop* msgLoop)
    : timer_(new QTimer(this)), indexFolder_(indexFolder), msgLoop_(msgLoop)
{
    connect(timer_, &QTimer::timeout, this, &CSearch::OnDelInvalidSearch);
    timer_->start(kReapIntervalMs);
}

CSearch::~CSearch()
{
    timer_->stop();
    shutdown();
}

void CSearch::moveToEventThread(QThread* thread)
{
    // A timer moved while active is re-registered through a posted call
    // that leaks its timer list when the object goes before delivery; a
    // stopped timer moves plainly and is started in its new thread.
    timer_->stop();
    moveToThread(thread);
    QMetaObject::invokeMethod(timer_, "start", Qt::QueuedConnection);
}

void CSearch::prepareConnection(CppSQLite3DB& db)
{
    db.execDML("PRAGMA page_size=4096");
    db.execDML("PRAGMA cache_size=8192");
    db.execDML("PRAGMA read_uncommitted=true");
}

bool CSearch::load(QChar letter, const QString& root)
{
    letter_ = letter;
    root_ = root;
    return loadIndexDb();
}

bool CSearch::fail(LoadFailure failure, const QString& detail)
{
    failure_ = failure;
    failureDetail_ = detail;
    return false;
}

QString CSearch::failureText(LoadFailure failure, QChar letter, const QString& detail, bool serviceRunning)
{
    switch (failure) {
    case Loaded:
        break;
    case NoIndex:
        return QStringLiteral("drive %1 has no index yet").arg(letter);
    case NoPermission:
        return QStringLiteral("no permission to read the index of drive %1").arg(letter);
    case Damaged:
        return QStringLiteral("the index of drive %1 is damaged").arg(letter);
    case HotJournal:
        if (!serviceRunning)
            return QStringLiteral("the index of drive %1 holds a commit the service did not finish; it is rolled "
                                  "back when the service runs again")
                .arg(letter);
        return QStringLiteral("the index of drive %1 is waiting for the service to finish its last commit")
            .arg(letter);
    case OpenFailed:
        return QStringLiteral("the index of drive %1 could not be opened (%2)").arg(letter).arg(detail);
    case RootUnlisted:
        // detail: the folder, and why it cannot be listed when it exists.
        return QStringLiteral("the folder of drive %1 (%2) %3: not searched")
            .arg(letter)
            .arg(detail.section(QLatin1Char('\n'), 0, 0))
            .arg(detail.contains(QLatin1Char('\n'))
                     ? QStringLiteral("cannot be listed (%1)").arg(detail.section(QLatin1Char('\n'), 1))
                     : QStringLiteral("is missing"));
    }
    return QString();
}

bool CSearch::loadIndexDb()
{
    failure_ = Loaded;
    failureDetail_.clear();
    const QString file = QStringLiteral("%1/%2.db").arg(indexFolder_, QString(letter_));
    const QByteArray name = QFile::encodeName(file);
    struct stat st;
    if (::stat(name.constData(), &st) != 0)
        return fail(errno == EACCES ? NoPermission : NoIndex);
    if (!S_ISREG(st.st_mode))
        return fail(NoIndex);
    if (::access(name.constData(), R_OK) != 0)
        return fail(NoPermission);
    msgLoop_->emitSetStatusbar(QStringLiteral("Loading drive %1: index database.").arg(letter_));
    // No key (an unreadable key file) opens nothing: a guessed key would only
    // fail later, on the first read.
    const std::optional<std::string> key = brstore::databaseKey();
    if (!key) {
        // Another user's installation keeps its key file to itself.
        const QByteArray keyFile = QFile::encodeName(brplatform::applicationFolder() + QStringLiteral("/dbkey"));
        if (::access(keyFile.constData(), R_OK) != 0)
            return fail(NoPermission);
        return fail(OpenFailed, QStringLiteral("its key file is empty, too large or not a file"));
    }
    try {
        auto db = std::make_unique<CppSQLite3DB>();
        db->openWithKey(file.toUtf8().constData(), true, key->c_str());
        prepareConnection(*db);
        QHash<qint64, QString> paths;
        for (CppSQLite3Query q = db->execQuery("SELECT crc, path FROM file_list;"); !q.eof(); q.nextRow())
            paths.insert(q.getInt64Field(0, 0), QString::fromUtf8(q.getStringField(1, "")));
        db_ = std::move(db);
        paths_ = std::move(paths);
    } catch (const CppSQLite3Exception& e) {
        const int code = e.errorCode();
        // A journal left by a commit that was cut off is hot: a read-only
        // connection may not roll it back, and every read fails until the
        // service (a writer) opens the file again.
        if ((code & 0xff) == SQLITE_READONLY && QFileInfo(file + QStringLiteral("-journal")).size() > 0)
            return fail(HotJournal);
        if (brstore::isDamageCode(code))
            return fail(Damaged);
        if ((code & 0xff) == SQLITE_PERM || (code & 0xff) == SQLITE_AUTH || (code & 0xff) == SQLITE_CANTOPEN)
            return fail(::access(name.constData(), R_OK) == 0 ? OpenFailed : NoPermission,
                        QString::fromUtf8(e.errorMessage()));
        return fail(OpenFailed, QString::fromUtf8(e.errorMessage()));
    }
    msgLoop_->emitSetStatusbar(QStringLiteral("Load drive %1: index database successful.").arg(letter_));
    return true;
}

bool CSearch::pathOfCrc(qint64 crc, QString& path)
{
    const auto it = paths_.constFind(crc);
    if (it != paths_.constEnd()) {
        path = it.value();
        return true;
    }
    if (!db_)
        return false;
    try {
        const QByteArray sql = QStringLiteral("SELECT crc, path FROM file_list where crc = %1;").arg(crc).toUtf8();
        CppSQLite3Query q = db_->execQuery(sql.constData());
        if (q.eof())
            return false;
        path = QString::fromUtf8(q.getStringField(1, ""));
        return true;
    } catch (const CppSQLite3Exception&) {
        return false;
    }
}

void CSearch::startSearch(const QString& words, const QString& typeFilter, quint64 generation)
{
    CppSQLite3DB* copy = nullptr;
    int failure = 0;
    if (db_) {
        try {
            copy = db_->openCopy();
            prepareConnection(*copy);
            if (searchConnectionHook())
                searchConnectionHook()(copy->handle());
        } catch (const CppSQLite3Exception& e) {
            // The service may have just rebuilt the file: the search then
            // reports no hits, as on any database error.
            delete copy;
            copy = nullptr;
            failure = e.errorCode();
        }
    }
    current_ = std::make_shared<CSearchThread>(msgLoop_, copy, letter_);
    current_->setOpenFailure(failure);
    current_->startSearch(words, typeFilter, generation);
}

std::function<void(sqlite3*)>& CSearch::searchConnectionHook()
{
    static std::function<void(sqlite3*)> hook;
    return hook;
}

void CSearch::stopSearch()
{
    if (!current_)
        return;
    // A statement runs until its next row before it sees the flag, and one
    // row of a long query can take minutes: the statement is interrupted
    // too, so that the drive's connection is free for what the user asks
    // next.
    current_->interrupt();
    QMutexLocker lock(&mutex_);
    abandoned_.push_back(std::move(current_));
    current_.reset();
}

void CSearch::shutdown()
{
    std::list<std::shared_ptr<CSearchThread>> threads;
    {
        QMutexLocker lock(&mutex_);
        threads.swap(abandoned_);
    }
    if (current_)
        threads.push_back(std::move(current_));
    current_.reset();
    for (auto& t : threads)
        t->interrupt();
    for (auto& t : threads)
        t->wait();
}

int CSearch::abandonedCount()
{
    QMutexLocker lock(&mutex_);
    return int(abandoned_.size());
}

void CSearch::OnDelInvalidSearch()
{
    QMutexLocker lock(&mutex_);
    abandoned_.remove_if([](const std::shared_ptr<CSearchThread>& t) { return t->isFinished(); });
}

bool CSearch::snippetOf(qint64 crc, const QString& words, QString& snippet)
{
    if (!db_)
        return false;
    try {
        std::unique_ptr<CppSQLite3DB> db(db_->openCopy());
        prepareConnection(*db);
        const QByteArray sql = brwindow::snippetStatement(crc, words).toUtf8();
        CppSQLite3Query q = db->execQuery(sql.constData());
        snippet.clear();
        if (!q.eof())
            snippet = brwindow::snippetToHtml(QString::fromUtf8(q.getStringField(0, "")));
    } catch (const CppSQLite3Exception&) {
        return false;
    }
    return !snippet.isEmpty();
}
