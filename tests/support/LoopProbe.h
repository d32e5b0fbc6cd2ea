#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace ravix::test {

// Asks the main thread's event loop for an answer from a thread of its own, one question at a time and
// one every 10 ms, while the test goes on: how many answers came and the longest wait for one (the longest
// time the loop could not answer). The last question is answered or abandoned at stop(); nothing it leaves
// refers to the probe. A question waits under a mutex and an event that carries nothing asks for it, so the
// race detector sees the hand-over. Made on the main thread.
class LoopProbe
{
public:
    LoopProbe()
        : m_answerer(*this)
        , m_thread([this] {
            while (!m_stop) {
                auto answered = std::make_shared<std::promise<void>>();
                std::future<void> answer = answered->get_future();
                QElapsedTimer timer;
                timer.start();
                {
                    const std::lock_guard lock(m_mutex);
                    m_question = answered;
                }
                QCoreApplication::postEvent(&m_answerer, new QEvent(QEvent::User));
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
    // Answers the question asked, on the main thread.
    class Answerer : public QObject
    {
    public:
        explicit Answerer(LoopProbe& probe)
            : m_probe(probe)
        {
        }

    protected:
        void customEvent(QEvent*) override
        {
            const std::lock_guard lock(m_probe.m_mutex);
            if (m_probe.m_question)
                std::exchange(m_probe.m_question, nullptr)->set_value();
        }

    private:
        LoopProbe& m_probe;
    };

    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::shared_ptr<std::promise<void>> m_question; // asked, not yet answered
    Answerer m_answerer;
    std::thread m_thread;
};

} // namespace ravix::test
