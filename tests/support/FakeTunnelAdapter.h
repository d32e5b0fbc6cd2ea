#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "openvpn_adapter/OpenVPNAdapterError.h"
#include "tunnel_provider/provider/TunnelAdapter.h"

namespace ravix::test {

// An engine for provider tests: records every call in `calls` ("apply", "credentials", "connect",
// "reconnect 3", "pause <reason>", "resume", "disconnect") and the configurations and credentials it
// was given; can be told to refuse the profile or the credentials, or to evaluate as autologin. A
// connect is followed by the engine's CONNECTED once the event loop goes on, unless told otherwise.
class FakeTunnelAdapter final : public TunnelAdapter
{
public:
    struct Shared
    {
        std::vector<std::string> calls;
        std::vector<OpenVPNConfiguration> configurations;
        std::vector<OpenVPNCredentials> credentials;
        OpenVPNAdapterDelegate* delegate = nullptr;
        bool refuseConfiguration = false;
        bool refuseProfile = false; // the profile checker's refusal, which no retry mends
        bool refuseCredentials = false;
        bool autologin = false;
        bool connects = true; // connect() is followed by a CONNECTED event
        int created = 0;
        QObject context; // the pending CONNECTED goes with the test

        int count(const std::string& call) const
        {
            int n = 0;
            for (const auto& c : calls)
                n += c == call;
            return n;
        }
    };

    explicit FakeTunnelAdapter(Shared& shared)
        : m_shared(shared)
    {
        ++m_shared.created;
    }

    void setDelegate(OpenVPNAdapterDelegate* delegate) override { m_shared.delegate = delegate; }
    OpenVPNConfigurationEvaluation applyConfiguration(const OpenVPNConfiguration& configuration) override
    {
        m_shared.calls.push_back("apply");
        m_shared.configurations.push_back(configuration);
        if (m_shared.refuseConfiguration)
            throw OpenVPNAdapterError(OpenVPNAdapterError::Code::ConfigurationFailure, "refused by the fake",
                    false);
        if (m_shared.refuseProfile)
            throw OpenVPNAdapterError(OpenVPNAdapterError::Code::ProfileRefused,
                    "profile refused by the fake", true);
        return {m_shared.autologin};
    }
    void provideCredentials(const OpenVPNCredentials& credentials) override
    {
        m_shared.calls.push_back("credentials");
        m_shared.credentials.push_back(credentials);
        if (m_shared.refuseCredentials)
            throw OpenVPNAdapterError(OpenVPNAdapterError::Code::CredentialsFailure, "refused by the fake",
                    false);
    }
    void connect(OpenVPNPacketFlow*) override
    {
        m_shared.calls.push_back("connect");
        if (!m_shared.connects)
            return;
        Shared* shared = &m_shared;
        QTimer::singleShot(0, &m_shared.context, [shared] {
            if (shared->delegate)
                shared->delegate->handleEvent(OpenVPNAdapterEvent::Connected, QStringLiteral("SUCCESS"));
        });
    }
    void reconnect(double seconds) override
    {
        m_shared.calls.push_back("reconnect " + QString::number(seconds).toStdString());
    }
    void pause(const QString& reason) override { m_shared.calls.push_back("pause " + reason.toStdString()); }
    void resume() override { m_shared.calls.push_back("resume"); }
    void disconnect() override { m_shared.calls.push_back("disconnect"); }

private:
    Shared& m_shared;
};

} // namespace ravix::test
