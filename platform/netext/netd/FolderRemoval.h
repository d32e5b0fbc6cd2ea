#pragma once

#include <QByteArray>

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ravix::platform::sandbox {

// What a removal took away and what it had to leave (a file it may not unlink, a folder that another file
// system sits on, a folder swapped away meanwhile).
struct RemovalCount
{
    std::size_t removed = 0;
    std::size_t stayed = 0;
};

// Removes the folder `path` and all in it, at any depth, by name relative to the folder that holds it and
// never through a link (a link goes as itself). A folder swapped for a link meanwhile leaves what the link
// points to. A file or a link in the folder's place goes as itself. Never throws.
RemovalCount removeFolderTree(const QByteArray& path);

// Removes what `owner` owns below `place` (never `place` itself): its files, and its folders with all in
// them. Other users' folders are searched, on `place`'s file system only, but for those in `kept` (and
// what they hold). Never throws.
RemovalCount removeOwnedBelow(const QByteArray& place, uid_t owner, const std::vector<QByteArray>& kept = {});
// The same for every owner `owns` says yes to (asked for each entry met).
RemovalCount removeOwnedBelow(const QByteArray& place, const std::function<bool(uid_t)>& owns,
        const std::vector<QByteArray>& kept = {});

// Runs removals one after another on a thread of its own (started with the first), so that a folder of
// many files never holds up the caller's event loop. Destroying it waits for what was posted.
class BackgroundRemover
{
public:
    BackgroundRemover() = default;
    ~BackgroundRemover();

    BackgroundRemover(const BackgroundRemover&) = delete;
    BackgroundRemover& operator=(const BackgroundRemover&) = delete;

    void post(std::function<void()> job);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace ravix::platform::sandbox
