/*
 * Cuts the byte stream of a local socket into lines and emits a signal for each. Arriving data
 * goes through onData(), which gathers it in m_buffer until a line break shows up. finishReading()
 * arms a timer that later arrivals push back, and close() resets the reading state for the next
 * listen().
 */
#include "openvpn_adapter/ManagementChannel.h"

#include <QLocalSocket>
#include <QPointer>

#include "openvpn_adapter/OpenVPNAdapterLog.h"

namespace ravix {

namespace {

constexpr qsizetype kMaxManagementLine = 65536;
// With the 50 ms wait this bounds the drain to about 5 seconds, even if data keeps arriving.
constexpr int kDrainRounds = 100;
constexpr int kDrainWaitMs = 50; // management quiet this long after openvpn ended: nothing more comes

} // namespace

// Only the openvpn we started may speak for the engine.
ManagementChannel::ManagementChannel(QObject* parent)
    : QObject(parent)
    , m_server(QStringLiteral("management"), [this](const platform::PeerCredentials& peer) {
        // Without a pid source, or with pid 0, every peer is turned away.
        const qint64 engine = m_enginePid ? m_enginePid() : 0;
        return engine != 0 && peer.pid == engine;
    })
{
    m_quietTimer.setSingleShot(true);
    QObject::connect(&m_quietTimer, &QTimer::timeout, this, &ManagementChannel::quiet);
    QObject::connect(&m_server, &EngineSocketServer::connected, this, &ManagementChannel::onConnected);
}

bool ManagementChannel::listen(const QString& path)
{
    return m_server.listen(path);
}

void ManagementChannel::close()
{
    // A slot of lineReceived may call this while onData() is still looping; the changed number
    // ends that loop.
    ++m_generation;
    m_quietTimer.stop();
    m_finishing = false;
    m_server.close();
    m_buffer.clear();
}

void ManagementChannel::onConnected(QLocalSocket* socket)
{
    QObject::connect(socket, &QLocalSocket::readyRead, &m_server, [this] { onData(); });
    QObject::connect(socket, &QLocalSocket::disconnected, &m_server, [this] { onClosed(); });
    // Data may have arrived before readyRead was connected, and no signal would announce it again.
    onData();
}

void ManagementChannel::finishReading()
{
    m_finishing = true;
    m_quietRounds = 0;
    m_quietTimer.start(kDrainWaitMs);
    onData();
}

void ManagementChannel::onData()
{
    // After openvpn ended, each arrival waits for the next quiet moment, a bounded number of times.
    QLocalSocket* socket = m_server.connection();
    if (m_finishing && socket && socket->bytesAvailable() > 0 && ++m_quietRounds < kDrainRounds)
        m_quietTimer.start(kDrainWaitMs);
    // Each emit may run code that deletes this object or closes the channel, so the loop checks
    // both and fetches the socket anew before going on.
    const QPointer self(this);
    const quint64 generation = m_generation;
    while (self && generation == m_generation && (socket = m_server.connection())) {
        m_buffer += socket->readAll();
        const auto end = m_buffer.indexOf('\n');
        if (end < 0) {
            if (m_buffer.size() > kMaxManagementLine)
                m_buffer.clear(); // no line is this long; drop the garbage
            return;
        }
        const QString line = QString::fromUtf8(m_buffer.left(end));
        m_buffer.remove(0, end + 1);
        emit lineReceived(line);
    }
}

void ManagementChannel::onClosed()
{
    qCDebug(lcOpenVPN) << "management connection closed";
    // Deleted later because this runs within the socket's own signal.
    if (QLocalSocket* socket = m_server.connection())
        socket->deleteLater();
    m_server.forget();
    emit closed();
}

void ManagementChannel::send(const QString& command, const QString& logForm)
{
    QLocalSocket* socket = m_server.connection();
    if (!socket)
        return;
    qCDebug(lcOpenVPN).noquote() << ">>" << (logForm.isEmpty() ? command : logForm);
    // The line break ends the command, so `command` must not contain one.
    socket->write(command.toUtf8() + '\n');
    socket->flush();
}

} // namespace ravix
