/*
 * Loads the index key from a file, using the built-in default only when that file does not exist.
 * Any other failure gives nothing, so callers can tell a default from an unusable key.
 */
#include "store/DatabaseKey.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <QFile>

#include "platform/ApplicationFolder.h"
#include "support/Limits.h"

namespace brstore {
namespace {

const char kDefaultKey[] = "K7%W4";
const char kKeyFileName[] = "dbkey";

}  // namespace

std::optional<std::string> databaseKeyIn(const std::string& folder)
{
    const std::string path = folder + "/" + kKeyFileName;
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO without a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? std::optional<std::string>(kDefaultKey) : std::nullopt;
    std::string key;
    char buf[512];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        key.append(buf, static_cast<size_t>(n));
        // Counts raw bytes, line break included; checking per read keeps the string within one
        // buffer of the limit.
        if (key.size() > static_cast<size_t>(brisel::limits::kMaxDbKeyBytes)) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    // Order matters: "abc\r\n" loses LF, then CR, giving "abc", while "abc\n\n" keeps one LF.
    if (ok && !key.empty() && key.back() == '\n')
        key.pop_back();
    if (ok && !key.empty() && key.back() == '\r')
        key.pop_back();
    // An empty key would mean "no key": the index would be written in the
    // clear. Refuse it like an unreadable file.
    if (!ok || key.empty())
        return std::nullopt;
    return key;
}

std::optional<std::string> databaseKey()
{
    const QString folder = brplatform::applicationFolder();
    if (folder.isEmpty())
        return std::nullopt;
    return databaseKeyIn(QFile::encodeName(folder).toStdString());
}

}  // namespace brstore
