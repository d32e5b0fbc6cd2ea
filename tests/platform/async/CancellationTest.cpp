/*
 * Pins down how a cancellation source, the tokens it hands out and the registrations from
 * onCancel() work together. Callbacks run inside cancel(), in the order they were registered, so
 * results are read right after the call with no event loop. A callback stays active only while its
 * registration is held, which is why the tests keep even unused ones in named variables.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/async/CancellationToken.h"
#include "platform/async/CancelledError.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

TEST(CancellationTest, DefaultTokenIsNeverCancelled)
{
    const CancellationToken token;
    bool ran = false;
    auto registration = token.onCancel([&] { ran = true; });
    EXPECT_FALSE(token.isCancelled());
    EXPECT_FALSE(token.canBeCancelled());
    EXPECT_NO_THROW(token.throwIfCancelled());
    EXPECT_FALSE(ran);
}

TEST(CancellationTest, CancelRunsCallbacksOnceInOrderAndMarksEveryToken)
{
    CancellationSource source;
    const CancellationToken first = source.token();
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is what is checked
    const CancellationToken copy = first;
    std::vector<std::string> calls;
    auto a = first.onCancel([&] { calls.push_back("a"); });
    auto b = source.token().onCancel([&] { calls.push_back("b"); });

    source.cancel();
    // The second cancel() must add nothing: calls stays at "a", "b" instead of growing to four
    // entries.
    source.cancel();

    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(source.isCancelled());
    EXPECT_TRUE(copy.isCancelled());
    EXPECT_THROW(copy.throwIfCancelled(), CancelledError);
}

TEST(CancellationTest, RegistrationEndsWithItsScopeOrReset)
{
    CancellationSource source;
    int calls = 0;
    {
        auto scoped = source.token().onCancel([&] { ++calls; });
    }
    auto resetOne = source.token().onCancel([&] { ++calls; });
    resetOne.reset();
    // Adds 10 where the others add 1, so the sum tells who ran: 11 or 12 would mean an ended
    // registration still fired, 0 that the move lost the callback.
    auto moved = source.token().onCancel([&] { calls += 10; });
    CancellationRegistration target = std::move(moved);

    source.cancel();
    EXPECT_EQ(calls, 10);
}

TEST(CancellationTest, CallbackRegisteredAfterCancelRunsAtOnce)
{
    CancellationSource source;
    source.cancel();
    bool ran = false;
    auto registration = source.token().onCancel([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(CancellationTest, CallbackMayUnregisterOneThatHasNotRunYet)
{
    CancellationSource source;
    std::vector<std::string> calls;
    // Declared empty before the first callback, which captures it by reference and resets it in
    // the middle of cancel().
    CancellationRegistration second;
    auto first = source.token().onCancel([&] {
        calls.push_back("first");
        second.reset();
    });
    second = source.token().onCancel([&] { calls.push_back("second"); });

    source.cancel();
    EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
}

TEST(CancellationTest, RegistrationOutlivingItsSourceIsHarmless)
{
    CancellationRegistration registration;
    CancellationToken token;
    {
        CancellationSource source;
        token = source.token();
        registration = token.onCancel([] {});
    }
    // The source is already destroyed here, so reset() must cope without it. Destroying a source
    // does not count as cancelling it.
    registration.reset();
    EXPECT_FALSE(token.isCancelled());
}

} // namespace
} // namespace ravix::test
