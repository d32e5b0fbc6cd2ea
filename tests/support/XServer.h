#pragma once

#include <QByteArray>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ravix::test {

// An X server of the test program's own (Xvfb) on a display it picks itself, made the program's display
// (DISPLAY, the xcb platform). It ends with the program, also when the program dies. Call it before the
// application object exists; the program aborts when no server comes up.
inline void startOwnXServer()
{
    static pid_t server = -1;
    if (server > 0)
        return;
    int fds[2];
    if (::pipe(fds) != 0)
        std::abort();
    server = ::fork();
    if (server == 0) {
        ::close(fds[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const std::string fd = std::to_string(fds[1]);
        // -displayfd: the server takes the first free display and writes its number there.
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                "-nolisten", "unix", "-ac", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string display;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        display += c;
    ::close(fds[0]);
    if (display.empty()) {
        (void)std::fprintf(stderr, "Xvfb did not start\n");
        std::abort();
    }
    // Fails only with the registration table full (32 at least); the server dies with the program anyway.
    (void)std::atexit([] {
        if (server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
            server = -1;
        }
    });
    qputenv("DISPLAY", QByteArray(":") + QByteArray::fromStdString(display));
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
}

} // namespace ravix::test
