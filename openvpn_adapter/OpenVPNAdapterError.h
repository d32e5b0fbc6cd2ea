#pragma once

#include <QString>
#include <QVariantMap>

#include <stdexcept>

namespace ravix {

// An error of the OpenVPN adapter, thrown by its operations and handed to the delegate. userInfo()
// carries the fatal flag and the message under the keys below, as the provider reads them.
class OpenVPNAdapterError : public std::runtime_error
{
public:
    enum class Code {
        ConfigurationFailure, // the profile could not be written, or none was applied
        CredentialsFailure,   // the user name or password cannot be sent to the engine
        AuthFailed,           // the server refused the credentials
        NeedCredentials,      // the engine asked for credentials that were never provided
        ConnectionTimeout,    // not connected within the configuration's connection time-out
        TunnelSetupFailed,    // the network settings were refused or not applied in time
        EngineFailure,        // the engine could not start, reported a fatal error or exited
        ConnectedWithErrors,  // the engine reports the tunnel up but not complete
        ProfileRefused,       // the profile asks for what the client never does: no retry can mend it
        PushRefused,          // the server pushed options the client refuses, a few tries in a row
        TlsFailed,            // the TLS handshake failed (certificate, protocol), a few tries in a row
        ServerBusy,           // the server refused for now (AUTH_FAILED,TEMP); fatal once tried enough
    };

    static constexpr const char* fatalKey = "OpenVPNAdapterErrorFatalKey";
    static constexpr const char* messageKey = "OpenVPNAdapterErrorMessageKey";

    OpenVPNAdapterError(Code code, QString message, bool fatal);

    Code code() const { return m_code; }
    const QString& message() const { return m_message; }
    bool isFatal() const { return m_fatal; }
    QVariantMap userInfo() const;

private:
    Code m_code;
    QString m_message;
    bool m_fatal;
};

} // namespace ravix
