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
constexpr int kStartTimeoutMs = 5000;
// xdg-open's exit code for a file that does not exist.
constexpr int kXdgNoSuchFile = 2;
// Ours for xdg-open that could not be run.
constexpr int kNotRun = -1;

const char kNoXdgOpen[] = "xdg-open (from xdg-utils) is not installed";

QString quoted(const QString& text) { return QStringLiteral("\"%1\"").arg(text); }

}  // namespace

QString LinuxDesktop::openFailureText(const QUrl& url, int exitCode)
{
    if (!url.isLocalFile()) {
        const QString shown = url.toString();
        if (exitCode == kNotRun)
            return QStringLiteral("%1 could not be opened: %2.").arg(shown, QLatin1String(kNoXdgOpen));
        return QStringLiteral("%1 could not be opened. No web browser is available.").arg(shown);
    }
    const QString path = url.toLocalFile();
    if (exitCode == kNotRun)
        return QStringLiteral("%1 could not be opened: %2.").arg(quoted(path), QLatin1String(kNoXdgOpen));
    if (exitCode == kXdgNoSuchFile)
        return QStringLiteral("%1 could not be opened: it does not exist.").arg(quoted(path));
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("%1 could not be opened. No file manager is available.").arg(quoted(path));
    const QString suffix = info.suffix();
    if (suffix.isEmpty())
        return QStringLiteral("%1 could not be opened. No program is set to open it.").arg(quoted(path));
    return QStringLiteral("%1 could not be opened. No program is set to open .%2 files.").arg(quoted(path), suffix);
}

QString LinuxDesktop::showFailureText(const QStringList& paths, int exitCode)
{
    QString who = quoted(paths.value(0));
    if (paths.size() > 1)
        who += QStringLiteral(" and %1 more files").arg(paths.size() - 1);
    if (exitCode == kNotRun)
        return QStringLiteral("No file manager is available to show %1: %2.").arg(who, QLatin1String(kNoXdgOpen));
    return QStringLiteral("No file manager is available to show %1.").arg(who);
}

void LinuxDesktop::report(const QString& title, const QString& text) const
{
    if (reporter_)
        reporter_(title, text);
}

bool LinuxDesktop::xdgOpen(const QUrl& url, const QString& title, std::function<QString(int)> failureText)
{
    // Not detached: its exit code says whether a handler was found. It is
    // not waited for either; a handler it runs in the foreground keeps it
    // (and this object, never killed) until the handler ends.
    auto* process = new QProcess;
    process->setProgram(QStringLiteral("xdg-open"));
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
                     [this, process, title, failureText](int code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || code != 0)
                             report(title, failureText(status == QProcess::NormalExit ? code : 4));
                         process->deleteLater();
                     });
    process->start();
    if (process->waitForStarted(kStartTimeoutMs))
        return true;
    delete process;
    return false;
}

bool LinuxDesktop::openUrl(const QUrl& url)
{
    const QString title = QStringLiteral("Open");
    if (xdgOpen(url, title, [url](int code) { return openFailureText(url, code); }))
        return true;
    // Without xdg-open the platform's own services may still know a way.
    if (QDesktopServices::openUrl(url))
        return true;
    report(title, openFailureText(url, kNotRun));
    return false;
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
    // No file manager on the bus: the folders, without the files selected.
    const QString title = QStringLiteral("Locate File");
    bool opened = false;
    for (const QStringList& files : filesByFolder(paths)) {
        const QUrl folder = QUrl::fromLocalFile(QFileInfo(files.front()).absolutePath());
        if (xdgOpen(folder, title, [files](int code) { return showFailureText(files, code); }))
            opened = true;
        else
            report(title, showFailureText(files, kNotRun));
    }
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
