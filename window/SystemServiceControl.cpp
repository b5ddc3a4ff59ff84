/*
 * Controls one system service and reports its state. Most calls go through a ServiceController,
 * but install runs the service program itself and blocks until it ends, and status queries the
 * service manager directly. For a service that stopped with an error, status also gathers how its
 * process ended, which endText turns into one phrase. A failed query shows only as fields left at
 * their defaults.
 */
#include "window/SystemServiceControl.h"

#include "platform/scm/ScmApi.h"
#include "service/ServiceBase.h"
#include "service/ServiceController.h"
#include "window/CrashDumpInfo.h"

#include <QProcess>
#include <QStringList>
#include <cstdio>
#include <sys/wait.h>
#include <iterator>

namespace {

// How much of the service's output is read for its last line.
constexpr size_t kOutputTailBytes = 16384;

// The last non-empty line of text that starts with prefix.
QString lastLine(const QString& text, const QString& prefix)
{
    // Walks backwards, so the first match is the latest line. Lines are trimmed before the
    // comparison, and an empty prefix accepts any line that is not blank, which install relies on.
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (!line.isEmpty() && line.startsWith(prefix))
            return line;
    }
    return QString();
}

// The crash filter writes the dump beside the program; it tells of this
// crash only when it names the process that last reported.
void readCrash(const QString& serviceName, scm::SC_HANDLE service, ServiceState* out)
{
    QString program = ServiceController(serviceName).serviceFilePath();
    // A quoted path ends at its closing quote: "/opt/a b/svc" -r gives /opt/a b/svc.
    if (program.startsWith(QLatin1Char('"')))
        program = program.mid(1, program.indexOf(QLatin1Char('"'), 1) - 1);
    const QString dump = program + QStringLiteral(".dmp");
    CrashDumpInfo info;
    const scm::DWORD last = scm::QueryServiceLastProcess(service);
    if (!program.isEmpty() && last != 0 && readCrashDumpInfo(dump, &info) && info.processId == last) {
        out->crashSignal = info.signal;
        out->crashDump = dump;
    }
}

}  // namespace

QString ServiceState::stateName(quint32 state)
{
    static const char* const names[] = {"unknown",       "stopped",          "start pending", "stop pending",
                                        "running",       "continue pending", "pause pending", "paused"};
    // The state number is the index: 4 gives "running", while 8 lies past the end and takes the
    // entry at kUnknown.
    return QString::fromLatin1(state < std::size(names) ? names[state] : names[kUnknown]);
}

QString ServiceState::endText() const
{
    // The most specific evidence wins: the signal, then the exit status, then the manager's code.
    // An exit status of 0 counts as known, so one that is not known must be negative.
    if (killSignal != 0)
        return QStringLiteral("killed by %1").arg(signalText(killSignal));
    if (exitStatus >= 0)
        return QStringLiteral("exit status %1").arg(exitStatus);
    if (exitText.isEmpty())
        return QStringLiteral("exit code %1").arg(exitCode);
    return QStringLiteral("exit code %1 (%2)").arg(exitCode).arg(exitText);
}

// A controller per call: it keeps no handles, and every answer is asked
// afresh, as the service may have been started or stopped meanwhile.
SystemServiceControl::SystemServiceControl(const QString& serviceName) : serviceName_(serviceName) {}

bool SystemServiceControl::isInstalled()
{
    return ServiceController(serviceName_).isInstalled();
}

bool SystemServiceControl::isRunning()
{
    return ServiceController(serviceName_).isRunning();
}

bool SystemServiceControl::install(const QString& programPath, QString* why)
{
    // As the controller runs it, but with its error output kept: its last
    // line says why an installation failed.
    QProcess installer;
    installer.setProcessChannelMode(QProcess::SeparateChannels);
    // An installer that reads its input gets end of file at once instead of waiting for someone to
    // type.
    installer.setStandardInputFile(QProcess::nullDevice());
    installer.start(programPath, {QStringLiteral("-i"), QString(), QString()});
    if (!installer.waitForStarted(-1)) {
        *why = QStringLiteral("%1 could not be run (%2)").arg(programPath, installer.errorString());
        return false;
    }
    // Without the -1 the wait would give up after 30 seconds, and the exit code read below could
    // belong to a process still running.
    installer.waitForFinished(-1);
    const QByteArray errors = installer.readAllStandardError();
    // Capturing the error output kept it from the terminal, so it is passed on here.
    std::fwrite(errors.constData(), 1, size_t(errors.size()), stderr);
    // The exit code means something only after a normal exit, so both are tested. On success why
    // is left untouched.
    if (installer.exitStatus() == QProcess::NormalExit && installer.exitCode() == 0)
        return true;
    *why = lastLine(QString::fromLocal8Bit(errors), QString());
    if (why->isEmpty())
        *why = QStringLiteral("%1 -i ended with exit code %2").arg(programPath).arg(installer.exitCode());
    return false;
}

bool SystemServiceControl::start()
{
    return ServiceController(serviceName_).start();
}

bool SystemServiceControl::sendCommand(int command)
{
    return ServiceController(serviceName_).sendCommand(command);
}


ServiceState SystemServiceControl::status()
{
    ServiceState out;
    // Must precede the first scm call. A failure here gives the default ServiceState, as does a
    // manager that cannot be opened.
    if (!resolveServiceApi())
        return out;
    scm::SC_HANDLE manager = scm::OpenSCManager(nullptr, nullptr, scm::SC_MANAGER_CONNECT);
    if (!manager)
        return out;
    scm::SC_HANDLE service = scm::OpenService(manager, serviceName_.toUtf8().constData(), scm::SERVICE_QUERY_STATUS);
    scm::SERVICE_STATUS status;
    if (service && scm::QueryServiceStatus(service, &status)) {
        out.state = status.dwCurrentState;
        out.exitCode = status.dwWin32ExitCode;
        if (out.exitCode != 0)
            out.exitText = QString::fromStdString(scm::errorText(out.exitCode));
        if (out.state == scm::SERVICE_STOPPED && out.exitCode == scm::ERROR_PROCESS_ABORTED) {
            readCrash(serviceName_, service, &out);
            int waitStatus = 0;
            if (scm::QueryServiceTermination(service, &waitStatus)) {
                // The wait status packs both endings: on Linux 9 means killed by signal 9, and
                // 0x0300 means exit status 3. At most one of the two fields is set.
                if (WIFSIGNALED(waitStatus))
                    out.killSignal = WTERMSIG(waitStatus);
                else if (WIFEXITED(waitStatus))
                    out.exitStatus = WEXITSTATUS(waitStatus);
            }
        }
        // The name and colon pick out the service's own messages from the rest of its output; a
        // clean stop leaves serviceLine unset.
        if (out.state == scm::SERVICE_STOPPED && out.exitCode != 0)
            out.serviceLine = lastLine(QString::fromLocal8Bit(QByteArray::fromStdString(
                                           scm::QueryServiceOutputTail(service, kOutputTailBytes))),
                                       serviceName_ + QStringLiteral(": "));
    }
    // service is null when it could not be opened, whereas manager is known to be open here.
    if (service)
        scm::CloseServiceHandle(service);
    scm::CloseServiceHandle(manager);
    return out;
}
