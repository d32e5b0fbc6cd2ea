// The engine's output as the provider reads it, from a shell standing in for the engine: a line too long
// to hold is dropped whole and the lines after it still come.

#include <QStringList>
#include <QCryptographicHash>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "openvpn_adapter/EngineProcess.h"

namespace ravix::test {
namespace {

constexpr int kEngineOutputLivenessMs = 10'000; // a bound for hangs only: the wait ends on the engine's end

// A shell command printing `count` x's without a newline.
QString xs(int count)
{
    return QStringLiteral("head -c %1 /dev/zero | tr '\\0' x").arg(count);
}

struct EngineOutputCase
{
    const char* name;
    QString script;
    QStringList lines;
};

TEST(EngineOutputTest, ALineOver64KiBIsDroppedWholeAndTheLinesAfterItStillCome)
{
    const QString longest(65536, QLatin1Char('x'));
    const std::vector<EngineOutputCase> cases = {
            {"one write far over the bound",
                    "echo before; " + xs(1'000'000) + "; printf '\\nafter 1\\nafter 2\\n'",
                    {"before", "after 1", "after 2"}},
            {"in small writes, a line after it in the same write as its end",
                    "echo before; for i in 1 2 3 4 5 6 7 8 9; do " + xs(10'000)
                            + "; sleep 0.01; done; printf '\\nafter\\n'",
                    {"before", "after"}},
            {"twice in a row", xs(70'000) + "; echo; " + xs(300'000) + "; printf '\\nafter\\n'", {"after"}},
            {"just over the bound", xs(65'537) + "; printf '\\nafter\\n'", {"after"}},
            {"at the bound it is a line", xs(65'536) + "; printf '\\nafter\\n'", {longest, "after"}},
    };
    for (const EngineOutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineProcess engine;
        QStringList lines;
        bool ended = false;
        QObject::connect(&engine, &EngineProcess::outputLine, [&](const QString& line) { lines << line; });
        QObject::connect(&engine, &EngineProcess::finished, [&] { ended = true; });
        ASSERT_FALSE(engine.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), c.script}).has_value());
        ASSERT_TRUE(engine.sendOptions({}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, kEngineOutputLivenessMs));
        engine.drainOutput();
        EXPECT_EQ(lines.size(), c.lines.size());
        for (qsizetype i = 0; i < std::min(lines.size(), c.lines.size()); ++i)
            EXPECT_TRUE(lines[i] == c.lines[i])
                    << "line " << i << " has " << lines[i].size() << " characters";
    }
}

// The options go on the engine's standard input as it reads them, also where they are more than its
// socket takes at once, and their end follows them.
TEST(EngineOptions, MoreThanTheSocketTakesAtOnceArriveWholeAndEnd)
{
    EngineProcess engine;
    QStringList lines;
    bool ended = false;
    QObject::connect(&engine, &EngineProcess::outputLine, [&](const QString& line) { lines << line; });
    QObject::connect(&engine, &EngineProcess::finished, [&] { ended = true; });
    ASSERT_FALSE(engine.start(QStringLiteral("/bin/sh"),
                               {QStringLiteral("-c"), QStringLiteral("sleep 0.2; sha256sum")})
                         .has_value());
    EXPECT_TRUE(engine.waitsForOptions());
    QByteArray options;
    for (int i = 0; options.size() < 4 * 1024 * 1024; ++i)
        options += "option " + QByteArray::number(i) + "\n";
    ASSERT_TRUE(engine.sendOptions(options));
    EXPECT_FALSE(engine.waitsForOptions());
    EXPECT_FALSE(engine.sendOptions("twice\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, kEngineOutputLivenessMs));
    engine.drainOutput();
    EXPECT_EQ(lines,
            QStringList{
                    QString::fromLatin1(QCryptographicHash::hash(options, QCryptographicHash::Sha256).toHex())
                    + "  -"});
}

} // namespace
} // namespace ravix::test
