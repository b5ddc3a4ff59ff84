#include "window/SystemServiceControl.h"

#include "service/ServiceController.h"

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
