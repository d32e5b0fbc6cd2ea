#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

// openvpn's reading of a profile or of command-line options, for the tests against openvpn itself:
// openvpn runs in a network namespace of its own, with no way out, until it has printed the options it
// took ("Current Parameter Settings", at verb 4), and is stopped then: no connection is made.
namespace ravix::test {

inline const QString kOpenvpn = QStringLiteral("/usr/sbin/openvpn");
constexpr int kReadTimeoutMs = 20'000;

// What openvpn made of its options.
struct EngineReading
{
    QStringList settings; // "remote = '10.99.0.1'", as printed, but for the name of the config file
    QString error;        // "Options error: ...", without the file and line it names
    QString output;       // everything it printed, for messages

    // "'10.99.0.1'" for "remote"; the first one printed.
    QString value(const QString& name) const
    {
        const QString prefix = name + QStringLiteral(" = ");
        for (const auto& line : settings) {
            if (line.startsWith(prefix))
                return line.mid(prefix.size());
        }
        return {};
    }
};

// Runs openvpn with `arguments` until it has printed its settings or given up; a profile's "mute"
// would hide them, so the options after `arguments` undo it. The paths of
// `inlineFiles` are shown as openvpn shows the content of inline blocks.
inline EngineReading readOptions(const QStringList& arguments, const QStringList& inlineFiles)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("unshare"),
            QStringList{"--net", "--", kOpenvpn} + arguments
                    + QStringList{"--verb", "4", "--mute", "0", "--suppress-timestamps"});
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    const auto printedAll = [&] {
        const auto settings = output.indexOf("Current Parameter Settings:");
        return settings >= 0 && output.indexOf("\nOpenVPN 2.", settings) >= 0;
    };
    while (!printedAll() && process.state() != QProcess::NotRunning && timer.elapsed() < kReadTimeoutMs) {
        process.waitForReadyRead(100);
        output += process.readAll();
    }
    process.kill();
    process.waitForFinished();
    output += process.readAll();

    EngineReading reading;
    reading.output = QString::fromUtf8(output);
    bool inSettings = false;
    static const QRegularExpression where(QStringLiteral(R"( in (\S+:\d+|\[CMD-LINE\]):?)"));
    for (QString line : reading.output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Options error:")) && reading.error.isEmpty())
            reading.error = line.remove(where);
        if (line == QLatin1String("Current Parameter Settings:")) {
            inSettings = true;
            continue;
        }
        if (inSettings && line.startsWith(QLatin1String("OpenVPN 2.")))
            break;
        line = line.trimmed();
        if (!inSettings || line.startsWith(QLatin1String("config = ")))
            continue;
        for (const auto& file : inlineFiles)
            line.replace(QLatin1Char('\'') + file + QLatin1Char('\''), QStringLiteral("'[INLINE]'"));
        reading.settings.append(line);
    }
    return reading;
}

} // namespace ravix::test
