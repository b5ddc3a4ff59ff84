// A named lock that lives inside the process: the stand-in for a named event
// that only this process's own threads ever wait on. Being process-local, it
// cannot be left taken by a crashed process or taken by another user.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace brplatform {

// The process-wide mutex of this name, made on first use; the reference stays
// valid for the life of the process. Safe to call from any thread.
inline std::mutex& processMutex(const std::string& name)
{
    static std::mutex registryLock;
    static std::map<std::string, std::mutex>* registry = new std::map<std::string, std::mutex>;
    std::lock_guard<std::mutex> guard(registryLock);
    return (*registry)[name];
}

}  // namespace brplatform
