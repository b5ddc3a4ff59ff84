#include "service/ServiceOutput.h"

#include <atomic>

namespace serviceoutput {

namespace {

// The lines that the indexer, the watchers and the scanners write for one
// file, by how they begin.
const char* const kFileLinePrefixes[] = {
    "Index: ",  "Modify: ", "Remove: ",   "Rename: ",
    "File: ",   "Index write of ",        "Skipped a file name that is not UTF-8:",
    "Watch: the inotify watch limit is reached", "Watch: drive ", "Watch: learnt the folder",
};

std::atomic<bool> g_fileLines{false};
std::atomic<QtMessageHandler> g_next{nullptr};

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (!g_fileLines.load(std::memory_order_relaxed) && namesAFile(type, message))
        return;
    if (QtMessageHandler next = g_next.load())
        next(type, context, message);
}

}  // namespace

bool namesAFile(QtMsgType type, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        return false;
    for (const char* prefix : kFileLinePrefixes) {
        if (message.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

void install(bool fileLines)
{
    g_fileLines = fileLines;
    static std::atomic<bool> installed{false};
    if (installed.exchange(true))
        return;
    // Qt returns its own default handler when none was installed before.
    g_next = qInstallMessageHandler(handle);
}

}  // namespace serviceoutput
