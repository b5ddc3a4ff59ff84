// The base of a program that runs as a service and can also be installed,
// queried and controlled from its own command line. One per process.
//
// A service class overrides start (and whatever of stop, pause, resume and
// processCommand it needs), createApplication and executeApplication, sets
// its identity in its constructor and returns exec() from main. Every
// service operation runs on the main thread (the thread that calls exec).
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QEvent;
class ServiceController;
class ServiceControlState;
class ServiceControllerHandler;

// Whether the service control manager can be used; the result of a success
// is kept. Every service operation asks first and fails when it is false.
bool resolveServiceApi();

class ServiceBase {
public:
    // Bits of the service flags.
    enum ServiceFlag {
        CanBeSuspended = 1,     // accepts pause and continue
        CannotBeStopped = 2,    // refuses stop
        NeedsStopOnShutdown = 4 // is stopped at system shutdown
    };

    ServiceBase(int argc, char** argv, const QString& name);
    virtual ~ServiceBase();
    ServiceBase(const ServiceBase&) = delete;
    ServiceBase& operator=(const ServiceBase&) = delete;

    // Interprets the command line; returns the process exit code.
    int exec();

    QString serviceName() const;
    QString displayName() const;
    void setDisplayName(const QString& name);
    QString serviceDescription() const;
    void setServiceDescription(const QString& description);
    // 0 automatic, 1 manual (the default).
    int startupType() const;
    void setStartupType(int type);
    int serviceFlags() const;
    void setServiceFlags(int flags);

    static ServiceBase* instance();

    // One event-log entry with the service name as source; type 1 error,
    // 2 warning, 3 information, anything else success.
    void reportEvent(const QString& message, int type = 0, int id = 0, int category = 0,
                     const QByteArray& data = QByteArray());

protected:
    virtual bool start() = 0;
    virtual void stop();
    virtual void pause();
    virtual void resume();
    virtual void processCommand(int code);
    // Makes sure an application object exists; argc and argv stay valid for
    // the life of this object.
    virtual void createApplication(int& argc, char** argv) = 0;
    // Runs the application's event loop and returns its result.
    virtual int executeApplication() = 0;

    bool install(const QString& account, const QString& password);
    // The entry that starts the automatic services with the user's session
    // (the service manager has no daemon that would); removed with the last
    // automatic service.
    void installSessionStart();
    void removeSessionStart();
    int runDebug(const QStringList& arguments);
    // Runs the program under the service control manager or, started from a
    // console, asks it to start the installed service.
    bool startService();

private:
    friend class ServiceControllerHandler;
    friend class ServiceStarter;
    friend void serviceMain(unsigned argc, char** argv);

    void handleControlEvent(QEvent* event);
    // Keeps an argv for createApplication alive as long as this object.
    char** applicationArguments(const QStringList& arguments, int* argc);

    struct Private;
    std::unique_ptr<Private> d;
};

// The layer between the wrapper and a service class built on a Qt
// application class.
template <typename Application>
class Service : public ServiceBase {
public:
    Service(int argc, char** argv, const QString& name) : ServiceBase(argc, argv, name) {}
    ~Service() override = default;

protected:
    Application* application() const
    {
        return qobject_cast<Application*>(QCoreApplication::instance());
    }
    void createApplication(int& argc, char** argv) override
    {
        if (!QCoreApplication::instance())
            app_.reset(new Application(argc, argv));
    }
    int executeApplication() override { return Application::exec(); }

private:
    std::unique_ptr<Application> app_;
};

// Runs the service's start as the first thing inside the debug run's event
// loop.
class ServiceStarter : public QObject {
    Q_OBJECT
public:
    explicit ServiceStarter(ServiceBase* service, QObject* parent = nullptr);

public Q_SLOTS:
    void slotStart();

private:
    ServiceBase* service_;
};
