/*
 * Checks that the profile option table has a row for each option name found in the installed
 * openvpn's help and manual page. Both tests get the text through outputOf, gather the names into
 * a set with a regular expression and expect withoutARow to leave nothing.
 */
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "openvpn_adapter/ProfileOptionTable.h"

namespace ravix::test {
namespace {

const QString kOpenvpn = QStringLiteral("/usr/sbin/openvpn");
const QString kManual = QStringLiteral("/usr/share/man/man8/openvpn.8.gz");

// Waits without a time limit and ignores the exit code. A program that fails to start yields empty
// text, which the callers' size checks turn into a failure.
QByteArray outputOf(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(-1);
    return process.readAll();
}

// Returns the names instead of a yes or no, so a failed comparison prints which rows to add.
std::set<std::string> withoutARow(const std::set<std::string>& options)
{
    std::set<std::string> missing;
    for (const auto& option : options) {
        if (!profile_options::find(option))
            missing.insert(option);
    }
    return missing;
}

// A new openvpn option fails here until the table says what a profile may do with it.
TEST(ProfileOptionTable, EveryOptionOfTheInstalledOpenVPNHasARow)
{
    ASSERT_TRUE(QFile::exists(kOpenvpn)) << "openvpn is a dependency";
    // "--remote host [port] : Remote host name or ip address."
    static const QRegularExpression option(QStringLiteral(R"(^--([a-z0-9][a-z0-9-]*))"),
            QRegularExpression::MultilineOption);
    std::set<std::string> options;
    for (auto match = option.globalMatch(QString::fromUtf8(outputOf(kOpenvpn, {"--help"}))); match.hasNext();)
        options.insert(match.next().captured(1).toStdString());
    // Without this lower bound, a failed run or a changed help layout would give an empty set and
    // the test would pass having checked nothing.
    ASSERT_GT(options.size(), 200u) << "openvpn --help lists its options";
    EXPECT_EQ(withoutARow(options), std::set<std::string>{});
}

TEST(ProfileOptionTable, EveryOptionOfOpenVPNsManualHasARow)
{
    if (!QFile::exists(kManual))
        GTEST_SKIP() << "openvpn's manual page is not installed";
    // Each option is a tagged paragraph: ".TP" then ".B  \-\-float" or ".BI \-\-remote \ host …".
    static const QRegularExpression option(QStringLiteral(R"(^\.TP\n\.BI? +\\-\\-((?:[a-z0-9]|\\-)+))"),
            QRegularExpression::MultilineOption);
    std::set<std::string> options;
    const QString manual = QString::fromUtf8(outputOf(QStringLiteral("gzip"), {"-dc", kManual}));
    // The manual escapes hyphens inside names too: "remote\-cert\-tls" is captured as it stands
    // and becomes "remote-cert-tls", the spelling looked up in the table.
    for (auto match = option.globalMatch(manual); match.hasNext();)
        options.insert(
                match.next().captured(1).replace(QStringLiteral("\\-"), QStringLiteral("-")).toStdString());
    ASSERT_GT(options.size(), 200u) << "the manual describes its options";
    EXPECT_EQ(withoutARow(options), std::set<std::string>{});
}

} // namespace
} // namespace ravix::test
