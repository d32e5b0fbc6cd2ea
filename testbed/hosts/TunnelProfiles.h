#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/netext/client/NetdClient.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "shared/KeychainStorage.h"

namespace ravix::test {

// What the application hands the tunnel provider before a start, done directly by a test.

inline constexpr char kTestAppName[] = "RAVIX";
inline constexpr char kTestBundleIdentifier[] = "net.ravix.RAVIX";

// Why a test that runs ravix-tunnel cannot run here (not root; no device identifier, which the
// provider sends to the backend); nothing when it can.
std::optional<std::string> tunnelTestObstacle();

// The base folder of the members' token and status folders for one test run, in place of the
// machine-wide one: ravix-netd makes <base>/<uid> there and hands it to its providers
// (NetdProcess::tunnelOptions), the test's application side (the member's uid, root unless told)
// reads and writes the same files through storage(). Removed with the object.
class ProviderStore
{
public:
    ProviderStore();

    QString base() const { return m_dir.path(); }
    bool isValid() const { return m_dir.isValid(); }
    // The folder of `member` (by default the calling process's user) below the base.
    KeychainStorage::Location location(uid_t member = ::getuid()) const;
    KeychainStorage storage(uid_t member = ::getuid()) const { return KeychainStorage(location(member)); }

private:
    QTemporaryDir m_dir;
};

// Seals the refresh token under `tokenKey` into the token file the provider of `member` reads.
void handOverToken(const ProviderStore& store, const std::string& refreshToken, const QByteArray& tokenKey,
        uid_t member = ::getuid());

struct TunnelProfileOptions
{
    bool isDebugMode = false;
    bool onDemand = false;            // a connect-any rule, on demand on: saving starts it
    bool excludeLocalNetworks = true; // as the application writes it
};

// Saves the packet-tunnel profile of service `subID` through netd as the application writes it
// (backend `baseUrl`, the token key, server 10.99.0.1, all networks through the tunnel); the caller
// starts it unless it is on demand.
std::shared_ptr<platform::TunnelProviderManager> saveTunnelProfile(platform::NetdClient& client,
        const std::string& subID, const std::string& baseUrl, const QByteArray& tokenKey,
        TunnelProfileOptions options);

// The names of the packet-tunnel profiles netd keeps for the application ("<none>" for a nameless one).
std::vector<std::string> tunnelProfileNames(platform::NetdClient& client);

} // namespace ravix::test
