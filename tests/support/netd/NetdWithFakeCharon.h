#pragma once

#include <QFile>

#include <gtest/gtest.h>

#include "testbed/netd/NetdProcess.h"
#include "tests/support/FakeViciServer.h"
#include "tests/support/IKEv2ServiceFixtures.h"

namespace ravix::test {

// Starts `netd` with `vici`, a charon that accepts every command, as its charon. netd clears a charon it
// finds at start, and the fake answers only while the test runs its event loop: the fake's socket is
// linked where netd looks only once netd is up.
inline ::testing::AssertionResult startNetdWithAcceptingCharon(NetdProcess& netd, FakeViciServer& vici)
{
    const QString viciLink = netd.folder() + "/charon.vici";
    qputenv("RAVIX_VICI_SOCKET", viciLink.toUtf8());
    const bool started = netd.start();
    qunsetenv("RAVIX_VICI_SOCKET");
    if (!started)
        return ::testing::AssertionFailure() << "netd did not start:\n" << netd.output().toStdString();
    if (!QFile::link(vici.path(), viciLink))
        return ::testing::AssertionFailure() << "cannot link the fake charon at " << viciLink.toStdString();
    scriptAcceptingCharon(vici);
    return ::testing::AssertionSuccess();
}

} // namespace ravix::test
