// Queries and commands one installed service through the service control
// manager. Caches nothing: every query asks again. Keeps no handles between
// calls, so it can be used from any thread.
//
// Command 1 (control code 129) is the service's reload; ControlService, and
// so sendCommand, returns only after the service's main thread has run
// processCommand.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class ServiceController {
public:
    // Startup types as the wrapper sets and reports them.
    enum StartupType { AutoStartup = 0, ManualStartup = 1 };

    explicit ServiceController(const QString& name);
    virtual ~ServiceController();
    ServiceController(const ServiceController&) = delete;
    ServiceController& operator=(const ServiceController&) = delete;

    QString serviceName() const;
    bool isInstalled() const;
    // True for every state but stopped: start pending, stop pending and
    // paused count as running.
    bool isRunning() const;
    // The registered program path as registered (quotes included); empty on
    // any failure.
    QString serviceFilePath() const;
    QString serviceDescription() const;
    // 1 for an on-demand registration or any failure, 0 otherwise.
    int startupType() const;

    // Runs programPath with "-i", account, password (no shell) and waits for
    // it; true when it exits with 0.
    static bool install(const QString& programPath, const QString& account = QString(),
                        const QString& password = QString());
    bool uninstall();
    bool start();
    bool start(const QStringList& arguments);
    // Sends stop, then polls up to 10 x 200 ms for the stopped state.
    bool stop();
    bool pause();
    bool resume();
    // code 0..127, sent as control code 128 + code when the service runs.
    bool sendCommand(int code);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
