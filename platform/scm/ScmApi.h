// The service control manager stand-in: the Win32 service roles that the
// service wrapper, its controller and the window call, with the Win32 error
// numbers and English texts they print.
//
// There is no daemon. State lives below brenv::scmRoot():
//   services/<name>.conf   the registration (never a password)
//   run/<name>/lock        held (open-file-description write lock) by the
//                          running service process; the kernel drops it
//                          when the process dies, so a crash reads as
//                          stopped with exit code 1067. Readable by all,
//                          made anew by every start.
//   run/<name>/start.lock  serialises starts (owner only)
//   run/<name>/status      the last status record the service reported
//   run/<name>/status.log  one line per reported status (owner only)
//   run/<name>/output.log  the service's standard output and error (owner
//                          only; below 4 MiB, with one older copy
//                          output.log.1)
//   run/<name>/control     the Unix socket the service takes controls on
//                          (owner only)
//   eventlog/Application.log  one line per event-log entry
// No lock is ever taken on a file that another user can open, so no other
// user can hold up a start, a status report or a stop.
//
// The administrator of a root is its owner (root for the default root):
// registering, starting and deleting need the caller's effective user to be
// that owner. A control request is accepted only from root or from the user
// the service runs as; the service checks that itself (SO_PEERCRED).
//
// Every function is safe to call from any thread; lastError() is per thread,
// set by every call (0 on success).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scm {

using DWORD = uint32_t;

// Win32 error numbers this layer reports.
enum : DWORD {
    ERROR_SUCCESS = 0,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_INSUFFICIENT_BUFFER = 122,
    ERROR_INVALID_NAME = 123,
    ERROR_INVALID_SERVICE_CONTROL = 1052,
    ERROR_SERVICE_REQUEST_TIMEOUT = 1053,
    ERROR_SERVICE_NO_THREAD = 1054,
    ERROR_SERVICE_ALREADY_RUNNING = 1056,
    ERROR_INVALID_SERVICE_ACCOUNT = 1057,
    ERROR_SERVICE_DOES_NOT_EXIST = 1060,
    ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061,
    ERROR_SERVICE_NOT_ACTIVE = 1062,
    ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063,
    ERROR_PROCESS_ABORTED = 1067,
    ERROR_SERVICE_MARKED_FOR_DELETE = 1072,
    ERROR_SERVICE_EXISTS = 1073,
    RPC_S_SERVER_UNAVAILABLE = 1722,
};

// Service types, start types, states, controls and accepted-control bits.
enum : DWORD {
    SERVICE_WIN32_OWN_PROCESS = 0x10,
    SERVICE_INTERACTIVE_PROCESS = 0x100,
    SERVICE_AUTO_START = 2,
    SERVICE_DEMAND_START = 3,
    SERVICE_DISABLED = 4,
    SERVICE_ERROR_NORMAL = 1,

    SERVICE_STOPPED = 1,
    SERVICE_START_PENDING = 2,
    SERVICE_STOP_PENDING = 3,
    SERVICE_RUNNING = 4,
    SERVICE_CONTINUE_PENDING = 5,
    SERVICE_PAUSE_PENDING = 6,
    SERVICE_PAUSED = 7,

    SERVICE_CONTROL_STOP = 1,
    SERVICE_CONTROL_PAUSE = 2,
    SERVICE_CONTROL_CONTINUE = 3,
    SERVICE_CONTROL_INTERROGATE = 4,
    SERVICE_CONTROL_SHUTDOWN = 5,

    SERVICE_ACCEPT_STOP = 1,
    SERVICE_ACCEPT_PAUSE_CONTINUE = 2,
    SERVICE_ACCEPT_SHUTDOWN = 4,

    SERVICE_CONFIG_DESCRIPTION = 1,
    SERVICE_CONFIG_DELAYED_AUTO_START_INFO = 3,

    EVENTLOG_SUCCESS = 0,
    EVENTLOG_ERROR_TYPE = 1,
    EVENTLOG_WARNING_TYPE = 2,
    EVENTLOG_INFORMATION_TYPE = 4,
};

// Access rights. Query rights need no privilege; the others need the
// administrator of the root (see above), except the control rights, which the
// service itself checks against the caller's user.
enum : DWORD {
    SC_MANAGER_CONNECT = 0x1,
    SC_MANAGER_CREATE_SERVICE = 0x2,
    SC_MANAGER_ENUMERATE_SERVICE = 0x4,
    SC_MANAGER_ALL_ACCESS = 0xF003F,

    SERVICE_QUERY_CONFIG = 0x1,
    SERVICE_CHANGE_CONFIG = 0x2,
    SERVICE_QUERY_STATUS = 0x4,
    SERVICE_START = 0x10,
    SERVICE_STOP = 0x20,
    SERVICE_PAUSE_CONTINUE = 0x40,
    SERVICE_INTERROGATE = 0x80,
    SERVICE_USER_DEFINED_CONTROL = 0x100,
    SERVICE_DELETE = 0x10000,
    SERVICE_ALL_ACCESS = 0xF01FF,
};

struct SERVICE_STATUS {
    DWORD dwServiceType = 0;
    DWORD dwCurrentState = 0;
    DWORD dwControlsAccepted = 0;
    DWORD dwWin32ExitCode = 0;
    DWORD dwServiceSpecificExitCode = 0;
    DWORD dwCheckPoint = 0;
    DWORD dwWaitHint = 0;
};

// QueryServiceStatusEx's record: the status and the service's process id
// (0 when it does not run).
struct SERVICE_STATUS_PROCESS : SERVICE_STATUS {
    DWORD dwProcessId = 0;
};

struct QUERY_SERVICE_CONFIG {
    DWORD dwServiceType = 0;
    DWORD dwStartType = 0;
    DWORD dwErrorControl = 0;
    std::string binaryPathName;   // as registered, quotes included
    std::string loadOrderGroup;
    std::string serviceStartName;  // "LocalSystem" or ".\user"
    std::string displayName;
};

struct SERVICE_DESCRIPTION {
    const char* lpDescription = nullptr;
};
struct SERVICE_DELAYED_AUTO_START_INFO {
    bool fDelayedAutostart = false;
};

struct Handle;
using SC_HANDLE = Handle*;
struct StatusHandle;
using SERVICE_STATUS_HANDLE = StatusHandle*;
struct EventSource;
using HANDLE = EventSource*;

using LPSERVICE_MAIN_FUNCTION = void (*)(DWORD argc, char** argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);

struct SERVICE_TABLE_ENTRY {
    const char* lpServiceName;
    LPSERVICE_MAIN_FUNCTION lpServiceProc;
};

// The calling thread's last error, and the English text for an error number.
DWORD GetLastError();
void SetLastError(DWORD error);
std::string errorText(DWORD error);

// Whether the root can serve as a service database: a folder, or not there
// yet (the first registration creates it).
bool available();

// machine and database must be null (the local default database).
SC_HANDLE OpenSCManager(const char* machine, const char* database, DWORD access);
SC_HANDLE OpenService(SC_HANDLE manager, const char* name, DWORD access);
// The password is accepted for the Win32 interface and discarded: it is never
// stored, logged or passed on. The account is null (LocalSystem: the root's
// owner), ".\user" or "user"; one that does not resolve gives 1057.
SC_HANDLE CreateService(SC_HANDLE manager, const char* name, const char* displayName,
                        DWORD access, DWORD serviceType, DWORD startType, DWORD errorControl,
                        const char* binaryPathName, const char* loadOrderGroup, DWORD* tagId,
                        const char* dependencies, const char* serviceStartName,
                        const char* password);
bool CloseServiceHandle(SC_HANDLE handle);
bool DeleteService(SC_HANDLE service);
bool ChangeServiceConfig2(SC_HANDLE service, DWORD infoLevel, const void* info);
// bufSize is the caller's buffer budget in Win32 bytes (UTF-16 strings): a
// record that would not fit gives 122 with *bytesNeeded set.
bool QueryServiceConfig(SC_HANDLE service, QUERY_SERVICE_CONFIG* config, DWORD bufSize,
                        DWORD* bytesNeeded);
// Level 1 fills description, level 3 delayed.
bool QueryServiceConfig2(SC_HANDLE service, DWORD infoLevel, std::string* description,
                         bool* delayed, DWORD bufSize, DWORD* bytesNeeded);
bool QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
bool QueryServiceStatusEx(SC_HANDLE service, SERVICE_STATUS_PROCESS* status);
// Runs the registered program directly (no shell) in its own session with a
// clean environment, and returns once its dispatcher has taken the arguments
// (argv[0] of the service is its name, as on Windows).
bool StartService(SC_HANDLE service, const std::vector<std::string>& args);
// Recovery: every start leaves a supervisor behind ("scmctl supervise",
// found beside the calling program, beside the service's program or on the
// PATH), which starts the service again, after BR_SCM_RESTART_DELAY_MS
// (5 s), when its process dies without having reported stopped; at most 3
// times for deaths that each come within 10 minutes of the start, after which
// it stays stopped with exit code 1067. SuperviseService is that supervisor,
// run in the calling process until the service stops by request, is deleted
// or is given up; it returns at once when another supervisor watches it.
bool SuperviseService(const std::string& name, const std::vector<std::string>& args);
// The process id of the service's supervisor, 0 when none watches it.
DWORD QueryServiceSupervisor(SC_HANDLE service);
// The process id the service last reported its status from, also once that
// process has died (what a crash dump of it names); 0 when none is known.
DWORD QueryServiceLastProcess(SC_HANDLE service);
// How the service's last process ended, as the process that started it saw
// it: a wait status (WIFEXITED/WEXITSTATUS, WIFSIGNALED/WTERMSIG). False
// while it runs, and when nothing is known of its end.
bool QueryServiceTermination(SC_HANDLE service, int* waitStatus);
// The last maxBytes of what the service wrote to its standard output and
// error (run/<name>/output.log); empty when it cannot be read.
std::string QueryServiceOutputTail(SC_HANDLE service, size_t maxBytes);
// Returns after the service's handler has run (or at once when the request is
// refused); status gets the record the service reports afterwards.
bool ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);
// The names of every registered service, sorted.
std::vector<std::string> EnumServiceNames(SC_HANDLE manager);

// In the service process. Returns when the service has reported stopped;
// 1063 when the process was not started by StartService.
bool StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* name, LPHANDLER_FUNCTION handler);
bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);

HANDLE RegisterEventSource(const char* server, const char* source);
bool ReportEvent(HANDLE source, DWORD type, DWORD category, DWORD eventId,
                 const std::vector<std::string>& strings, const std::string& data);
bool DeregisterEventSource(HANDLE source);

// Splits a command line with the Windows rules (CommandLineToArgvW): blanks
// separate arguments, double quotes group, 2n backslashes before a quote give
// n backslashes, 2n+1 give n and a literal quote.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

}  // namespace scm
