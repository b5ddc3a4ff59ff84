#include "service/CParallelTaskQueue.h"

#include "platform/threads/IdlePriority.h"

#include <QDebug>

CParallelTaskQueue::~CParallelTaskQueue()
{
    stop();
}

void CParallelTaskQueue::setCallback(TaskCallback callback, void* userData)
{
    callback_ = callback;
    userData_ = userData;
}

bool CParallelTaskQueue::start()
{
    if (!started_) {
        stop_ = false;
        started_ = true;
        worker_ = std::thread(&CParallelTaskQueue::run, this);
    }
    return started_;
}

void CParallelTaskQueue::stop()
{
    stop_ = true;
    // The inner queue has no worker; stopping it wakes ours and releases any
    // producer still waiting for space.
    queue_.stop();
    if (worker_.joinable())
        worker_.join();
}

void CParallelTaskQueue::run()
{
    // Set before the first region, so the OpenMP team this thread creates
    // inherits the idle priority.
    brplatform::setCurrentThreadIdlePriority();
    while (!stop_ && callback_) {
        if (!queue_.waitForWork(stop_))
            continue;
#pragma omp parallel
        {
            IndexTask task;
            if (queue_.pop(task)) {
                // Nothing may leave an OpenMP region by an exception.
                try {
                    callback_(&task, userData_);
                } catch (const std::exception& e) {
                    qDebug() << "Task dropped:" << e.what();
                }
            }
        }
    }
}
