#include "platform/kobj/linux/LinuxKernelObjects.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace brplatform;

namespace {

// A shared-memory name no other test run uses.
std::string uniqueBlockName(const char* tag)
{
    static int counter = 0;
    return "/brtest-" + std::to_string(::getpid()) + "-" + tag + "-" + std::to_string(++counter);
}

struct BlockName {
    std::string name;
    explicit BlockName(const char* tag) : name(uniqueBlockName(tag)) {}
    ~BlockName() { ::shm_unlink(name.c_str()); }
};

// Runs body in a child process and returns its exit code.
template <typename Body>
int inChild(Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(LinuxKernelObjectsTest, NamedObjectExistsWhileHeld)
{
    brtest::TempDir dir;
    LinuxKernelObjects objects(dir.path() + "/kobj");
    std::unique_ptr<IHeldObject> first, second;
    EXPECT_EQ(objects.createNamedObject("Global\\Svc_BRFS", first), CreateResult::Created);
    ASSERT_TRUE(first);
    EXPECT_EQ(objects.createNamedObject("Global\\Svc_BRFS", second), CreateResult::AlreadyExists);
    EXPECT_FALSE(second);
    EXPECT_EQ(objects.createNamedObject("Global\\Other_BRFS", second), CreateResult::Created);
    first.reset();
    EXPECT_EQ(objects.createNamedObject("Global\\Svc_BRFS", first), CreateResult::Created);
}

TEST(LinuxKernelObjectsTest, AKilledHolderLeavesNothingBehind)
{
    brtest::TempDir dir;
    const std::string folder = dir.path() + "/kobj";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        LinuxKernelObjects objects(folder);
        std::unique_ptr<IHeldObject> held;
        const char ok = objects.createNamedObject("Global\\X_BRFS", held) == CreateResult::Created ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        for (;;)
            ::pause();
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    LinuxKernelObjects objects(folder);
    std::unique_ptr<IHeldObject> held;
    EXPECT_EQ(objects.createNamedObject("Global\\X_BRFS", held), CreateResult::AlreadyExists);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(objects.createNamedObject("Global\\X_BRFS", held), CreateResult::Created);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(LinuxKernelObjectsTest, FolderOthersCanWriteIsRefused)
{
    brtest::TempDir dir;
    const std::string folder = dir.path() + "/open";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    LinuxKernelObjects objects(folder);
    std::unique_ptr<IHeldObject> held;
    EXPECT_EQ(objects.createNamedObject("Global\\Y", held), CreateResult::Failed);
    const std::string link = dir.path() + "/link";
    ASSERT_EQ(::symlink(dir.path().c_str(), link.c_str()), 0);
    LinuxKernelObjects throughLink(link);
    EXPECT_EQ(throughLink.createNamedObject("Global\\Y", held), CreateResult::Failed);
}

TEST(LinuxKernelObjectsTest, NamesNeverLeaveTheFolder)
{
    EXPECT_EQ(LinuxKernelObjects::fileNameFor("Global\\BRService_BRFS"), "Global%5CBRService_BRFS");
    EXPECT_EQ(LinuxKernelObjects::fileNameFor("../x"), "%2E%2E%2Fx");
}

TEST(LinuxKernelObjectsTest, BlockIsCreatedZeroedAndSharedByLaterOpens)
{
    BlockName n("block");
    brtest::TempDir dir;
    LinuxKernelObjects objects(dir.path());
    std::unique_ptr<ISharedBlock> a = objects.openOrCreateBlock(n.name, 1024);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->created());
    for (std::size_t i = 0; i < 1024; ++i)
        ASSERT_EQ(a->constData()[i], 0);
    a->data()[5] = 42;
    std::unique_ptr<ISharedBlock> b = objects.openOrCreateBlock(n.name, 1024);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->created());
    EXPECT_EQ(b->constData()[5], 42);
    struct stat st;
    ASSERT_EQ(::stat(("/dev/shm" + n.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(st.st_size, 1024);

    // Once no one holds it, the block is gone for the next opener.
    a.reset();
    EXPECT_EQ(b->constData()[5], 42);
    b.reset();
    std::unique_ptr<ISharedBlock> c = objects.openOrCreateBlock(n.name, 1024);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->created());
    EXPECT_EQ(c->constData()[5], 0);
}

TEST(LinuxKernelObjectsTest, PlantedBlocksAreRefused)
{
    brtest::TempDir dir;
    LinuxKernelObjects objects(dir.path());
    struct Row {
        const char* name;
        std::function<void(const std::string&)> plant;
    } rows[] = {
        {"size 0",
         [](const std::string& n) { ::close(::shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644)); }},
        {"too small",
         [](const std::string& n) {
             const int fd = ::shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
             (void)!::ftruncate(fd, 16);
             ::close(fd);
         }},
        {"writable by others",
         [](const std::string& n) {
             const int fd = ::shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
             (void)!::fchmod(fd, 0666);
             (void)!::ftruncate(fd, 1024);
             ::close(fd);
         }},
        {"not a regular file",
         [](const std::string& n) { ::mkfifo(("/dev/shm" + n).c_str(), 0644); }},
        {"owned by another user",
         [](const std::string& n) {
             inChild([&] {
                 if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
                     return 1;
                 const int fd = ::shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
                 return fd >= 0 && ::ftruncate(fd, 1024) == 0 ? 0 : 1;
             });
         }},
    };
    for (const Row& r : rows) {
        if (std::string(r.name) == "owned by another user" && ::geteuid() != 0)
            continue;
        BlockName n("planted");
        r.plant(n.name);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(objects.openOrCreateBlock(n.name, 1024), nullptr) << r.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << r.name;
    }
}
