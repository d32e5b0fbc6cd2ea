#pragma once

#include <optional>
#include <string>

#include "platform/files/UniqueFd.h"

namespace ravix::platform {

// The block's holder: a small process of its own (ravix-block-holder) that keeps a descriptor of netd's
// nftables socket. The block's owned copy belongs to that socket and goes only when its last descriptor
// closes, so while the holder keeps one, the copy outlives netd's death or stop, and no firewall reload
// removes it meanwhile; the next netd takes the socket back and with it the copy. The holder runs
// under a unit of its own, so that a stop of netd's leaves it running.
//
// Its Unix socket (SOCK_SEQPACKET) takes one-byte requests from its own uid only, each answered with one
// byte: 'T' take (answered 'Y' with the kept descriptor, or 'N' when it keeps none), 'K' keep the
// descriptor that comes with the request (a netlink netfilter socket; 'Y', or 'E' for anything else),
// 'D' drop the kept one ('Y').
inline constexpr const char* kDefaultBlockHolderSocket = "/run/ravix-block-holder/holder.sock";

// Serves on `socketPath` until SIGTERM or SIGINT; tells systemd it is ready where NOTIFY_SOCKET names
// its socket. The exit status.
int runBlockHolder(const std::string& socketPath);

// A connection to the holder; invalid, with the reason in `error`, where none answers there or its queue
// is full.
UniqueFd connectToBlockHolder(const std::string& socketPath, std::string& error);

// The descriptor the holder keeps: an invalid one when it keeps none; nullopt, with the reason in
// `error`, when it does not answer.
std::optional<UniqueFd> takeHeldSocket(int connection, std::string& error);
// The holder keeps `fd` from now on, in place of what it kept.
bool keepSocketInHolder(int connection, int fd, std::string& error);
// The same in two steps, for a caller that waits in its event loop: the request goes out at once, and
// its answer is read once the connection reads.
bool askToKeepSocket(int connection, int fd, std::string& error);
bool keptSocketAnswer(int connection, std::string& error);
// The holder lets go of what it keeps.
bool dropHeldSocket(int connection, std::string& error);

} // namespace ravix::platform
