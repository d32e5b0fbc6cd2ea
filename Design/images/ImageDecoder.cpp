#include "Design/images/ImageDecoder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEvent>
#include <QImageReader>
#include <QRunnable>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

namespace ravix::ImageDecoder {

namespace {

constexpr int kThreads = 2;

// Where a decode's result goes: the relay, a child of the receiver, while it lives. Its destruction (on
// the receiver's thread) waits for a result being handed over and cancels the decode. The result waits
// here under the mutex until the relay takes it: the wake-up event carries nothing made on the decoding
// thread.
struct Channel
{
    std::mutex mutex;
    QObject* relay = nullptr;
    std::atomic<bool> cancelled{false};
    std::optional<std::pair<QImage, Outcome>> result;
};

class Relay : public QObject
{
public:
    Relay(std::shared_ptr<Channel> channel, QObject* receiver,
            std::function<void(const QImage& image, Outcome outcome)> done)
        : QObject(receiver)
        , m_channel(std::move(channel))
        , m_done(std::move(done))
    {
        m_channel->relay = this;
    }
    ~Relay() override
    {
        m_channel->cancelled = true;
        const std::lock_guard lock(m_channel->mutex);
        m_channel->relay = nullptr;
    }

protected:
    // The decoding thread's wake-up, posted once the result is in the channel.
    void customEvent(QEvent*) override
    {
        std::optional<std::pair<QImage, Outcome>> result;
        {
            const std::lock_guard lock(m_channel->mutex);
            result.swap(m_channel->result);
        }
        if (!result || !m_done)
            return;
        const auto done = std::move(m_done);
        deleteLater(); // `done` may destroy the receiver, and this with it: nothing here is used after
        done(result->first, result->second);
    }

private:
    std::shared_ptr<Channel> m_channel;
    std::function<void(const QImage& image, Outcome outcome)> m_done;
};

// The image data, which stops giving bytes once the decode is cancelled: the decoder then ends with an
// error at its next read.
class CancellableBuffer : public QBuffer
{
public:
    CancellableBuffer(QByteArray* bytes, std::shared_ptr<Channel> channel)
        : QBuffer(bytes)
        , m_channel(std::move(channel))
    {
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        return m_channel->cancelled ? -1 : QBuffer::readData(data, maxSize);
    }

private:
    std::shared_ptr<Channel> m_channel;
};

// Lives as long as the process: its threads are never waited for.
QThreadPool& pool()
{
    static QThreadPool* const threads = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(kThreads);
        return made;
    }();
    return *threads;
}

std::pair<QImage, Outcome> decodeNow(QByteArray bytes, const Limits& limits,
        const std::shared_ptr<Channel>& channel)
{
    CancellableBuffer buffer(&bytes, channel);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    if (format.isEmpty())
        return {{}, Outcome::undecodable};
    if (!isAllowedFormat(format))
        return {{}, Outcome::refusedFormat};
    const QSize size = reader.size();
    if (!size.isValid())
        return {{}, Outcome::undecodable};
    const qint64 pixels = qint64(size.width()) * size.height();
    if (pixels > limits.pixelLimit)
        return {{}, Outcome::tooLarge};
    if (limits.admit && !limits.admit(pixels))
        return {{}, Outcome::notAdmitted};
    const QSize target = fittedSize(size, limits.maxWidth, limits.maxPixels, limits.maxHeight);
    if (target != size && reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull() || channel->cancelled)
        return {{}, Outcome::undecodable};
    if (image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return {image, Outcome::decoded};
}

// The decodes waiting for a thread, handed to it under this mutex: the pool is given only a plain
// function, which takes the next one. Lives as long as the process, as the pool does.
struct Job
{
    std::shared_ptr<Channel> channel;
    QByteArray bytes;
    Limits limits;
};

struct Jobs
{
    std::mutex mutex;
    std::deque<Job> queue;
};

Jobs& jobs()
{
    static Jobs* const waiting = new Jobs;
    return *waiting;
}

void runNextJob()
{
    Job job;
    {
        Jobs& waiting = jobs();
        const std::lock_guard lock(waiting.mutex);
        if (waiting.queue.empty())
            return;
        job = std::move(waiting.queue.front());
        waiting.queue.pop_front();
    }
    const std::shared_ptr<Channel>& channel = job.channel;
    auto [image, outcome] = channel->cancelled ? std::pair<QImage, Outcome>{{}, Outcome::undecodable}
                                               : decodeNow(std::move(job.bytes), job.limits, channel);
    const std::lock_guard lock(channel->mutex);
    if (!channel->relay)
        return;
    channel->result.emplace(std::move(image), outcome);
    QCoreApplication::postEvent(channel->relay, new QEvent(QEvent::User));
}

} // namespace

bool isAllowedFormat(const QByteArray& format)
{
    static const QByteArray allowed[] = {"png", "jpeg", "jpg", "gif", "webp", "bmp"};
    return std::find(std::begin(allowed), std::end(allowed), format.toLower()) != std::end(allowed);
}

QSize fittedSize(QSize size, int maxWidth, qint64 maxPixels, int maxHeight)
{
    if (size.isEmpty())
        return size;
    double scale = 1;
    if (maxWidth > 0 && size.width() > maxWidth)
        scale = double(maxWidth) / size.width();
    if (maxHeight > 0 && size.height() * scale > maxHeight)
        scale = double(maxHeight) / size.height();
    const double pixels = double(size.width()) * size.height() * scale * scale;
    if (maxPixels > 0 && pixels > double(maxPixels))
        scale *= std::sqrt(double(maxPixels) / pixels);
    if (scale >= 1)
        return size;
    return QSize(std::max(1, int(size.width() * scale)), std::max(1, int(size.height() * scale)));
}

void decode(QByteArray bytes, Limits limits, QObject* receiver,
        std::function<void(const QImage& image, Outcome outcome)> done)
{
    auto channel = std::make_shared<Channel>();
    new Relay(channel, receiver, std::move(done));
    {
        Jobs& waiting = jobs();
        const std::lock_guard lock(waiting.mutex);
        waiting.queue.push_back({std::move(channel), std::move(bytes), std::move(limits)});
    }
    pool().start(&runNextJob);
}

} // namespace ravix::ImageDecoder
