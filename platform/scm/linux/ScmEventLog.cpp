// The event log: one line per entry in eventlog/Application.log, readable
// by every user as the system's application log is.
#include "platform/scm/linux/ScmState.h"

#include <sys/stat.h>

namespace scm {

// What an event log handle points to; it lives from RegisterEventSource to DeregisterEventSource.
struct EventSource {
    std::string name;
};

namespace {
using namespace state;

// Unknown types are also logged as "success".
const char* typeName(DWORD type)
{
    switch (type) {
    case EVENTLOG_ERROR_TYPE:
        return "error";
    case EVENTLOG_WARNING_TYPE:
        return "warning";
    case EVENTLOG_INFORMATION_TYPE:
        return "information";
    default:
        return "success";
    }
}
}  // namespace

HANDLE RegisterEventSource(const char* server, const char* source)
{
    // A null or empty server is accepted; naming one is refused.
    if ((server && *server) || !source || !*source)
        return failNull<EventSource>(ERROR_INVALID_PARAMETER);
    if (!available())
        return failNull<EventSource>(RPC_S_SERVER_UNAVAILABLE);
    succeed();
    // The name is copied, so the caller's string need not outlive the call. The caller owns the
    // handle.
    return new EventSource{source};
}

bool ReportEvent(HANDLE source, DWORD type, DWORD category, DWORD eventId,
                 const std::vector<std::string>& strings, const std::string& data)
{
    if (!source)
        return fail(ERROR_INVALID_HANDLE);
    // The parent comes first. Results are ignored, as the folders usually exist already.
    mkdir(root().c_str(), 0755);
    mkdir((root() + "/eventlog").c_str(), 0755);
    // Of data just the size is logged: strings "a" and "b" with three bytes of data end the line
    // in "data=3 message=a b".
    std::string line = timestamp() + " source=" + escapeControls(source->name) +
                       " type=" + typeName(type) + " category=" + std::to_string(category) +
                       " id=" + std::to_string(eventId) + " data=" + std::to_string(data.size()) +
                       " message=";
    for (size_t i = 0; i < strings.size(); ++i)
        line += (i ? " " : "") + escapeControls(strings[i]);
    return appendLine(eventLogPath(), line, 0644) && succeed();
}

bool DeregisterEventSource(HANDLE source)
{
    if (!source)
        return fail(ERROR_INVALID_HANDLE);
    // The handle dangles afterwards and must not be used or released again.
    delete source;
    return true;
}

}  // namespace scm
