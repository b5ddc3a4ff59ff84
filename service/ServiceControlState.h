// The service dispatch: the process-wide control state while the program
// runs as a service, the dispatcher thread, and the receiver that turns
// control requests into events on the main thread.
//
// A control request with code c becomes a Qt event of type QEvent::User + c
// posted to the receiver; the dispatcher thread waits until the main thread
// has run the service operation, so one request is handled at a time and
// the service control manager's caller returns only after it.
#pragma once

#include "platform/scm/ScmApi.h"

#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>
#include <atomic>

class ServiceBase;

// Qt event types of the control requests (QEvent::User + code).
enum ServiceControlEvent {
    StopEvent = 1001,
    PauseEvent = 1002,
    ContinueEvent = 1003,
    FirstCommandEvent = 1128,
    LastCommandEvent = 1255,
    StartEvent = 1256,
};

// The internal start code that the service main function issues itself.
constexpr scm::DWORD kInternalStartControl = 256;

// Controls accepted for the service flags: flag 1 adds pause and continue,
// no flag 2 adds stop, flag 4 adds shutdown.
scm::DWORD controlsAcceptedFor(int flags);

class ServiceControllerHandler;

class ServiceControlState {
public:
    explicit ServiceControlState(int flags);
    ServiceControlState(const ServiceControlState&) = delete;
    ServiceControlState& operator=(const ServiceControlState&) = delete;

    // Stores the state and reports the whole record, in one critical section
    // (both the main thread and the dispatcher thread report).
    void setStatus(scm::DWORD state);
    void setWin32ExitCode(scm::DWORD code);
    void setServiceFlags(int flags);
    scm::DWORD currentState() const;
    void reportStatus();
    void setStatusHandle(scm::SERVICE_STATUS_HANDLE handle);

    QStringList serviceArguments;  // set by serviceMain before startSemaphore

    // The hand-over of one control request: the handler posts its event and
    // waits on condition until eventDone; the main thread sets it and wakes.
    QMutex mutex;
    QWaitCondition condition;
    bool eventDone = false;      // guarded by mutex
    // Set when the stop or shutdown event is posted: later controls are not
    // posted, since the event loop that would run them is ending.
    bool stopRequested = false;  // guarded by mutex

    QSemaphore startSemaphore;        // dispatcher thread -> main thread
    QSemaphore applicationSemaphore;  // main thread -> dispatcher thread
    ServiceControllerHandler* receiver = nullptr;

private:
    mutable QMutex statusMutex_;
    scm::SERVICE_STATUS status_;                           // guarded by statusMutex_
    scm::SERVICE_STATUS_HANDLE statusHandle_ = nullptr;    // guarded by statusMutex_
};

// Lives on the main thread and hands each control event to the service.
class ServiceControllerHandler : public QObject {
    Q_OBJECT
public:
    explicit ServiceControllerHandler(ServiceBase* service);

protected:
    void customEvent(QEvent* event) override;

private:
    ServiceBase* service_;
};

// Runs the service control manager's dispatcher.
class HandlerThread : public QThread {
public:
    explicit HandlerThread(ServiceControlState* state) : state_(state) {}
    bool dispatcherConnected() const { return connected_; }
    bool startedFromConsole() const { return fromConsole_; }

protected:
    void run() override;

private:
    ServiceControlState* state_;
    std::atomic<bool> connected_{true};
    std::atomic<bool> fromConsole_{false};
};

// The control handler registered with the service control manager.
void serviceControlHandler(scm::DWORD control);
void serviceMain(unsigned argc, char** argv);

// The log-off filter's decision: a WM_ENDSESSION (22) whose lParam has the
// ENDSESSION_LOGOFF bit is swallowed (true, *result = 1), so that a user's
// log-off never ends the service; anything else goes to the chained filter,
// or is not handled. No such message exists on Linux, where the service's
// own session and an ignored SIGHUP do the same.
using ChainedNativeFilter = bool (*)(unsigned message, long lParam, long* result);
bool endSessionFilter(unsigned message, long lParam, long* result, ChainedNativeFilter chained);
