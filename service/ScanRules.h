// Small rules shared by the enumerator, the volume scanner and the watcher:
// the size bounds of an indexed file, the FILETIME of a file status and path
// joining. (The FILETIME to Unix conversion and the temporary-name test are
// the store's utility functions.)
#pragma once

#include <QString>
#include <cstdint>
#include <ctime>

namespace brscan {

// Files outside these bounds (both included) are never enumerated.
constexpr int64_t kMinFileSize = 5;
constexpr int64_t kMaxFileSize = 52428800;

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

inline bool sizeInBounds(uint64_t size)
{
    return size >= uint64_t(kMinFileSize) && size <= uint64_t(kMaxFileSize);
}

inline uint64_t fileTimeFromTimespec(const struct timespec& t)
{
    return uint64_t(int64_t(t.tv_sec) * 10000000 + int64_t(t.tv_nsec) / 100) + kUnixEpochAsFileTime;
}

// Joins a folder and a name with "/", minding the root folder "/".
inline QString joinPath(const QString& folder, const QString& name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

}  // namespace brscan
