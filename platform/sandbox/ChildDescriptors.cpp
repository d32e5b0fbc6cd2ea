/*
 * Marks the open descriptors from a given number up close-on-exec, with one close_range call where
 * the kernel takes it and otherwise with a loop of fcntl calls up to the descriptor limit.
 */
#include "platform/sandbox/ChildDescriptors.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ravix::platform::sandbox {

namespace {

constexpr rlim_t kHighestWithoutLimit = 1 << 20;

} // namespace

bool closeOnExecFrom(int lowest) noexcept
{
    if (lowest < 0)
        return false;
    if (::syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return true;
    // A kernel before 5.11: one by one, up to the limit (none can be open above it).
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    const rlim_t end = limit.rlim_cur == RLIM_INFINITY ? kHighestWithoutLimit : limit.rlim_cur;
    bool marked = true;
    for (rlim_t fd = static_cast<rlim_t>(lowest); fd < end; ++fd) {
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        // A negative answer to F_GETFD means the number is not open, which is no failure. After a
        // failed F_SETFD the loop goes on, so the later ones still get marked.
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0
                && ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC) != 0)
            marked = false;
    }
    return marked;
}

} // namespace ravix::platform::sandbox
