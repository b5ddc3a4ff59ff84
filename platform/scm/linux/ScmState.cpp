/*
 * Keeps the state of services in files below one root folder: a key=value .conf file for a
 * registration, and below run/<name> the last reported status and a lock file whose write lock
 * shows that a process is alive. Whether a service runs is decided by that lock and not by the
 * status file, so currentStatus has to combine the two. Records and statuses are replaced by
 * rename, and reads go through openRegularAt. Win32-style functions return false through fail,
 * which sets the calling thread's error; the descriptor-level helpers return -1 or false and leave
 * the reason in errno. The last functions serve the control socket and exec.
 */
#include "platform/scm/linux/ScmState.h"

#include "platform/Environment.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <map>
#include <poll.h>
#include <cstddef>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scm {

namespace {

// One value per thread, so a failure in one thread does not overwrite the code another is about to
// read.
thread_local DWORD t_lastError = 0;

const std::map<DWORD, const char*>& errorTexts()
{
    static const std::map<DWORD, const char*> texts = {
        {ERROR_SUCCESS, "The operation completed successfully."},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
        {ERROR_ACCESS_DENIED, "Access is denied."},
        {ERROR_INVALID_HANDLE, "The handle is invalid."},
        {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
        {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
        {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
        {ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service."},
        {ERROR_SERVICE_REQUEST_TIMEOUT,
         "The service did not respond to the start or control request in a timely fashion."},
        {ERROR_SERVICE_NO_THREAD, "A thread could not be created for the service."},
        {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
        {ERROR_INVALID_SERVICE_ACCOUNT,
         "The account name is invalid or does not exist, or the password is invalid for the "
         "account name specified."},
        {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
        {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "The service cannot accept control messages at this time."},
        {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
        {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
         "The service process could not connect to the service controller."},
        {1069, "The service did not start due to a logon failure."},
        {ERROR_PROCESS_ABORTED, "The process terminated unexpectedly."},
        {ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion."},
        {ERROR_SERVICE_EXISTS, "The specified service already exists."},
        {RPC_S_SERVER_UNAVAILABLE, "The RPC server is unavailable."},
    };
    return texts;
}

// Reverses escape. A backslash and the character after it are consumed as a pair, so two
// backslashes followed by n give one backslash and an n, not a line break. A lone backslash at the
// end of the value is kept as it is.
std::string unescape(const std::string& v)
{
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            char c = v[++i];
            out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        } else {
            out += v[i];
        }
    }
    return out;
}

// Keeps a value on one line, because readRecord splits the file at line breaks. The backslash must
// be escaped too, or a stored C:\new would read back with a line break in it. An '=' needs no
// escape, since readRecord splits at the first one.
std::string escape(const std::string& v)
{
    std::string out;
    for (char c : v) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

bool trustedDir(const std::string& path)
{
    // lstat does not follow a symbolic link, so a link to a directory is refused here.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // The mask 022 covers the write bits of group and others: 0755 passes, while 0775 leaves 020
    // and fails.
    return st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

bool makeDir(const std::string& path)
{
    // EEXIST says nothing about what exists under that name or who owns it; administrator checks
    // that afterwards with trustedDir. Only the last path component is created, so a parent has to
    // be made first.
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST)
        return true;
    return false;
}

// Writes a whole file next to its final name and renames it over, so that a
// reader never sees half a record.
bool replaceFile(const std::string& dir, const std::string& file, const std::string& content,
                 mode_t mode)
{
    // The steps below work relative to this descriptor, so they stay in the same directory even if
    // its path is renamed or replaced meanwhile.
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return state::fail(state::errorFromErrno(errno));
    // The process id keeps processes apart, and the leading dot cannot clash with a registration
    // because validName refuses it. For "web.conf" in process 123 the name is ".web.conf.123.tmp".
    std::string temp = "." + file + "." + std::to_string(getpid()) + ".tmp";
    // A file left behind by an earlier process with the same id would make the O_EXCL open below
    // fail.
    unlinkat(dirFd, temp.c_str(), 0);
    int fd = openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        int err = errno;
        close(dirFd);
        return state::fail(state::errorFromErrno(err));
    }
    // The umask reduces the mode given to openat. Under a umask of 077 a 0644 file would come out
    // as 0600, and other users could not read it.
    fchmod(fd, mode);
    bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    // close comes first in the expression so that it runs even after a failed write; it can also
    // be the call that reports a write error.
    ok = close(fd) == 0 && ok;
    ok = ok && renameat(dirFd, temp.c_str(), dirFd, file.c_str()) == 0;
    // Saved now, because unlinkat and close may overwrite errno.
    int err = errno;
    if (!ok)
        unlinkat(dirFd, temp.c_str(), 0);
    close(dirFd);
    return ok ? true : state::fail(state::errorFromErrno(err));
}

bool readFile(const std::string& path, std::string* content)
{
    int fd = state::openRegularAt(AT_FDCWD, path.c_str(), O_RDONLY, 0);
    if (fd < 0)
        return false;
    content->clear();
    char buf[4096];
    ssize_t n;
    // The cap bounds memory: with full 4096-byte reads, 256 blocks (1 MiB) are kept. A longer file
    // is cut there and still counts as read.
    while ((n = read(fd, buf, sizeof buf)) > 0 && content->size() < (1u << 20))
        content->append(buf, static_cast<size_t>(n));
    close(fd);
    // n is 0 at the end of the file, positive when the cap ended the loop and negative after a
    // read error.
    return n >= 0;
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

std::string errorText(DWORD error)
{
    auto it = errorTexts().find(error);
    if (it != errorTexts().end())
        return it->second;
    return "Unknown error " + std::to_string(error) + ".";
}

namespace state {

bool fail(DWORD error)
{
    t_lastError = error;
    return false;
}

// Clears the thread's error, which a plain "return true" would leave at the code of an earlier
// failure.
bool succeed()
{
    t_lastError = 0;
    return true;
}

std::string root() { return brenv::scmRoot(); }
std::string servicesDir() { return root() + "/services"; }
std::string runDir(const std::string& name) { return root() + "/run/" + name; }
std::string eventLogPath() { return root() + "/eventlog/Application.log"; }

bool validName(const std::string& name)
{
    // Refusing a leading dot rules out "." and ".." as well as the names of temporary files.
    if (name.empty() || name.size() > 255 || name[0] == '.')
        return false;
    // unsigned char matters: isalnum is undefined for the negative values a plain char can hold.
    for (unsigned char c : name) {
        if (!(isalnum(c) || c == '.' || c == '_' || c == '-'))
            return false;
    }
    return true;
}

// Without create nothing is made, and a missing folder gives access denied because trustedDir
// fails on it. With create, folders that already existed go through the same ownership check as
// new ones.
bool administrator(bool create)
{
    const std::string r = root();
    if (create) {
        // The root comes first since the others lie inside it. The chain stops at the first
        // failure, so errno still belongs to that mkdir when it is tested.
        if (!makeDir(r) || !makeDir(r + "/services") || !makeDir(r + "/run") ||
            !makeDir(r + "/eventlog"))
            return fail(errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED
                                                           : RPC_S_SERVER_UNAVAILABLE);
    }
    if (!trustedDir(r) || !trustedDir(r + "/services") || !trustedDir(r + "/run"))
        return fail(ERROR_ACCESS_DENIED);
    return true;
}

// Parses into a local Record and copies it out only at the end, so a failure leaves the caller's
// record untouched. Keys missing from the file keep the defaults of Record, and unknown keys are
// skipped.
bool readRecord(const std::string& name, Record* record, bool dropDeleted)
{
    // Checked before the name becomes part of a path; a malformed name reads as a service that
    // does not exist.
    if (!validName(name))
        return fail(ERROR_SERVICE_DOES_NOT_EXIST);
    std::string content;
    if (!readFile(servicesDir() + "/" + name + ".conf", &content))
        return fail(ERROR_SERVICE_DOES_NOT_EXIST);
    Record r;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first '=', so a value may contain more of them: "binary_path=/opt/a --x=1"
        // gives the value "/opt/a --x=1".
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        std::string value = unescape(line.substr(eq + 1));
        // Text that does not start with a number yields 0, which the two flags below read as
        // false.
        auto number = [&] { return static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10)); };
        if (key == "name") r.name = value;
        else if (key == "display_name") r.displayName = value;
        else if (key == "description") r.description = value;
        else if (key == "binary_path") r.binaryPath = value;
        else if (key == "account") r.account = value;
        else if (key == "service_type") r.serviceType = number();
        else if (key == "start_type") r.startType = number();
        else if (key == "error_control") r.errorControl = number();
        else if (key == "delayed_auto_start") r.delayedAutoStart = number() != 0;
        else if (key == "marked_for_delete") r.markedForDelete = number() != 0;
    }
    // The name inside must match the file name, so an empty file or a registration copied under
    // another name is not accepted.
    if (r.name != name)
        return fail(ERROR_SERVICE_DOES_NOT_EXIST);
    StoredStatus last;
    // A marked record is dropped once no process holds the liveness lock, or while one still does
    // but has already reported stopped. Until then it stays readable.
    if (dropDeleted && r.markedForDelete &&
        (!lockHeld(name) ||
         (readStoredStatus(name, &last) && last.status.dwCurrentState == SERVICE_STOPPED))) {
        // The result is not needed: fail on the next line sets the same error whether or not the
        // file could be removed.
        removeRecord(name);
        return fail(ERROR_SERVICE_DOES_NOT_EXIST);
    }
    *record = r;
    return true;
}

// Text fields go through escape; numbers and flags cannot contain a line break. The name becomes
// the file name, so it must already satisfy validName. The keys must match those readRecord
// compares.
bool writeRecord(const Record& r)
{
    std::ostringstream out;
    out << "name=" << escape(r.name) << "\n"
        << "display_name=" << escape(r.displayName) << "\n"
        << "description=" << escape(r.description) << "\n"
        << "binary_path=" << escape(r.binaryPath) << "\n"
        << "account=" << escape(r.account) << "\n"
        << "service_type=" << r.serviceType << "\n"
        << "start_type=" << r.startType << "\n"
        << "error_control=" << r.errorControl << "\n"
        << "delayed_auto_start=" << (r.delayedAutoStart ? 1 : 0) << "\n"
        << "marked_for_delete=" << (r.markedForDelete ? 1 : 0) << "\n";
    return replaceFile(servicesDir(), r.name + ".conf", out.str(), 0644);
}

// Removes just the registration; the run folder with its status and lock stays.
bool removeRecord(const std::string& name)
{
    if (unlink((servicesDir() + "/" + name + ".conf").c_str()) != 0)
        return fail(errorFromErrno(errno));
    return true;
}

bool resolveAccount(const std::string& account, uid_t* uid, gid_t* gid, std::string* home,
                    std::string* user)
{
    struct passwd pw, *found = nullptr;
    // The strings that found points to live in this buffer, so they are copied into the caller's
    // strings before returning.
    char buf[16384];
    int rc;
    if (account.empty() || account == "LocalSystem") {
        // This branch succeeds even without a passwd entry for the user: home is then "/" and the
        // user name is empty.
        rc = getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found);
        *uid = geteuid();
        *gid = getegid();
        *home = (rc == 0 && found) ? found->pw_dir : "/";
        *user = (rc == 0 && found) ? found->pw_name : "";
        return true;
    }
    std::string name = account;
    // ".\web" becomes "web". A backslash that remains, as in "HOST\web", names another domain and
    // is refused below.
    if (name.rfind(".\\", 0) == 0)
        name = name.substr(2);
    if (name.empty() || name.find('\\') != std::string::npos)
        return fail(ERROR_INVALID_SERVICE_ACCOUNT);
    rc = getpwnam_r(name.c_str(), &pw, buf, sizeof buf, &found);
    // getpwnam_r returns 0 with a null result for an unknown user, so both have to be tested.
    if (rc != 0 || !found)
        return fail(ERROR_INVALID_SERVICE_ACCOUNT);
    *uid = found->pw_uid;
    *gid = found->pw_gid;
    *home = found->pw_dir;
    *user = found->pw_name;
    return true;
}

bool lockHeld(const std::string& name) { return writeLocked(runDir(name) + "/lock"); }

bool writeLocked(const std::string& path)
{
    // A lock file that is missing or cannot be opened counts as not locked.
    int fd = openRegularAt(AT_FDCWD, path.c_str(), O_RDONLY, 0);
    if (fd < 0)
        return false;
    // Probing with a read lock reports only write locks: a reader's read
    // lock never makes a stopped service look running.
    struct flock fl;
    // Zero for l_start and l_len covers the whole file, however long, and the open file
    // description locks used here require l_pid to be 0.
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    // F_OFD_GETLK sets l_type to F_UNLCK when nothing conflicts and otherwise describes the
    // conflicting lock.
    bool held = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type == F_WRLCK;
    close(fd);
    return held;
}

// The lock belongs to the open file description, so it survives a fork and lasts until the last
// copy of the descriptor is closed or the lock is released. Whoever stands for the service's life
// must therefore keep the returned descriptor open.
int createLivenessLock(int runDirFd)
{
    const std::string temp = ".lock." + std::to_string(getpid()) + ".tmp";
    unlinkat(runDirFd, temp.c_str(), 0);
    // Opened for writing as well because a write lock requires it.
    int fd = openat(runDirFd, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &fl) != 0 || fchmod(fd, 0644) != 0 ||
        renameat(runDirFd, temp.c_str(), runDirFd, "lock") != 0) {
        int err = errno;
        unlinkat(runDirFd, temp.c_str(), 0);
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int lockStarts(int runDirFd, int waitMs)
{
    const int fd = openPrivateAt(runDirFd, "start.lock", O_RDWR);
    if (fd < 0)
        return -1;
    // Polls every 10 ms and counts sleeps, not clock time. A waitMs of 25 gives tries at 0, 10, 20
    // and 30 before giving up; a waitMs of 0 gives a single try. Closing the returned descriptor
    // releases the lock.
    for (int waited = 0; flock(fd, LOCK_EX | LOCK_NB) != 0; waited += 10) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= waitMs) {
            const int err = errno;
            close(fd);
            errno = err;
            return -1;
        }
        usleep(10000);
    }
    return fd;
}

int openPrivateAt(int dirFd, const char* file, int flags)
{
    int fd = openRegularAt(dirFd, file, flags | O_CREAT, 0600);
    // The mode given to open applies only to a newly created file, so an existing one is changed
    // here. If that is refused, the file is not used.
    if (fd >= 0 && fchmod(fd, 0600) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool rotateOutputLog(int runDirFd)
{
    // A process that already has the log open keeps writing to the renamed file until it opens
    // output.log again.
    if (renameat(runDirFd, "output.log", runDirFd, "output.log.1") != 0)
        return false;
    // The move has already succeeded at this point, so a failure to tighten the mode does not
    // change the result.
    int old = openRegularAt(runDirFd, "output.log.1", O_RDONLY, 0);
    if (old >= 0) {
        fchmod(old, 0600);
        close(old);
    }
    return true;
}

bool readStoredStatus(const std::string& name, StoredStatus* s)
{
    std::string content;
    if (!readFile(runDir(name) + "/status", &content))
        return false;
    // The order is that of writeStoredStatus. Fewer than eight numbers make the record unreadable,
    // and *s is left as it was.
    unsigned long v[8];
    if (std::sscanf(content.c_str(), "%lu %lu %lu %lu %lu %lu %lu %lu", &v[0], &v[1], &v[2],
                    &v[3], &v[4], &v[5], &v[6], &v[7]) != 8)
        return false;
    SERVICE_STATUS& st = s->status;
    st.dwServiceType = static_cast<DWORD>(v[0]);
    st.dwCurrentState = static_cast<DWORD>(v[1]);
    st.dwControlsAccepted = static_cast<DWORD>(v[2]);
    st.dwWin32ExitCode = static_cast<DWORD>(v[3]);
    st.dwServiceSpecificExitCode = static_cast<DWORD>(v[4]);
    st.dwCheckPoint = static_cast<DWORD>(v[5]);
    st.dwWaitHint = static_cast<DWORD>(v[6]);
    s->pid = static_cast<DWORD>(v[7]);
    return true;
}

bool startPending(const std::string& name)
{
    StoredStatus s;
    return readStoredStatus(name, &s) && s.status.dwCurrentState == SERVICE_START_PENDING;
}

bool stoppedByRequest(const std::string& name)
{
    StoredStatus s;
    // No readable record counts as a stop, the opposite of startPending. A supervisor therefore
    // gives up on such a service instead of restarting it.
    return !readStoredStatus(name, &s) || s.status.dwCurrentState == SERVICE_STOPPED;
}

bool writeStoredStatus(const std::string& name, const StoredStatus& s)
{
    const SERVICE_STATUS& st = s.status;
    // Eight 32-bit numbers of at most 10 digits and seven spaces make 87 characters, well within
    // the buffer.
    char line[200];
    std::snprintf(line, sizeof line, "%u %u %u %u %u %u %u %u", st.dwServiceType,
                  st.dwCurrentState, st.dwControlsAccepted, st.dwWin32ExitCode,
                  st.dwServiceSpecificExitCode, st.dwCheckPoint, st.dwWaitHint, s.pid);
    // The record is public (queries need no privilege); its history is not.
    bool ok = replaceFile(runDir(name), "status", std::string(line) + "\n", 0644);
    // The history is written even when the status could not be replaced; the return value speaks
    // for the status file alone.
    appendLine(runDir(name) + "/status.log", timestamp() + " " + line, 0600);
    return ok;
}

SERVICE_STATUS_PROCESS currentStatus(const std::string& name, const Record& record)
{
    SERVICE_STATUS_PROCESS out;
    out.dwServiceType = record.serviceType;
    StoredStatus s;
    bool have = readStoredStatus(name, &s);
    if (lockHeld(name)) {
        if (have) {
            static_cast<SERVICE_STATUS&>(out) = s.status;
            out.dwProcessId = s.pid;
        } else {
            // A process holds the lock but has no readable status yet, which is reported as a
            // start in progress.
            out.dwCurrentState = SERVICE_START_PENDING;
        }
        return out;
    }
    out.dwCurrentState = SERVICE_STOPPED;
    // The service reported its own stop, so its exit codes are passed on.
    if (have && s.status.dwCurrentState == SERVICE_STOPPED) {
        out.dwWin32ExitCode = s.status.dwWin32ExitCode;
        out.dwServiceSpecificExitCode = s.status.dwServiceSpecificExitCode;
    } else if (have) {
        // The last record says something other than stopped, yet nobody holds the lock: the
        // process ended without reporting it. A record left at running, for example, is shown as
        // stopped with 1067.
        out.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
    }
    return out;
}

int openRegularAt(int dirFd, const char* file, int flags, mode_t mode)
{
    int fd = openat(dirFd, file, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat st;
    // Examines the opened descriptor rather than the path, so the file checked is the file used.
    // Devices, directories and FIFOs are refused with EACCES, which errorFromErrno turns into
    // access denied.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    // Non-blocking mode was needed just for the open. Clearing that one bit keeps the caller's
    // other flags, such as O_APPEND.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool appendLine(const std::string& path, const std::string& line, mode_t mode)
{
    int fd = openRegularAt(AT_FDCWD, path.c_str(), O_WRONLY | O_APPEND | O_CREAT, mode);
    if (fd < 0)
        return fail(errorFromErrno(errno));
    // The line break is joined on first so that it goes out in the same write. Text with line
    // breaks of its own would become several lines; escapeControls prevents that.
    std::string text = line + "\n";
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok ? true : fail(errorFromErrno(errno));
}

std::string escapeControls(const std::string& text)
{
    std::string out;
    // unsigned char keeps bytes from 0x80 up out of the control range, so UTF-8 text passes
    // unchanged. Byte 0x1B becomes the four characters \x1B, and a backslash is doubled so that a
    // literal \n differs from an escaped line break.
    for (unsigned char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c == '\\') out += "\\\\";
        else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else out += static_cast<char>(c);
    }
    return out;
}

std::string timestamp()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    gmtime_r(&ts.tv_sec, &tm);
    char buf[64];
    // The time is UTC. The division truncates, so 7,900,000 ns prints as .007 and the field cannot
    // reach 1000.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  ts.tv_nsec / 1000000);
    return buf;
}

DWORD errorFromErrno(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
        return ERROR_INVALID_NAME;
    // Other causes, such as a full disk or an I/O error, are reported as the manager being
    // unavailable.
    default:
        return RPC_S_SERVER_UNAVAILABLE;
    }
}

// The address works only in this process and while runDirFd stays open, because it goes through
// the process's own descriptor table. With descriptor 7 the path "/proc/self/fd/7/control" has 23
// characters; the returned length adds the terminating null and the offset of sun_path.
socklen_t controlAddress(int runDirFd, struct sockaddr_un* address)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::snprintf(address->sun_path, sizeof address->sun_path, "/proc/self/fd/%d/control",
                  runDirFd);
    return static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) +
                                  std::strlen(address->sun_path) + 1);
}

// The limit covers the whole transfer, so a peer that sends one byte at a time cannot extend it. A
// size of 0 succeeds at once, while a timeoutMs of 0 fails even if data is waiting.
bool readFull(int fd, void* buffer, size_t size, int timeoutMs)
{
    char* p = static_cast<char*>(buffer);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (size > 0) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative: from 1.9 s to 3.1 s it is 2000 - 800 = 1200 ms. The
        // monotonic clock keeps changes of the system time out of this.
        long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= timeoutMs) {
            errno = ETIMEDOUT;
            return false;
        }
        struct pollfd pfd = {fd, POLLIN, 0};
        int rc = poll(&pfd, 1, static_cast<int>(timeoutMs - elapsed));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            return false;
        // Goes back to the top, where the elapsed time is checked and ETIMEDOUT is set.
        if (rc == 0)
            continue;
        ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // End of file does not set errno, so a value is supplied for callers that look at it.
            if (n == 0)
                errno = EPIPE;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The result points into the strings' own buffers: the vector must outlive it and must not be
// changed while it is in use. An empty string gives a pointer to its terminating null, not a null
// pointer.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (std::string& s : strings)
        out.push_back(&s[0]);
    out.push_back(nullptr);
    return out;
}

bool writeFull(int fd, const void* buffer, size_t size)
{
    const char* p = static_cast<const char*>(buffer);
    while (size > 0) {
        // A partial send is continued from where it stopped. MSG_NOSIGNAL turns a closed peer into
        // an EPIPE error instead of a SIGPIPE that could end the process; send also means that fd
        // must be a socket.
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace state
}  // namespace scm
