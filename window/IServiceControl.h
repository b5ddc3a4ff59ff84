// What the window asks of the indexing service's control: whether it is
// installed and running, to install it by running its program with "-i", to
// start it, to send it a command (1: reload the extension list) and what the
// service manager reports of it. The window takes it as an interface so that
// its tests run against a fake instead of the machine's service manager.
#pragma once

#include <QString>

// The service manager's report on the service.
struct ServiceState {
    // The manager's state numbers.
    static constexpr quint32 kUnknown = 0;  // the manager could not be asked
    static constexpr quint32 kStopped = 1;
    static constexpr quint32 kStartPending = 2;
    static constexpr quint32 kStopPending = 3;
    static constexpr quint32 kRunning = 4;
    static constexpr quint32 kContinuePending = 5;
    static constexpr quint32 kPausePending = 6;
    static constexpr quint32 kPaused = 7;

    quint32 state = kUnknown;
    // The exit code of the last stop (0 while the service runs) and the
    // manager's text for it, empty when it has none.
    quint32 exitCode = 0;
    QString exitText;
    // After a crash (exit code 1067) that left a dump of the service's last
    // process: the signal that ended it and the dump's path.
    int crashSignal = 0;
    QString crashDump;
    // After an end without a reported stop (exit code 1067), as the
    // process that started the service saw it: the signal that killed it
    // (0: none), else the exit status it returned (-1: not known).
    int killSignal = 0;
    int exitStatus = -1;
    // After a stop with an error: the service's own last line of why (what
    // it printed as "BRService: ..."), empty when it left none.
    QString serviceLine;

    // "stopped", "start pending", ...; "unknown" for any other number.
    static QString stateName(quint32 state);
    // How a stopped service ended, as far as known: "killed by SIGKILL
    // (Killed)", "exit status 1", else "exit code N (text)".
    QString endText() const;
};

class IServiceControl {
public:
    virtual ~IServiceControl() = default;

    virtual bool isInstalled() = 0;
    virtual bool isRunning() = 0;
    // Runs programPath with the one argument "-i" and waits until it ends;
    // true when it exited with 0. Otherwise why gets the installer's own
    // last line of error output, or why it could not be run.
    virtual bool install(const QString& programPath, QString* why) = 0;
    virtual bool start() = 0;
    virtual bool sendCommand(int command) = 0;
    // Asked by the search manager's start-up wait, on its own thread: must
    // be callable from any thread.
    virtual ServiceState status() = 0;
};
