// Internal to the service control manager stand-in: the files below the root
// (registrations, status records, the liveness lock) and the handles.
#pragma once

#include "platform/scm/ScmApi.h"

#include <cstdint>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

namespace scm {

enum class HandleKind { Manager, Service };

struct Handle {
    HandleKind kind;
    DWORD access;
    std::string name;  // the service's name; empty for a manager handle
};

namespace state {

// The registration of one service. Stored on disk as key=value lines: do not
// rename the keys.
struct Record {
    std::string name;
    std::string displayName;
    std::string description;
    std::string binaryPath;  // as registered, quotes included
    std::string account;     // "LocalSystem" or ".\user"
    DWORD serviceType = SERVICE_WIN32_OWN_PROCESS;
    DWORD startType = SERVICE_DEMAND_START;
    DWORD errorControl = SERVICE_ERROR_NORMAL;
    bool delayedAutoStart = false;
    bool markedForDelete = false;
};

// The status record a service reported last, with its process id.
struct StoredStatus {
    SERVICE_STATUS status;
    DWORD pid = 0;
};

// Records the error for the calling thread and returns false (or null).
bool fail(DWORD error);
template <typename T> T* failNull(DWORD error)
{
    fail(error);
    return nullptr;
}
bool succeed();

std::string root();
std::string servicesDir();
std::string runDir(const std::string& name);
std::string eventLogPath();

// Service names become file names: letters, digits, '.', '_' and '-' only
// (never '/', NUL or a leading dot).
bool validName(const std::string& name);

// Whether the caller administers the root: its effective user owns the root
// and the registrations folder, and neither is writable by group or others.
// create makes the root when it does not exist yet.
bool administrator(bool create);

// Reads a registration; false with 1060 when there is none. With
// dropDeleted, a record marked for deletion whose service has stopped is
// removed and reads as absent (opening a service does that; operations on a
// handle already open still see the record, as Win32 keeps the service
// object while a handle is open).
bool readRecord(const std::string& name, Record* record, bool dropDeleted = false);
bool writeRecord(const Record& record);
bool removeRecord(const std::string& name);

// The service's uid/gid/home for an account ("LocalSystem": the caller's
// effective user, who administers the root). False with 1057.
bool resolveAccount(const std::string& account, uid_t* uid, gid_t* gid, std::string* home,
                    std::string* user);

// Whether a process holds the service's liveness lock (a write lock on
// run/<name>/lock). Never takes a lock. Other users may open the file and
// place read locks on it; those neither count here nor block a start, which
// locks a new file each time (see createLivenessLock).
bool lockHeld(const std::string& name);
// Whether a process holds a write lock on the file (never takes a lock).
bool writeLocked(const std::string& path);

// Makes a new liveness lock below the run folder: created owner-only, write
// locked, opened to readers and only then renamed over "lock", so that no
// other user ever holds the file before the lock is on it. Returns the
// descriptor that holds the lock (close-on-exec), -1 with errno otherwise.
int createLivenessLock(int runDirFd);

// Takes the lock that serialises starts (run/<name>/start.lock, which no
// other user can open, so none can hold it), trying for at most waitMs;
// the descriptor that holds it, -1 with errno (EWOULDBLOCK: still taken).
int lockStarts(int runDirFd, int waitMs);

// Opens (creating when missing) a file that only the manager and the
// service use: owner-only, whatever mode an older file had.
int openPrivateAt(int dirFd, const char* file, int flags);

// The service's output log is kept below this size, with one older copy
// ("output.log.1").
constexpr off_t kOutputLogLimit = 4 << 20;

// Moves output.log to output.log.1 (replacing the older copy, which is made
// owner-only too); false when there is no output.log or it cannot be moved.
bool rotateOutputLog(int runDirFd);

// What run/<name>/exit holds: the service's pid and its wait status, as
// the process that waits for the service wrote them.
struct ExitRecord {
    uint32_t magic;
    int32_t pid;
    int32_t status;
};
constexpr uint32_t kExitMagic = 0x42525845;  // "BRXE"

bool readStoredStatus(const std::string& name, StoredStatus* status);
// How the service process pid ended, as its waiter saw it (a wait status);
// false when no record of that process is kept.
bool readExitRecord(const std::string& name, DWORD pid, int* waitStatus);
// Atomically replaces run/<name>/status (never through a symbolic link) and
// appends a line to status.log.
bool writeStoredStatus(const std::string& name, const StoredStatus& status);

// The status a query reports: the stored record while the lock is held
// (with the process id); stopped otherwise, with process id 0 and exit code
// 1067 when the last record was not "stopped". A service that reported
// stopped but whose process has not ended yet reads as stopped with its pid.
SERVICE_STATUS_PROCESS currentStatus(const std::string& name, const Record& record);

// Opens a regular file below dirFd without following a symbolic link and
// without blocking on a planted FIFO; -1 with errno otherwise. The fd is
// close-on-exec.
int openRegularAt(int dirFd, const char* file, int flags, mode_t mode);

// Appends one line to a log file with a single write on an O_APPEND
// descriptor, which the kernel places at the end as a whole, so lines of
// concurrent writers never mix and no lock is needed (a lock that a reader
// could hold would stall the writer). A missing file is created with mode.
bool appendLine(const std::string& path, const std::string& line, mode_t mode);

// Control characters as \n, \t, \xHH, so that a text can never start a forged
// line in a log.
std::string escapeControls(const std::string& text);

std::string timestamp();

DWORD errorFromErrno(int err);

// The control socket's address, reached through an fd of the service's run
// folder so that deep roots do not overflow sun_path.
socklen_t controlAddress(int runDirFd, struct sockaddr_un* address);

// One control request and its reply on the control socket (same machine,
// same build: native byte order).
struct ControlRequest {
    DWORD control;
};
struct ControlReply {
    DWORD error;
    SERVICE_STATUS status;
    DWORD pid;
};

// Reads or writes exactly size bytes, waiting at most timeoutMs in all;
// false on time-out, end of file or error (errno ETIMEDOUT for a time-out).
bool readFull(int fd, void* buffer, size_t size, int timeoutMs);
bool writeFull(int fd, const void* buffer, size_t size);

// An argv or environment for exec: pointers into strings, null-terminated.
std::vector<char*> pointers(std::vector<std::string>& strings);

// StartService; supervise leaves a supervisor behind (see
// ScmSupervisor.cpp), which its own restarts do not.
bool startService(SC_HANDLE service, const std::vector<std::string>& args, bool supervise);

// A program of the service manager's own (scmctl, scmwait): beside the
// calling program (as the installation places them), beside the service's
// program, or on the PATH. Empty when there is none.
std::string standInProgram(const char* tool, const std::string& serviceProgram);

// Starts the supervisor of a service just started, detached; without the
// supervisor's program the event log says that the service is not recovered.
void leaveSupervisor(const std::string& name, const std::string& serviceProgram,
                     const std::vector<std::string>& args);

// Whether a supervisor watches the service (holds its lock), and its
// process id (0 when none).
bool supervised(const std::string& name);
DWORD supervisorPid(const std::string& name);

// Whether the last record is a start still pending.
bool startPending(const std::string& name);

// Whether a supervisor is starting the service again after its process
// died: from its decision until the new process left start pending.
bool recovering(const std::string& name);

// Whether the last record is a stop: one the service reported, or one asked
// for after its process died (see cancelRecovery).
bool stoppedByRequest(const std::string& name);

// A stop asked for while no process runs: recorded as the service's stop
// (exit code 1067 unless it had reported stopped), so that a supervisor
// neither waits on nor starts it again, then the supervisor's end is
// awaited. Serialised with starts, so that a restart either finds the stop
// and gives way or comes first: false then, and its process is the one to
// stop.
bool cancelRecovery(const std::string& name, const Record& record);

}  // namespace state
}  // namespace scm
