/*
 * Sees to it that the holder has a descriptor of this process's nftables socket for as long as the
 * daemon runs. start() makes the blocking exchange; from then on the link is in one of three
 * states. Connected, m_notifier waits for the holder to go; disconnected, m_retry calls retry()
 * every two seconds; asking, m_notifier waits for answered() while m_slowAnswer runs. lost() leads
 * from the connected and asking states back to the disconnected one, and hold() enters the
 * connected one.
 */
#include "platform/netext/netd/BlockHolderLink.h"

#include <chrono>
#include <optional>

#include "platform/netext/netd/BlockHolder.h"
#include "platform/netext/netd/KillSwitch.h"
#include "platform/netext/wire/NetextLog.h"

namespace ravix::platform {

namespace {

constexpr std::chrono::seconds kRetry{2};
constexpr std::chrono::seconds kSlowAnswer{5}; // said once; the link goes on waiting

} // namespace

BlockHolderLink::BlockHolderLink(std::string socketPath)
    : m_path(std::move(socketPath))
{
    // Repeats by itself, so a retry() that fails simply returns and is called again.
    m_retry.setInterval(kRetry);
    connect(&m_retry, &QTimer::timeout, this, &BlockHolderLink::retry);
    m_slowAnswer.setSingleShot(true);
    m_slowAnswer.setInterval(kSlowAnswer);
    connect(&m_slowAnswer, &QTimer::timeout, this, [this] {
        qCWarning(lcNetd).noquote() << "kill switch: ravix-block-holder at" << QString::fromStdString(m_path)
                                    << "has not answered yet; still waiting";
    });
}

bool BlockHolderLink::start()
{
    std::string error;
    UniqueFd connection = connectToBlockHolder(m_path, error);
    std::optional<UniqueFd> held;
    if (connection.isValid())
        held = takeHeldSocket(connection.get(), error);
    // Covers both a failed connection and a failed take; a holder that answers but keeps nothing
    // gives a present, invalid descriptor and goes on.
    if (!held) {
        qCWarning(lcNetd).noquote() << "kill switch: ravix-block-holder does not answer at"
                                    << QString::fromStdString(m_path)
                                    << "(" + QString::fromStdString(error)
                        + "): a firewall reload while ravix-netd is down would open the block";
        m_retry.start();
        return false;
    }
    // Adoption comes before nftablesSocketCopy(), so that this process does not hand over a socket
    // of its own while the earlier one is still to be had. If adoption fails, the branch below
    // leaves this process's socket in its place.
    const bool adopted = held->isValid() && adoptNftablesSocket(std::move(*held));
    if (adopted) {
        qCInfo(lcNetd) << "kill switch: took back the nftables socket that ravix-block-holder kept, and "
                          "with it the block's owned copy";
    } else {
        const UniqueFd copy = nftablesSocketCopy();
        if (!copy.isValid() || !keepSocketInHolder(connection.get(), copy.get(), error)) {
            qCWarning(lcNetd).noquote()
                    << "kill switch: ravix-block-holder does not keep the nftables socket:"
                    << QString::fromStdString(error);
            m_retry.start();
            return false;
        }
    }
    hold(std::move(connection));
    // False is no failure here: the holder had nothing to adopt and now keeps this process's
    // socket.
    return adopted;
}

void BlockHolderLink::hold(UniqueFd connection)
{
    m_retry.stop();
    // Stored before the notifier is made, since the notifier watches the descriptor without owning
    // it.
    m_connection = std::move(connection);
    // The holder says nothing unasked: the connection reads only when the holder has gone.
    m_notifier = std::make_unique<QSocketNotifier>(m_connection.get(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        qCWarning(lcNetd) << "kill switch: ravix-block-holder has gone; the block's owned copy lasts only "
                             "as long as ravix-netd until it is back";
        lost();
    });
}

void BlockHolderLink::lost()
{
    m_slowAnswer.stop();
    m_notifier.reset();
    m_connection.reset();
    m_retry.start();
}

// Asks without waiting; answered() reads the answer. One question at a time: the timer stops meanwhile.
// The socket travels with the question, so a holder that reads it keeps the socket even where this
// process ends before the answer.
void BlockHolderLink::retry()
{
    std::string error;
    UniqueFd connection = connectToBlockHolder(m_path, error);
    const UniqueFd copy = nftablesSocketCopy();
    // The connection is new and its queue empty, so the one-byte send does not wait for the holder
    // to read. On failure m_retry is still running and brings the next attempt.
    if (!connection.isValid() || !copy.isValid() || !askToKeepSocket(connection.get(), copy.get(), error))
        return;
    m_retry.stop();
    m_connection = std::move(connection);
    m_notifier = std::make_unique<QSocketNotifier>(m_connection.get(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &BlockHolderLink::answered);
    m_slowAnswer.start();
}

void BlockHolderLink::answered()
{
    std::string error;
    // The connection also becomes readable when the holder closes it, so a refusal and a hang-up
    // both end here and the exchange starts over with a new connection.
    if (!keptSocketAnswer(m_connection.get(), error)) {
        lost();
        return;
    }
    m_slowAnswer.stop();
    qCInfo(lcNetd) << "kill switch: ravix-block-holder keeps the nftables socket again";
    m_notifier.reset();
    hold(std::move(m_connection));
}

} // namespace ravix::platform
