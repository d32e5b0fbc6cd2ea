#pragma once

#include <QByteArray>

#include <cstdint>
#include <string_view>

namespace ravix::test {

// A frame around `text` exactly as given: numbers the JSON library would write otherwise, malformed bodies.
inline QByteArray rawFrame(std::string_view text)
{
    QByteArray frame;
    const auto size = static_cast<std::uint32_t>(text.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.append(static_cast<char>((size >> shift) & 0xff));
    frame.append(text.data(), static_cast<qsizetype>(text.size()));
    return frame;
}

// testProtocol() (NetdTestHelpers.h) as netd writes it into a start frame.
inline constexpr const char* kTestProtocolJson =
        R"({"serverAddress":"203.0.113.5","username":null,)"
        R"("providerBundleIdentifier":"com.example.ravix.systemextension",)"
        R"("providerConfiguration":{"subID":"SUB-1"},"disconnectOnSleep":false,)"
        R"("includeAllNetworks":false,"excludeLocalNetworks":false})";

} // namespace ravix::test
