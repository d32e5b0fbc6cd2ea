/*
 * Checks when the software scene graph is chosen over OpenGL. decide is handed the arguments, a
 * reader for environment variables and a probe for the X server, so the table can describe
 * environments that the machine does not have. Each row checks both the choice and which display
 * was probed, if any. The last test calls the real probe on a display where no server is expected.
 */
#include <QByteArray>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/SceneGraphChoice.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

// Not the same as XDirectRendering::none: a server that answers with none leads to software, while
// no answer leaves the choice at OpenGL.
constexpr auto kNoServer = std::optional<XDirectRendering>();

struct ChoiceCase
{
    const char* name;
    std::vector<QByteArray> arguments; // after the program's name
    // A variable left out here is read as empty.
    std::map<std::string, QByteArray> environment;
    std::optional<XDirectRendering> server; // what the X server offers; nothing: no server answers
    bool software;
    std::optional<QByteArray> probed; // the display asked; nothing: no X server asked
};

void PrintTo(const ChoiceCase& c, std::ostream* os)
{
    *os << c.name;
}

class SceneGraphChoiceTest : public testing::TestWithParam<ChoiceCase>
{
};

TEST_P(SceneGraphChoiceTest, SoftwareOnlyWhereOpenGLWouldBeDrawnOnTheCpu)
{
    const ChoiceCase& c = GetParam();
    // The first element is the program's name, as in argv; the row's own arguments follow it.
    std::vector<QByteArray> arguments{"ravix"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    // Stays empty unless the probe is called, so it shows both whether a display was asked and
    // which one.
    std::optional<QByteArray> probed;
    const auto choice = SceneGraphChoice::decide(
            arguments,
            [&](const char* name) {
                const auto found = c.environment.find(name);
                return found == c.environment.end() ? QByteArray() : found->second;
            },
            [&](const QByteArray& display) {
                probed = display;
                // No real connection is opened, so there is none to hand over.
                return XProbe{c.server, nullptr};
            });
    EXPECT_EQ(choice.software, c.software) << choice.reason;
    // "wayland;xcb" must not probe, while "xcb:nograb;wayland" must: the first platform in the
    // list decides, without its options. A -display argument of :7 is asked instead of :5 from the
    // environment. With LIBGL_ALWAYS_SOFTWARE set to true, software is chosen without asking at
    // all.
    EXPECT_EQ(probed, c.probed);
}

// Many rows give none although no probe is expected. If the server were asked after all, none
// would push the choice towards software, and the probed display would differ as well.
const auto none = XDirectRendering::none;
const auto gpu = XDirectRendering::gpu;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Environments, SceneGraphChoiceTest, testing::Values(
    ChoiceCase{"XServerWithoutGpu",        {}, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":5"}}, none, true, ":5"},
    ChoiceCase{"XServerWithGpu",           {}, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":5"}}, gpu, false, ":5"},
    ChoiceCase{"NoXServerAnswers",         {}, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":5"}}, kNoServer, false, ":5"},
    ChoiceCase{"NoPlatformNamedButADisplay", {}, {{"DISPLAY", ":0"}},                          none, true, ":0"},
    ChoiceCase{"NoPlatformNoDisplay",      {}, {},                                              none, false, std::nullopt},
    ChoiceCase{"Offscreen",                {}, {{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", ":5"}}, none, false, std::nullopt},
    ChoiceCase{"XcbWithoutDisplay",        {}, {{"QT_QPA_PLATFORM", "xcb"}},                  none, false, std::nullopt},
    ChoiceCase{"Wayland",                  {}, {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":5"}}, none, false, std::nullopt},
    ChoiceCase{"WaylandFirstInTheList",    {}, {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":5"}}, none, false, std::nullopt},
    ChoiceCase{"XcbWithOptionsFirst",      {}, {{"QT_QPA_PLATFORM", "xcb:nograb;wayland"}, {"DISPLAY", ":5"}}, none, true, ":5"},
    ChoiceCase{"PlatformArgumentWins",     {"-platform", "wayland"}, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":5"}}, none, false, std::nullopt},
    ChoiceCase{"DoubleDashPlatformArgument", {"--platform", "xcb"}, {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":5"}}, none, true, ":5"},
    ChoiceCase{"DisplayArgumentWins",      {"-display", ":7"}, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":5"}}, none, true, ":7"},
    ChoiceCase{"MemberNamesQuickBackend",  {}, {{"QT_QUICK_BACKEND", "software"}, {"DISPLAY", ":5"}}, none, false, std::nullopt},
    ChoiceCase{"MemberNamesOldBackendName", {}, {{"QMLSCENE_DEVICE", "software"}, {"DISPLAY", ":5"}}, none, false, std::nullopt},
    ChoiceCase{"MemberNamesRhiBackend",    {}, {{"QSG_RHI_BACKEND", "opengl"}, {"DISPLAY", ":5"}}, none, false, std::nullopt},
    ChoiceCase{"MesaForcedToSoftware",     {}, {{"LIBGL_ALWAYS_SOFTWARE", "true"}, {"DISPLAY", ":5"}}, gpu, true, std::nullopt},
    ChoiceCase{"MesaNotForced",            {}, {{"LIBGL_ALWAYS_SOFTWARE", "0"}, {"DISPLAY", ":5"}}, gpu, false, ":5"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(XDirectRenderingProbe, NoServerOnTheDisplayGivesNothing)
{
    // A display number so high that no X server is expected there. The call must return with both
    // fields empty rather than fail.
    const XProbe probe = probeXDirectRendering(":65000");
    EXPECT_EQ(probe.rendering, std::nullopt);
    EXPECT_EQ(probe.connection, nullptr);
}

} // namespace
} // namespace ravix::test
