#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

namespace ravix {

// What the adapter is told to connect with: a new one per connect attempt.
struct OpenVPNConfiguration
{
    QByteArray fileContent;     // the profile text (UTF-8), checked by ProfileSanitizer before use
    QString privateKeyPassword; // answers openvpn's 'Private Key' password question; sensitive
    QVariantMap settings;       // extra settings; none are understood yet
    int connectionTimeout = 0;  // seconds until a connect that has not come up is a fatal error; 0 = none
    bool autologinSessions = false;
    bool retryOnAuthFailed = false; // false: an authentication failure ends the connection (auth-retry none)
    bool disableClientCert = false;
};

// The user name and password for a profile that is not an autologin profile.
struct OpenVPNCredentials
{
    QString username;
    QString password; // sensitive
    bool cachePassword = false;
    bool replacePasswordWithSessionID = false;
};

// The result of applying a configuration.
struct OpenVPNConfigurationEvaluation
{
    bool autologin = false; // the profile asks for no user name and password
};

} // namespace ravix
