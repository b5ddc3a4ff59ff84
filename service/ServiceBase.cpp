/*
 * Turns the program's command line into a request to the service manager or a run of the service
 * itself. The constructor keeps the arguments and puts the settings and the controller into the
 * Private object; exec() then picks the action from the argument after the program name. Display
 * name, description and start type are only stored by their setters and read by install(), so they
 * must be set before exec(). A debug run goes around the service manager: it creates the
 * application and lets its event loop call start().
 */
#include "service/ServiceBase.h"
#include "service/ServiceBasePrivate.h"

#include "platform/scm/ScmApi.h"
#include "platform/scm/ScmAutostart.h"
#include "service/ServiceControlState.h"
#include "service/ServiceController.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <QtDebug>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <vector>

namespace {

// Set by the constructor. With two objects alive the newer one holds it, and the destructor clears
// it only if it still points to the object being destroyed.
ServiceBase* s_instance = nullptr;

// Used as a printf format whose single %s takes the program name, so a percent sign added to the
// text must be doubled.
const char kHelpText[] =
    "\n%s -[i|u|e|t|p|r|c|v|h]\n"
    "\t-i(nstall) [account] [password]\t: Install the service, optionally using given account "
    "and password\n"
    "\t-u(ninstall)\t: Uninstall the service.\n"
    "\t-t(erminate)\t: Stop the service.\n"
    "\t-p(ause)\t: Pause the service.\n"
    "\t-r(esume)\t: Resume a paused service.\n"
    "\t-c(ommand) num\t: Send command code num to the service.\n"
    "\t-v(ersion)\t: Print version and status information.\n"
    "\t-h(elp)   \t: Show this help\n"
    "\tNo arguments\t: Start the service.\n";

// The system's text for the calling thread's last error, appended to a
// warning.
void warnWithLastError(const char* message)
{
    qWarning("%s (%s)", message, scm::errorText(scm::GetLastError()).c_str());
}

// The link names the executable that is running, whatever argv[0] says. The result is empty when
// the link cannot be read, which install() checks.
QString runningProgramPath() { return QFile::symLinkTarget(QStringLiteral("/proc/self/exe")); }

}  // namespace

bool resolveServiceApi()
{
    // Only a success is kept: a root that appears later is found then.
    static std::atomic<bool> resolved{false};
    // Threads arriving together may each ask scm::available(), but the flag only ever changes to
    // true, so no lock is needed.
    if (!resolved && scm::available())
        resolved = true;
    return resolved;
}


ServiceBase::ServiceBase(int argc, char** argv, const QString& name)
{
    s_instance = this;
    QString serviceName = name;
    if (serviceName.length() > 255) {
        qWarning("Service: 'name' is longer than 255 characters.");
        serviceName.truncate(255);
    }
    if (serviceName.contains(QLatin1Char('\\'))) {
        qWarning("Service: 'name' contains backslashes '\\'.");
        // A NUL is no valid service name: the service manager refuses it.
        serviceName.replace(QLatin1Char('\\'), QChar(0));
    }
    // Made only now because the controller needs the name after it was cut and its backslashes
    // replaced.
    d.reset(new Private(this, serviceName));
    for (int i = 0; i < argc; ++i)
        d->arguments << QString::fromLocal8Bit(argv[i]);
}

ServiceBase::~ServiceBase()
{
    d.reset();
    if (s_instance == this)
        s_instance = nullptr;
}

ServiceBase* ServiceBase::instance() { return s_instance; }

QString ServiceBase::serviceName() const { return d->controller.serviceName(); }
QString ServiceBase::displayName() const { return d->displayName; }
void ServiceBase::setDisplayName(const QString& name) { d->displayName = name; }
QString ServiceBase::serviceDescription() const { return d->description; }
void ServiceBase::setServiceDescription(const QString& description) { d->description = description; }
int ServiceBase::startupType() const { return d->startupType; }
void ServiceBase::setStartupType(int type) { d->startupType = type; }
int ServiceBase::serviceFlags() const { return d->flags; }

void ServiceBase::setServiceFlags(int flags)
{
    if (d->flags == flags)
        return;
    d->flags = flags;
    // Without a control state the flags are only stored; with one, a change is passed on at once.
    // An unchanged value never gets this far.
    if (d->controlState)
        d->controlState->setServiceFlags(flags);
}

void ServiceBase::stop() {}
void ServiceBase::pause() {}
void ServiceBase::resume() {}
void ServiceBase::processCommand(int) {}

// Builds a C-style argv whose strings and pointer array live in Private, so they outlast this
// call. The next call clears both, which ends the life of every pointer handed out before.
char** ServiceBase::applicationArguments(const QStringList& arguments, int* argc)
{
    d->applicationArgumentBytes.clear();
    d->applicationArgv.clear();
    for (const QString& a : arguments)
        d->applicationArgumentBytes.push_back(a.toLocal8Bit());
    // A second loop, so that pointers are taken only once the list of byte arrays has stopped
    // growing.
    for (QByteArray& bytes : d->applicationArgumentBytes)
        d->applicationArgv.push_back(bytes.data());
    // The closing null pointer is not counted: two arguments give three entries here and an argc
    // of 2.
    d->applicationArgv.push_back(nullptr);
    d->applicationArgc = static_cast<int>(arguments.size());
    *argc = d->applicationArgc;
    return d->applicationArgv.data();
}

// Returns 0 for a request that was dealt with, -1 for a failed install or uninstall, -4 when the
// service could not start, and the application's own result after a debug run. A switch must match
// exactly; an unknown one such as "-x" falls through to startService(), just like no argument at
// all.
int ServiceBase::exec()
{
    const QStringList& args = d->arguments;
    const QByteArray name = serviceName().toLatin1();
    // Paths and the program as invoked are printed in the local encoding,
    // so that they read as the user typed them.
    const QByteArray program = args.value(0).toLocal8Bit();
    if (args.size() > 1) {
        const QString a = args.at(1);
        if (a == QLatin1String("-i") || a == QLatin1String("-install")) {
            if (d->controller.isInstalled()) {
                std::fprintf(stderr, "The service %s is already installed\n", name.constData());
                return 0;
            }
            // value() gives an empty string for an argument that is absent, which install() takes
            // as no account or no password.
            if (!install(args.value(2), args.value(3))) {
                std::fprintf(stderr, "The service %s could not be installed\n", name.constData());
                return -1;
            }
            std::fprintf(stdout, "The service %s has been installed under: %s\n",
                         name.constData(), runningProgramPath().toLocal8Bit().constData());
            // Only an automatic service needs the session entry. Failing to write it gives a
            // warning, and the install still counts as done.
            if (d->startupType == ServiceController::AutoStartup)
                installSessionStart();
            return 0;
        }
        if (a == QLatin1String("-u") || a == QLatin1String("-uninstall")) {
            if (!d->controller.isInstalled()) {
                std::fprintf(stderr, "The service %s is not installed\n", name.constData());
                return 0;
            }
            if (!d->controller.uninstall()) {
                std::fprintf(stderr, "The service %s could not be uninstalled\n", name.constData());
                return -1;
            }
            std::fprintf(stdout, "The service %s has been uninstalled.\n", name.constData());
            // Done after the uninstall, because removeSessionStart() looks at the services that
            // are still registered.
            removeSessionStart();
            return 0;
        }
        if (a == QLatin1String("-v") || a == QLatin1String("-version")) {
            std::fprintf(stdout, "The service\n\t%s\n\t%s\n\n", name.constData(), program.constData());
            std::fprintf(stdout, "is %s", d->controller.isInstalled() ? "installed" : "not installed");
            std::fprintf(stdout, " and %s\n\n", d->controller.isRunning() ? "running" : "not running");
            return 0;
        }
        if (a == QLatin1String("-exec_debug")) {
            QStringList debugArgs = args;
            // The application must not see the switch: "prog -exec_debug x" becomes "prog x". The
            // change is made on a copy, so the stored arguments stay whole.
            debugArgs.removeAt(1);
            const int result = runDebug(debugArgs);
            if (result == -1)
                warnWithLastError("The service could not be executed.");
            return result;
        }
        if (a == QLatin1String("-t") || a == QLatin1String("-terminate")) {
            // The warning is the only sign of a failed stop; the exit code is 0 either way.
            if (!d->controller.stop())
                warnWithLastError("The service could not be stopped.");
            return 0;
        }
        if (a == QLatin1String("-p") || a == QLatin1String("-pause")) {
            d->controller.pause();
            return 0;
        }
        if (a == QLatin1String("-r") || a == QLatin1String("-resume")) {
            d->controller.resume();
            return 0;
        }
        if (a == QLatin1String("-c") || a == QLatin1String("-command")) {
            // Absent or not a number reads as 0 (QString::toInt).
            d->controller.sendCommand(args.value(2).toInt());
            return 0;
        }
        if (a == QLatin1String("-h") || a == QLatin1String("-help")) {
            std::fprintf(stdout, kHelpText, program.constData());
            return 0;
        }
    }
    if (startService())
        return 0;
    std::fprintf(stderr, "The service %s could not start\n", name.constData());
    return -4;
}

// Registers the running program as a service. False means that nothing was registered; once
// CreateService has succeeded, the later settings do not change the result.
bool ServiceBase::install(const QString& account, const QString& password)
{
    using namespace scm;
    if (!resolveServiceApi())
        return false;
    const QString program = runningProgramPath();
    // The registered command line quotes the path; a path holding a quote
    // could not be registered as itself.
    if (program.isEmpty() || program.contains(QLatin1Char('"')))
        return false;
    SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return false;
    // Any start type other than AutoStartup is registered as start on demand.
    const DWORD startType = d->startupType == ServiceController::AutoStartup ? SERVICE_AUTO_START
                                                                              : SERVICE_DEMAND_START;
    DWORD serviceType = SERVICE_WIN32_OWN_PROCESS;
    // Declared outside the block below because accountArg and passwordArg point into them until
    // CreateService returns.
    QByteArray accountBytes, passwordBytes;
    const char* accountArg = nullptr;
    const char* passwordArg = nullptr;
    if (!account.isEmpty()) {
        // An account without a domain is taken as local: "bob" becomes ".\bob", while "DOM\bob"
        // stays as it is. "LocalSystem" becomes ".\LocalSystem" and leaves accountArg null, which
        // CreateService reads as the LocalSystem account.
        QString user = account;
        if (!user.contains(QLatin1Char('\\')))
            user.prepend(QLatin1String(".\\"));
        if (!user.endsWith(QLatin1String("\\LocalSystem"))) {
            accountBytes = user.toUtf8();
            accountArg = accountBytes.constData();
            if (!password.isEmpty()) {
                passwordBytes = password.toUtf8();
                passwordArg = passwordBytes.constData();
            }
        }
    }
    // The service manager allows an interactive service only under LocalSystem, hence only when no
    // account is passed.
    if (!accountArg)
        serviceType |= SERVICE_INTERACTIVE_PROCESS;
    const QByteArray nameBytes = serviceName().toUtf8();
    const QByteArray displayBytes = d->displayName.toUtf8();
    // The quotes keep a path with spaces, such as /opt/my app/prog, together as one word of the
    // command line.
    const QByteArray pathBytes = (QLatin1Char('"') + program + QLatin1Char('"')).toUtf8();
    SC_HANDLE service = CreateService(manager, nameBytes.constData(), displayBytes.constData(),
                                      SERVICE_ALL_ACCESS, serviceType, startType,
                                      SERVICE_ERROR_NORMAL, pathBytes.constData(), nullptr,
                                      nullptr, nullptr, accountArg, passwordArg);
    // Overwrites this copy of the password before its memory is released, whether or not the
    // service was created. The caller's string is not touched.
    passwordBytes.fill('\0');
    if (!service) {
        // Closing the manager handle may change the last error, so it is saved first and put back
        // for the caller.
        const DWORD error = GetLastError();
        CloseServiceHandle(manager);
        SetLastError(error);
        return false;
    }
    // CreateService takes no description, so it is set on the new service afterwards.
    if (!d->description.isEmpty()) {
        const QByteArray description = d->description.toUtf8();
        SERVICE_DESCRIPTION info;
        info.lpDescription = description.constData();
        ChangeServiceConfig2(service, SERVICE_CONFIG_DESCRIPTION, &info);
    }
    // Windows Vista and later set the delayed start whatever the start type;
    // this system has no earlier version.
    SERVICE_DELAYED_AUTO_START_INFO delayed;
    delayed.fDelayedAutostart = true;
    ChangeServiceConfig2(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return true;
}

void ServiceBase::installSessionStart()
{
    // scmctl beside the program (as the run script installs it), else on
    // the path.
    QString scmctl = QFileInfo(runningProgramPath()).absolutePath() + QLatin1String("/scmctl");
    if (!QFileInfo(scmctl).isExecutable())
        scmctl = QStandardPaths::findExecutable(QStringLiteral("scmctl"));
    // With neither place holding scmctl the service stays installed and can still be started by
    // hand.
    if (scmctl.isEmpty()) {
        qWarning("The service starts only when asked: scmctl was not found.");
        return;
    }
    if (!scm::autostart::install(QFileInfo(scmctl).absoluteFilePath().toStdString()))
        qWarning("The service starts only when asked: its session entry could not be written (%s).",
                 std::strerror(errno));
}

void ServiceBase::removeSessionStart()
{
    using namespace scm;
    // The entry starts every automatic service; it stays while one is left.
    SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
    // Without the list of services nobody can tell whether the entry is still needed, so it stays.
    if (!manager)
        return;
    bool automaticLeft = false;
    for (const std::string& other : EnumServiceNames(manager)) {
        SC_HANDLE service = OpenService(manager, other.c_str(), SERVICE_QUERY_CONFIG);
        QUERY_SERVICE_CONFIG config;
        DWORD needed = 0;
        // Counts only a service whose configuration could be read. With two on-demand services and
        // one automatic one left, the flag ends true and the entry is kept.
        if (service && QueryServiceConfig(service, &config, 8192, &needed) &&
            config.dwStartType == SERVICE_AUTO_START)
            automaticLeft = true;
        if (service)
            CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    if (!automaticLeft)
        autostart::remove();
}

int ServiceBase::runDebug(const QStringList& arguments)
{
    int argc = 0;
    char** argv = applicationArguments(arguments, &argc);
    // The stored count is passed, not the local one: Qt's application classes keep a reference to
    // argc, which must stay valid as long as they live.
    createApplication(d->applicationArgc, argv);
    // The -1 tells exec() that createApplication() left no application to run.
    if (!QCoreApplication::instance())
        return -1;
    ServiceStarter starter(this);
    // A zero timer fires only once the event loop runs, so start() is called inside
    // executeApplication(). The starter lives on this stack frame, which lasts until that loop has
    // ended.
    QTimer::singleShot(0, &starter, &ServiceStarter::slotStart);
    // No stop request reaches a debug run: it lasts until the process is
    // ended from outside.
    return executeApplication();
}

void ServiceBase::reportEvent(const QString& message, int type, int id, int category,
                              const QByteArray& data)
{
    using namespace scm;
    // Without a service manager the event is dropped silently.
    if (!resolveServiceApi())
        return;
    HANDLE source = RegisterEventSource(nullptr, serviceName().toUtf8().constData());
    if (!source)
        return;
    DWORD eventType;
    // 1 is an error, 2 a warning and 3 information; any other number, 0 included, is logged as
    // success.
    switch (type) {
    case 1:
        eventType = EVENTLOG_ERROR_TYPE;
        break;
    case 2:
        eventType = EVENTLOG_WARNING_TYPE;
        break;
    case 3:
        eventType = EVENTLOG_INFORMATION_TYPE;
        break;
    default:
        eventType = EVENTLOG_SUCCESS;
    }
    ReportEvent(source, eventType, static_cast<DWORD>(category), static_cast<DWORD>(id),
                {message.toStdString()}, data.toStdString());
    DeregisterEventSource(source);
}

// Gives the timer a QObject with a slot to call. The service must outlive the starter, which uses
// the pointer later.
ServiceStarter::ServiceStarter(ServiceBase* service, QObject* parent)
    : QObject(parent), service_(service)
{
}

void ServiceStarter::slotStart() { service_->start(); }
