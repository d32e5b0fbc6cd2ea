// What openvpn's management interface sends the adapter: lines of any bytes. Every line parses to a
// message without failing; a push reply in a log line is read the way the adapter reads it; a quoted
// argument never holds a bare line break or NUL and unquotes to the value.

#include <QStringList>

#include "openvpn_adapter/ManagementProtocol.h"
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

} // namespace
} // namespace ravix::test

using namespace ravix::test;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const management::Message message = management::parseLine(line);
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
