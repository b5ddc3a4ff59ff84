// The one place where the BR_* environment overrides are read, and where the
// defaults they override are made. Tests use them to run the programs in
// temporary folders; nothing else reads them.
//
// The defaults of every name an installation shares with its window (the
// service manager's root, the kernel-object folder, the status block) are the
// effective user's own, so that two users' installations on one machine never
// meet: root's are system-wide, any other user's lie in that user's runtime
// folder or home, or carry the user id.
#pragma once

#include <cstdlib>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brenv {

// Returns the variable's value, or fallback when it is unset or empty.
inline std::string value(const char* name, const std::string& fallback = std::string())
{
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

// The user's home from the user database (not $HOME, which a console may
// have changed while the service manager passes the account's own); "/" when
// the user has none.
inline std::string homeOf(uid_t uid)
{
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) != 0 || !found || !pw.pw_dir || pw.pw_dir[0] != '/')
        return "/";
    return pw.pw_dir;
}

// The user's runtime folder: $XDG_RUNTIME_DIR when it is an absolute path,
// else /run/user/<uid> when that folder is the user's (what a login session
// sets $XDG_RUNTIME_DIR to), else empty.
inline std::string runtimeDirOf(uid_t uid, const std::string& xdgRuntimeDir)
{
    if (!xdgRuntimeDir.empty() && xdgRuntimeDir[0] == '/')
        return xdgRuntimeDir;
    const std::string standard = "/run/user/" + std::to_string(uid);
    struct stat st;
    if (::lstat(standard.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid)
        return standard;
    return std::string();
}

// Default folder of the named kernel objects for a user: /run/brisel for
// root; "brisel" in the user's runtime folder; without one, a folder in the
// user's home (never a shared folder such as /tmp, where another user could
// take the name first).
inline std::string defaultKobjDir(uid_t uid, const std::string& xdgRuntimeDir, const std::string& home)
{
    if (uid == 0)
        return "/run/brisel";
    const std::string runtime = runtimeDirOf(uid, xdgRuntimeDir);
    if (!runtime.empty())
        return runtime + "/brisel";
    return (home == "/" ? std::string() : home) + "/.brisel-kobj";
}

// Default root of the service manager's state: /var/lib/br-scm for root, a
// folder in the user's home for anyone else.
inline std::string defaultScmRoot(uid_t uid, const std::string& home)
{
    if (uid == 0)
        return "/var/lib/br-scm";
    return (home == "/" ? std::string() : home) + "/.brisel-scm";
}

// Default name of the status block. Root's keeps the historic name in
// /dev/shm, where a shared group's window finds it and root can take it back
// from whoever made it first. Anyone else's is a file in the private folder
// of the named objects (a name without a slash): in the sticky /dev/shm
// another user could take the name first and keep the service from starting.
inline std::string defaultStatusBlockName(uid_t uid)
{
    return uid == 0 ? "/BR_SHAREMEMERY-0" : "BR_SHAREMEMERY";
}

// Drive letters and their root folders, for example "C=/;D=/mnt/data".
inline std::string drives() { return value("BR_DRIVES"); }

// The application folder (config.db, log.db, dbkey, the default IndexPath);
// empty means the folder of the running executable.
inline std::string appDir() { return value("BR_APPDIR"); }

// Root of the service-manager stand-in's state.
inline std::string scmRoot()
{
    const char* v = std::getenv("BR_SCM_ROOT");
    if (v && *v)
        return v;
    const uid_t uid = ::geteuid();
    return defaultScmRoot(uid, homeOf(uid));
}

// Folder of the named kernel objects.
inline std::string kobjDir()
{
    const char* v = std::getenv("BR_KOBJ_DIR");
    if (v && *v)
        return v;
    const uid_t uid = ::geteuid();
    return defaultKobjDir(uid, value("XDG_RUNTIME_DIR"), homeOf(uid));
}

// Name of the status block's shared memory object (tests give each run its
// own, so that parallel runs never share one block).
inline std::string statusBlockName() { return value("BR_SHM_NAME", defaultStatusBlockName(::geteuid())); }

// How long the service manager stand-in waits before it starts a service
// whose process died again, in milliseconds.
inline int scmRestartDelayMs()
{
    const int ms = std::atoi(value("BR_SCM_RESTART_DELAY_MS", "5000").c_str());
    return ms >= 0 ? ms : 5000;
}

// The least size at which an index's write-ahead log makes writes wait for
// a reader that holds an old view, in MiB (tests make it small).
inline long long logBoundFloorMiB()
{
    const long long mib = std::atoll(value("BR_LOG_BOUND_MIB", "256").c_str());
    return mib > 0 ? mib : 256;
}

}  // namespace brenv
