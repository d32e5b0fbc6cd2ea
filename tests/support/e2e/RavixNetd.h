#pragma once

#include <QProcess>
#include <QString>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <functional>

namespace ravix::test {

// The real ravix-netd in the foreground with ravix-tunnel as its provider, started in a network
// namespace with nsenter (it keeps the host's sysfs, where the device identifier's interface lives).
// Its socket, state and resolv.conf (first "nameserver 192.0.2.53") live in a temporary folder; its
// providers keep their token and status files below the test's store base (ProviderStore).
// Stopped with SIGTERM (then SIGKILL) with the object.
class RavixNetd
{
public:
    static constexpr const char* kOriginalResolvConf = "nameserver 192.0.2.53\n";

    static constexpr int kStopGraceMs = 3000; // a provider's time to stop before netd kills it
    // The providers' group, which the kill switch lets out; no other process of the namespace runs in it.
    static constexpr unsigned kTunnelGroup = 60999;

    // `netns`: where netd and its providers run; `backendCaFile`: the backend's certificate the provider
    // trusts; `storeBase`: the base folder of the providers' token and status files (empty: the
    // machine-wide one, for the demo, where the member's application shares it); `viciSocket`: charon's
    // vici socket for IKEv2 (empty: netd's default); `group`: whose members may use netd besides root (a
    // name or number; the folder is then open for them to reach the socket).
    RavixNetd(QString netns, QString backendCaFile, QString storeBase, QString viciSocket = {},
            QString group = QStringLiteral("0"));
    ~RavixNetd();

    RavixNetd(const RavixNetd&) = delete;
    RavixNetd& operator=(const RavixNetd&) = delete;

    // Starts netd and waits until its socket answers; on false error() says why.
    bool start();
    void stop();
    const QString& error() const { return m_error; }

    QString socketPath() const { return m_dir.path() + "/netd.sock"; }
    QString resolvConfPath() const { return m_dir.path() + "/resolv.conf"; }

    // What netd and its providers printed so far, and how often `text` occurs in it.
    QString output();
    int outputCount(const QString& text) { return output().count(text); }
    // Calls `watcher` from the event loop with each line as it arrives.
    void watchOutput(std::function<void(const QString& line)> watcher);

    qint64 pid() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

private:
    QString m_netns;
    QString m_backendCaFile;
    QString m_storeBase;
    QString m_viciSocket;
    QString m_group;
    QTemporaryDir m_dir;
    QProcess m_process;
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    QString m_log;
    qsizetype m_watched = 0; // m_log up to here went to the watcher
    std::function<void(const QString&)> m_watcher;
    QString m_error;
};

} // namespace ravix::test
