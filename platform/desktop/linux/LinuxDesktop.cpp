#include "platform/desktop/linux/LinuxDesktop.h"

#include "platform/desktop/Trash.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QCursor>
#include <QGuiApplication>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <memory>

namespace brplatform {

namespace {

// A file manager that does not answer must not hold the window for long.
constexpr int kFileManagerTimeoutMs = 3000;
constexpr int kStartTimeoutMs = 5000;
// xdg-open's exit codes: the file does not exist; no tool to open it was
// found; the program it ran failed.
constexpr int kXdgNoSuchFile = 2;
constexpr int kXdgNoTool = 3;
constexpr int kXdgActionFailed = 4;
// Without a desktop environment xdg-open runs the program in the
// foreground and passes on its exit code. Within its first moments any
// failure is its answer. After them it may still be searching for a handler
// (a slow desktop query) or be running a program that has opened the file:
// only its own give-up codes (no such file, no tool) still count, up to
// kFollowMs; a program's later exit with any other code is that program's
// own affair (it has shown the file, or its own message).
constexpr int kFirstMomentsMs = 2000;
constexpr int kFollowMs = 30000;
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
    if (exitCode == kXdgActionFailed)
        return QStringLiteral("%1 could not be opened: the program set to open it failed at once.").arg(quoted(path));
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
    // Not detached: its exit code within the first moments says whether a
    // program was found. It is not waited for either; a program it runs in
    // the foreground keeps it (and this object, never killed) until the
    // program ends.
    auto* process = new QProcess;
    process->setProgram(QStringLiteral("xdg-open"));
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // The busy cursor says, for the first moments, that the answer is
    // awaited; the call is followed (asynchronously) until it is known.
    struct Follow {
        bool cursor = true;
        bool decided = false;
        QElapsedTimer clock;
    };
    auto follow = std::make_shared<Follow>();
    auto restoreCursor = [follow] {
        if (follow->cursor) {
            follow->cursor = false;
            QGuiApplication::restoreOverrideCursor();
        }
    };
    auto decide = [this, follow, restoreCursor] {
        restoreCursor();
        if (follow->decided)
            return false;
        follow->decided = true;
        --undecided_;
        return true;
    };
    QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
                     [this, process, title, failureText, decide, follow](int code, QProcess::ExitStatus status) {
                         const bool early = follow->clock.elapsed() < kFirstMomentsMs;
                         const bool normal = status == QProcess::NormalExit;
                         const bool failed = early ? (!normal || code != 0)
                                                   : (normal && (code == kXdgNoSuchFile || code == kXdgNoTool));
                         if (decide() && failed)
                             report(title, failureText(normal ? code : kXdgActionFailed));
                         --running_;
                         process->deleteLater();
                     });
    QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    ++undecided_;
    follow->clock.start();
    process->start();
    if (process->waitForStarted(kStartTimeoutMs)) {
        ++running_;
        QTimer::singleShot(kFirstMomentsMs, process, restoreCursor);
        QTimer::singleShot(kFollowMs, process, decide);
        return true;
    }
    decide();
    delete process;
    return false;
}

bool LinuxDesktop::openUrl(const QUrl& url)
{
    const QString title = QStringLiteral("Open");
    // A listed file moved or deleted since the search: said at once, not
    // after a handler search.
    if (url.isLocalFile() && !QFileInfo(url.toLocalFile()).exists() && !QFileInfo(url.toLocalFile()).isSymLink()) {
        report(title, openFailureText(url, kXdgNoSuchFile));
        return false;
    }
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
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        const QDBusMessage reply = bus.call(call, QDBus::Block, kFileManagerTimeoutMs);
        QGuiApplication::restoreOverrideCursor();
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

bool LinuxDesktop::moveToTrash(const QString& path, QString* reason)
{
    return brplatform::moveToTrash(path, reason);
}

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
