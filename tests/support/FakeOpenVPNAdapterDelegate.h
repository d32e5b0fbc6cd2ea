/*
 * Turns the engine's network settings into a list of `ip` commands, runs them one by one and hands
 * the first failure, or none, to the completion. configureTunnel() calls the completion once on
 * each path and before it returns, so it blocks while the child processes run. Events, errors and
 * log lines are only appended to public lists, which count() and fatalError() search.
 */
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

#include "openvpn_adapter/OpenVPNAdapterDelegate.h"

namespace ravix::test {

// An adapter delegate for tests that run a real engine: it records everything it is told and applies
// network settings to the tunnel device with `ip`, in the network namespace the test runs in. It can be
// told to refuse the next settings.
class FakeOpenVPNAdapterDelegate final : public OpenVPNAdapterDelegate
{
public:
    std::vector<OpenVPNNetworkSettings> settings;
    std::vector<std::pair<OpenVPNAdapterEvent, QString>> events;
    std::vector<OpenVPNAdapterError> errors;
    QStringList logLines;
    bool refuseNextSettings = false;

    void configureTunnel(std::optional<OpenVPNNetworkSettings> given, SettingsCompletion completion) override
    {
        // Absent settings are answered as success: they are not recorded, do not use up a pending
        // refusal, and undo nothing on the device.
        if (!given) {
            completion(std::nullopt);
            return;
        }
        // Recorded ahead of the refusal, so refused settings appear in the list as well.
        settings.push_back(*given);
        // The exchange clears the flag, so one request is refused and the next is applied.
        if (std::exchange(refuseNextSettings, false)) {
            completion(QStringLiteral("refused by the fake"));
            return;
        }
        completion(apply(*given));
    }

    void handleEvent(OpenVPNAdapterEvent event, const QString& message) override
    {
        events.emplace_back(event, message);
    }

    void handleError(const OpenVPNAdapterError& error) override { errors.push_back(error); }
    void handleLogMessage(const QString& line) override { logLines.append(line); }

    int count(OpenVPNAdapterEvent event) const
    {
        int n = 0;
        for (const auto& [e, message] : events)
            n += e == event ? 1 : 0;
        return n;
    }

    // Gives the earliest fatal error in order of arrival and passes over those that are not fatal.
    std::optional<OpenVPNAdapterError> fatalError() const
    {
        for (const auto& error : errors) {
            if (error.isFatal())
                return error;
        }
        return std::nullopt;
    }

private:
    static std::optional<QString> ip(const QStringList& arguments)
    {
        QProcess process;
        // `ip` explains its failures on stderr; merging the channels lets readAll() pick that text
        // up.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("ip"), arguments);
        // -1 waits without a time limit; a false result covers a program that could not be
        // started. The exit code means something only after a normal exit, so that is tested
        // first.
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
                || process.exitCode() != 0)
            return QStringLiteral("ip %1: %2")
                    .arg(arguments.join(QLatin1Char(' ')), QString::fromUtf8(process.readAll()));
        return std::nullopt;
    }

    static std::optional<QString> apply(const OpenVPNNetworkSettings& s)
    {
        const QString dev = QString::fromStdString(s.tunnelDevice);
        std::vector<QStringList> commands;
        if (s.ipv4Address) {
            QStringList add{"addr", "add",
                    QStringLiteral("%1/%2")
                            .arg(QString::fromStdString(s.ipv4Address->address))
                            .arg(s.ipv4Address->prefixLength)};
            if (!s.ipv4Address->peer.empty())
                add << "peer" << QString::fromStdString(s.ipv4Address->peer);
            commands.push_back(add << "dev" << dev);
        }
        // The link must be up before the routes below, since the kernel refuses a route through a
        // device that is down. An MTU of 1400 on tun0 gives "link set dev tun0 mtu 1400 up"; 0
        // leaves the device's own MTU.
        QStringList up{"link", "set", "dev", dev};
        if (s.mtu > 0)
            up << "mtu" << QString::number(s.mtu);
        commands.push_back(up << "up");
        for (const auto& route : s.ipv4Routes) {
            // "replace" also succeeds when the same route already exists, where "add" would fail.
            QStringList add{"route", "replace",
                    QStringLiteral("%1/%2")
                            .arg(QString::fromStdString(route.network))
                            .arg(route.prefixLength)};
            if (!route.gateway.empty())
                add << "via" << QString::fromStdString(route.gateway);
            commands.push_back(add << "dev" << dev);
        }
        // The two halves together cover all of IPv4 and are more specific than a default route, so
        // they win over it while it stays in the table.
        if (s.fullTunnel && !s.ipv4Gateway.empty()) {
            for (const char* half : {"0.0.0.0/1", "128.0.0.0/1"})
                commands.push_back(
                        {"route", "replace", half, "via", QString::fromStdString(s.ipv4Gateway), "dev", dev});
        }
        // Stops at the first failure; commands that already ran stay in effect.
        for (const auto& command : commands) {
            if (auto error = ip(command))
                return error;
        }
        return std::nullopt;
    }
};

} // namespace ravix::test
