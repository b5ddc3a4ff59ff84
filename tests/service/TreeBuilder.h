// Builds small file trees for the enumeration and watching tests.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace brtest {

inline void makeDirs(const std::string& path)
{
    std::string cur;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || (path[i] == '/' && i > 0))
            ::mkdir(path.substr(0, i).c_str(), 0755);
    }
}

// A file with the given content, its folders made first; mtime when non-zero.
inline bool writeFile(const std::string& path, const std::string& content, time_t mtime = 0)
{
    size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        makeDirs(path.substr(0, slash));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    ok = std::fclose(f) == 0 && ok;
    if (ok && mtime) {
        struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
        ok = utimensat(AT_FDCWD, path.c_str(), ts, 0) == 0;
    }
    return ok;
}

// A sparse file of the given size.
inline bool writeSized(const std::string& path, off_t size, time_t mtime = 0)
{
    if (!writeFile(path, std::string(), 0))
        return false;
    if (::truncate(path.c_str(), size) != 0)
        return false;
    if (mtime) {
        struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
        return utimensat(AT_FDCWD, path.c_str(), ts, 0) == 0;
    }
    return true;
}

inline QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace brtest
