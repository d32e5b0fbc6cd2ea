#include "platform/desktop/SceneGraphChoice.h"

#include <QByteArrayList>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace ravix::platform {

namespace {

// The value of Qt's own option `name` (-name value or --name value) in `arguments`.
QByteArray optionValue(const std::vector<QByteArray>& arguments, const QByteArray& name)
{
    QByteArray value;
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
        const QByteArray& argument = arguments[i];
        if (argument == '-' + name || argument == "--" + name)
            value = arguments[i + 1];
    }
    return value;
}

// The plugin Qt tries first from a platform list such as "xcb:option;wayland".
QByteArray firstPlatform(const QByteArray& platforms)
{
    return platforms.split(';').front().split(':').front().trimmed();
}

// A boolean environment variable as Mesa reads it.
bool mesaTrue(const QByteArray& value)
{
    const QByteArray word = value.toLower();
    return word == "1" || word == "true" || word == "yes" || word == "y";
}

XProbe probeOnce(const QByteArray& display)
{
    const std::shared_ptr<xcb_connection_t> connection(
            xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()))
        return {};
    static constexpr std::array<const char*, 3> kExtensions{"DRI3", "DRI2", "NV-GLX"};
    std::array<xcb_query_extension_cookie_t, kExtensions.size()> cookies{};
    for (std::size_t i = 0; i < kExtensions.size(); ++i)
        cookies[i] = xcb_query_extension(connection.get(), std::strlen(kExtensions[i]), kExtensions[i]);
    bool gpu = false;
    bool answered = true;
    for (const auto& cookie : cookies) {
        xcb_query_extension_reply_t* reply = xcb_query_extension_reply(connection.get(), cookie, nullptr);
        answered = answered && reply;
        gpu = gpu || (reply && reply->present);
        std::free(reply);
    }
    if (!answered)
        return {};
    return {gpu ? XDirectRendering::gpu : XDirectRendering::none, connection};
}

} // namespace

XProbe probeXDirectRendering(const QByteArray& display)
{
    // A server that is resetting (its last client just left) drops a connection made as the reset
    // begins; one made again waits for the reset to end.
    XProbe answer = probeOnce(display);
    return answer.rendering ? answer : probeOnce(display);
}

SceneGraphChoice SceneGraphChoice::decide(const std::vector<QByteArray>& arguments,
        const Environment& environment, const Probe& probe)
{
    if (!environment("QT_QUICK_BACKEND").isEmpty() || !environment("QMLSCENE_DEVICE").isEmpty()
            || !environment("QSG_RHI_BACKEND").isEmpty())
        return {.software = false, .reason = "the environment names the scene graph's backend"};
    QByteArray platform = optionValue(arguments, "platform");
    if (platform.isEmpty())
        platform = environment("QT_QPA_PLATFORM");
    QByteArray display = optionValue(arguments, "display");
    if (display.isEmpty())
        display = environment("DISPLAY");
    // Without a named platform Qt takes xcb where an X server is named (on a Wayland session the X server
    // is the compositor's, which offers DRI3 where the compositor draws on a GPU).
    const bool x = !display.isEmpty() && (platform.isEmpty() || firstPlatform(platform) == "xcb");
    if (!x)
        return {.software = false, .reason = "the windows do not go to an X server"};
    if (mesaTrue(environment("LIBGL_ALWAYS_SOFTWARE")))
        return {.software = true, .reason = "OpenGL is drawn in software (LIBGL_ALWAYS_SOFTWARE)"};
    XProbe answer = probe(display);
    if (!answer.rendering)
        return {.software = false, .reason = "no X server answered"};
    if (*answer.rendering == XDirectRendering::gpu)
        return {.software = false,
                .reason = "the X server draws OpenGL on a GPU",
                .xConnection = std::move(answer.connection)};
    return {.software = true,
            .reason = "the X server offers no OpenGL on a GPU (no DRI3, DRI2 or NV-GLX)",
            .xConnection = std::move(answer.connection)};
}

SceneGraphChoice SceneGraphChoice::forProcess(int argc, char** argv)
{
    std::vector<QByteArray> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return decide(
            arguments, [](const char* name) { return qgetenv(name); }, &probeXDirectRendering);
}

} // namespace ravix::platform
