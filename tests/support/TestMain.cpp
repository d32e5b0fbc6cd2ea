#include <cstring>

#include <QGuiApplication>

#include <gtest/gtest.h>

// Defined per test program from its CMake description (cmake/RavixTesting.cmake): "NAME=value" entries.
extern const char* const kRavixTestEnvironment[];

// A test program that must prepare something before the application object exists (Qt WebEngine) defines
// this; the others leave it undefined.
__attribute__((weak)) void ravixBeforeApplication();

// One event loop for every test program; QML and image tests need the Gui application.
int main(int argc, char** argv)
{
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
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
