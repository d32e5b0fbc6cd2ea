/*
 * Checks the navigation values and the manager that keeps them. Values compare and hash by case
 * and payload, which lets them serve as set elements. The manager holds a path and a history:
 * pushes and pops from code change both, while a step back made in the view changes just the path.
 */
#include <gtest/gtest.h>

#include "tests/RAVIX/core/AppFixture.h"
#include "RAVIX/core/Navigation/NavigationValues.h"

namespace ravix::test {
namespace {

TEST(NavigationValuesTest, EqualByCaseAndItsPayload)
{
    EXPECT_EQ(Navigation::serviceDetail("A"), Navigation::serviceDetail("A"));
    EXPECT_NE(Navigation::serviceDetail("A"), Navigation::serviceDetail("B"));
    // An empty payload does not make two different cases equal.
    EXPECT_NE(Navigation::serviceDetail(""), Navigation::serviceList());
    EXPECT_EQ(Navigation::noticeDetail(3), Navigation::noticeDetail(3));
    EXPECT_EQ(qHash(Navigation::noticeDetail(3)), qHash(Navigation::noticeDetail(3)));
    EXPECT_NE(Navigation::noticeDetail(3), Navigation::noticeDetail(4));
    EXPECT_NE(Navigation::noticeList(), Navigation::setting());
    // Equal values must have equal hashes for QSet to work; unequal hashes for "A" and "B" show
    // that the payload goes into the hash.
    EXPECT_NE(qHash(Navigation::serviceDetail("A")), qHash(Navigation::serviceDetail("B")));
    // Used as a set element, as a navigation path's values are.
    const QSet<Navigation> set{Navigation::serviceDetail("A"), Navigation::serviceDetail("A"),
            Navigation::setting()};
    // Three values go in, but the second "A" is a duplicate.
    EXPECT_EQ(set.size(), 2);
}

TEST(NavigationValuesTest, TabsInTheirOrder)
{
    EXPECT_EQ(allTabs, (std::array<Tab, 3>{Tab::connect, Tab::notice, Tab::setting}));
}

using NavigationManagerTest = AppFixture;

TEST_F(NavigationManagerTest, PushAndPopKeepPathAndHistoryTogether)
{
    EXPECT_TRUE(navigation->path().isEmpty());
    EXPECT_FALSE(navigation->lastHistory());

    navigation->pushNavigation(Navigation::setting());
    EXPECT_EQ(navigation->path(), QList<Navigation>{Navigation::setting()});
    EXPECT_EQ(navigation->lastHistory(), Navigation::setting());

    navigation->popToRoot();
    navigation->pushNavigation(Navigation::noticeList());
    navigation->pushNavigation(Navigation::noticeDetail(101));
    navigation->popNavigation();
    EXPECT_EQ(navigation->path(), QList<Navigation>{Navigation::noticeList()});
    EXPECT_EQ(navigation->history(), QList<Navigation>{Navigation::noticeList()});

    navigation->popToRoot();
    navigation->popNavigation(); // nothing to pop
    EXPECT_TRUE(navigation->path().isEmpty());
    EXPECT_TRUE(navigation->history().isEmpty());
}

// After the step back the path is empty, yet the history still ends with notice 7, so the two
// lists may differ in length.
TEST_F(NavigationManagerTest, GoingBackInTheViewShortensOnlyThePath)
{
    navigation->pushNavigation(Navigation::noticeDetail(7));
    navigation->popFromView();
    EXPECT_TRUE(navigation->path().isEmpty());
    EXPECT_EQ(navigation->history(), QList<Navigation>{Navigation::noticeDetail(7)});
    EXPECT_EQ(navigation->depth(), 0);
}

TEST_F(NavigationManagerTest, PushPopupPostsThePopupOrNothing)
{
    navigation->pushPopup(PopupType::plain(PopupType::Kind::saveSetting));
    navigation->pushPopup(std::nullopt);
    // Posting nullopt is recorded as "none": it closes the popup opened just before.
    EXPECT_EQ(popups, (std::vector<std::string>{"saveSetting", "none"}));
    EXPECT_EQ(openPopup(), "none");
}

} // namespace
} // namespace ravix::test
