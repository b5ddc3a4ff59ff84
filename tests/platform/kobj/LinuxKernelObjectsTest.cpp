/*
 * Checks LinuxKernelObjects against a real file system and real POSIX shared memory. It covers
 * named objects, which are locked files in a folder, and shared blocks, which appear under
 * /dev/shm. The tests first arrange a state by hand, with chmod, links or a forked child that may
 * switch to uid 65534, then ask for the object and compare result code, pointer and reason text.
 * Block names are global to the machine, so they come from BlockName, which makes them unique and
 * unlinks them at scope end. Cases that need a second user are left out unless the effective uid
 * is 0.
 */
#include "platform/kobj/linux/LinuxKernelObjects.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <grp.h>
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
    // The process id separates concurrent runs and the counter separates calls within one run: the
    // first call in process 700 with the tag "block" gives /brtest-700-block-1. The leading slash
    // is the form shm_open expects and lets the tests append the name to /dev/shm directly.
    static int counter = 0;
    return "/brtest-" + std::to_string(::getpid()) + "-" + tag + "-" + std::to_string(++counter);
}

// Owns a shared-memory name, not a mapping. The destructor unlinks whatever bears the name at
// scope end, also when an ASSERT leaves the test early; a name that is already gone only makes
// shm_unlink fail, which is ignored.
struct BlockName {
    std::string name;
    explicit BlockName(const char* tag) : name(uniqueBlockName(tag)) {}
    ~BlockName() { ::shm_unlink(name.c_str()); }
};

// Runs body in a child process and returns its exit code.
template <typename Body>
int inChild(Body body)
{
    // The child must leave through _exit. If it returned, it would carry on as a second test
    // runner and run the destructors it copied from the parent, such as BlockName's, which would
    // unlink the name under test. Expectations that fail in the child are lost to the parent, so
    // body reports through its return value.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit code keeps only the low 8 bits, 0 to 255, so the -1 for a child ended by a signal
    // cannot be confused with one.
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
    // Asked by the same process through the same instance. An ordinary per-process record lock
    // would not conflict with itself here, yet the name must still read as taken.
    EXPECT_EQ(objects.createNamedObject("Global\\Svc_BRFS", second), CreateResult::AlreadyExists);
    EXPECT_FALSE(second);
    EXPECT_EQ(objects.createNamedObject("Global\\Other_BRFS", second), CreateResult::Created);
    // Destroying the held object is what releases the name, so it must be free again as soon as
    // reset returns.
    first.reset();
    EXPECT_EQ(objects.createNamedObject("Global\\Svc_BRFS", first), CreateResult::Created);
}

TEST(LinuxKernelObjectsTest, AKilledHolderLeavesNothingBehind)
{
    brtest::TempDir dir;
    const std::string folder = dir.path() + "/kobj";
    // The child writes one byte here after its create call has returned, so the parent never
    // probes the name before it is taken.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    // The child never leaves this block, which keeps held alive. SIGKILL runs no destructor, so
    // only what the kernel cleans up at process end can free the name.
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
    // The holder has been reaped by now, so its descriptors are closed and its lock is gone. After
    // kill alone it might still be alive, and the answer could be AlreadyExists.
    EXPECT_EQ(objects.createNamedObject("Global\\X_BRFS", held), CreateResult::Created);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(LinuxKernelObjectsTest, FolderOthersCanWriteIsRefused)
{
    brtest::TempDir dir;
    const std::string folder = dir.path() + "/open";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The umask can cut down the mode given to mkdir but not the one given to chmod, so this is
    // what makes the folder 0777.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    LinuxKernelObjects objects(folder);
    std::unique_ptr<IHeldObject> held;
    EXPECT_EQ(objects.createNamedObject("Global\\Y", held), CreateResult::Failed);
    // Here the last component of the path is itself a symbolic link; the create call must fail
    // instead of following it into dir.
    const std::string link = dir.path() + "/link";
    ASSERT_EQ(::symlink(dir.path().c_str(), link.c_str()), 0);
    LinuxKernelObjects throughLink(link);
    EXPECT_EQ(throughLink.createNamedObject("Global\\Y", held), CreateResult::Failed);
}

TEST(LinuxKernelObjectsTest, NamesNeverLeaveTheFolder)
{
    // A byte that could act as path syntax becomes a percent sign and two hex digits: backslash is
    // %5C, dot %2E, slash %2F. "../x" thus turns into the single component %2E%2E%2Fx, which
    // cannot climb out of the folder.
    EXPECT_EQ(LinuxKernelObjects::fileNameFor("Global\\BRService_BRFS"), "Global%5CBRService_BRFS");
    EXPECT_EQ(LinuxKernelObjects::fileNameFor("../x"), "%2E%2E%2Fx");
}

TEST(LinuxKernelObjectsTest, BlockIsCreatedZeroedAndSharedByLaterOpens)
{
    // Declared before the blocks and so destroyed after them: the name is unlinked once the
    // mappings have been dropped.
    BlockName n("block");
    brtest::TempDir dir;
    LinuxKernelObjects objects(dir.path());
    std::unique_ptr<ISharedBlock> a = objects.openOrCreateBlock(n.name, 1024);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->created());
    for (std::size_t i = 0; i < 1024; ++i)
        ASSERT_EQ(a->constData()[i], 0);
    // Written before b opens, so the 42 read through b shows that a later open neither clears nor
    // recreates the block.
    a->data()[5] = 42;
    std::unique_ptr<ISharedBlock> b = objects.openOrCreateBlock(n.name, 1024);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->created());
    EXPECT_EQ(b->constData()[5], 42);
    struct stat st;
    // Linux keeps POSIX shared memory as files under /dev/shm, so the mode and size can be read
    // with a plain stat.
    ASSERT_EQ(::stat(("/dev/shm" + n.name).c_str(), &st), 0);
    // 0644 lets other users map the block for reading but not for writing. The size is exactly
    // what was asked for, not rounded up to a page.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(st.st_size, 1024);

    // Once no one holds it, the block is gone for the next opener.
    a.reset();
    // The block outlives its creator: it stays usable until the last holder lets go, whichever one
    // that is.
    EXPECT_EQ(b->constData()[5], 42);
    b.reset();
    // created() and the 0 at offset 5, where 42 stood, together tell a fresh block from the old
    // one opened again.
    std::unique_ptr<ISharedBlock> c = objects.openOrCreateBlock(n.name, 1024);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->created());
    EXPECT_EQ(c->constData()[5], 0);
}

TEST(LinuxKernelObjectsTest, PlantedBlocksAreRefused)
{
    brtest::TempDir dir;
    LinuxKernelObjects objects(dir.path());
    // plant puts an object under the name, leading slash included, before the class sees it. Apart
    // from the property the row is named after, a row stays close to what the class accepts, so
    // that this property causes the refusal.
    struct Row {
        const char* name;
        std::function<void(const std::string&)> plant;
    } rows[] = {
        {"size 0",
         [](const std::string& n) { ::close(::shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644)); }},
        {"too small",
         [](const std::string& n) {
             // Leaves 16 bytes where 1024 are asked for; touching a mapping beyond the pages of
             // the object would end the process with SIGBUS.
             const int fd = ::shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
             (void)!::ftruncate(fd, 16);
             ::close(fd);
         }},
        {"writable by others",
         [](const std::string& n) {
             // The 0666 goes through fchmod because shm_open would apply the umask to it. The size
             // is the right 1024, so only the mode speaks against this block.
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
                 // The group ids go first: once the user id is no longer 0, the process may not
                 // change them. Real, effective and saved ids are all set, so nothing of root is
                 // left to return to.
                 if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
                     return 1;
                 // A new object belongs to the effective uid of its creator, hence the creation in
                 // the child after the switch, while the test itself stays root.
                 const int fd = ::shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
                 return fd >= 0 && ::ftruncate(fd, 1024) == 0 ? 0 : 1;
             });
         }},
    };
    for (const Row& r : rows) {
        // Without root the child could not switch and would plant nothing; the name would be free,
        // and the open would create a block instead of refusing one.
        if (std::string(r.name) == "owned by another user" && ::geteuid() != 0)
            continue;
        BlockName n("planted");
        r.plant(n.name);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(objects.openOrCreateBlock(n.name, 1024), nullptr) << r.name;
        // Refused, not waited on: the 100 ms a size-0 block is given to grow
        // is far within a minute on any machine, however busy.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1)) << r.name;
    }
}

namespace {

// Uses lstat, so a link is reported as itself and not as its target. The mask 07777 keeps the
// setuid, setgid and sticky bits, so a folder with one of them set does not compare equal to 0700.
// A path that cannot be examined gives 0, which matches no mode expected here.
mode_t modeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Runs body as user nobody in a child; its exit code (-1 when it could not
// become nobody).
template <typename Body>
int asNobody(Body body)
{
    return inChild([&] {
        // The supplementary groups must go while the process is still root; kept, they could open
        // files to the child by group permission. A failed switch comes back as 255, apart from
        // the 0 and 1 the bodies in this file return.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            return 255;
        return body();
    });
}

}  // namespace

// The folder is made 0700 and each object 0600: no other user can open an
// object, so none can take a lock that reads as a running instance.
TEST(LinuxKernelObjectsTest, ObjectsAreOwnerOnlyFilesInAnOwnerOnlyFolder)
{
    // Opened to 0755 so that uid 65534 can pass through it later. Otherwise this folder would stop
    // the child, and the mode of the object would go untested.
    brtest::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string folder = dir.path() + "/kobj";
    ::umask(0);
    // With the umask at 0 nothing trims the modes used at creation, so the 0700 and 0600 found
    // below are the class's own doing.
    LinuxKernelObjects objects(folder);
    std::unique_ptr<IHeldObject> held;
    ASSERT_EQ(objects.createNamedObject("Global\\Svc_BRFS", held), CreateResult::Created);
    ::umask(022);
    const std::string file = folder + "/" + LinuxKernelObjects::fileNameFor("Global\\Svc_BRFS");
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);

    // Another process of the same user meets the holder's write lock.
    EXPECT_EQ(inChild([&] {
                  // An open file description lock belongs to the description, not to the process,
                  // so the child opens the file anew to compete with the holder.
                  const int fd = ::open(file.c_str(), O_RDWR);
                  // Zeroing matters twice: l_len 0 makes the lock reach to the end of the file
                  // however long it is, and F_OFD_SETLK demands l_pid 0.
                  struct flock fl = {};
                  fl.l_type = F_WRLCK;
                  fl.l_whence = SEEK_SET;
                  // F_OFD_SETLK does not wait, so a held lock shows as an immediate failure. That
                  // failure is the wanted outcome and gives exit code 0.
                  return fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) != 0 ? 0 : 1;
              }),
              0);
    if (::geteuid() == 0) {
        ::chmod(folder.c_str(), 0755);  // even through an open folder
        // EACCES is checked because a missing file would fail the open as well, with ENOENT. The
        // folder is 0755 for the moment, so the refusal comes from the object's own 0600.
        EXPECT_EQ(asNobody([&] { return ::open(file.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1; }), 0);
        ::chmod(folder.c_str(), 0700);
    }
}

// A folder or object that is not this user's own is a failure with a reason,
// never "already exists" (which reads as another instance) and never
// "created" (which would let a second instance run).
TEST(LinuxKernelObjectsTest, AFolderOrObjectThatIsNotOursFailsWithItsReason)
{
    brtest::TempDir dir;
    // said is a fragment the reason must contain, which ties the failure to the planted cause and
    // not to some other one. For the hard link, "2 links" is the link count of a file that has
    // both names, though its mode and owner are in order.
    struct Row {
        const char* name;
        std::function<void(const std::string& folder, const std::string& file)> plant;
        const char* said;
    } const rows[] = {
        {"folder open to all", [](const std::string& f, const std::string&) {
             ::mkdir(f.c_str(), 0700);
             ::chmod(f.c_str(), 0777);
         }, "is not this user's own"},
        {"folder others may enter", [](const std::string& f, const std::string&) {
             ::mkdir(f.c_str(), 0700);
             ::chmod(f.c_str(), 0755);
         }, "mode 0755"},
        {"folder is a link", [](const std::string& f, const std::string&) {
             // The target is a proper 0700 folder, so the link itself is the only thing to object
             // to.
             const std::string real = f + "-real";
             ::mkdir(real.c_str(), 0700);
             (void)!::symlink(real.c_str(), f.c_str());
         }, "link"},
        {"object others may open", [](const std::string& f, const std::string& o) {
             ::mkdir(f.c_str(), 0700);
             ::close(::open(o.c_str(), O_CREAT | O_WRONLY, 0600));
             ::chmod(o.c_str(), 0644);
         }, "mode 0644"},
        {"object with a second link", [](const std::string& f, const std::string& o) {
             ::mkdir(f.c_str(), 0700);
             ::close(::open((f + "/other").c_str(), O_CREAT | O_WRONLY, 0600));
             (void)!::link((f + "/other").c_str(), o.c_str());
         }, "2 links"},
        {"object is a link", [](const std::string& f, const std::string& o) {
             ::mkdir(f.c_str(), 0700);
             ::close(::open((f + "/other").c_str(), O_CREAT | O_WRONLY, 0600));
             (void)!::symlink((f + "/other").c_str(), o.c_str());
         }, "cannot be opened"},
    };
    int n = 0;
    for (const Row& r : rows) {
        // A folder of its own for each row, k1 to k6, so that nothing planted earlier affects a
        // later row.
        const std::string folder = dir.path() + "/k" + std::to_string(++n);
        const std::string file = folder + "/" + LinuxKernelObjects::fileNameFor("Global\\Svc_BRFS");
        r.plant(folder, file);
        LinuxKernelObjects objects(folder);
        std::unique_ptr<IHeldObject> held;
        std::string reason;
        EXPECT_EQ(objects.createNamedObject("Global\\Svc_BRFS", held, &reason), CreateResult::Failed) << r.name;
        EXPECT_FALSE(held) << r.name;
        EXPECT_NE(reason.find(r.said), std::string::npos) << r.name << ": " << reason;
    }
}

// Planted by another user before the first start: refused whatever its mode.
TEST(LinuxKernelObjectsTest, AFolderOrObjectPlantedByAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting as another user needs root";
    brtest::TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    const std::string folder = dir.path() + "/kobj";
    const std::string file = folder + "/" + LinuxKernelObjects::fileNameFor("Global\\Svc_BRFS");
    // The child gives the folder the same 0700 the class would, so the owner is all that sets it
    // apart.
    ASSERT_EQ(asNobody([&] { return ::mkdir(folder.c_str(), 0700) == 0 ? 0 : 1; }), 0);
    std::string reason;
    std::unique_ptr<IHeldObject> held;
    EXPECT_EQ(LinuxKernelObjects(folder).createNamedObject("Global\\Svc_BRFS", held, &reason),
              CreateResult::Failed);
    EXPECT_NE(reason.find("owner 65534"), std::string::npos) << reason;

    // An object of another user's in our own folder (made while it was open).
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    // The rmdir before this succeeds only on an empty folder, so the refused call left nothing
    // inside. The new folder is this user's own, open just long enough for the child to add a
    // file; back at 0700 it passes, and the object's owner decides.
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ::chmod(folder.c_str(), 0777);
    // close(-1) fails too, so a failed open also ends in exit code 1.
    ASSERT_EQ(asNobody([&] { return ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600)) == 0 ? 0 : 1; }), 0);
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(LinuxKernelObjects(folder).createNamedObject("Global\\Svc_BRFS", held, &reason),
              CreateResult::Failed);
    EXPECT_NE(reason.find("owner 65534"), std::string::npos) << reason;
}

// The writer of a block takes a planted object's name back; a reader only
// refuses it.
TEST(LinuxKernelObjectsTest, TheWriterReplacesAPlantedBlock)
{
    brtest::TempDir dir;
    LinuxKernelObjects objects(dir.path());
    struct Row {
        const char* name;
        bool needsRoot;
        std::function<void(const std::string&)> plant;
    } const rows[] = {
        {"size 0", false,
         [](const std::string& n) { ::close(::shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644)); }},
        {"writable by others", false,
         [](const std::string& n) {
             // ftruncate does not move the file offset, so the byte 4 lands at offset 0, where the
             // test later looks for it.
             const int fd = ::shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
             (void)!::fchmod(fd, 0666);
             (void)!::ftruncate(fd, 1024);
             (void)!::write(fd, "\x04", 1);
             ::close(fd);
         }},
        {"owned by another user", true,
         [](const std::string& n) {
             asNobody([&] {
                 const int fd = ::shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
                 return fd >= 0 && ::ftruncate(fd, 1024) == 0 && ::write(fd, "\x04", 1) == 1 ? 0 : 1;
             });
         }},
    };
    for (const Row& r : rows) {
        if (r.needsRoot && ::geteuid() != 0)
            continue;
        BlockName n("replaced");
        r.plant(n.name);
        // The reader goes first and must leave the planted object in place, or the writer would
        // have nothing to replace and the row would only test plain creation.
        EXPECT_EQ(objects.openOrCreateBlock(n.name, 1024), nullptr) << r.name;
        std::string reason;
        std::unique_ptr<ISharedBlock> own = objects.openOrCreateOwnBlock(n.name, 1024, reason);
        ASSERT_TRUE(own) << r.name << ": " << reason;
        EXPECT_TRUE(own->created()) << r.name;
        // Two of the rows put a 4 in this byte, so the 0 shows new memory and not the planted
        // block taken over with its contents.
        EXPECT_EQ(own->constData()[0], 0) << r.name;
        struct stat st;
        ASSERT_EQ(::stat(("/dev/shm" + n.name).c_str(), &st), 0);
        // Looks the name up afresh: it must now lead to an object of this user, also in the row
        // where it belonged to uid 65534.
        EXPECT_EQ(st.st_uid, ::geteuid()) << r.name;
        EXPECT_EQ(st.st_size, 1024) << r.name;
        EXPECT_EQ(st.st_mode & 0777, 0644u) << r.name;
        // Readers now map the writer's block.
        EXPECT_NE(objects.openOrCreateBlock(n.name, 1024), nullptr) << r.name;
    }
}

// A writer that cannot remove another user's block says so.
TEST(LinuxKernelObjectsTest, AWriterThatCannotReplaceABlockSaysWhy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a block of another user's needs root";
    BlockName n("kept");
    // Made by root, so to the child below it is another user's block. /dev/shm usually has the
    // sticky bit, which keeps a user from removing files of others there.
    const int fd = ::shm_open(n.name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 1024), 0);
    ::close(fd);
    brtest::TempDir dir;
    const std::string name = n.name;
    EXPECT_EQ(asNobody([&] {
                  // The folder serves named objects; only a block is asked for here, so it need
                  // not exist.
                  LinuxKernelObjects objects("/nonexistent");
                  std::string reason;
                  const bool refused = !objects.openOrCreateOwnBlock(name, 1024, reason);
                  return refused && reason.find("cannot be replaced") != std::string::npos ? 0 : 1;
              }),
              0);
}
