#include "platform/async/OffThread.h"

#include <QThread>

#include <algorithm>
#include <deque>
#include <mutex>

namespace ravix::platform {

QThreadPool& offThreadPool()
{
    static QThreadPool* const threads = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 2, 4));
        return made;
    }();
    return *threads;
}

namespace detail {

namespace {

// The jobs not yet taken by a pool thread, oldest first. Like the pool, it lives as long as the process.
struct OffThreadQueue
{
    std::mutex lock;
    std::deque<std::unique_ptr<OffThreadJob>> jobs;
};

OffThreadQueue& offThreadQueue()
{
    static auto* const queue = new OffThreadQueue;
    return *queue;
}

} // namespace

void startOffThread(std::unique_ptr<OffThreadJob> job)
{
    OffThreadQueue& queue = offThreadQueue();
    {
        const std::lock_guard<std::mutex> locked(queue.lock);
        queue.jobs.push_back(std::move(job));
    }
    // Each start takes one job, the oldest: the runnable itself carries nothing across.
    offThreadPool().start([] {
        OffThreadQueue& queue = offThreadQueue();
        std::unique_ptr<OffThreadJob> next;
        {
            const std::lock_guard<std::mutex> locked(queue.lock);
            next = std::move(queue.jobs.front());
            queue.jobs.pop_front();
        }
        next->run();
    });
}

} // namespace detail

} // namespace ravix::platform
