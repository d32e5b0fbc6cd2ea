/*
 * Picks the process's manager: an installed one wins, otherwise a service-backed default is built
 * on first need and kept in a static.
 */
#include "platform/netext/client/IKEv2Manager.h"

#include "platform/netext/client/IKEv2NetdManager.h"

namespace ravix::platform {

namespace {

IKEv2Manager* g_installed = nullptr;

} // namespace

IKEv2Manager& IKEv2Manager::shared()
{
    if (g_installed)
        return *g_installed;
    static IKEv2NetdManager manager(NetdClient::shared());
    return manager;
}

void IKEv2Manager::setShared(IKEv2Manager* manager)
{
    g_installed = manager;
}

} // namespace ravix::platform
