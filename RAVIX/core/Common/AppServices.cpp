/*
 * Keeps one process-wide pointer to the services, set or cleared by install(); shared() ends the
 * process while it is null.
 */
#include "RAVIX/core/Common/AppServices.h"

#include <QtGlobal>

namespace ravix {

namespace {

AppServices* g_services = nullptr;

} // namespace

AppServices& AppServices::shared()
{
    if (!g_services)
        qFatal("AppServices::shared(): the application's objects are not set up yet");
    return *g_services;
}

bool AppServices::isInstalled()
{
    return g_services != nullptr;
}

void AppServices::install(AppServices* services)
{
    // Only the pointer is stored; nothing here deletes the object.
    g_services = services;
}

} // namespace ravix
