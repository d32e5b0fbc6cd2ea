#include <QCoreApplication>

#include <cstdio>
#include <string>

#include "shared/DeviceIdentifier.h"
#include "shared/KeychainStorage.h"

namespace ravix::test {
namespace {

int usage()
{
    (void)std::fprintf(stderr,
            "usage: ravix-wire-probe macaddress [<sysfs root>]\n"
            "       ravix-wire-probe storm <base> <folder> <member uid> <hex key> <tag> <iterations>\n"
            "       ravix-wire-probe status <base> <folder> <member uid> [<word to write>]\n");
    return 2;
}

ravix::KeychainStorage storageFor(const QStringList& args, std::optional<QByteArray> key = std::nullopt)
{
    ravix::KeychainStorage storage(ravix::KeychainStorage::Location{.baseFolder = args[2].toStdString(),
            .folderName = args[3].toStdString(),
            .memberUid = args[4].toUInt()});
    storage.initialize("RAVIX", "group.RAVIX", std::move(key),
            qEnvironmentVariableIsSet("RAVIX_PROBE_DEBUG"));
    return storage;
}

// Writes the token and the status word `iterations` times while another process does the same,
// reading both back after every write. Every read must give a whole value that one of the two
// writers wrote. Prints the number of bad reads; exits 1 when there was any.
int storm(const QStringList& args)
{
    const QByteArray key = QByteArray::fromHex(args[5].toLatin1());
    const std::string tag = args[6].toStdString();
    const int iterations = args[7].toInt();
    auto storage = storageFor(args, key);
    int bad = 0;
    for (int i = 0; i < iterations; ++i) {
        storage.saveToken(tag + "-token-" + std::to_string(i));
        const auto token = storage.readToken();
        if (!token || token->find("-token-") == std::string::npos)
            ++bad;
        storage.setStatus(i % 2 ? "idle" : "stop");
        const auto status = storage.getStatus();
        if (status != "idle" && status != "stop")
            ++bad;
    }
    std::printf("%d\n", bad);
    return bad == 0 ? 0 : 1;
}

// Writes the word when given; then prints the status read back, or "<none>".
int status(const QStringList& args)
{
    auto storage = storageFor(args);
    if (args.size() >= 6)
        storage.setStatus(args[5].toStdString());
    const auto word = storage.getStatus();
    std::printf("%s\n", word ? word->c_str() : "<none>");
    return 0;
}

} // namespace
} // namespace ravix::test

using namespace ravix::test;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 2 && args[1] == "macaddress") {
        const ravix::DeviceIdentifier identifier(args.size() >= 3 ? args[2] : QStringLiteral("/sys"));
        const auto address = identifier.macAddress();
        std::printf("%s\n", address ? address->c_str() : "<none>");
        return 0;
    }
    if (args.size() == 8 && args[1] == "storm")
        return storm(args);
    if ((args.size() == 5 || args.size() == 6) && args[1] == "status")
        return status(args);
    return usage();
}
