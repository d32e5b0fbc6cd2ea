#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <vector>

// openvpn's reading of a profile or of command-line options, for the tests against openvpn itself:
// openvpn runs in a network namespace of its own, with no way out, until it has printed the options it
// took ("Current Parameter Settings", at verb 4), and is stopped then: no connection is made.
namespace ravix::test {

inline const QString kOpenvpn = QStringLiteral("/usr/sbin/openvpn");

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

// One run of openvpn: its arguments, and the files whose paths it shows as it shows inline blocks.
struct EngineRun
{
    QStringList arguments;
    QStringList inlineFiles = {};
    QByteArray input = {}; // its standard input (the adapter's options, for "--config stdin")
};

// The adapter's run: its arguments and the options it hands the engine.
template <typename Adapter>
EngineRun adapterRun(const Adapter& adapter)
{
    return {adapter.engineArguments(), {}, adapter.engineOptionText()};
}

// What openvpn printed: its settings, or the error it gave up on.
inline EngineReading readingOf(const QByteArray& output, const QStringList& inlineFiles)
{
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

// Runs openvpn once for each of `runs`, side by side, until each has printed its settings or ended;
// a profile's "mute" would hide them, so the options after the run's arguments undo it.
inline std::vector<EngineReading> readOptionsTogether(const std::vector<EngineRun>& runs)
{
    std::vector<std::unique_ptr<QProcess>> processes;
    std::vector<QByteArray> outputs(runs.size());
    for (const auto& run : runs) {
        auto& process = processes.emplace_back(std::make_unique<QProcess>());
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral("unshare"),
                QStringList{"--net", "--", kOpenvpn} + run.arguments
                        + QStringList{"--verb", "4", "--mute", "0", "--suppress-timestamps"});
        process->write(run.input);
        process->closeWriteChannel();
    }
    const auto printedAll = [](const QByteArray& output) {
        const auto settings = output.indexOf("Current Parameter Settings:");
        return settings >= 0 && output.indexOf("\nOpenVPN 2.", settings) >= 0;
    };
    std::vector<bool> done(runs.size(), false);
    while (std::find(done.begin(), done.end(), false) != done.end()) {
        for (std::size_t at = 0; at < runs.size(); ++at) {
            if (done[at])
                continue;
            processes[at]->waitForReadyRead(10);
            outputs[at] += processes[at]->readAll();
            done[at] = printedAll(outputs[at]) || processes[at]->state() == QProcess::NotRunning;
        }
    }
    std::vector<EngineReading> readings;
    for (std::size_t at = 0; at < runs.size(); ++at) {
        processes[at]->kill();
        processes[at]->waitForFinished(-1);
        outputs[at] += processes[at]->readAll();
        readings.push_back(readingOf(outputs[at], runs[at].inlineFiles));
    }
    return readings;
}

inline EngineReading readOptions(const QStringList& arguments, const QStringList& inlineFiles)
{
    return readOptionsTogether({{arguments, inlineFiles}}).front();
}

inline EngineReading readOptions(const EngineRun& run)
{
    return readOptionsTogether({run}).front();
}

} // namespace ravix::test
