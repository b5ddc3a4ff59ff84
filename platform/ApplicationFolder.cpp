/*
 * Finds the application folder from the BR_APPDIR override, else from the /proc/self/exe link,
 * else from the current folder, and cleans whichever path it gets.
 */
#include "platform/ApplicationFolder.h"

#include "platform/Environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <unistd.h>

namespace brplatform {

QString executablePath()
{
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0)
        return QString();
    // readlink adds no terminator, so the byte count n sets the string's length.
    return QFile::decodeName(QByteArray(buf, int(n)));
}

QString applicationFolder()
{
    const std::string overridden = brenv::appDir();
    if (!overridden.empty())
        return QDir::cleanPath(QFileInfo(QFile::decodeName(overridden.c_str())).absoluteFilePath());
    const QString exe = executablePath();
    if (exe.isEmpty())
        return QDir::cleanPath(QDir::currentPath());
    return QDir::cleanPath(QFileInfo(exe).absolutePath());
}

}  // namespace brplatform
