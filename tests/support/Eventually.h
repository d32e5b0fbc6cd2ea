#pragma once

#include <QDebug>
#include <QString>
#include <QTest>
#include <QtNumeric>

#include <gtest/gtest.h>

#include <type_traits>

namespace ravix::test {

namespace detail {

template <typename T>
bool sameValue(const T& actual, const T& expected)
{
    if constexpr (std::is_floating_point_v<T>)
        return qFuzzyIsNull(expected) ? qFuzzyIsNull(actual) : qFuzzyCompare(actual, expected);
    else
        return actual == expected;
}

template <typename T>
QString shown(const T& value)
{
    QString text;
    QDebug(&text).nospace() << value;
    return text;
}

} // namespace detail

// Runs the event loop until `read()` gives `expected` (floating point values within a relative 1e-12),
// for at most `timeoutMs` of real time. A failure says the last value read.
// EXPECT_TRUE(eventually([&] { return view->pendingImages(); }, 0)) << "the images never arrived";
template <typename Read, typename Expected>
::testing::AssertionResult eventually(Read read, const Expected& expected, int timeoutMs = 5000)
{
    using Value = std::decay_t<decltype(read())>;
    const Value wanted = static_cast<Value>(expected);
    Value last = read();
    if (detail::sameValue(last, wanted))
        return ::testing::AssertionSuccess();
    const bool reached = QTest::qWaitFor(
            [&] {
                last = read();
                return detail::sameValue(last, wanted);
            },
            timeoutMs);
    if (reached)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
            << "still " << qPrintable(detail::shown(last)) << " after " << timeoutMs << " ms, expected "
            << qPrintable(detail::shown(wanted));
}

} // namespace ravix::test
