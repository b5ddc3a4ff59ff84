// Small rules shared by the enumerator, the volume scanner and the watcher:
// the size bounds of an indexed file, FILETIME conversions and the
// temporary-name test. (The settings store's utility functions offer the
// same conversions; these inline forms keep the scanners free of the store.)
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

// Signed division, truncated toward zero.
inline int64_t fileTimeToUnixSeconds(uint64_t fileTime)
{
    return (int64_t(fileTime) - int64_t(kUnixEpochAsFileTime)) / 10000000;
}

// A name beginning with "~", or a suffix "tmp"/"temp" in any case.
inline bool isTempFile(const QString& name, const QString& suffix)
{
    return name.startsWith(QLatin1Char('~')) ||
           suffix.compare(QLatin1String("tmp"), Qt::CaseInsensitive) == 0 ||
           suffix.compare(QLatin1String("temp"), Qt::CaseInsensitive) == 0;
}

// Joins a folder and a name with "/", minding the root folder "/".
inline QString joinPath(const QString& folder, const QString& name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

}  // namespace brscan
