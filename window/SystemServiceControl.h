// The indexing service "BRService" through the service control manager.
#pragma once

#include "window/IServiceControl.h"

#include <QString>

// Implements the service-control interface for one service, whose name is chosen at construction,
// BRService unless the caller passes another; there is no setter to change it later.
class SystemServiceControl : public IServiceControl {
public:
    explicit SystemServiceControl(const QString& serviceName = QStringLiteral("BRService"));

    bool isInstalled() override;
    bool isRunning() override;
    bool install(const QString& programPath, QString* why) override;
    bool start() override;
    bool sendCommand(int command) override;
    ServiceState status() override;

private:
    QString serviceName_;
};
