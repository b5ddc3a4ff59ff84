// The caller's side of the service control manager stand-in: registrations,
// queries and control requests.
#include "platform/scm/linux/ScmState.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scm {

namespace {

using namespace state;

// Rights that change the database or start programs; everything else is a
// query, or a control right that the service checks itself.
constexpr DWORD kManagerAdminRights = SC_MANAGER_ALL_ACCESS & ~(SC_MANAGER_CONNECT |
                                                                SC_MANAGER_ENUMERATE_SERVICE | 0x10);
constexpr DWORD kServiceAdminRights = SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_DELETE |
                                      0xE0000;

// How long a control request may take before the caller gives up (the
// service goes on).
constexpr int kControlTimeoutMs = 30000;
// How long a stop waits for a process that no longer listens to end, and
// how often it tries again when a restart came first.
constexpr int kEndWaitMs = 10000;
constexpr int kStopTurns = 3;
// How long a stop waits for a supervisor's restart to have run.
constexpr int kRestartWaitMs = 60000;

bool isService(SC_HANDLE h, DWORD right)
{
    if (!h || h->kind != HandleKind::Service)
        return fail(ERROR_INVALID_HANDLE);
    if ((h->access & right) != right)
        return fail(ERROR_ACCESS_DENIED);
    return true;
}

// Win32 sizes are in UTF-16 units: one per UTF-8 sequence, two for the
// four-byte ones.
DWORD utf16Units(const std::string& s)
{
    DWORD units = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80)
            units += (c >= 0xF0) ? 2 : 1;
    }
    return units;
}

// Sends one control over the service's socket and reads the answer;
// reached is false when no process took it (a process that is starting and
// not listening yet, or one that is ending).
bool sendControl(const std::string& name, DWORD control, SERVICE_STATUS* status, bool* reached)
{
    *reached = false;
    int dirFd = open(runDir(name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        close(dirFd);
        *reached = true;
        return fail(RPC_S_SERVER_UNAVAILABLE);
    }
    struct sockaddr_un address;
    socklen_t length = controlAddress(dirFd, &address);
    int rc = connect(fd, reinterpret_cast<struct sockaddr*>(&address), length);
    int err = errno;
    close(dirFd);
    if (rc != 0) {
        close(fd);
        *reached = err == EACCES || err == EPERM;
        return *reached ? fail(ERROR_ACCESS_DENIED) : false;
    }
    ControlRequest request{control};
    ControlReply reply{};
    // A refusal is written at once, and the service may close before the
    // request is sent: the reply is read even when sending failed.
    writeFull(fd, &request, sizeof request);
    bool answered = readFull(fd, &reply, sizeof reply, kControlTimeoutMs);
    err = errno;
    close(fd);
    if (!answered) {
        *reached = err == ETIMEDOUT;
        return fail(ERROR_SERVICE_REQUEST_TIMEOUT);
    }
    *reached = true;
    if (status)
        *status = reply.status;
    if (reply.error != ERROR_SUCCESS)
        return fail(reply.error);
    return succeed();
}

bool waitWhile(bool (*busy)(const std::string&), const std::string& name, int timeoutMs)
{
    for (int waited = 0; busy(name); waited += 10) {
        if (waited >= timeoutMs)
            return false;
        usleep(10000);
    }
    return true;
}

// A start pending that a supervisor's restart began: the stop waits for it
// to run and then stops that process, instead of being refused while the
// start goes on (as for a start by request).
bool waitForRestart(const std::string& name)
{
    return recovering(name) && waitWhile(recovering, name, kRestartWaitMs);
}

// A stop may meet a process that was killed a moment ago: the last of its
// threads may still hold its lock and its socket, and a supervisor is about
// to start it again. The stop waits for that process to end and then puts
// the restart off; a restart that came first is waited for and stopped in
// its turn. A start by request refuses the stop while it is pending.
bool stopService(const Record& record, SERVICE_STATUS* status)
{
    const std::string& name = record.name;
    for (int turn = 1;; ++turn) {
        if (!lockHeld(name)) {
            if (cancelRecovery(name, record))
                return fail(ERROR_SERVICE_NOT_ACTIVE);
        } else {
            bool reached;
            const bool ok = sendControl(name, SERVICE_CONTROL_STOP, status, &reached);
            const DWORD error = GetLastError();
            const bool starting = startPending(name);
            if (reached && !(starting && error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL))
                return ok;
            if (starting ? !waitForRestart(name) : !waitWhile(lockHeld, name, kEndWaitMs))
                return fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
        }
        if (turn == kStopTurns)
            return fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    }
}

}  // namespace

bool available()
{
    struct stat st;
    if (lstat(root().c_str(), &st) != 0)
        return errno == ENOENT;
    return S_ISDIR(st.st_mode);
}

SC_HANDLE OpenSCManager(const char* machine, const char* database, DWORD access)
{
    if ((machine && *machine) || (database && *database))
        return failNull<Handle>(ERROR_INVALID_NAME);
    if (!available())
        return failNull<Handle>(RPC_S_SERVER_UNAVAILABLE);
    if ((access & kManagerAdminRights) && !administrator(true))
        return nullptr;
    succeed();
    return new Handle{HandleKind::Manager, access, std::string()};
}

SC_HANDLE OpenService(SC_HANDLE manager, const char* name, DWORD access)
{
    if (!manager || manager->kind != HandleKind::Manager || !name)
        return failNull<Handle>(ERROR_INVALID_HANDLE);
    Record record;
    if (!readRecord(name, &record, true))
        return nullptr;
    if ((access & kServiceAdminRights) && !administrator(false))
        return nullptr;
    succeed();
    return new Handle{HandleKind::Service, access, name};
}

SC_HANDLE CreateService(SC_HANDLE manager, const char* name, const char* displayName,
                        DWORD access, DWORD serviceType, DWORD startType, DWORD errorControl,
                        const char* binaryPathName, const char* loadOrderGroup, DWORD* tagId,
                        const char* dependencies, const char* serviceStartName,
                        const char* password)
{
    // The password has no use here (root starts the service under its
    // account without one) and is never stored, logged or passed on.
    (void)password;
    (void)loadOrderGroup;
    (void)dependencies;
    if (tagId)
        *tagId = 0;
    if (!manager || manager->kind != HandleKind::Manager)
        return failNull<Handle>(ERROR_INVALID_HANDLE);
    if (!(manager->access & SC_MANAGER_CREATE_SERVICE))
        return failNull<Handle>(ERROR_ACCESS_DENIED);
    if (!name || !validName(name))
        return failNull<Handle>(ERROR_INVALID_NAME);
    if (!binaryPathName || !*binaryPathName)
        return failNull<Handle>(ERROR_INVALID_PARAMETER);
    Record existing;
    if (readRecord(name, &existing, true))
        return failNull<Handle>(existing.markedForDelete ? ERROR_SERVICE_MARKED_FOR_DELETE
                                                         : ERROR_SERVICE_EXISTS);
    Record record;
    record.name = name;
    record.displayName = displayName ? displayName : name;
    record.binaryPath = binaryPathName;
    record.serviceType = serviceType;
    record.startType = startType;
    record.errorControl = errorControl;
    std::string account = serviceStartName ? serviceStartName : "";
    const std::string localSystem = "\\LocalSystem";
    if (account.empty() || account == "LocalSystem" ||
        (account.size() >= localSystem.size() &&
         account.compare(account.size() - localSystem.size(), localSystem.size(), localSystem) == 0)) {
        record.account = "LocalSystem";
    } else {
        uid_t uid;
        gid_t gid;
        std::string home, user;
        if (!resolveAccount(account, &uid, &gid, &home, &user))
            return nullptr;
        record.account = ".\\" + user;
    }
    if (!writeRecord(record))
        return nullptr;
    succeed();
    return new Handle{HandleKind::Service, access, name};
}

bool CloseServiceHandle(SC_HANDLE handle)
{
    if (!handle)
        return fail(ERROR_INVALID_HANDLE);
    // Leaves the last error alone: callers close after a failed call and
    // then report its error.
    delete handle;
    return true;
}

bool DeleteService(SC_HANDLE service)
{
    if (!isService(service, SERVICE_DELETE))
        return false;
    Record record;
    if (!readRecord(service->name, &record))
        return false;
    if (record.markedForDelete)
        return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    if (lockHeld(record.name)) {
        // Removed by the first operation that finds it no longer running.
        record.markedForDelete = true;
        return writeRecord(record) && succeed();
    }
    return removeRecord(record.name) && succeed();
}

bool ChangeServiceConfig2(SC_HANDLE service, DWORD infoLevel, const void* info)
{
    if (!isService(service, SERVICE_CHANGE_CONFIG))
        return false;
    if (!info)
        return fail(ERROR_INVALID_PARAMETER);
    Record record;
    if (!readRecord(service->name, &record))
        return false;
    if (infoLevel == SERVICE_CONFIG_DESCRIPTION) {
        const char* text = static_cast<const SERVICE_DESCRIPTION*>(info)->lpDescription;
        if (!text)
            return succeed();
        record.description = text;
    } else if (infoLevel == SERVICE_CONFIG_DELAYED_AUTO_START_INFO) {
        record.delayedAutoStart =
            static_cast<const SERVICE_DELAYED_AUTO_START_INFO*>(info)->fDelayedAutostart;
    } else {
        return fail(ERROR_INVALID_PARAMETER);
    }
    return writeRecord(record) && succeed();
}

bool QueryServiceConfig(SC_HANDLE service, QUERY_SERVICE_CONFIG* config, DWORD bufSize,
                        DWORD* bytesNeeded)
{
    if (!isService(service, SERVICE_QUERY_CONFIG))
        return false;
    Record record;
    if (!readRecord(service->name, &record))
        return false;
    // The 32-bit QUERY_SERVICE_CONFIGW: nine 4-byte fields, then the strings
    // (the empty dependency list is one NUL).
    DWORD needed = 36 + 2 * (utf16Units(record.binaryPath) + 1 + 1 + 1 +
                             utf16Units(record.account) + 1 + utf16Units(record.displayName) + 1);
    if (bytesNeeded)
        *bytesNeeded = needed;
    if (needed > bufSize)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    config->dwServiceType = record.serviceType;
    config->dwStartType = record.startType;
    config->dwErrorControl = record.errorControl;
    config->binaryPathName = record.binaryPath;
    config->loadOrderGroup.clear();
    config->serviceStartName = record.account;
    config->displayName = record.displayName;
    return succeed();
}

bool QueryServiceConfig2(SC_HANDLE service, DWORD infoLevel, std::string* description,
                         bool* delayed, DWORD bufSize, DWORD* bytesNeeded)
{
    if (!isService(service, SERVICE_QUERY_CONFIG))
        return false;
    Record record;
    if (!readRecord(service->name, &record))
        return false;
    DWORD needed;
    if (infoLevel == SERVICE_CONFIG_DESCRIPTION)
        needed = 4 + 2 * (utf16Units(record.description) + 1);
    else if (infoLevel == SERVICE_CONFIG_DELAYED_AUTO_START_INFO)
        needed = 4;
    else
        return fail(ERROR_INVALID_PARAMETER);
    if (bytesNeeded)
        *bytesNeeded = needed;
    if (needed > bufSize)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    if (infoLevel == SERVICE_CONFIG_DESCRIPTION && description)
        *description = record.description;
    if (infoLevel == SERVICE_CONFIG_DELAYED_AUTO_START_INFO && delayed)
        *delayed = record.delayedAutoStart;
    return succeed();
}

bool QueryServiceStatusEx(SC_HANDLE service, SERVICE_STATUS_PROCESS* status)
{
    if (!isService(service, SERVICE_QUERY_STATUS))
        return false;
    Record record;
    if (!readRecord(service->name, &record))
        return false;
    *status = currentStatus(record.name, record);
    return succeed();
}

DWORD QueryServiceSupervisor(SC_HANDLE service)
{
    if (!isService(service, SERVICE_QUERY_STATUS))
        return 0;
    succeed();
    return supervisorPid(service->name);
}

DWORD QueryServiceLastProcess(SC_HANDLE service)
{
    if (!isService(service, SERVICE_QUERY_STATUS))
        return 0;
    StoredStatus s;
    succeed();
    return readStoredStatus(service->name, &s) ? s.pid : 0;
}

bool QueryServiceTermination(SC_HANDLE service, int* waitStatus)
{
    if (!isService(service, SERVICE_QUERY_STATUS))
        return false;
    succeed();
    StoredStatus s;
    return !lockHeld(service->name) && readStoredStatus(service->name, &s) &&
           readExitRecord(service->name, s.pid, waitStatus);
}

std::string QueryServiceOutputTail(SC_HANDLE service, size_t maxBytes)
{
    if (!isService(service, SERVICE_QUERY_STATUS))
        return std::string();
    const int fd = openRegularAt(AT_FDCWD, (runDir(service->name) + "/output.log").c_str(), O_RDONLY, 0);
    if (fd < 0)
        return std::string();
    std::string tail;
    struct stat st;
    if (fstat(fd, &st) == 0) {
        const off_t from = st.st_size > off_t(maxBytes) ? st.st_size - off_t(maxBytes) : 0;
        tail.resize(size_t(st.st_size - from));
        const ssize_t n = pread(fd, &tail[0], tail.size(), from);
        tail.resize(n > 0 ? size_t(n) : 0);
    }
    close(fd);
    succeed();
    return tail;
}

bool QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status)
{
    SERVICE_STATUS_PROCESS full;
    if (!QueryServiceStatusEx(service, &full))
        return false;
    *status = full;
    return true;
}

bool ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status)
{
    DWORD right;
    if (control == SERVICE_CONTROL_STOP)
        right = SERVICE_STOP;
    else if (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE)
        right = SERVICE_PAUSE_CONTINUE;
    else if (control == SERVICE_CONTROL_INTERROGATE)
        right = SERVICE_INTERROGATE;
    else if (control >= 128 && control <= 255)
        right = SERVICE_USER_DEFINED_CONTROL;
    else
        return fail(ERROR_INVALID_SERVICE_CONTROL);
    if (!isService(service, right))
        return false;
    Record record;
    if (!readRecord(service->name, &record))
        return false;
    if (control == SERVICE_CONTROL_STOP)
        return stopService(record, status);
    if (!lockHeld(record.name))
        return fail(ERROR_SERVICE_NOT_ACTIVE);
    bool reached;
    const bool ok = sendControl(record.name, control, status, &reached);
    if (!reached)
        return fail(lockHeld(record.name) ? ERROR_SERVICE_CANNOT_ACCEPT_CTRL : ERROR_SERVICE_NOT_ACTIVE);
    return ok;
}

std::vector<std::string> EnumServiceNames(SC_HANDLE manager)
{
    std::vector<std::string> names;
    if (!manager || manager->kind != HandleKind::Manager) {
        fail(ERROR_INVALID_HANDLE);
        return names;
    }
    if (!(manager->access & SC_MANAGER_ENUMERATE_SERVICE)) {
        fail(ERROR_ACCESS_DENIED);
        return names;
    }
    DIR* dir = opendir(servicesDir().c_str());
    if (dir) {
        while (struct dirent* entry = readdir(dir)) {
            std::string file = entry->d_name;
            const std::string suffix = ".conf";
            if (file.size() <= suffix.size() ||
                file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            std::string name = file.substr(0, file.size() - suffix.size());
            Record record;
            if (readRecord(name, &record, true))
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    succeed();
    return names;
}

}  // namespace scm
