#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ravix::platform {

using JournalFields = std::vector<std::pair<std::string_view, std::string_view>>;

// Sends one entry to the journal socket at `socketPath` in journald's native protocol: a field whose
// value holds no line break as NAME=value, any other as NAME, a line break, the value's length (64 bits,
// little-endian) and the value; an entry too large for one datagram goes as a sealed memory file. Names
// are the caller's (upper case, digits and '_'). False when it could not be sent. Thread-safe.
bool sendJournalEntry(const std::string& socketPath, const JournalFields& fields);

} // namespace ravix::platform
