#include "platform/desktop/linux/LinuxDesktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

namespace brplatform {

namespace {

// A file manager that does not answer must not hold the window for long.
constexpr int kFileManagerTimeoutMs = 3000;

bool xdgOpen(const QUrl& url)
{
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

}  // namespace

bool LinuxDesktop::openUrl(const QUrl& url)
{
    // Platforms without desktop services (offscreen) refuse; xdg-open is
    // what they would have run.
    return QDesktopServices::openUrl(url) || xdgOpen(url);
}

bool LinuxDesktop::showInFileManager(const QStringList& paths)
{
    if (paths.isEmpty())
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QStringList uris;
        for (const QString& path : paths)
            uris << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << uris << QString();
        const QDBusMessage reply = bus.call(call, QDBus::Block, kFileManagerTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
    }
    bool opened = false;
    for (const QStringList& files : filesByFolder(paths))
        opened |= xdgOpen(QUrl::fromLocalFile(QFileInfo(files.front()).absolutePath()));
    return opened;
}

bool LinuxDesktop::moveToTrash(const QString& path) { return QFile::moveToTrash(path); }

QList<QStringList> filesByFolder(const QStringList& paths)
{
    QList<QStringList> groups;
    QStringList folders;
    for (const QString& path : paths) {
        const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
        const int at = folders.indexOf(folder);
        if (at < 0) {
            folders << folder;
            groups << QStringList{path};
        } else {
            groups[at] << path;
        }
    }
    return groups;
}

IDesktop& systemDesktop()
{
    static LinuxDesktop desktop;
    return desktop;
}

}  // namespace brplatform
