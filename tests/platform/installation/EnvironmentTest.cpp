/*
 * Checks which folders and which shared block name are chosen for a user. Explicit variables win;
 * otherwise the choice follows from the user id, the runtime folder and the home. The first test
 * passes these values in directly, while the others go through the process environment and the
 * effective user, so they set or clear variables for their own duration and expect different
 * results for root.
 */
#include "platform/Environment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

// Sets or clears a variable for one test and puts it back afterwards.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        const char* old = std::getenv(name);
        // Kept apart from the value, so a variable that was set but empty is restored as empty,
        // not removed.
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* name_;
    bool had_ = false;
    std::string old_;
};

}  // namespace

// Every name an installation shares with its window is its user's own by
// default, so that two users' installations never meet; root's are the
// system-wide ones.
TEST(EnvironmentTest, TheSharedNamesArePerUserByDefault)
{
    // The first three values after the name go in, the last three are expected. An empty runtime
    // means the variable is not set.
    struct {
        const char* name;
        uid_t uid;
        const char* runtime;
        const char* home;
        const char* kobj;
        const char* scm;
        const char* block;
    } const cases[] = {
        {"root ignores a runtime folder", 0, "/run/user/0", "/root", "/run/brisel", "/var/lib/br-scm",
         "/BR_SHAREMEMERY-0"},
        {"a user's runtime folder", 1000, "/run/user/1000", "/home/ann", "/run/user/1000/brisel",
         "/home/ann/.brisel-scm", "BR_SHAREMEMERY"},
        {"another user", 1001, "/run/user/1001", "/home/bob", "/run/user/1001/brisel", "/home/bob/.brisel-scm",
         "BR_SHAREMEMERY"},
        {"no runtime folder: the home, never /tmp", 1002, "", "/home/cid", "/home/cid/.brisel-kobj",
         "/home/cid/.brisel-scm", "BR_SHAREMEMERY"},
        {"a relative runtime folder is none", 1003, "run", "/home/dee", "/home/dee/.brisel-kobj",
         "/home/dee/.brisel-scm", "BR_SHAREMEMERY"},
        {"no home", 65534, "", "/", "/.brisel-kobj", "/.brisel-scm", "BR_SHAREMEMERY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // /run/user/<uid> may exist on the machine; these uids are not ours.
        if (c.uid >= 1002 && brenv::runtimeDirOf(c.uid, "") != "")
            continue;
        // A usable runtime folder gives "<runtime>/brisel", otherwise the home gives
        // "<home>/.brisel-kobj". A home of "/" must not yield a double slash.
        EXPECT_EQ(brenv::defaultKobjDir(c.uid, c.runtime, c.home), c.kobj);
        EXPECT_EQ(brenv::defaultScmRoot(c.uid, c.home), c.scm);
        EXPECT_EQ(brenv::defaultStatusBlockName(c.uid), c.block);
    }
}

TEST(EnvironmentTest, TheOverridesStillWin)
{
    ScopedVariable kobj("BR_KOBJ_DIR", "/tmp/k");
    ScopedVariable scm("BR_SCM_ROOT", "/tmp/s");
    ScopedVariable shm("BR_SHM_NAME", "/n");
    EXPECT_EQ(brenv::kobjDir(), "/tmp/k");
    EXPECT_EQ(brenv::scmRoot(), "/tmp/s");
    EXPECT_EQ(brenv::statusBlockName(), "/n");
}

TEST(EnvironmentTest, WithoutOverridesTheDefaultsAreTheEffectiveUsers)
{
    brtest::TempDir runtime;
    // Cleared first, or values from the shell running the tests would win over the defaults.
    ScopedVariable kobj("BR_KOBJ_DIR", nullptr);
    ScopedVariable scm("BR_SCM_ROOT", nullptr);
    ScopedVariable shm("BR_SHM_NAME", nullptr);
    ScopedVariable xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
    const uid_t uid = ::geteuid();
    // Root's name differs in both the leading slash and the "-0" ending.
    EXPECT_EQ(brenv::statusBlockName(), uid == 0 ? "/BR_SHAREMEMERY-0" : "BR_SHAREMEMERY");
    if (uid == 0) {
        // The runtime folder set above has no effect for root.
        EXPECT_EQ(brenv::kobjDir(), "/run/brisel");
        EXPECT_EQ(brenv::scmRoot(), "/var/lib/br-scm");
    } else {
        EXPECT_EQ(brenv::kobjDir(), runtime.path() + "/brisel");
        EXPECT_EQ(brenv::scmRoot(), brenv::homeOf(uid) + "/.brisel-scm");
    }
}

// Without $XDG_RUNTIME_DIR (a service started with a clean environment) the
// folder a login session would name is found all the same.
TEST(EnvironmentTest, TheStandardRuntimeFolderIsFoundWithoutTheVariable)
{
    const uid_t uid = ::geteuid();
    const std::string standard = "/run/user/" + std::to_string(uid);
    struct stat st;
    // lstat does not follow links, so a link at this path skips the test, as does a folder owned
    // by someone else.
    if (::lstat(standard.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid)
        GTEST_SKIP() << standard << " is not this user's folder here";
    EXPECT_EQ(brenv::runtimeDirOf(uid, ""), standard);
    // A given absolute folder wins over the standard one, and nothing here creates it first.
    EXPECT_EQ(brenv::runtimeDirOf(uid, "/elsewhere"), "/elsewhere");
}
