// A stand-in for the provider process: connects one adapter and waits to be killed. Arguments: the
// profile file, the runtime directory, the up program; the user name and password come on stdin, one
// per line. Prints "ENGINE <pid>" once connected, or "ERROR <message>" for the fatal error it ends on.

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>

#include "openvpn_adapter/OpenVPNAdapter.h"
#include "tests/support/FakeOpenVPNAdapterDelegate.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    std::string user;
    std::string password;
    std::getline(std::cin, user);
    std::getline(std::cin, password);

    QFile profile(args.at(1));
    if (!profile.open(QIODevice::ReadOnly))
        return 2;
    ravix::OpenVPNAdapterOptions options;
    options.runtimeDirectory = args.at(2);
    options.upHookProgram = args.at(3);
    ravix::OpenVPNAdapter adapter(options);

    class Delegate final : public ravix::OpenVPNAdapterDelegate
    {
    public:
        ravix::OpenVPNAdapter* adapter = nullptr;
        ravix::test::FakeOpenVPNAdapterDelegate inner;
        void configureTunnel(std::optional<ravix::OpenVPNNetworkSettings> s, SettingsCompletion c) override
        {
            inner.configureTunnel(std::move(s), std::move(c));
        }
        void handleEvent(ravix::OpenVPNAdapterEvent event, const QString&) override
        {
            if (event == ravix::OpenVPNAdapterEvent::Connected) {
                std::printf("ENGINE %lld\n", static_cast<long long>(adapter->enginePid()));
                (void)std::fflush(stdout);
            }
        }
        void handleError(const ravix::OpenVPNAdapterError& error) override
        {
            if (!error.isFatal())
                return;
            std::printf("ERROR %s\n", error.message().toUtf8().constData());
            (void)std::fflush(stdout);
            QCoreApplication::exit(1);
        }
        void handleLogMessage(const QString&) override {}
    } delegate;
    delegate.adapter = &adapter;
    adapter.setDelegate(&delegate);

    ravix::OpenVPNConfiguration configuration;
    configuration.fileContent = profile.readAll();
    try {
        adapter.applyConfiguration(configuration);
        adapter.provideCredentials({QString::fromStdString(user), QString::fromStdString(password)});
    } catch (const ravix::OpenVPNAdapterError&) {
        return 1;
    }
    adapter.connect(nullptr);
    return app.exec();
}
