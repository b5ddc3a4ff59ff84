// scmctl: the console tool of the service control manager stand-in (what
// sc.exe is on Windows).
//
//   scmctl query NAME            state, pid, exit codes, accepted controls
//   scmctl qc NAME               the registration (also: config)
//   scmctl start NAME [ARGS...]  start it with service arguments
//   scmctl stop NAME             stop it and wait until its process has ended
//   scmctl control NAME CODE     send a control code (1-4, 128-255)
//   scmctl delete NAME           remove the registration
//   scmctl boot [--delay N]      start the automatic services; the delayed
//                                ones N seconds later (default 120)
//   scmctl supervise NAME [ARGS...]  what every start leaves behind: starts
//                                the service again when its process dies
//                                (not for use by hand)
//
// Exit code 0 on success, 1 when the operation failed, 2 on a usage error.
#include "platform/scm/ScmApi.h"

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace scm;

namespace {

// How long "stop" waits for the service to report stopped after the stop
// request has returned.
constexpr int kStopWaitMs = 30000;
constexpr int kDefaultBootDelaySeconds = 120;

int failed(const char* operation)
{
    const DWORD error = GetLastError();
    std::fprintf(stderr, "[SC] %s FAILED %u:\n\n%s\n", operation, error, errorText(error).c_str());
    return 1;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: scmctl query|qc|config|start|stop|control|delete NAME [...]\n"
                 "       scmctl boot [--delay SECONDS]\n");
    return 2;
}

const char* stateName(DWORD state)
{
    static const char* const names[] = {"",        "STOPPED",          "START_PENDING",
                                        "STOP_PENDING", "RUNNING",     "CONTINUE_PENDING",
                                        "PAUSE_PENDING", "PAUSED"};
    return state < 8 ? names[state] : "UNKNOWN";
}

void printStatus(const char* name, const SERVICE_STATUS& s, DWORD pid)
{
    std::printf("SERVICE_NAME: %s\n", name);
    std::printf("TYPE: %u\n", s.dwServiceType);
    std::printf("STATE: %u %s\n", s.dwCurrentState, stateName(s.dwCurrentState));
    std::printf("CONTROLS_ACCEPTED: %u\n", s.dwControlsAccepted);
    std::printf("WIN32_EXIT_CODE: %u\n", s.dwWin32ExitCode);
    std::printf("SERVICE_EXIT_CODE: %u\n", s.dwServiceSpecificExitCode);
    std::printf("CHECKPOINT: %u\n", s.dwCheckPoint);
    std::printf("WAIT_HINT: %u\n", s.dwWaitHint);
    std::printf("PID: %u\n", pid);
}

// Opens the local manager and one service; both closed on destruction.
struct Opened {
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    Opened(const char* name, DWORD managerAccess, DWORD serviceAccess)
    {
        manager = OpenSCManager(nullptr, nullptr, managerAccess);
        if (manager)
            service = OpenService(manager, name, serviceAccess);
    }
    ~Opened()
    {
        if (service)
            CloseServiceHandle(service);
        if (manager)
            CloseServiceHandle(manager);
    }
};

int query(const char* name)
{
    Opened o(name, SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS);
    SERVICE_STATUS_PROCESS s;
    if (!o.service || !QueryServiceStatusEx(o.service, &s))
        return failed("QueryServiceStatus");
    printStatus(name, s, s.dwProcessId);
    return 0;
}

int queryConfig(const char* name)
{
    Opened o(name, SC_MANAGER_CONNECT, SERVICE_QUERY_CONFIG);
    QUERY_SERVICE_CONFIG c;
    std::string description;
    bool delayed = false;
    DWORD needed;
    if (!o.service || !QueryServiceConfig(o.service, &c, 8192, &needed) ||
        !QueryServiceConfig2(o.service, SERVICE_CONFIG_DESCRIPTION, &description, nullptr, 8192,
                             &needed) ||
        !QueryServiceConfig2(o.service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, nullptr, &delayed,
                             8192, &needed))
        return failed("QueryServiceConfig");
    std::printf("SERVICE_NAME: %s\n", name);
    std::printf("TYPE: %u\n", c.dwServiceType);
    std::printf("START_TYPE: %u\n", c.dwStartType);
    std::printf("DELAYED_AUTO_START: %d\n", delayed ? 1 : 0);
    std::printf("ERROR_CONTROL: %u\n", c.dwErrorControl);
    std::printf("BINARY_PATH_NAME: %s\n", c.binaryPathName.c_str());
    std::printf("DISPLAY_NAME: %s\n", c.displayName.c_str());
    std::printf("SERVICE_START_NAME: %s\n", c.serviceStartName.c_str());
    std::printf("DESCRIPTION: %s\n", description.c_str());
    return 0;
}

bool startOne(const char* name, const std::vector<std::string>& args)
{
    Opened o(name, SC_MANAGER_CONNECT, SERVICE_START);
    return o.service && StartService(o.service, args);
}

int start(const char* name, const std::vector<std::string>& args)
{
    if (!startOne(name, args))
        return failed("StartService");
    return query(name);
}

int control(const char* name, DWORD code)
{
    Opened o(name, SC_MANAGER_CONNECT,
             SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_INTERROGATE |
                 SERVICE_USER_DEFINED_CONTROL | SERVICE_QUERY_STATUS);
    SERVICE_STATUS s;
    if (!o.service || !ControlService(o.service, code, &s))
        return failed("ControlService");
    printStatus(name, s, 0);
    return 0;
}

int stop(const char* name)
{
    Opened o(name, SC_MANAGER_CONNECT, SERVICE_STOP | SERVICE_QUERY_STATUS);
    SERVICE_STATUS s;
    if (!o.service || !ControlService(o.service, SERVICE_CONTROL_STOP, &s))
        return failed("ControlService");
    SERVICE_STATUS_PROCESS now;
    for (int waited = 0;; waited += 50) {
        if (!QueryServiceStatusEx(o.service, &now))
            return failed("QueryServiceStatus");
        // Stopped and its process gone, so that a start right after works,
        // and its supervisor gone too, so that nothing is left running.
        if ((now.dwCurrentState == SERVICE_STOPPED && now.dwProcessId == 0 &&
             QueryServiceSupervisor(o.service) == 0) ||
            waited >= kStopWaitMs)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    printStatus(name, now, now.dwProcessId);
    return now.dwCurrentState == SERVICE_STOPPED && now.dwProcessId == 0 &&
                   QueryServiceSupervisor(o.service) == 0
               ? 0
               : 1;
}

int deleteService(const char* name)
{
    Opened o(name, SC_MANAGER_CONNECT, SERVICE_DELETE);
    if (!o.service || !DeleteService(o.service))
        return failed("DeleteService");
    std::printf("[SC] DeleteService SUCCESS\n");
    return 0;
}

// Starts every automatic service that is not running: the others at once,
// the delayed ones after the delay, each group in name order.
int boot(int delaySeconds)
{
    SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
    if (!manager)
        return failed("OpenSCManager");
    std::vector<std::string> immediate, delayed;
    for (const std::string& name : EnumServiceNames(manager)) {
        SC_HANDLE service = OpenService(manager, name.c_str(), SERVICE_QUERY_CONFIG);
        if (!service)
            continue;
        QUERY_SERVICE_CONFIG c;
        bool isDelayed = false;
        DWORD needed;
        if (QueryServiceConfig(service, &c, 8192, &needed) && c.dwStartType == SERVICE_AUTO_START) {
            QueryServiceConfig2(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, nullptr,
                                &isDelayed, 8192, &needed);
            (isDelayed ? delayed : immediate).push_back(name);
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    int result = 0;
    auto startAll = [&](const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            if (startOne(name.c_str(), {})) {
                std::printf("%s: started\n", name.c_str());
            } else if (GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
                std::fprintf(stderr, "%s: ", name.c_str());
                result = failed("StartService");
            }
            std::fflush(stdout);
        }
    };
    startAll(immediate);
    if (!delayed.empty() && delaySeconds > 0)
        std::this_thread::sleep_for(std::chrono::seconds(delaySeconds));
    startAll(delayed);
    return result;
}

bool parseNumber(const char* text, long* value)
{
    char* end = nullptr;
    errno = 0;
    *value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    if (command == "boot") {
        long delay = kDefaultBootDelaySeconds;
        if (argc == 4 && std::strcmp(argv[2], "--delay") == 0) {
            if (!parseNumber(argv[3], &delay) || delay < 0)
                return usage();
        } else if (argc != 2) {
            return usage();
        }
        return boot(static_cast<int>(delay));
    }
    if (argc < 3)
        return usage();
    const char* name = argv[2];
    if (command == "query" && argc == 3)
        return query(name);
    if ((command == "qc" || command == "config") && argc == 3)
        return queryConfig(name);
    if (command == "start")
        return start(name, std::vector<std::string>(argv + 3, argv + argc));
    if (command == "stop" && argc == 3)
        return stop(name);
    if (command == "control" && argc == 4) {
        long code;
        if (!parseNumber(argv[3], &code) || code < 0 || code > 0xFFFF)
            return usage();
        return control(name, static_cast<DWORD>(code));
    }
    if (command == "supervise")
        return SuperviseService(name, std::vector<std::string>(argv + 3, argv + argc)) ? 0 : 1;
    if (command == "delete" && argc == 3)
        return deleteService(name);
    return usage();
}
