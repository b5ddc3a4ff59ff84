// What another local user can do to a service that root installed and runs:
// open, read and lock the manager's files, flood the control socket. None of
// it may stop a start or a stop, slow down root's control requests or show
// the service's output. The parts that need a second user run as root only.
#include "platform/scm/linux/ScmState.h"
#include "tests/service/ServiceFixture.h"

#include <cstring>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace fs = std::filesystem;
using brtest::RunResult;
using brtest::waitFor;

namespace {

off_t sizeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

mode_t modeOf(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class ServiceIsolationTest : public brtest::ServiceFixture {
protected:
    std::string runPath(const std::string& file) const { return root_ + "/run/PROBE/" + file; }

    void startService()
    {
        const RunResult r = scmctl({"start", "PROBE"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING));
    }

    void stopService()
    {
        const RunResult r = scmctl({"stop", "PROBE"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        ASSERT_EQ(status().dwCurrentState, scm::SERVICE_STOPPED);
    }

    // Runs body as user pw in a child that stays until the test ends; body
    // reports one number through the descriptor it gets, which is returned
    // (-1 when the child ended first).
    long asUser(const struct passwd* pw, const std::function<void(int)>& body)
    {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return -1;
        const pid_t pid = fork();
        if (pid == 0) {
            close(pipeFds[0]);
            if (setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)
                _exit(126);
            body(pipeFds[1]);
            for (;;)
                pause();
        }
        close(pipeFds[1]);
        if (pid < 0) {
            close(pipeFds[0]);
            return -1;
        }
        children_.push_back(pid);
        long reported = -1;
        if (read(pipeFds[0], &reported, sizeof reported) != sizeof reported)
            reported = -1;
        close(pipeFds[0]);
        return reported;
    }

    void endChildren()
    {
        for (pid_t pid : children_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        children_.clear();
    }
};

// Every file of the manager's that an older version left open to others is
// owner-only after the next start; the liveness lock and the status record
// stay readable, as queries need no privilege. An output log that others
// could open is moved aside, so that a reader who holds it sees nothing new.
TEST_F(ServiceIsolationTest, TheManagersPrivateFilesAreOwnerOnlyAfterTheNextStart)
{
    ASSERT_EQ(probe({"-i"}).exitCode, 0);
    startService();
    stopService();
    for (const char* file : {"lock", "status.log", "output.log"})
        ASSERT_EQ(chmod(runPath(file).c_str(), 0644), 0) << file;
    struct stat before;
    ASSERT_EQ(stat(runPath("output.log").c_str(), &before), 0);

    startService();
    struct {
        const char* file;
        mode_t mode;
    } const expected[] = {{"start.lock", 0600}, {"status.log", 0600}, {"output.log", 0600},
                          {"output.log.1", 0600}, {"lock", 0644},     {"status", 0644},
                          {"control", 0600}};
    for (const auto& e : expected)
        EXPECT_EQ(modeOf(runPath(e.file)), e.mode) << e.file;
    EXPECT_EQ(modeOf(root_ + "/run/PROBE") & 022, 0u);
    struct stat after;
    ASSERT_EQ(stat(runPath("output.log").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    stopService();
}

TEST_F(ServiceIsolationTest, TheOutputLogKeepsBelowItsLimitWithOneOlderCopy)
{
    ASSERT_EQ(probe({"-i"}).exitCode, 0);
    const std::string line(1023, 'x');
    auto fill = [&](const std::string& path) {
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        for (off_t written = 0; written < scm::state::kOutputLogLimit; written += 1024)
            ASSERT_EQ(write(fd, (line + "\n").data(), 1024), 1024);
        close(fd);
    };
    // Too big before the start: it becomes the older copy.
    fs::create_directories(root_ + "/run/PROBE");
    fill(runPath("output.log"));
    startService();
    EXPECT_EQ(sizeOf(runPath("output.log.1")), scm::state::kOutputLogLimit);
    EXPECT_LT(sizeOf(runPath("output.log")), 4096);

    // Past the limit while the service runs: it goes on in a new file.
    fill(runPath("output.log"));
    EXPECT_TRUE(waitFor([&] { return sizeOf(runPath("output.log")) < scm::state::kOutputLogLimit; }))
        << sizeOf(runPath("output.log"));
    EXPECT_GE(sizeOf(runPath("output.log.1")), scm::state::kOutputLogLimit);
    EXPECT_EQ(scmctl({"control", "PROBE", "129"}).exitCode, 0);
    EXPECT_NE(brtest::readText(runPath("output.log")).find("Probe command 1\n"), std::string::npos);
    EXPECT_EQ(modeOf(runPath("output.log")), 0600u);
    stopService();
}

// Read locks, POSIX record locks and flock (which works on a descriptor
// opened for reading) on every file another user can open, taken before a
// start and kept through the stop, twice: over the files an older version
// left open to all, and over the files of a run of this one.
TEST_F(ServiceIsolationTest, AnotherUsersLocksOnTheManagersFilesStopNeitherStartNorStop)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "locking the files as another user needs root";
    const struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(probe({"-i"}).exitCode, 0);
    startService();
    stopService();
    for (const char* file : {"lock", "status.log", "output.log"})
        ASSERT_EQ(chmod(runPath(file).c_str(), 0644), 0) << file;

    const std::string root = root_;
    auto lockEverything = [root](int ready) {
        long locked = 0;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
             it.increment(ec)) {
            if (!it->is_regular_file(ec))
                continue;
            const char* path = it->path().c_str();
            int shared = open(path, O_RDONLY | O_NONBLOCK);
            if (shared < 0)
                continue;
            flock(shared, LOCK_EX | LOCK_NB);
            struct flock fl = {};
            fl.l_type = F_RDLCK;
            fl.l_whence = SEEK_SET;
            fcntl(open(path, O_RDONLY | O_NONBLOCK), F_OFD_SETLK, &fl);
            fcntl(open(path, O_RDONLY | O_NONBLOCK), F_SETLK, &fl);
            ++locked;
        }
        ssize_t ignored = write(ready, &locked, sizeof locked);
        (void)ignored;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "over an older version's files" : "over this version's files");
        EXPECT_GE(asUser(nobody, lockEverything), 3);
        startService();
        stopService();
        endChildren();
    }

    // And none of the private files opens for that user now.
    const std::string run = runPath("");
    const long opened = asUser(nobody, [run](int ready) {
        long count = 0;
        for (const char* file : {"output.log", "output.log.1", "status.log", "start.lock"}) {
            const int fd = open((run + file).c_str(), O_RDONLY | O_NONBLOCK);
            count += fd >= 0 ? 1 : 0;
        }
        ssize_t ignored = write(ready, &count, sizeof count);
        (void)ignored;
    });
    EXPECT_EQ(opened, 0);
}

struct FloodCase {
    const char* name;
    const char* account;  // the service's account; empty: root's own
    bool socketOpenToAll; // as an older version left it
    bool flooderConnects;
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class ControlFloodTest : public ServiceIsolationTest,
                         public ::testing::WithParamInterface<FloodCase> {};

// Keeps 200 connections open on the control socket, none of which ever
// sends a byte; whatever the service closes is connected again at once.
void flood(const std::string& socketPath, int ready)
{
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    auto connectOne = [&] {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            fd = -1;
        }
        return fd;
    };
    std::vector<int> fds(200, -1);
    long connected = 0;
    for (int& fd : fds) {
        fd = connectOne();
        connected += fd >= 0 ? 1 : 0;
    }
    ssize_t ignored = write(ready, &connected, sizeof connected);
    (void)ignored;
    std::vector<struct pollfd> polled;
    for (;;) {
        polled.clear();
        for (int fd : fds)
            if (fd >= 0)
                polled.push_back({fd, POLLIN, 0});
        poll(polled.data(), polled.size(), 50);
        for (const struct pollfd& p : polled) {
            if (!p.revents)
                continue;
            for (int& fd : fds)
                if (fd == p.fd) {
                    close(fd);
                    fd = -1;
                }
        }
        for (int& fd : fds)
            if (fd < 0)
                fd = connectOne();
    }
}

TEST_P(ControlFloodTest, AnAllowedRequestIsAnsweredWhateverTheFlood)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "flooding as another user needs root";
    const FloodCase& c = GetParam();
    const struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    chmod(app_.c_str(), 0777);  // a probe running as nobody writes its log beside itself
    if (*c.account) {
        ASSERT_EQ(probe({"-i", c.account, "unused"}).exitCode, 0);
    } else {
        ASSERT_EQ(probe({"-i"}).exitCode, 0);
    }
    startService();
    const std::string socketPath = runPath("control");
    if (c.socketOpenToAll) {
        ASSERT_EQ(chmod(socketPath.c_str(), 0666), 0);
    }

    const long connected = asUser(nobody, [socketPath](int ready) { flood(socketPath, ready); });
    if (c.flooderConnects) {
        EXPECT_GT(connected, 0);
    } else {
        EXPECT_EQ(connected, 0);
    }

    scm::SC_HANDLE manager = scm::OpenSCManager(nullptr, nullptr, scm::SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr);
    scm::SC_HANDLE service = scm::OpenService(manager, "PROBE", scm::SERVICE_USER_DEFINED_CONTROL);
    ASSERT_NE(service, nullptr);
    for (int i = 0; i < 3; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        scm::SERVICE_STATUS s;
        EXPECT_TRUE(scm::ControlService(service, 129, &s)) << scm::errorText(scm::GetLastError());
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - begin);
        // Answered, not held until the flood ends (it never does) or behind a
        // wait per flooding connection.
        EXPECT_LT(took.count(), brtest::kDeadlineMs) << "request " << i;
    }
    scm::CloseServiceHandle(service);
    scm::CloseServiceHandle(manager);
    endChildren();
    const std::string log = probeLog();
    size_t commands = 0;
    for (size_t at = log.find("processCommand 1"); at != std::string::npos;
         at = log.find("processCommand 1", at + 1))
        ++commands;
    EXPECT_EQ(commands, 3u) << log;
    stopService();
}

INSTANTIATE_TEST_SUITE_P(
    Flooders, ControlFloodTest,
    ::testing::Values(FloodCase{"TheServicesOwnAccount", "nobody", false, true},
                      FloodCase{"AnotherUserOnASocketOpenToAll", "", true, true},
                      FloodCase{"AnotherUser", "", false, false}),
    [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

}  // namespace
