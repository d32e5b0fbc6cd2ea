// What openvpn's management interface sends the adapter: lines of any bytes. Every line parses to a
// message without failing; a push reply in a log line is read the way the adapter reads it; a quoted
// argument never holds a bare line break or NUL and unquotes to the value; a question for a server or
// proxy is answered with one command of the forms openvpn takes, or ends the run.

#include <QRegularExpression>
#include <QStringList>

#include "openvpn_adapter/ManagementProtocol.h"
#include "openvpn_adapter/ServerAddressCheck.h"
#include "tests/fuzz/FuzzInput.h"

using namespace ravix;

namespace ravix::test {
namespace {

QString unquote(const QString& quoted)
{
    QString value;
    for (qsizetype i = 1; i + 1 < quoted.size(); ++i) {
        if (quoted[i] == QLatin1Char('\\'))
            ++i;
        value += quoted[i];
    }
    return value;
}

bool isAnswer(const QString& command)
{
    static const QRegularExpression form(QStringLiteral(
            R"(^(remote SKIP|remote MOD [0-9a-f.:]+ [A-Za-z0-9-]+|proxy NONE|proxy (HTTP|SOCKS) [0-9a-f.:]+ [A-Za-z0-9-]+( nct)?)$)"));
    return form.match(command).hasMatch();
}

// Asks the check as openvpn would; names resolve to one address of the world and one of this machine.
void ask(const management::Message& message)
{
    const auto* notification = std::get_if<management::Notification>(&message);
    if (!notification
            || (notification->source != QLatin1String("REMOTE")
                    && notification->source != QLatin1String("PROXY")))
        return;
    static const SanitizedProfile profile =
            *ProfileSanitizer::sanitize("client\nremote vpn.example.com 443 tcp-client\nremote 192.0.2.1 "
                                        "1194\nhttp-proxy proxy.example.com 8080\n")
                     .profile;
    ServerAddressCheck check;
    check.setLookup([](const QString& name, QObject*, std::function<void(HostLookupResult)> done) {
        HostLookupResult result;
        result.addresses = {
                QHostAddress(name.size() % 2 ? QStringLiteral("192.0.2.7") : QStringLiteral("127.0.0.1"))};
        done(std::move(result));
    });
    check.setLocalAddresses([] { return LocalAddresses{}; });
    int answers = 0;
    QObject::connect(&check, &ServerAddressCheck::answer, [&](const QString& command) {
        ++answers;
        if (!isAnswer(command))
            __builtin_trap();
    });
    QObject::connect(&check, &ServerAddressCheck::refused, [&](const QString&, bool) { ++answers; });
    check.start(profile);
    if (notification->source == QLatin1String("REMOTE"))
        check.askedForRemote(notification->text);
    else
        check.askedForProxy(notification->text);
    if (answers != 1)
        __builtin_trap(); // every question is answered at once here, or ends the run
}

} // namespace
} // namespace ravix::test

using namespace ravix::test;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const management::Message message = management::parseLine(line);
        ask(message);
        if (const auto* log = std::get_if<management::Log>(&message))
            management::parsePushReply(log->text);
        if (const auto quoted = management::quote(line)) {
            if (quoted->contains(QLatin1Char('\n')) || quoted->contains(QLatin1Char('\r'))
                    || quoted->contains(QChar(0)))
                __builtin_trap();
            if (unquote(*quoted) != line)
                __builtin_trap();
        }
    }
    return 0;
}
