#include "store/PrivateInstallation.h"

#include "platform/ApplicationFolder.h"
#include "platform/PrivateFiles.h"
#include "store/IndexFolder.h"
#include "support/sqlite/CppSQLite3DB.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace brstore {

namespace {

std::string native(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Folders near the root (/, /home, /opt, /srv, ...) hold other users' things:
// closing them would lock those users out.
bool tooCloseToTheRoot(const QString& folder)
{
    return QDir::cleanPath(folder).count(QLatin1Char('/')) < 2;
}

void makeFilesPrivate(const QString& folder, const QStringList& names, QStringList& warnings)
{
    for (const QString& name : names) {
        std::string warning;
        if (!brplatform::renewPrivate(native(folder + QLatin1Char('/') + name), &warning) && !warning.empty())
            warnings << QString::fromStdString(warning);
    }
}

// A Setting of config.db, read without the store (which must not be open
// yet); empty when there is none.
QString settingOf(const QString& configDb, const char* key)
{
    try {
        CppSQLite3DB db;
        db.open(QFile::encodeName(configDb).constData(), true);
        CppSQLite3Statement st = db.compileStatement("SELECT value FROM Setting WHERE key = ?;");
        st.bind(1, key);
        CppSQLite3Query q = st.execQuery();
        return q.eof() ? QString() : QString::fromUtf8(q.getStringField(0, ""));
    } catch (const CppSQLite3Exception&) {
        return QString();
    }
}

// The index databases ("C.db") with their journals and logs, which stay
// beside them when the service stops: the log holds sealed text, and a lock
// on its index ("C.db-shm") held by another user would stall every write.
QStringList indexFilesIn(const QString& folder)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Z]\\.db(-journal|-wal|-shm)?$"));
    QStringList found;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden))
        if (pattern.match(name).hasMatch())
            found << name;
    return found;
}

// A journal or log beside an index database that this service did not
// write would be played back into the index at its open: rows of someone
// else's, or a link that keeps the drive closed. One is taken for planted
// when it is not a plain file of this user's with one name, or when the
// folder let others put files into it. It is removed with its database,
// whose index is built again; what the log held of the service's own is
// read again from the drive.
void removePlantedLogs(const QString& folder, bool folderWasOpen, QStringList& warnings)
{
    static const QRegularExpression pattern(QStringLiteral("^([A-Z])\\.db(-journal|-wal|-shm)$"));
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QRegularExpressionMatch m = pattern.match(name);
        if (!m.hasMatch())
            continue;
        const QString file = folder + QLatin1Char('/') + name;
        struct stat st;
        if (lstat(native(file).c_str(), &st) != 0)
            continue;
        const bool planted = folderWasOpen || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1;
        if (!planted)
            continue;
        const QString database = folder + QLatin1Char('/') + m.captured(1) + QStringLiteral(".db");
        bool removed = ::unlink(native(file).c_str()) == 0 || errno == ENOENT;
        if (!removed && S_ISDIR(st.st_mode))
            removed = QDir(file).removeRecursively();
        if (!removed) {
            warnings << QStringLiteral("%1 was not written by this service and cannot be removed: %2")
                            .arg(file, QString::fromLocal8Bit(strerror(errno)));
            continue;
        }
        ::unlink(native(database).c_str());
        warnings << QStringLiteral("%1 was not written by this service: removed, and the index of drive %2 is built again")
                        .arg(file, m.captured(1));
    }
}

}  // namespace

QStringList makeInstallationPrivate()
{
    QStringList warnings;
    const QString app = brplatform::applicationFolder();
    const QString configDb = app + QStringLiteral("/config.db");
    const QString group = settingOf(configDb, "ShareGroup");
    std::string reason;
    if (!brplatform::setShareGroup(group.trimmed().toStdString(), &reason))
        warnings << QString::fromStdString(reason) + QStringLiteral(": the files stay the user's own");
    ::umask(brplatform::privateUmask());

    // Whatever lies in a folder others could write in was theirs to put there.
    const bool appWasOpen = !brplatform::whyOthersMayChange(native(app), geteuid()).empty();
    std::string warning;
    if (tooCloseToTheRoot(app))
        warnings << QStringLiteral("the application folder %1 is left open: it is too close to the root").arg(app);
    else if (!brplatform::makePrivateFolder(native(app), &warning))
        warnings << QString::fromStdString(warning);
    makeFilesPrivate(app, {QStringLiteral("config.db"), QStringLiteral("log.db"),
                           QStringLiteral("config.db-journal"), QStringLiteral("log.db-journal"),
                           QStringLiteral("dbkey"), QStringLiteral("BRService.dmp"),
                           QStringLiteral("BRGUI.dmp")},
                     warnings);
    removePlantedLogs(app, appWasOpen, warnings);
    makeFilesPrivate(app, indexFilesIn(app), warnings);
    // A folder others may write in is not used, and its files, which could
    // be anyone's by now, are left alone.
    const QString index = indexFolderFor(settingOf(configDb, "IndexPath")).path;
    if (index != app) {
        removePlantedLogs(index, false, warnings);
        makeFilesPrivate(index, indexFilesIn(index), warnings);
    }
    const QString exe = brplatform::executablePath();
    if (!exe.isEmpty())
        brplatform::makePrivate(native(exe + QStringLiteral(".dmp")));
    return warnings;
}

}  // namespace brstore
