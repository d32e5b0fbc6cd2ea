/*
 * Ties a descriptor to one owner at a time: moving hands it on and leaves -1 behind, so the
 * destructors close it once.
 */
#pragma once

#include <utility>

#include <unistd.h>

namespace ravix::platform {

// An owned file descriptor, closed when it goes; -1 holds none.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        // Without this test a self-move would still end well only through the order inside
        // exchange and reset; it keeps the descriptor untouched.
        if (this != &other)
            reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    // The caller must close the result; this object no longer will.
    int release() { return std::exchange(m_fd, -1); }
    // Closes the old descriptor before taking the new one, so never pass the one already held.
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

} // namespace ravix::platform
