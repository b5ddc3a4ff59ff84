/*
 * Controls and queries one named service from outside its process, through the service control
 * manager. Apart from install, which runs the service program itself, each operation first asks
 * resolveServiceApi, then opens the manager and the service with access rights chosen for that
 * operation, makes its call and closes both handles on return. The controller works from the name
 * and caches no state, so each query reads the manager afresh. Failures come back as plain
 * results: false, an empty string or ManualStartup.
 */
#include "service/ServiceController.h"

#include "platform/scm/ScmApi.h"
#include "service/ServiceBase.h"

#include <QProcess>
#include <QThread>
#include <QtDebug>
#include <string>
#include <vector>

using namespace scm;

struct ServiceController::Private {
    QString serviceName;
    ServiceController* controller;
};

namespace {

// Opens the manager and the service for one operation and closes both when
// it ends.
class OpenedService {
public:
    // If the manager can't be opened, the service is not tried and service_ stays null, so the one
    // bool test covers both failures. Callers make that test before using get().
    OpenedService(const QString& name, DWORD managerAccess, DWORD serviceAccess)
    {
        manager_ = OpenSCManager(nullptr, nullptr, managerAccess);
        if (manager_)
            service_ = OpenService(manager_, name.toUtf8().constData(), serviceAccess);
    }
    ~OpenedService()
    {
        // Closing must not disturb the error of the operation itself.
        DWORD error = GetLastError();
        if (service_)
            CloseServiceHandle(service_);
        if (manager_)
            CloseServiceHandle(manager_);
        SetLastError(error);
    }
    OpenedService(const OpenedService&) = delete;
    OpenedService& operator=(const OpenedService&) = delete;

    SC_HANDLE get() const { return service_; }
    explicit operator bool() const { return service_ != nullptr; }

private:
    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
};

// Buffer budgets of the configuration queries.
constexpr DWORD kConfigBufferSize = 8192;
constexpr DWORD kDescriptionBufferSize = 8096;
// After a stop request, stop sleeps at most 10 times 200 ms, about 2 seconds in all.
constexpr int kStopPolls = 10;
constexpr int kStopPollMs = 200;

// config may be read only when this returns true. The caller must have asked resolveServiceApi
// already.
bool queryConfig(const QString& name, QUERY_SERVICE_CONFIG* config)
{
    OpenedService service(name, 0, SERVICE_QUERY_CONFIG);
    DWORD needed = 0;
    return service && QueryServiceConfig(service.get(), config, kConfigBufferSize, &needed);
}

}  // namespace

ServiceController::ServiceController(const QString& name) : d(new Private{name, this}) {}

ServiceController::~ServiceController() = default;

QString ServiceController::serviceName() const { return d->serviceName; }

bool ServiceController::isInstalled() const
{
    if (!resolveServiceApi())
        return false;
    OpenedService service(d->serviceName, 0, SERVICE_QUERY_CONFIG);
    // Being able to open the service is the whole test, so an open that fails for another reason
    // also gives false.
    return bool(service);
}

bool ServiceController::isRunning() const
{
    if (!resolveServiceApi())
        return false;
    OpenedService service(d->serviceName, 0, SERVICE_QUERY_STATUS);
    SERVICE_STATUS status;
    // Any state but stopped counts as running, including paused and the pending states.
    return service && QueryServiceStatus(service.get(), &status) &&
           status.dwCurrentState != SERVICE_STOPPED;
}

QString ServiceController::serviceFilePath() const
{
    if (!resolveServiceApi())
        return QString();
    QUERY_SERVICE_CONFIG config;
    if (!queryConfig(d->serviceName, &config))
        return QString();
    return QString::fromStdString(config.binaryPathName);
}

QString ServiceController::serviceDescription() const
{
    if (!resolveServiceApi())
        return QString();
    OpenedService service(d->serviceName, 0, SERVICE_QUERY_CONFIG);
    std::string description;
    DWORD needed = 0;
    if (!service || !QueryServiceConfig2(service.get(), SERVICE_CONFIG_DESCRIPTION, &description,
                                         nullptr, kDescriptionBufferSize, &needed))
        return QString();
    return QString::fromStdString(description);
}

int ServiceController::startupType() const
{
    if (!resolveServiceApi())
        return ManualStartup;
    QUERY_SERVICE_CONFIG config;
    if (!queryConfig(d->serviceName, &config))
        return ManualStartup;
    // Every start type other than demand start reads as AutoStartup, while a failed query above
    // gives ManualStartup.
    return config.dwStartType == SERVICE_DEMAND_START ? ManualStartup : AutoStartup;
}

// Blocks until the launched program ends. Only exit code 0 is success; QProcess::execute returns a
// negative value when the program can't start or crashes, which also gives false.
bool ServiceController::install(const QString& programPath, const QString& account,
                                const QString& password)
{
    // An argument vector, never a shell string.
    return QProcess::execute(programPath, {QStringLiteral("-i"), account, password}) == 0;
}

bool ServiceController::uninstall()
{
    if (!resolveServiceApi())
        return false;
    OpenedService service(d->serviceName, SC_MANAGER_ALL_ACCESS, SERVICE_DELETE);
    return service && DeleteService(service.get());
}

bool ServiceController::start() { return start(QStringList()); }

bool ServiceController::start(const QStringList& arguments)
{
    if (!resolveServiceApi())
        return false;
    OpenedService service(d->serviceName, SC_MANAGER_CONNECT, SERVICE_START);
    std::vector<std::string> args;
    for (const QString& a : arguments)
        args.push_back(a.toStdString());
    // Unlike stop, nothing polls afterwards: true says that the start call succeeded, not that the
    // service has reached its running state.
    return service && StartService(service.get(), args);
}

bool ServiceController::stop()
{
    if (!resolveServiceApi())
        return false;
    // The same handle sends the stop and then polls the state, hence both rights.
    OpenedService service(d->serviceName, SC_MANAGER_CONNECT, SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (!service)
        return false;
    SERVICE_STATUS status;
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
        qWarning("stopping (%s)", errorText(GetLastError()).c_str());
        return false;
    }
    bool stopped = status.dwCurrentState == SERVICE_STOPPED;
    // Sleeps before each query: a service that stops after 500 ms is seen at the third poll, at
    // about 600 ms. A failed query or the end of the polls returns false, though the accepted stop
    // may still complete later.
    for (int i = 0; i < kStopPolls && !stopped; ++i) {
        QThread::msleep(kStopPollMs);
        if (!QueryServiceStatus(service.get(), &status))
            break;
        stopped = status.dwCurrentState == SERVICE_STOPPED;
    }
    return stopped;
}

bool ServiceController::pause()
{
    if (!resolveServiceApi())
        return false;
    OpenedService service(d->serviceName, SC_MANAGER_CONNECT, SERVICE_PAUSE_CONTINUE);
    SERVICE_STATUS status;
    return service && ControlService(service.get(), SERVICE_CONTROL_PAUSE, &status);
}

bool ServiceController::resume()
{
    // Only the continue request: a resume that first stopped the service
    // could never continue it.
    if (!resolveServiceApi())
        return false;
    OpenedService service(d->serviceName, SC_MANAGER_CONNECT, SERVICE_PAUSE_CONTINUE);
    SERVICE_STATUS status;
    return service && ControlService(service.get(), SERVICE_CONTROL_CONTINUE, &status);
}

bool ServiceController::sendCommand(int code)
{
    if (!resolveServiceApi())
        return false;
    // Codes 0 to 127 become controls 128 to 255. Code 5 is sent as 133, posted by the handler as
    // event 1133 and given to processCommand as 5 again. Without the check, 128 would become 256,
    // the internal start control.
    if (code < 0 || code > 127)
        return false;
    if (!isRunning())
        return false;
    OpenedService service(d->serviceName, SC_MANAGER_CONNECT, SERVICE_USER_DEFINED_CONTROL);
    SERVICE_STATUS status;
    return service && ControlService(service.get(), 128 + static_cast<DWORD>(code), &status);
}
