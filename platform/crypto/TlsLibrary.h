#pragma once

namespace ravix::platform {

// Call first in main, before anything uses OpenSSL. OpenSSL frees every thread's state from an exit
// handler, while a thread Qt has already waited for may still be running its own thread-exit clean-up
// of the same state (Qt's threads are detached): now and then a double free at exit. This leaves that
// memory to the end of the process instead; it stays reachable, so the leak check does not count it.
void keepTlsLibraryUntilExit();

} // namespace ravix::platform
