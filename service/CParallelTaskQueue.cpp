#include "service/CParallelTaskQueue.h"

#include "platform/threads/IdlePriority.h"

#include <QDebug>
#include <omp.h>

CParallelTaskQueue::~CParallelTaskQueue()
{
    stop();
}

void CParallelTaskQueue::setCallback(TaskCallback callback, void* userData)
{
    callback_ = callback;
    userData_ = userData;
}

int CParallelTaskQueue::workerCount()
{
    const int n = omp_get_max_threads();
    return n < 1 ? 1 : n;
}

bool CParallelTaskQueue::start()
{
    if (!started_) {
        stop_ = false;
        started_ = true;
        const int n = workerCount();
        for (int i = 0; i < n; ++i)
            workers_.emplace_back(&CParallelTaskQueue::run, this);
    }
    return started_;
}

void CParallelTaskQueue::stop()
{
    stop_ = true;
    // The inner queue has no worker; stopping it wakes ours and releases any
    // producer still waiting for space.
    queue_.stop();
    for (std::thread& t : workers_)
        if (t.joinable())
            t.join();
}

void CParallelTaskQueue::run()
{
    brplatform::setCurrentThreadIdlePriority();
    while (!stop_ && callback_) {
        if (!queue_.waitForWork(stop_))
            continue;
        IndexTask task;
        if (!queue_.take(task))
            continue;  // another worker was quicker
        try {
            callback_(&task, userData_);
        } catch (const std::exception& e) {
            // A task that throws would end the process from this thread; it
            // is dropped instead.
            qDebug() << "Task dropped:" << e.what();
        }
        queue_.done();
    }
}
