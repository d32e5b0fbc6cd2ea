#include "platform/async/OffThread.h"

#include <QThread>

#include <algorithm>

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

} // namespace ravix::platform
