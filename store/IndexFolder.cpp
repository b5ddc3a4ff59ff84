/*
 * Settles on the folder for the index databases and keeps a line of explanation when the
 * configured one is turned down. indexFolder reads the setting and passes it to indexFolderFor,
 * which accepts a folder only if whyOthersMayChange returns no reason against it.
 */
#include "store/IndexFolder.h"

#include "platform/ApplicationFolder.h"
#include "platform/PrivateFiles.h"
#include "store/CConfigDB.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace brstore {

namespace {

// The installation's user: the application folder's owner, whom a member of
// the share group trusts with its index as the service does.
uid_t installationOwner(const QString& app)
{
    struct stat st;
    // If the application folder cannot be examined, the process's effective user counts as the
    // owner.
    return ::stat(QFile::encodeName(app).constData(), &st) == 0 ? st.st_uid : ::geteuid();
}

}  // namespace

IndexFolder indexFolderFor(const QString& indexPath)
{
    const QString app = brplatform::applicationFolder();
    const QString wanted = QDir::cleanPath(indexPath.trimmed());
    // cleanPath drops a trailing slash, so "/srv/app/" equals an application folder "/srv/app" and
    // returns before the permission check, with no refusal.
    if (indexPath.trimmed().isEmpty() || wanted == app)
        return {app, QString()};
    const std::string why =
        brplatform::whyOthersMayChange(QFile::encodeName(wanted).toStdString(), installationOwner(app));
    if (why.empty())
        return {wanted, QString()};
    return {app, QStringLiteral("IndexPath %1 is not used, as %2: the index databases stay in the "
                                "application folder %3")
                     .arg(wanted, QString::fromLocal8Bit(why.c_str()), app)};
}

IndexFolder indexFolder()
{
    QString value;
    if (!settingValue(QStringLiteral("IndexPath"), value))
        value.clear();
    return indexFolderFor(value);
}

}  // namespace brstore
