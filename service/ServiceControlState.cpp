// Running the program under the service control manager: the dispatcher
// thread, the service main function, the control handler and the control
// events on the main thread.
#include "service/ServiceBase.h"
#include "service/ServiceBasePrivate.h"
#include "service/ServiceControlState.h"
#include "service/ServiceController.h"
#include "store/Utilities.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QMutexLocker>

using namespace scm;

namespace {

// Guards the process-wide control state pointer. The control handler holds
// it for its whole run and startService takes it before freeing the state,
// so the state can never be freed under a waiting handler.
QMutex g_stateGuard;
ServiceControlState* g_controlState = nullptr;  // guarded by g_stateGuard

// How long startService waits for the dispatcher to report, and for the
// dispatcher thread to end after the stop.
constexpr int kDispatcherStartTimeoutMs = 20000;
constexpr int kDispatcherEndTimeoutMs = 1000;

constexpr unsigned kWmEndSession = 22;
constexpr long kEndSessionLogoff = 0x80000000L;

// Qt 5 keeps a list of native filters, so there is no replaced filter to
// chain to. Linux never delivers WM_ENDSESSION: the filter is inert here.
class EndSessionEventFilter final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override
    {
        (void)eventType;
        (void)message;
        (void)result;
        return false;
    }
};

}  // namespace

DWORD controlsAcceptedFor(int flags)
{
    DWORD accepted = 0;
    if (flags & ServiceBase::CanBeSuspended)
        accepted |= SERVICE_ACCEPT_PAUSE_CONTINUE;
    if (!(flags & ServiceBase::CannotBeStopped))
        accepted |= SERVICE_ACCEPT_STOP;
    if (flags & ServiceBase::NeedsStopOnShutdown)
        accepted |= SERVICE_ACCEPT_SHUTDOWN;
    return accepted;
}

ServiceControlState::ServiceControlState(int flags)
{
    status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
    status_.dwCurrentState = SERVICE_STOPPED;
    status_.dwControlsAccepted = controlsAcceptedFor(flags);
}

void ServiceControlState::setStatus(DWORD state)
{
    QMutexLocker lock(&statusMutex_);
    status_.dwCurrentState = state;
    if (resolveServiceApi() && statusHandle_)
        SetServiceStatus(statusHandle_, &status_);
}

void ServiceControlState::setWin32ExitCode(DWORD code)
{
    QMutexLocker lock(&statusMutex_);
    status_.dwWin32ExitCode = code;
}

void ServiceControlState::setServiceFlags(int flags)
{
    QMutexLocker lock(&statusMutex_);
    if (!resolveServiceApi())
        return;
    status_.dwControlsAccepted = controlsAcceptedFor(flags);
    if (statusHandle_)
        SetServiceStatus(statusHandle_, &status_);
}

DWORD ServiceControlState::currentState() const
{
    QMutexLocker lock(&statusMutex_);
    return status_.dwCurrentState;
}

void ServiceControlState::reportStatus()
{
    QMutexLocker lock(&statusMutex_);
    if (resolveServiceApi() && statusHandle_)
        SetServiceStatus(statusHandle_, &status_);
}

void ServiceControlState::setStatusHandle(SERVICE_STATUS_HANDLE handle)
{
    QMutexLocker lock(&statusMutex_);
    statusHandle_ = handle;
}

ServiceControllerHandler::ServiceControllerHandler(ServiceBase* service) : service_(service) {}

void ServiceControllerHandler::customEvent(QEvent* event) { service_->handleControlEvent(event); }

void HandlerThread::run()
{
    const QByteArray name = ServiceBase::instance()->serviceName().toUtf8();
    const SERVICE_TABLE_ENTRY table[] = {{name.constData(), serviceMain}, {nullptr, nullptr}};
    // Returns only once the service has stopped.
    if (StartServiceCtrlDispatcher(table))
        return;
    connected_ = false;
    const DWORD error = GetLastError();
    if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
        fromConsole_ = true;
    else
        ServiceBase::instance()->reportEvent(
            QStringLiteral("The Service failed to start [%1]")
                .arg(QString::fromStdString(errorText(error))),
            1, 0, 0);
    state_->startSemaphore.release();
}

void serviceMain(unsigned argc, char** argv)
{
    ServiceControlState* state;
    {
        QMutexLocker guard(&g_stateGuard);
        state = g_controlState;
    }
    ServiceBase* service = ServiceBase::instance();
    if (!state || !service)
        return;
    for (unsigned i = 0; i < argc; ++i)
        state->serviceArguments << QString::fromUtf8(argv[i]);
    state->startSemaphore.release();
    state->applicationSemaphore.acquire();
    SERVICE_STATUS_HANDLE handle =
        RegisterServiceCtrlHandler(service->serviceName().toUtf8().constData(), serviceControlHandler);
    state->setStatusHandle(handle);
    if (handle)
        serviceControlHandler(kInternalStartControl);
}

void serviceControlHandler(DWORD control)
{
    QMutexLocker guard(&g_stateGuard);
    ServiceControlState* state = g_controlState;
    if (!state)
        return;
    {
        QMutexLocker lock(&state->mutex);
        // Posts the event and waits until the main thread has run it.
        auto runOnMainThread = [state](int type) {
            if (state->stopRequested || !state->receiver)
                return;
            if (type == StopEvent)
                state->stopRequested = true;
            state->eventDone = false;
            QCoreApplication::postEvent(state->receiver, new QEvent(QEvent::Type(type)));
            while (!state->eventDone)
                state->condition.wait(&state->mutex);
        };
        switch (control) {
        case SERVICE_CONTROL_STOP:
            state->setStatus(SERVICE_STOP_PENDING);
            runOnMainThread(StopEvent);
            break;
        case SERVICE_CONTROL_PAUSE:
            state->setStatus(SERVICE_PAUSE_PENDING);
            runOnMainThread(PauseEvent);
            state->setStatus(SERVICE_PAUSED);
            break;
        case SERVICE_CONTROL_CONTINUE:
            state->setStatus(SERVICE_CONTINUE_PENDING);
            runOnMainThread(ContinueEvent);
            state->setStatus(SERVICE_RUNNING);
            break;
        case SERVICE_CONTROL_INTERROGATE:
            break;
        case SERVICE_CONTROL_SHUTDOWN:
            runOnMainThread(StopEvent);
            break;
        case kInternalStartControl:
            state->setStatus(SERVICE_START_PENDING);
            runOnMainThread(StartEvent);
            state->setStatus(SERVICE_RUNNING);
            break;
        default:
            if (control >= 128 && control <= 255)
                runOnMainThread(static_cast<int>(QEvent::User + control));
            break;
        }
    }
    if (state->currentState() != SERVICE_STOPPED)
        state->reportStatus();
}

bool endSessionFilter(unsigned message, long lParam, long* result, ChainedNativeFilter chained)
{
    if (message == kWmEndSession && (lParam & kEndSessionLogoff)) {
        if (chained)
            chained(message, lParam, result);
        if (result)
            *result = 1;
        return true;
    }
    return chained ? chained(message, lParam, result) : false;
}

void ServiceBase::handleControlEvent(QEvent* event)
{
    const int type = event->type();
    if (type == StopEvent) {
        stop();
        QCoreApplication::quit();
    } else if (type == PauseEvent) {
        pause();
    } else if (type == ContinueEvent) {
        resume();
    } else if (type >= FirstCommandEvent && type <= LastCommandEvent) {
        processCommand(type - FirstCommandEvent);
    } else if (type == StartEvent) {
        start();
    }
    ServiceControlState* state = d->controlState;
    if (state) {
        QMutexLocker lock(&state->mutex);
        state->eventDone = true;
        state->condition.wakeAll();
    }
}

bool ServiceBase::startService()
{
    auto* state = new ServiceControlState(d->flags);
    {
        QMutexLocker guard(&g_stateGuard);
        g_controlState = state;
    }
    d->controlState = state;
    auto freeState = [this, state] {
        QMutexLocker guard(&g_stateGuard);
        g_controlState = nullptr;
        d->controlState = nullptr;
        delete state;
    };
    if (!resolveServiceApi()) {
        freeState();
        return false;
    }
    auto* thread = new HandlerThread(state);
    thread->start();
    // On the two failures below the state is left alive on purpose: a
    // dispatcher thread that is still running may yet reach it, and the
    // process ends right after.
    if (!state->startSemaphore.tryAcquire(1, kDispatcherStartTimeoutMs))
        return false;
    if (!thread->dispatcherConnected()) {
        thread->wait();
        const bool fromConsole = thread->startedFromConsole();
        delete thread;
        freeState();
        if (fromConsole) {
            // The program took the single-instance object before it got
            // here; held on, it would make the service process that this
            // start launches take itself for a second instance and end.
            releaseSingleInstance();
            return d->controller.start(d->arguments.mid(1));
        }
        return false;
    }

    int argc = 0;
    char** argv = applicationArguments(state->serviceArguments, &argc);
    createApplication(d->applicationArgc, argv);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    EndSessionEventFilter endSession;
    app->installNativeEventFilter(&endSession);
    state->receiver = new ServiceControllerHandler(this);
    state->applicationSemaphore.release();

    const int result = executeApplication();
    state->setWin32ExitCode(static_cast<DWORD>(result));
    state->setStatus(SERVICE_STOPPED);

    if (thread->isRunning())
        thread->wait(kDispatcherEndTimeoutMs);
    app->removeNativeEventFilter(&endSession);
    delete state->receiver;
    state->receiver = nullptr;
    if (thread->isFinished())
        delete thread;
    freeState();
    return true;
}
