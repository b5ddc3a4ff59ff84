// The service tests' probe: a service built on Service<QCoreApplication>
// whose every operation appends "<operation> [arguments] main|other" to
// probe.log beside the program (main: it ran on the main thread).
//
// probe.ini beside the program sets, one key=value a line: name (PROBE),
// flags (4), startup (1), start_ms, stop_ms, command_ms (how long start,
// stop and processCommand sleep), start_gate (start then also waits, at most
// 60 s, until a file of that name appears beside the program, so that a test
// decides when the start ends), instance_check (0; 1 runs the
// single-instance check first, as BRService does) and exit_on_command (0; 1
// makes processCommand end the process at once with the command as its exit
// status, without a stop reported).
#include "service/ServiceBase.h"
#include "store/Utilities.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtDebug>
#include <cstdlib>
#include <map>
#include <string>

namespace {

QString programFolder()
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

std::map<QString, QString> readSettings()
{
    std::map<QString, QString> settings = {{"name", "PROBE"},   {"flags", "4"},
                                           {"startup", "1"},    {"start_ms", "0"},
                                           {"stop_ms", "0"},    {"command_ms", "0"},
                                           {"instance_check", "0"}, {"start_gate", ""},
                                           {"exit_on_command", "0"}};
    QFile file(programFolder() + "/probe.ini");
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            const int eq = line.indexOf('=');
            if (eq > 0)
                settings[QString::fromUtf8(line.left(eq)).trimmed()] =
                    QString::fromUtf8(line.mid(eq + 1)).trimmed();
        }
    }
    return settings;
}

void log(const QString& line)
{
    QFile file(programFolder() + "/probe.log");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const bool onMain = QCoreApplication::instance() &&
                        QThread::currentThread() == QCoreApplication::instance()->thread();
    file.write((line + (onMain ? " main" : " other") + "\n").toUtf8());
}

class ProbeService : public Service<QCoreApplication> {
public:
    ProbeService(int argc, char** argv, const std::map<QString, QString>& settings)
        : Service<QCoreApplication>(argc, argv, settings.at("name")),
          startMs_(settings.at("start_ms").toInt()),
          stopMs_(settings.at("stop_ms").toInt()),
          commandMs_(settings.at("command_ms").toInt()),
          startGate_(settings.at("start_gate")),
          exitOnCommand_(settings.at("exit_on_command") == QLatin1String("1"))
    {
        setStartupType(settings.at("startup").toInt());
        setServiceFlags(settings.at("flags").toInt());
        setDisplayName(QStringLiteral("Probe Service"));
        setServiceDescription(QStringLiteral("A service that logs what it is asked to do."));
    }

protected:
    bool start() override
    {
        log("start");
        QThread::msleep(static_cast<unsigned long>(startMs_));
        if (!startGate_.isEmpty()) {
            const QString gate = programFolder() + "/" + startGate_;
            for (int i = 0; i < 600 && !QFile::exists(gate); ++i)
                QThread::msleep(100);
        }
        return true;
    }
    void stop() override
    {
        log("stop");
        QThread::msleep(static_cast<unsigned long>(stopMs_));
    }
    void pause() override { log("pause"); }
    void resume() override { log("resume"); }
    void processCommand(int code) override
    {
        qDebug("Probe command %d", code);
        log(QStringLiteral("processCommand %1").arg(code));
        if (exitOnCommand_)
            std::_Exit(code);
        QThread::msleep(static_cast<unsigned long>(commandMs_));
    }
    void createApplication(int& argc, char** argv) override
    {
        QStringList args;
        for (int i = 0; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        log("args " + args.join(' '));
        Service<QCoreApplication>::createApplication(argc, argv);
    }

private:
    int startMs_, stopMs_, commandMs_;
    QString startGate_;
    bool exitOnCommand_;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The supervisor runs a service that keeps dying once with "-recover" to
    // put its data back; the probe has none, and like BRService it must not
    // come up as the service for that run.
    if (argc == 2 && std::string(argv[1]) == "-recover")
        return 0;
    const std::map<QString, QString> settings = readSettings();
    // BRService's first step. The probe takes it only when asked
    // (instance_check=1), so that otherwise its switches reach its own
    // running service.
    if (settings.at("instance_check") == QLatin1String("1") && checkSingleInstance())
        return 0;
    ProbeService service(argc, argv, settings);
    return service.exec();
}
