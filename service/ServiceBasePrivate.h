// The private record of ServiceBase, shared by the command line and the
// dispatch. Used only by ServiceBase.cpp and ServiceControlState.cpp.
#pragma once

#include "service/ServiceBase.h"
#include "service/ServiceController.h"

#include <QByteArray>
#include <QStringList>
#include <vector>

class ServiceControlState;

struct ServiceBase::Private {
    ServiceBase* owner;
    QString displayName;
    QString description;
    int startupType = ServiceController::ManualStartup;
    int flags = 0;
    QStringList arguments;
    ServiceController controller;
    ServiceControlState* controlState = nullptr;
    // The argv handed to createApplication; a Qt application keeps
    // references to it for its whole life.
    std::vector<QByteArray> applicationArgumentBytes;
    std::vector<char*> applicationArgv;
    int applicationArgc = 0;

    Private(ServiceBase* o, const QString& name) : owner(o), controller(name) {}
};
