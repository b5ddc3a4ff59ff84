// Timings of the index writer's waits (its commits, merges and restarts
// of the log) and of the background page check, for the service benchmark
// (tools/bench-service.sh): written to the output only when the environment
// sets BR_TRACE_WAITS, one line each, "Wait: WHAT MS ms at EPOCH DETAIL"
// (EPOCH: the wall clock at the start of the wait, in seconds), for waits
// of at least `least`.
#pragma once

#include <QString>
#include <chrono>
#include <type_traits>

namespace brservice {

bool traceWaits();
// The calling thread's CPU time and its time waiting for a core (runnable
// but not running), in ms; 0 when not traced.
struct ThreadTimes {
    double cpuMs = 0, queuedMs = 0;
};
ThreadTimes threadTimes();
// "cpu C queued Q" since `before`.
QString timesSince(const ThreadTimes& before);
void traceWait(const char* what, std::chrono::steady_clock::time_point since, const QString& detail = QString(),
               std::chrono::milliseconds least = std::chrono::milliseconds(20));
// The same with the detail made by detail() only when traced: the untraced
// service formats nothing on its writer's path.
template <class Detail, class = std::enable_if_t<std::is_invocable_r_v<QString, Detail>>>
void traceWait(const char* what, std::chrono::steady_clock::time_point since, Detail detail,
               std::chrono::milliseconds least = std::chrono::milliseconds(20))
{
    if (traceWaits())
        traceWait(what, since, detail(), least);
}

}  // namespace brservice
