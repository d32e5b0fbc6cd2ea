#pragma once

namespace ravix::platform::sandbox {

// Between fork and exec (async-signal-safe only): every descriptor from `lowest` up is closed when the
// program runs, whatever its own flags say, so that a child gets only what was put below `lowest` on
// purpose. Descriptors stay usable until the exec (QProcess reports a failed exec through one). False when
// not every one could be marked.
bool closeOnExecFrom(int lowest) noexcept;

} // namespace ravix::platform::sandbox
