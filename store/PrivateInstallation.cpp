#include "store/PrivateInstallation.h"

#include "platform/ApplicationFolder.h"
#include "platform/PrivateFiles.h"
#include "store/IndexFolder.h"
#include "support/sqlite/CppSQLite3DB.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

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
    makeFilesPrivate(app, indexFilesIn(app), warnings);
    // A folder others may write in is not used, and its files, which could
    // be anyone's by now, are left alone.
    const QString index = indexFolderFor(settingOf(configDb, "IndexPath")).path;
    if (index != app)
        makeFilesPrivate(index, indexFilesIn(index), warnings);
    const QString exe = brplatform::executablePath();
    if (!exe.isEmpty())
        brplatform::makePrivate(native(exe + QStringLiteral(".dmp")));
    return warnings;
}

}  // namespace brstore
