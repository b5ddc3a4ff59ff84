/*
 * Measures waits and thread times for tracing. threadTimes samples the calling thread, so
 * timesSince must run on the thread that took the earlier sample; its text can serve as the detail
 * for traceWait.
 */
#include "service/WaitTrace.h"

#include <QDebug>
#include <QFile>
#include <cstdlib>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace brservice {

bool traceWaits()
{
    // Read once, at the first call: setting the variable later changes nothing, and an empty value
    // counts as set.
    static const bool on = std::getenv("BR_TRACE_WAITS") != nullptr;
    return on;
}

ThreadTimes threadTimes()
{
    ThreadTimes t;
    if (!traceWaits())
        return t;
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    t.cpuMs = cpu.tv_sec * 1e3 + cpu.tv_nsec / 1e6;
    // The second field is the time spent runnable but waiting, in nanoseconds; when the file can't
    // be read, queuedMs stays 0.
    QFile stat(QString("/proc/self/task/%1/schedstat").arg(long(syscall(SYS_gettid))));
    if (stat.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> f = stat.readAll().split(' ');
        if (f.size() >= 2)
            t.queuedMs = f[1].toDouble() / 1e6;
    }
    return t;
}

QString timesSince(const ThreadTimes& before)
{
    const ThreadTimes now = threadTimes();
    return QString("cpu %1 queued %2")
        .arg(qint64(now.cpuMs - before.cpuMs))
        .arg(qint64(now.queuedMs - before.queuedMs));
}

void traceWait(const char* what, std::chrono::steady_clock::time_point since, const QString& detail,
               std::chrono::milliseconds least)
{
    if (!traceWaits())
        return;
    using namespace std::chrono;
    const auto took = steady_clock::now() - since;
    // Short ones are the common case, and would drown the rest.
    if (took < least)
        return;
    // Wall clock now less the steady duration gives the start.
    const double at = duration<double>(system_clock::now().time_since_epoch() - took).count();
    qDebug().noquote() << "Wait:" << what << duration_cast<milliseconds>(took).count() << "ms at"
                       << QString::number(at, 'f', 3) << detail;
}

}  // namespace brservice
