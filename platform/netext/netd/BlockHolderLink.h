#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>
#include <string>

#include "platform/files/UniqueFd.h"

namespace ravix::platform {

// netd's side of the block's holder (BlockHolder.h). At start it takes back the nftables socket that a
// daemon before it left with the holder, and with it the block's owned copy, or leaves its own socket
// there; it stays connected, and leaves the socket again with a holder that died and came back. Only
// start() waits for the holder (bounded, before the event loop runs); afterwards the link asks and reads
// the answer in the event loop, so a holder that does not answer never stalls it. Main thread only.
class BlockHolderLink : public QObject
{
    Q_OBJECT

public:
    explicit BlockHolderLink(std::string socketPath);

    // Before any nftables run of this process. True when an earlier daemon's socket was taken back.
    bool start();

private:
    void hold(UniqueFd connection);
    void retry();
    void answered();
    void lost(); // the connection is gone or failed: asks again later

    std::string m_path;
    UniqueFd m_connection;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_retry;
    QTimer m_slowAnswer;
};

} // namespace ravix::platform
