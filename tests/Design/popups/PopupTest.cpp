/*
 * Builds popup cards from hand-written records, then checks where their parts land and which
 * signals their buttons send. A test fills a record struct, wraps it in a QVariant and sets it on
 * a small QML scene, usually through popup(), which returns the item named "popup". Parts are then
 * looked up by objectName and measured with rect() relative to that item, so the expected numbers
 * are sums of the record's paddings and the fixed sizes in `parts`. Changing a number in the
 * shared records or in `parts` therefore changes the expectations of several tests. Signal spies
 * must be attached before the clicks they count.
 */
#include "tests/Design/KitFixture.h"

#include "Design/tokens/FontTokens.h"
#include "Design/popups/PopupData.h"

#include "tests/support/Eventually.h"

#include <QRegularExpression>
#include <QSignalSpy>

namespace ravix::test {
namespace {

const QColor ink(0x22, 0x22, 0x22);
const ShadowData noShadow(Qt::transparent, 0, 0, 0);

// Title and font come as separate optionals so that a test can leave out either one. The fixed
// numbers return in the expectations: 20 above and below, 7 for the title's padding and 16 between
// content and button.
BasicOnePopupData oneRecord(std::optional<QString> title, std::optional<FontData> font,
        qreal cornerRadius = 0)
{
    // Designated initializers must follow the order in which the struct declares its members, so a
    // further field has to go in at its declared place.
    return BasicOnePopupData{.backgroundColor = Qt::white,
            .horizontalPadding = 15,
            .verticalPadding = 20,
            .contentSpacing = 16,
            .cornerRadius = cornerRadius,
            .title = std::move(title),
            .titleColor = ink,
            .titlePadding = 7,
            .font = std::move(font),
            .shadow = noShadow};
}

// Only the arrangement and the gap of the buttons vary. Title and font are not set and keep the
// struct's defaults. The vertical padding is 26 rather than the 20 of oneRecord, so vertical sums
// for these cards start from 26.
BasicTwoPopupData twoRecord(ButtonAlignment alignment, qreal spacing)
{
    return BasicTwoPopupData{.buttonSpacing = spacing,
            .buttonAlignment = alignment,
            .backgroundColor = Qt::white,
            .horizontalPadding = 20,
            .verticalPadding = 26,
            .contentSpacing = 16,
            .titleColor = ink,
            .shadow = noShadow};
}

// A content 100 × 30 and labels of the given sizes.
const QString parts = R"(
        content: Component { Rectangle { objectName: "message"; implicitWidth: 100; implicitHeight: 30; color: "gray" } }
        buttonLabel: Component { Rectangle { implicitWidth: 60; implicitHeight: 24; color: "navy" } }
        leftButtonLabel: Component { Rectangle { implicitWidth: 50; implicitHeight: 24; color: "navy" } }
        rightButtonLabel: Component { Rectangle { implicitWidth: 90; implicitHeight: 30; color: "teal" } })";

class PopupTest : public KitFixture
{
protected:
    // A popup of `type` 300 wide with the test's content and labels, its record from `record`.
    QQuickItem* popup(const QString& type, const QVariant& record, const QString& extra = {})
    {
        // A popup gets only the labels meant for its type, because QML refuses to load an object
        // that sets a property its type does not have.
        QString labels = parts;
        // The type's name decides: one that contains "One" keeps buttonLabel, any other keeps the
        // left and right pair. A pattern cuts from the white space before a label to the end of
        // its line, so each label in `parts` must stay on a line of its own. Matching is
        // case-sensitive, so "buttonLabel" is not found inside "leftButtonLabel".
        if (type.contains("One"))
            labels.remove(QRegularExpression("\\s*(left|right)ButtonLabel:[^\\n]*"));
        else
            labels.remove(QRegularExpression("\\s*buttonLabel:[^\\n]*"));
        // The popup reads its record through parent.rec, so it must stay a direct child of the
        // holder. The holder's width of 300 is what the cards are expected to span, and the
        // horizontal sums build on it.
        QQuickItem* holder = make("Item { property var rec; width: 300; " + type
                        + " { objectName: \"popup\"; record: parent.rec; " + labels + "\n" + extra + " } }",
                {{"rec", record}});
        // Null when the scene could not be made, so callers assert on the result before they use
        // it.
        return holder ? part(holder, "popup") : nullptr;
    }
};

} // namespace

TEST_F(PopupTest, TitleShowsOnlyWithBothTitleAndFont)
{
    struct Case
    {
        const char* name;
        std::optional<QString> title;
        std::optional<FontData> font;
        bool shown;
    };
    // What decides is whether both optionals hold a value, not what the text inside is.
    const Case cases[] = {
            {"TitleWithoutFont", QString("Notice"), std::nullopt, false},
            {"FontWithoutTitle", std::nullopt, FontTokens::semiBold14(), false},
            {"EmptyTitleWithFont", QString(""), FontTokens::semiBold14(), true},
            {"KeyIsShownAsItStands", QString("Popup_Network_Error"), FontTokens::semiBold14(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QQuickItem* card = popup("BasicOnePopup", QVariant::fromValue(oneRecord(c.title, c.font)));
        ASSERT_NE(card, nullptr);
        QQuickItem* title = part(card, "title");
        QQuickItem* message = part(card, "message");
        EXPECT_EQ(part(card, "titleRow")->isVisible(), c.shown);
        // A hidden title must take no room, not even its padding of 7. The message then starts at
        // 20 and the card is 20 + 30 + 16 + 24 + 20 = 110 high. A shown title adds its own height
        // plus 7 to both.
        const qreal titleRoom = c.shown ? title->height() + 7 : 0;
        EXPECT_EQ(rect(message, card).top(), 20 + titleRoom);
        if (c.shown) {
            EXPECT_EQ(title->property("text").toString(), *c.title);
        }
        // content 30, contentSpacing 16, button 24, paddings 20 + 20
        EXPECT_EQ(card->height(), 20 + titleRoom + 30 + 16 + 24 + 20);
    }
}

TEST_F(PopupTest, CardSpansItsParentWithNarrowContentCentred)
{
    QQuickItem* card = popup("BasicOnePopup", QVariant::fromValue(oneRecord(std::nullopt, std::nullopt)));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->width(), 300);
    // The message, 100 wide, starts at (300 - 100) / 2 = 100, and the button, 60 wide, at (300 -
    // 60) / 2 = 120. The button's top is 20 + 30 + 16 = 66.
    EXPECT_EQ(rect(part(card, "message"), card), QRectF(100, 20, 100, 30));
    EXPECT_EQ(rect(part(card, "button"), card), QRectF(120, 20 + 30 + 16, 60, 24));
    EXPECT_TRUE(part(card, "clipBody")->clip()); // square corners still clip
}

TEST_F(PopupTest, OneButtonReportsEveryPress)
{
    QQuickItem* card = popup("BasicOnePopup", QVariant::fromValue(oneRecord(std::nullopt, std::nullopt)));
    ASSERT_NE(card, nullptr);
    // The signal is given in string form because it is declared by a QML type, which has no C++
    // member to point at. The signature is part of the string: the two-button popups are spied on
    // with click(bool).
    QSignalSpy clicks(card, SIGNAL(click()));
    click(part(card, "button"));
    click(part(card, "button"));
    EXPECT_EQ(clicks.count(), 2);
}

TEST_F(PopupTest, TwoButtonsReportLeftFalseRightTrueInBothArrangements)
{
    struct Case
    {
        const char* name;
        ButtonAlignment alignment;
        qreal spacing;
    };
    // Side by side the pair is 50 + 10 + 90 = 150 wide and runs from 75 to 225. Touching, it is
    // 140 wide and starts at 80. Stacked, each button is centred on 150 by itself.
    const Case cases[] = {{"SideBySide", ButtonAlignment::horizontal, 10},
            {"Touching", ButtonAlignment::horizontal, 0}, {"Stacked", ButtonAlignment::vertical, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QQuickItem* card = popup("BasicTwoPopup", QVariant::fromValue(twoRecord(c.alignment, c.spacing)));
        ASSERT_NE(card, nullptr);
        QSignalSpy clicks(card, SIGNAL(click(bool)));
        const QRectF left = rect(part(card, "leftButton"), card);
        const QRectF right = rect(part(card, "rightButton"), card);
        EXPECT_EQ(left.size(), QSizeF(50, 24)); // each as large as its label
        EXPECT_EQ(right.size(), QSizeF(90, 30));
        if (c.alignment == ButtonAlignment::horizontal) {
            // QRectF::right() is exactly left plus width, without the one-pixel offset of QRect,
            // so this difference is the gap itself.
            EXPECT_EQ(right.left() - left.right(), c.spacing);
            EXPECT_EQ(left.left() - 0, 300 - right.right()); // the pair is centred
            EXPECT_EQ(left.center().y(), right.center().y());
        } else {
            EXPECT_EQ(right.top() - left.bottom(), c.spacing);
            EXPECT_EQ(left.center().x(), 150);
            EXPECT_EQ(right.center().x(), 150);
        }
        click(part(card, "leftButton"));
        click(part(card, "rightButton"));
        // Asserted, not just expected, because the next lines would read past the end of a shorter
        // list.
        ASSERT_EQ(clicks.count(), 2);
        EXPECT_EQ(clicks.at(0).at(0).toBool(), false);
        EXPECT_EQ(clicks.at(1).at(0).toBool(), true);
    }
}

TEST_F(PopupTest, LabelsThatFillShareTheRow)
{
    // Written out in full because popup() supplies labels of fixed size, while these ask the row
    // to stretch them.
    QQuickItem* holder = make(R"(
        Item {
            property var rec
            width: 300
            BasicTwoPopup {
                objectName: "popup"
                record: parent.rec
                content: Component { Item { implicitWidth: 10; implicitHeight: 10 } }
                leftButtonLabel: Component { Rectangle { Layout.fillWidth: true; implicitWidth: 40; implicitHeight: 24 } }
                rightButtonLabel: Component { Rectangle { Layout.fillWidth: true; implicitWidth: 80; implicitHeight: 24 } }
            }
        })",
            {{"rec", QVariant::fromValue(twoRecord(ButtonAlignment::horizontal, 10))}});
    ASSERT_NE(holder, nullptr);
    QQuickItem* card = part(holder, "popup");
    // The paddings leave 300 - 20 - 20 = 260, and the gap of 10 leaves 250, so each button gets
    // 125 although the labels' implicit widths are 40 and 80. The right one starts at 20 + 125 +
    // 10 = 155.
    EXPECT_EQ(rect(part(card, "leftButton"), card), QRectF(20, 26 + 10 + 16, 125, 24));
    EXPECT_EQ(rect(part(card, "rightButton"), card), QRectF(155, 26 + 10 + 16, 125, 24));
}

TEST_F(PopupTest, CallbacksRunWhenTheOwnerHidesThePopupFirst)
{
    // The popup renderer hides the dialog and then runs the raiser's callback, from the button's own signal.
    QQuickItem* owner = make(R"(
        Item {
            id: owner
            property var rec
            property var calls: []
            width: 300; height: 300
            Loader {
                id: loader
                objectName: "loader"
                width: 300
                sourceComponent: BasicTwoPopup {
                    objectName: "popup"
                    record: owner.rec
                    content: Component { Item { implicitWidth: 10; implicitHeight: 10 } }
                    leftButtonLabel: Component { Rectangle { implicitWidth: 50; implicitHeight: 24 } }
                    rightButtonLabel: Component { Rectangle { implicitWidth: 50; implicitHeight: 24 } }
                    onClick: value => {
                        loader.active = false
                        owner.calls = owner.calls.concat([value])
                    }
                }
            }
        })",
            {{"rec", QVariant::fromValue(twoRecord(ButtonAlignment::horizontal, 10))}});
    ASSERT_NE(owner, nullptr);
    click(part(part(owner, "popup"), "rightButton"));
    QTest::qWait(50); // the deferred deletion of the popup runs
    // One entry, true for the right button. A handler cut off with its popup would leave the list
    // empty, and a second run would add another entry.
    EXPECT_EQ(owner->property("calls").toList(), QVariantList{true});
    EXPECT_EQ(ravix::test::QuickFixture::part(owner, "popup"), nullptr);
}

TEST_F(PopupTest, DividerCardsPadOnlyTheMessageAndCrossTheCardWithTheLine)
{
    struct Case
    {
        const char* name;
        ButtonAlignment alignment;
        qreal dividerHeight;
    };
    const Case cases[] = {{"TallBar", ButtonAlignment::horizontal, 60},
            {"NoBarHeight", ButtonAlignment::horizontal, 0}, {"Stacked", ButtonAlignment::vertical, 60},
            {"StackedIgnoresHeight", ButtonAlignment::vertical, 0}};
    // Carries the card's height from the first stacked case to the second, which differs only in
    // dividerHeight. The comparison needs both stacked cases in the table.
    std::optional<qreal> stackedHeight;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DivideTwoPopupData data{.dividerColor = Qt::red,
                .dividerHeight = c.dividerHeight,
                .buttonSpacing = 8,
                .buttonAlignment = c.alignment,
                .backgroundColor = Qt::white,
                .horizontalPadding = 40,
                .verticalPadding = 12,
                .titleColor = ink,
                .shadow = noShadow};
        QQuickItem* card = popup("DivideTwoPopup", QVariant::fromValue(data));
        ASSERT_NE(card, nullptr);
        const QRectF line = rect(part(card, "line"), card);
        const QRectF left = rect(part(card, "leftButton"), card);
        const QRectF right = rect(part(card, "rightButton"), card);
        const QRectF divider = rect(part(card, "buttonDivider"), card);
        EXPECT_EQ(line, QRectF(0, 12 + 30 + 12, 300, 1)); // edge to edge, verticalPadding under the content
        if (c.alignment == ButtonAlignment::horizontal) {
            // The row is as tall as the larger of the bar and the taller label, 30. The line ends
            // at 55, so a bar of 60 centres the buttons at 85 and makes the card 115 high; with no
            // bar height they centre at 70 and the card is 85 high.
            const qreal rowHeight = std::max<qreal>(30, c.dividerHeight);
            // The spacing of 8 applies on both sides of the bar, which is 1 wide, so the buttons
            // are 17 apart.
            EXPECT_EQ(right.left() - left.right(), 2 * 8 + 1);
            EXPECT_EQ(divider.size(), QSizeF(1, c.dividerHeight));
            EXPECT_EQ(left.center().y(), line.bottom() + rowHeight / 2); // nothing between line and buttons
            EXPECT_EQ(right.center().y(), line.bottom() + rowHeight / 2);
            EXPECT_EQ(card->height(), line.bottom() + rowHeight);
        } else {
            // Stacked, the bar becomes a second line across the whole card. A left button 24 high
            // runs from 55 to 79, the bar lies at 87 and the right button starts at 88 + 8 = 96.
            EXPECT_EQ(left.top(), line.bottom());
            EXPECT_EQ(divider, QRectF(0, left.bottom() + 8, 300, 1));
            EXPECT_EQ(right.top(), divider.bottom() + 8);
            if (stackedHeight) {
                EXPECT_EQ(card->height(), *stackedHeight);
            }
            stackedHeight = card->height();
        }
    }

    const DivideOnePopupData one{.dividerColor = Qt::red,
            .backgroundColor = Qt::white,
            .horizontalPadding = 40,
            .verticalPadding = 12,
            .titleColor = ink,
            .shadow = noShadow};
    QQuickItem* card = popup("DivideOnePopup", QVariant::fromValue(one));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(rect(part(card, "line"), card), QRectF(0, 54, 300, 1));
    // The button starts right under the line, at 54 + 1 = 55, and the card ends with it at 79:
    // verticalPadding is not added below the button.
    EXPECT_EQ(rect(part(card, "button"), card), QRectF(120, 55, 60, 24));
    EXPECT_EQ(card->height(), 55 + 24);
}

TEST_F(PopupTest, HeaderPopupsMoveTheHeaderByItsMeasuredHeight)
{
    struct Case
    {
        const char* name;
        VerticalAlignment alignment;
        qreal roomAbove; // how much taller than the card the popup is
    };
    // The header is 40 high. With top it stands wholly above the card, with center half of it
    // does, and with bottom it lies inside the card. The text baseline case is expected to place
    // it as bottom does.
    const Case cases[] = {{"Top", VerticalAlignment::top, 40}, {"Center", VerticalAlignment::center, 20},
            {"Bottom", VerticalAlignment::bottom, 0}, {"Baseline", VerticalAlignment::firstTextBaseline, 0}};
    // A visible shadow is used on purpose for the sums below: none of them has a term for it, so
    // it must not add to the measured sizes.
    const ShadowData shadow(QColor(0, 0, 0, 80), 6, 0, 2);
    for (const bool two : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(two ? "HeaderTwoPopup " : "HeaderOnePopup ") + c.name);
            // The two record types differ, so each branch wraps its own in a QVariant to give the
            // conditional one type.
            const QVariant record = two ? QVariant::fromValue(HeaderTwoPopupData{.buttonSpacing = 10,
                                            .backgroundColor = Qt::white,
                                            .horizontalPadding = 15,
                                            .verticalPadding = 20,
                                            .contentSpacing = 16,
                                            .cornerRadius = 12,
                                            .titleColor = ink,
                                            .headerAlignment = c.alignment,
                                            .shadow = shadow})
                                        : QVariant::fromValue(HeaderOnePopupData{.backgroundColor = Qt::white,
                                                .horizontalPadding = 15,
                                                .verticalPadding = 20,
                                                .contentSpacing = 16,
                                                .cornerRadius = 12,
                                                .titleColor = ink,
                                                .headerAlignment = c.alignment,
                                                .shadow = shadow});
            QQuickItem* popupItem = popup(two ? "HeaderTwoPopup" : "HeaderOnePopup", record,
                    "header: Component { Rectangle { objectName: \"badge\"; implicitWidth: 80; "
                    "implicitHeight: 40; "
                    "color: \"orange\" } }");
            ASSERT_NE(popupItem, nullptr);
            QQuickItem* card = part(popupItem, "card");
            QQuickItem* header = part(popupItem, "badge");
            // The card's place depends on the header's measured height and may settle only after
            // loading, so the test polls for it. The rectangles below are read afterwards, or they
            // could mix two layouts.
            ASSERT_TRUE(ravix::test::eventually([&] { return rect(card, popupItem).top(); }, c.roomAbove))
                    << "the card never settled under its header";
            const QRectF cardRect = rect(card, popupItem);
            const QRectF headerRect = rect(header, popupItem);
            EXPECT_EQ(popupItem->height(), cardRect.height() + c.roomAbove);
            EXPECT_EQ(headerRect.top(), 0);
            EXPECT_EQ(headerRect.center().x(), cardRect.center().x());
            // The overlap is the part of the header that is not above the card: 0 for top, 20 for
            // center and 40 for the other two.
            EXPECT_EQ(headerRect.bottom() - cardRect.top(),
                    40 - c.roomAbove); // how far it reaches into the card
            // The buttons' row is as tall as its tallest label: 24 for the one button, 30 for the pair.
            EXPECT_EQ(cardRect.height(), 20 + 30 + 16 + (two ? 30 : 24) + 20);
        }
    }
}

TEST_F(PopupTest, HeaderTwoPopupReportsLeftFalseRightTrueUnderItsHeader)
{
    const HeaderTwoPopupData data{.buttonSpacing = 10,
            .backgroundColor = Qt::white,
            .horizontalPadding = 15,
            .verticalPadding = 20,
            .contentSpacing = 16,
            .cornerRadius = 12,
            .titleColor = ink,
            .headerAlignment = VerticalAlignment::center,
            .shadow = noShadow};
    QQuickItem* popupItem = popup("HeaderTwoPopup", QVariant::fromValue(data),
            "header: Component { Rectangle { objectName: \"badge\"; implicitWidth: 80; implicitHeight: 40 } "
            "}");
    ASSERT_NE(popupItem, nullptr);
    // The spy watches the outer popup item, not the inner card, so the buttons' signal has to come
    // out at the top level.
    QSignalSpy clicks(popupItem, SIGNAL(click(bool)));
    QQuickItem* card = part(popupItem, "card");
    ASSERT_TRUE(ravix::test::eventually([&] { return rect(card, popupItem).top(); }, 20))
            << "the card never settled under its header";
    const QRectF cardRect = rect(card, popupItem);
    const QRectF left = rect(part(popupItem, "leftButton"), popupItem);
    const QRectF right = rect(part(popupItem, "rightButton"), popupItem);
    EXPECT_EQ(left.size(), QSizeF(50, 24));
    EXPECT_EQ(right.size(), QSizeF(90, 30));
    EXPECT_EQ(right.left() - left.right(), 10);
    EXPECT_EQ(left.left() - cardRect.left(),
            cardRect.right() - right.right()); // the pair is centred in the card
    // At 30 the right button is the taller one and fills the row, so it alone must end exactly at
    // the bottom padding of 20.
    EXPECT_EQ(right.bottom(), cardRect.bottom() - 20);
    EXPECT_TRUE(cardRect.contains(left) && cardRect.contains(right));
    click(part(popupItem, "leftButton"));
    click(part(popupItem, "rightButton"));
    ASSERT_EQ(clicks.count(), 2);
    EXPECT_EQ(clicks.at(0).at(0).toBool(), false);
    EXPECT_EQ(clicks.at(1).at(0).toBool(), true);
}

} // namespace ravix::test
