#include <cstring>
#include <memory>

#include <QGuiApplication>

#include <gtest/gtest.h>

#include "platform/crypto/TlsLibrary.h"

// Defined per test program from its CMake description (cmake/RavixTesting.cmake): "NAME=value" entries.
extern const char* const kRavixTestEnvironment[];

namespace ravix::test {
namespace {

// After each test, runs what its objects left for the event loop: zero-time timers (a cancelled
// sleep resumes from one), queued calls and deferred deletions. The test's work then ends inside the
// test, not never, and nothing of it is left for the next test or for the leak check at exit.
class EventLoopDrain : public testing::EmptyTestEventListener
{
    void OnTestEnd(const testing::TestInfo&) override
    {
        for (int round = 0; round < 10; ++round) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
};

} // namespace
} // namespace ravix::test

// A test program that must prepare something before the application object exists (Qt WebEngine) defines
// this; the others leave it undefined.
__attribute__((weak)) void ravixBeforeApplication();

// A test program that needs another application object (QApplication, for widgets) makes it here; the
// others leave it undefined and get a QGuiApplication.
__attribute__((weak)) std::unique_ptr<QGuiApplication> ravixMakeApplication(int& argc, char** argv);

// One event loop for every test program; QML and image tests need the Gui application.
int main(int argc, char** argv)
{
    ravix::platform::keepTlsLibraryUntilExit();
    for (const char* const* entry = kRavixTestEnvironment; *entry; ++entry) {
        const char* separator = std::strchr(*entry, '=');
        if (separator)
            qputenv(QByteArray(*entry, separator - *entry), QByteArray(separator + 1));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    if (ravixBeforeApplication)
        ravixBeforeApplication();
    const std::unique_ptr<QGuiApplication> app = ravixMakeApplication
            ? ravixMakeApplication(argc, argv)
            : std::make_unique<QGuiApplication>(argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new ravix::test::EventLoopDrain);
    return RUN_ALL_TESTS();
}
