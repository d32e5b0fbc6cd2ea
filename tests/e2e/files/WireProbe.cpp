#include <QCoreApplication>

#include <cstdio>
#include <string>

#include "tunnel_provider/DeviceIdentifier.h"

// ravix-wire-probe macaddress [<sysfs root>]
//   prints the device identifier, or "<none>"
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
    std::fprintf(stderr, "usage: ravix-wire-probe macaddress [sysfs-root]\n");
    return 2;
}
