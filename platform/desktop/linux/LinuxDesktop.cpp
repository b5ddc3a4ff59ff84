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

bool LinuxDesktop::showInFileManager(const QString& path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
        const QDBusMessage reply = bus.call(call, QDBus::Block, kFileManagerTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
    }
    return xdgOpen(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

bool LinuxDesktop::moveToTrash(const QString& path) { return QFile::moveToTrash(path); }

IDesktop& systemDesktop()
{
    static LinuxDesktop desktop;
    return desktop;
}

}  // namespace brplatform
