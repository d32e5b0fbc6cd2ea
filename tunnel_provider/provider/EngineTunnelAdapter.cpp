/*
 * Constructs both wrappers; the tunnel device is excluded in the constructor, hence before
 * tracking can start.
 */
#include "tunnel_provider/provider/EngineTunnelAdapter.h"

namespace ravix {

EngineTunnelAdapter::EngineTunnelAdapter(OpenVPNAdapterOptions options)
    : m_adapter(std::move(options))
{
}

EngineTunnelReachability::EngineTunnelReachability(const QString& tunnelDevice)
{
    m_tracker.ignoreInterface(tunnelDevice);
}

} // namespace ravix
