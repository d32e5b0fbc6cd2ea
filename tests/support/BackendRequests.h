#pragma once

#include <QNetworkAccessManager>
#include <QFutureWatcher>
#include <QNetworkReply>
#include <QTest>

#include "api_client/APIManager.h"

namespace ravix::test {

// Runs the event loop until no backend request of the shared session is left, its caller's code after
// the answer included (a reply goes once the request's coroutine has ended). False after 10 s of real time.
// A fixture calls it before its API manager goes, so that every request ends with its answer and none is
// left in flight when the test program ends.
inline bool backendRequestsEnded()
{
    QNetworkAccessManager* session = APIManager::sharedSession();
    // Its replies, and the answers still being read off the event loop's thread (their watchers).
    return QTest::qWaitFor(
            [session] {
                return session->findChildren<QNetworkReply*>().isEmpty()
                        && session->findChildren<QFutureWatcherBase*>().isEmpty();
            },
            10000);
}

} // namespace ravix::test
