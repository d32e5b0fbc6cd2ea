#include "RAVIX/core/Common/BrowserOpener.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <vector>

namespace ravix::test {
namespace {

struct OpenerCase
{
    const char* name;
    const char* program; // stands for xdg-open
    bool failed;
};

void PrintTo(const OpenerCase& c, std::ostream* os)
{
    *os << c.name;
}

class BrowserOpenerTest : public testing::TestWithParam<OpenerCase>
{
};

// Every web page the application opens goes through the opener; a page no program opened (the opener
// found no browser and ended with an error, or there is no opener) is said, with its address.
TEST_P(BrowserOpenerTest, SaysWhenNoProgramOpenedThePage)
{
    const OpenerCase& c = GetParam();
    std::vector<QUrl> failed;
    BrowserOpener opener([&](const QUrl& url) { failed.push_back(url); }, QString::fromLatin1(c.program));
    opener.install();
    const QUrl page(QStringLiteral("https://www.example.org/find-id"));
    ASSERT_TRUE(QDesktopServices::openUrl(page));

    // The opener's end, or nothing, within a few seconds of real time.
    QElapsedTimer clock;
    clock.start();
    while (failed.empty() && clock.elapsed() < (c.failed ? 10000 : 1000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(failed, c.failed ? std::vector<QUrl>{page} : std::vector<QUrl>{});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Openers, BrowserOpenerTest, testing::Values(
    OpenerCase{"OpenedByTheBrowser", "true",                  false},
    OpenerCase{"NoBrowserSet",       "false",                 true},
    OpenerCase{"NoOpenerInstalled",  "ravix-no-such-opener",  true}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace ravix::test
