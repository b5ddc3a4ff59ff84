#include "store/Utilities.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

// The bytes of a regular file; empty for anything else.
std::string contentsOf(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The inode flags as lsattr reads them; -1 when they cannot be read.
int flagsOf(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    int flags = -1;
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        flags = -1;
    if (fd >= 0)
        ::close(fd);
    return flags;
}

std::string runLine(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// A small btrfs image mounted on a loop device of its own, unmounted and
// detached again whatever the test did. Empty reason: mounted.
class BtrfsMount {
public:
    BtrfsMount()
    {
        if (::geteuid() != 0) {
            reason_ = "needs root to mount a file system";
            return;
        }
        if (runLine("command -v mkfs.btrfs").empty()) {
            reason_ = "mkfs.btrfs is not installed (btrfs-progs)";
            return;
        }
        const std::string image = dir_.path() + "/image";
        mount_ = dir_.path() + "/mnt";
        ::mkdir(mount_.c_str(), 0755);
        ::chmod(dir_.path().c_str(), 0755);
        if (std::system(("truncate -s 128M " + image + " && mkfs.btrfs -q " + image + " >/dev/null 2>&1").c_str()) != 0) {
            reason_ = "mkfs.btrfs failed";
            return;
        }
        loop_ = runLine("losetup --find --show " + image + " 2>/dev/null");
        if (loop_.empty()) {
            reason_ = "no loop device";
            return;
        }
        if (::mount(loop_.c_str(), mount_.c_str(), "btrfs", 0, nullptr) != 0) {
            reason_ = "cannot mount btrfs: " + std::string(std::strerror(errno));
            return;
        }
        mounted_ = true;
        ::chmod(mount_.c_str(), 0755);
    }
    ~BtrfsMount()
    {
        if (mounted_)
            ::umount2(mount_.c_str(), MNT_DETACH);
        if (!loop_.empty())
            (void)!std::system(("losetup -d " + loop_ + " 2>/dev/null").c_str());
    }
    BtrfsMount(const BtrfsMount&) = delete;
    BtrfsMount& operator=(const BtrfsMount&) = delete;

    const std::string& reason() const { return reason_; }
    const std::string& path() const { return mount_; }

private:
    brtest::TempDir dir_;
    std::string mount_;
    std::string loop_;
    std::string reason_;
    bool mounted_ = false;
};

// setFileCompression run as user nobody in a child (as root), so that the
// file's own permissions decide; the caller itself otherwise.
bool compressAsNobody(const std::string& path)
{
    if (::geteuid() != 0)
        return setFileCompression(QString::fromStdString(path), true);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0)
            ::_exit(2);
        ::_exit(setFileCompression(QString::fromStdString(path), true) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
}

struct Case {
    const char* name;
    // Makes the thing the case is about at path.
    std::function<void(const std::string& path)> make;
    bool asNobody;
    bool acceptedWhereFilesCompress;
};

const Case kCases[] = {
    {"missing path", [](const std::string&) {}, false, false},
    {"folder", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }, false, false},
    {"link to a file",
     [](const std::string& p) {
         std::ofstream(p + ".target") << "target";
         (void)!::symlink((p + ".target").c_str(), p.c_str());
     },
     false, false},
    // Its owner may change its flags, but may not write it.
    {"read-only file",
     [](const std::string& p) {
         std::ofstream(p) << "read only";
         (void)!::chown(p.c_str(), kNobody, kNobody);
         ::chmod(p.c_str(), 0444);
     },
     true, false},
    {"writable file", [](const std::string& p) { std::ofstream(p) << std::string(5000, 'x') << "end"; },
     false, true},
};

// Runs every case in folder and checks that a refused change leaves bytes
// and flags as they were and says why.
void checkCases(const std::string& folder, bool filesCompress)
{
    for (const Case& c : kCases) {
        const std::string path = folder + "/" + c.name;
        c.make(path);
        const std::string before = contentsOf(path);
        const int flagsBefore = flagsOf(path);
        QString reason;
        const bool done = c.asNobody ? compressAsNobody(path)
                                     : setFileCompression(QString::fromStdString(path), true, &reason);
        const bool expected = filesCompress && c.acceptedWhereFilesCompress;
        EXPECT_EQ(done, expected) << c.name << ": " << reason.toStdString();
        EXPECT_EQ(contentsOf(path), before) << c.name;
        if (!done) {
            EXPECT_EQ(flagsOf(path), flagsBefore) << c.name;
            EXPECT_TRUE(c.asNobody || !reason.isEmpty()) << c.name;
        }
    }
}

}  // namespace

// The test scratch (ext4, tmpfs or overlay) compresses nothing: every case
// is refused, the flag stays off even where ext4 would store it.
TEST(FileCompressionTest, AFileSystemThatDoesNotCompressRefusesEveryCase)
{
    brtest::TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755);
    checkCases(tmp.path(), false);
    const std::string plain = tmp.path() + "/writable file";
    EXPECT_EQ(flagsOf(plain) & FS_COMPR_FL, 0);
    QString reason;
    EXPECT_FALSE(setFileCompression(QString::fromStdString(plain), true, &reason));
    EXPECT_TRUE(reason.contains(QStringLiteral("does not compress"))) << reason.toStdString();
}

// On btrfs a writable file takes the flag and gives it up again, with its
// bytes and other flags unchanged; the other cases are still refused.
TEST(FileCompressionTest, BtrfsSetsAndClearsTheFlag)
{
    BtrfsMount btrfs;
    if (!btrfs.reason().empty())
        GTEST_SKIP() << btrfs.reason();
    checkCases(btrfs.path(), true);

    const std::string path = btrfs.path() + "/writable file";
    const std::string before = contentsOf(path);
    EXPECT_NE(flagsOf(path) & FS_COMPR_FL, 0) << "set by the writable-file case";
    const int others = flagsOf(path) & ~FS_COMPR_FL;
    QString reason;
    EXPECT_TRUE(setFileCompression(QString::fromStdString(path), false, &reason)) << reason.toStdString();
    EXPECT_EQ(flagsOf(path), others);
    EXPECT_TRUE(setFileCompression(QString::fromStdString(path), true, &reason)) << reason.toStdString();
    EXPECT_EQ(flagsOf(path), others | FS_COMPR_FL);
    EXPECT_EQ(contentsOf(path), before);
    EXPECT_TRUE(setFileCompression(QString::fromStdString(path), false, &reason)) << reason.toStdString();
    EXPECT_EQ(flagsOf(path), others);
    EXPECT_EQ(contentsOf(path), before);
}
