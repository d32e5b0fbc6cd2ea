#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace ravix::test {

// The real ravix-netd in the foreground with ravix-tunnel as its provider, started in a network
// namespace with nsenter (it keeps the host's sysfs, where the device identifier's interface lives).
// Its socket, state and resolv.conf (first "nameserver 192.0.2.53") live in a temporary folder.
// Stopped with SIGTERM (then SIGKILL) with the object.
class RavixNetd
{
public:
    static constexpr const char* kOriginalResolvConf = "nameserver 192.0.2.53\n";

    static constexpr int kStopGraceMs = 3000; // a provider's time to stop before netd kills it
    // The providers' group, which the kill switch lets out; no other process of the namespace runs in it.
    static constexpr unsigned kTunnelGroup = 60999;

    // `netns`: where netd and its providers run; `backendCaFile`: the backend's certificate the provider
    // trusts; `viciSocket`: charon's vici socket for IKEv2 (empty: netd's default); `group`: whose members
    // may use netd besides root (a name or number; the folder is then open for them to reach the socket).
    RavixNetd(QString netns, QString backendCaFile, QString viciSocket = {}, QString group = QStringLiteral("0"));
    ~RavixNetd();

    RavixNetd(const RavixNetd&) = delete;
    RavixNetd& operator=(const RavixNetd&) = delete;

    // Starts netd and waits until its socket answers; on false error() says why.
    bool start();
    // Starts netd again over the folder of the last start as it was left (state, resolv.conf), as
    // after a crash or a reboot.
    bool restart();
    void stop();
    qint64 pid() const { return m_process.processId(); } // 0 when not running
    const QString& error() const { return m_error; }

    QString socketPath() const { return m_dir.path() + "/netd.sock"; }
    QString resolvConfPath() const { return m_dir.path() + "/resolv.conf"; }

    // What netd and its providers printed so far, and how often `text` occurs in it.
    QString output();
    int outputCount(const QString& text) { return output().count(text); }

private:
    bool launch();

    QString m_netns;
    QString m_backendCaFile;
    QString m_viciSocket;
    QString m_group;
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_log;
    QString m_error;
};

} // namespace ravix::test
