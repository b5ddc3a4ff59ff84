// The one place where the BR_* environment overrides are read. Tests use them
// to run the programs in temporary folders; nothing else reads them.
#pragma once

#include <cstdlib>
#include <string>

namespace brenv {

// Returns the variable's value, or fallback when it is unset or empty.
inline std::string value(const char* name, const std::string& fallback = std::string())
{
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

// Drive letters and their root folders, for example "C=/;D=/mnt/data".
inline std::string drives() { return value("BR_DRIVES"); }

// The application folder (config.db, log.db, dbkey, the default IndexPath);
// empty means the folder of the running executable.
inline std::string appDir() { return value("BR_APPDIR"); }

// Root of the service-manager stand-in's state.
inline std::string scmRoot() { return value("BR_SCM_ROOT", "/var/lib/br-scm"); }

// Folder of the named kernel objects.
inline std::string kobjDir() { return value("BR_KOBJ_DIR", "/dev/shm/br-kobj"); }

// Name of the status block's shared memory object (tests give each run its
// own, so that parallel runs never share one block).
inline std::string statusBlockName() { return value("BR_SHM_NAME", "/BR_SHAREMEMERY"); }

// How long the service manager stand-in waits before it starts a service
// whose process died again, in milliseconds.
inline int scmRestartDelayMs()
{
    const int ms = std::atoi(value("BR_SCM_RESTART_DELAY_MS", "5000").c_str());
    return ms >= 0 ? ms : 5000;
}

}  // namespace brenv
