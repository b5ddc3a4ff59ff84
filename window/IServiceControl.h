// What the window asks of the indexing service's control: whether it is
// installed and running, to install it by running its program with "-i", to
// start it and to send it a command (1: reload the extension list). The
// window takes it as an interface so that its tests run against a fake
// instead of the machine's service manager.
#pragma once

#include <QString>

class IServiceControl {
public:
    virtual ~IServiceControl() = default;

    virtual bool isInstalled() = 0;
    virtual bool isRunning() = 0;
    // Runs programPath with the one argument "-i" and waits until it ends;
    // true when it exited with 0.
    virtual bool install(const QString& programPath) = 0;
    virtual bool start() = 0;
    virtual bool sendCommand(int command) = 0;
};
