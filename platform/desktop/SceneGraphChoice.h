#pragma once

#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ravix::platform {

// What an X server offers its clients for drawing OpenGL on a GPU: DRI3 or DRI2 (Mesa's hardware drivers
// reach the GPU through them) or NV-GLX (NVIDIA's own driver). With none of them Mesa draws OpenGL on the
// CPU (llvmpipe), as under Xvfb or on a machine without a graphics device.
enum class XDirectRendering {
    gpu,
    none,
};

// Asks the X server `display` (as DISPLAY names it; empty: $DISPLAY) which of those extensions it has, on
// a connection of its own; loads no OpenGL library.
struct XProbe
{
    std::optional<XDirectRendering> rendering; // nothing: no X server answered
    // The probe's connection, closed with the last copy. Keep it until the application's own connection
    // is up: an X server whose last client leaves resets itself, and a connection made meanwhile waits
    // for that (a few hundred milliseconds under Xvfb).
    std::shared_ptr<void> connection;
};
XProbe probeXDirectRendering(const QByteArray& display);

// Whether Qt Quick draws this process's windows with its software renderer rather than OpenGL, decided
// before the application object exists: software where OpenGL would be drawn on the CPU anyway, which
// costs far more (Mesa's software rasteriser with LLVM: about 40 MiB and its shaders compiled at start)
// than the software renderer does. A member's own QT_QUICK_BACKEND or QSG_RHI_BACKEND is left to Qt.
struct SceneGraphChoice
{
    bool software = false;
    const char* reason = "";                     // for the log
    std::shared_ptr<void> xConnection = nullptr; // the probe's, if it ran (see XProbe)

    using Environment = std::function<QByteArray(const char*)>; // a variable's value, empty when unset
    using Probe = std::function<XProbe(const QByteArray& display)>;

    // `arguments` as main() has them (Qt reads -platform and -display there). The probe runs only where
    // the windows go to an X server: a display named, and the platform xcb or not named.
    static SceneGraphChoice decide(const std::vector<QByteArray>& arguments, const Environment& environment,
            const Probe& probe);
    // From this process's command line and environment, with the real probe.
    static SceneGraphChoice forProcess(int argc, char** argv);
};

} // namespace ravix::platform
