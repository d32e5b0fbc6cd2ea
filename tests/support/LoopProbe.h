#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace ravix::test {

// Asks the main thread's event loop for an answer from a thread of its own, one question at a time and
// one every 10 ms, while the test goes on: how many answers came and the longest wait for one (the longest
// time the loop could not answer). The last question is answered or abandoned at stop(); nothing it leaves
// refers to the probe.
class LoopProbe
{
public:
    LoopProbe()
        : m_thread([this] {
            while (!m_stop) {
                auto answered = std::make_shared<std::promise<void>>();
                std::future<void> answer = answered->get_future();
                QElapsedTimer timer;
                timer.start();
                QMetaObject::invokeMethod(
                        QCoreApplication::instance(), [answered] { answered->set_value(); },
                        Qt::QueuedConnection);
                while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
                    longestMs = std::max<qint64>(longestMs.load(), timer.elapsed());
                    if (m_stop)
                        return;
                }
                ++answers;
                longestMs = std::max<qint64>(longestMs.load(), timer.elapsed());
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        })
    {
    }
    ~LoopProbe() { stop(); }
    LoopProbe(const LoopProbe&) = delete;
    LoopProbe& operator=(const LoopProbe&) = delete;

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    std::atomic<int> answers{0};
    std::atomic<qint64> longestMs{0};

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace ravix::test
