#include "window/SystemServiceControl.h"

#include "platform/scm/ScmApi.h"
#include "service/ServiceBase.h"
#include "service/ServiceController.h"

#include <iterator>

QString ServiceState::stateName(quint32 state)
{
    static const char* const names[] = {"unknown",       "stopped",          "start pending", "stop pending",
                                        "running",       "continue pending", "pause pending", "paused"};
    return QString::fromLatin1(state < std::size(names) ? names[state] : names[kUnknown]);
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

bool SystemServiceControl::install(const QString& programPath)
{
    return ServiceController::install(programPath);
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
    }
    if (service)
        scm::CloseServiceHandle(service);
    scm::CloseServiceHandle(manager);
    return out;
}
