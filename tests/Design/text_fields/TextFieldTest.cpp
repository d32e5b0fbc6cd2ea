/*
 * Builds the kit's QML text fields in a test window, feeds them records of colours, fonts and
 * paddings, and checks their geometry, focus and masking. Most tests take a record from one of the
 * two builders below, pass it through field(), and then look up named pieces such as "box",
 * "input" or "outline" inside the result. Expected positions are computed from the record's
 * numbers, so a changed number there must be followed into the tests. Keys go to the window rather
 * than to an item, so a field has to be clicked before anything is typed into it.
 */
#include "tests/Design/KitFixture.h"

#include "Design/tokens/ColorTokens.h"
#include "Design/tokens/FontTokens.h"
#include "Design/text_fields/TextFieldData.h"

#include <QSignalSpy>
#include <QTest>

namespace ravix::test {
namespace {

const QColor ink(0x22, 0x22, 0x22);

// Line height 22 (regular13), vertical padding 10: boxes 42 high.
DescriptionTextFieldData describedRecord(std::optional<QString> title = std::nullopt, qreal outlineWidth = 1,
        QString iconEnable = {}, QString iconDisable = {})
{
    // The paddings and spacings here all differ (3, 6, 10, 12, 5, 7, 9), so a field that mixed two
    // of them up would land at a wrong coordinate. Tests repeat these values as plain numbers in
    // their expectations.
    return DescriptionTextFieldData{.backgroundColor = Qt::white,
            .outlineWidth = outlineWidth,
            .outlineColor = Qt::gray,
            .textColor = ink,
            .font = FontTokens::regular13(),
            .title = std::move(title),
            .titleColor = ink,
            .titleHorizontalPadding = 3,
            .titleSpacing = 6,
            .placeholder = "Placeholder",
            .placeholderColor = Qt::gray,
            .cornerRadius = 4,
            .verticalPadding = 10,
            .horizontalPadding = 12,
            .descriptionFont = FontTokens::regular12(),
            .descriptionColor = Qt::red,
            .descriptionHorizontalPadding = 5,
            .descriptionSpacing = 7,
            .iconEnable = std::move(iconEnable),
            .iconDisable = std::move(iconDisable),
            .iconSize = 16,
            .iconPadding = 9};
}

// Unlike the record above it has no description, icons or title padding, and its title gap is 8
// instead of 6, which the title tests add by hand.
TitleTextFieldData titledRecord(std::optional<QString> title)
{
    return TitleTextFieldData{.backgroundColor = Qt::white,
            .outlineWidth = 2,
            .outlineColor = Qt::gray,
            .textColor = ink,
            .font = FontTokens::regular13(),
            .title = std::move(title),
            .titleColor = ink,
            .titleSpacing = 8,
            .placeholder = "Placeholder",
            .placeholderColor = Qt::gray,
            .cornerRadius = 4,
            .verticalPadding = 10,
            .horizontalPadding = 12};
}

class TextFieldTest : public KitFixture
{
protected:
    // The type and the extra text are pasted into QML source, so extra must be valid QML for the
    // body of that type. The record cannot be written as source, so it travels as the holder's
    // property and is bound through parent.rec. Returns null when the holder could not be made,
    // which callers assert on before using the field.
    QQuickItem* field(const QString& type, const QVariant& record, const QString& extra = {})
    {
        QQuickItem* holder = make("Item { property var rec; width: 300; " + type
                        + " { objectName: \"field\"; record: parent.rec; " + extra + " } }",
                {{"rec", record}});
        return holder ? part(holder, "field") : nullptr;
    }

    // Clicks one key per character, then lets the scene settle once at the end. toLatin1() gives 0
    // for a character outside Latin-1, so pass plain Latin text.
    void type(const QString& text)
    {
        for (const QChar character : text)
            QTest::keyClick(&quick.window(), character.toLatin1());
        quick.settle();
    }

    // What the input draws, which differs from the field's text while the password is masked.
    QString displayText(QQuickItem* field)
    {
        return part(field, "input")->property("displayText").toString();
    }
};

} // namespace

TEST_F(TextFieldTest, RowsFollowTitleAndDescriptionAndTheBoxIsLineHeightPlusPaddings)
{
    struct Case
    {
        const char* name;
        // No title and an empty title are separate cases: the first drops the row, the second
        // keeps it with its height and spacing.
        std::optional<QString> title;
        QString description;
        bool titleRow;
        bool descriptionRow;
    };
    const Case cases[] = {
            {"NoTitleNoDescription", std::nullopt, "", false, false},
            {"EmptyTitleKeepsItsRow", QString(""), "", true, false},
            {"TitleAndOneCharacterDescription", QString("ID"), "x", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QQuickItem* text = field("DescriptionTextField", QVariant::fromValue(describedRecord(c.title)),
                "description: \"" + c.description + "\"");
        ASSERT_NE(text, nullptr);
        QQuickItem* box = part(text, "box");
        QQuickItem* titleRow = part(text, "titleRow");
        QQuickItem* descriptionRow = part(text, "descriptionRow");
        EXPECT_EQ(box->height(), 42);
        EXPECT_EQ(box->width(), 300);
        EXPECT_EQ(titleRow->isVisible(), c.titleRow);
        EXPECT_EQ(descriptionRow->isVisible(), c.descriptionRow);
        // The title's height depends on its font, so it is read from the item and not written as a
        // number.
        const qreal titleHeight = c.titleRow ? part(text, "title")->height() + 6 : 0; // + titleSpacing
        EXPECT_EQ(box->y(), titleHeight);
        if (c.titleRow) {
            EXPECT_EQ(part(text, "title")->x(), 3);
        }
        if (c.descriptionRow) {
            // The description starts 7 below the box, yet the total height on the next line adds
            // no 7: the spacing is part of the description row's own height.
            EXPECT_EQ(rect(part(text, "description"), text).topLeft(), QPointF(5, titleHeight + 42 + 7));
            EXPECT_EQ(text->height(), titleHeight + 42 + descriptionRow->height());
        } else {
            EXPECT_EQ(text->height(), titleHeight + 42);
        }
    }
}

TEST_F(TextFieldTest, PlaceholderShowsOnlyWhileTheTextIsEmpty)
{
    QQuickItem* text = field("DescriptionTextField", QVariant::fromValue(describedRecord()));
    ASSERT_NE(text, nullptr);
    QSignalSpy edited(text, SIGNAL(textEdited()));
    QQuickItem* placeholder = part(text, "placeholder");
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_EQ(placeholder->x(), 12); // horizontalPadding alone

    click(part(text, "box"));
    EXPECT_TRUE(text->hasActiveFocus());
    // A space counts as text, so the placeholder must go by the length and not by trimmed content.
    QTest::keyClick(&quick.window(), Qt::Key_Space);
    quick.settle();
    EXPECT_EQ(text->property("text").toString(), " ");
    EXPECT_FALSE(placeholder->isVisible());
    EXPECT_EQ(edited.count(), 1);
    QTest::keyClick(&quick.window(), Qt::Key_Backspace);
    quick.settle();
    EXPECT_TRUE(placeholder->isVisible());
}

TEST_F(TextFieldTest, HalfTheOutlineInsetsTheInputAndTheStrokeIsCentredOnTheEdge)
{
    for (const qreal width : {0.0, 4.0}) {
        SCOPED_TRACE(width);
        QQuickItem* text =
                field("DescriptionTextField", QVariant::fromValue(describedRecord(std::nullopt, width)));
        ASSERT_NE(text, nullptr);
        QQuickItem* box = part(text, "box");
        EXPECT_EQ(part(text, "input")->x(), 12 + width / 2);
        // The stroke lies half outside the box: a width of 4 gives a rectangle from -2, -2 that is
        // 304 by 46, while the input moves in by 2, to 14.
        EXPECT_EQ(rect(part(text, "outline"), box), QRectF(-width / 2, -width / 2, 300 + width, 42 + width));
        EXPECT_EQ(box->height(), 42); // the outline never changes the box
    }
}

TEST_F(TextFieldTest, SecureFieldMasksAndItsEyeButtonAsksForTheOtherState)
{
    struct Case
    {
        const char* name;
        // iconEnable is the button's picture while the password is hidden, iconDisable while it is
        // shown; an empty name means no button in that state.
        QString iconEnable;
        QString iconDisable;
        bool buttonWhileHidden;
        bool buttonWhileShown;
    };
    const Case cases[] = {
            {"BothIcons", "Eye_Enable", "Eye_Disable", true, true},
            {"NoIcons", "", "", false, false},
            {"OnlyWhileShown", "", "Eye_Disable", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The field asks through the signal, and the handler given here plays the owner by writing
        // the answer back. Without it a click on the eye would leave the password masked.
        QQuickItem* secure = field("DescriptionSecureField",
                QVariant::fromValue(describedRecord(std::nullopt, 1, c.iconEnable, c.iconDisable)),
                "onShowPasswordRequested: show => isShowPassword = show");
        ASSERT_NE(secure, nullptr);
        QSignalSpy requests(secure, SIGNAL(showPasswordRequested(bool)));
        QQuickItem* input = part(secure, "input");
        QQuickItem* eye = part(secure, "eye");
        secure->setProperty("text", "hunter2");
        quick.settle();

        EXPECT_EQ(input->property("echoMode").toInt(), 2); // TextInput.Password
        EXPECT_NE(displayText(secure), "hunter2");
        EXPECT_EQ(displayText(secure).size(), 7);
        EXPECT_FALSE(input->property("selectByMouse").toBool());
        EXPECT_EQ(eye->isVisible(), c.buttonWhileHidden);
        if (c.buttonWhileHidden) {
            // The eye sits iconPadding from the right edge, at 300 - 9 - 16 = 275, and is centred
            // vertically: (42 - 16) / 2 = 13.
            EXPECT_EQ(rect(eye, part(secure, "box")), QRectF(300 - 9 - 16, 13, 16, 16));
            click(eye);
        } else {
            secure->setProperty("isShowPassword", true); // only the owner can show them
            quick.settle();
        }

        EXPECT_EQ(displayText(secure), "hunter2");
        EXPECT_EQ(input->property("echoMode").toInt(), 0); // TextInput.Normal
        EXPECT_EQ(part(secure, "box")->height(), 42);
        EXPECT_EQ(eye->isVisible(), c.buttonWhileShown);
        if (c.buttonWhileShown) {
            click(eye);
            EXPECT_EQ(displayText(secure).size(), 7);
            EXPECT_NE(displayText(secure), "hunter2");
            EXPECT_EQ(eye->isVisible(), c.buttonWhileHidden); // the button goes with iconEnable absent
        }
        // Masking changes the display alone; the text survives each switch.
        EXPECT_EQ(secure->property("text").toString(), "hunter2");
        // One request per click: two with both icons, none without icons, one for OnlyWhileShown.
        // Setting the property directly must not raise the signal.
        const int expectedRequests = (c.buttonWhileHidden ? 1 : 0) + (c.buttonWhileShown ? 1 : 0);
        ASSERT_EQ(requests.count(), expectedRequests);
        if (expectedRequests > 0) {
            // The last click is made while the password is shown, so the last request asks to hide
            // it.
            EXPECT_EQ(requests.last().at(0).toBool(), false);
        }
    }
}

TEST_F(TextFieldTest, ShowingThePasswordKeepsTheFocus)
{
    QQuickItem* secure = field("DescriptionSecureField", QVariant::fromValue(describedRecord()));
    ASSERT_NE(secure, nullptr);
    click(part(secure, "box"));
    type("abc");
    secure->setProperty("isShowPassword", true);
    quick.settle();
    EXPECT_TRUE(part(secure, "input")->hasActiveFocus());
    // Typed without another click, so the letter arrives only if the input kept the focus through
    // the change of echo mode.
    type("d");
    EXPECT_EQ(secure->property("text").toString(), "abcd");
}

TEST_F(TextFieldTest, TheOwnerSwapsTheLookOnFocusAndOnAnEmptySubmit)
{
    // Each record is a binding on activeFocus, so the look follows the focus by itself. emptyError
    // changes on accept alone, and the focused look takes precedence over it.
    QQuickItem* owner = make(R"(
        Column {
            property bool emptyError: false
            width: 300
            spacing: 10
            DescriptionTextField {
                id: id
                objectName: "id"
                record: activeFocus ? Presets.inputIDFocused : (parent.emptyError ? Presets.inputIDEmpty : Presets.inputID)
                onAccepted: parent.emptyError = text.length === 0
            }
            DescriptionSecureField {
                objectName: "password"
                record: activeFocus ? Presets.inputPasswordFocused : Presets.inputPassword
            }
        })");
    ASSERT_NE(owner, nullptr);
    QQuickItem* id = part(owner, "id");
    QQuickItem* password = part(owner, "password");
    // Reads the colour afresh at each call, since the bindings change it between checks.
    const auto outline = [&](QQuickItem* field) {
        return part(field, "outline")->property("strokeColor").value<QColor>();
    };
    EXPECT_EQ(outline(id), Color::Gray::gray30());
    click(id);
    EXPECT_EQ(outline(id), Color::Brand::primaryMain());
    QTest::keyClick(&quick.window(), Qt::Key_Return); // submitted empty
    // Return leaves the focus in the first field, which would go on showing its focused look.
    // Moving the focus away lets the emptyError branch choose the record; without the error the
    // outline would be back at gray30.
    click(password);
    EXPECT_EQ(outline(password), Color::Brand::primaryMain());
    EXPECT_EQ(outline(id), Color::Brand::primaryMain()); // the empty-ID look
    EXPECT_EQ(part(id, "box")->height(), 42);
}

TEST_F(TextFieldTest, TitleFieldsGapOnlyUnderATitle)
{
    for (const auto& title : {std::optional<QString>(), std::optional<QString>("Name")}) {
        SCOPED_TRACE(title.value_or("none").toStdString());
        QQuickItem* text = field("TitleTextField", QVariant::fromValue(titledRecord(title)));
        ASSERT_NE(text, nullptr);
        // The gap belongs to the title: without one the box starts at 0, not at 8.
        const qreal expectedY = title ? part(text, "title")->height() + 8 : 0;
        EXPECT_EQ(part(text, "box")->y(), expectedY);
        EXPECT_EQ(part(text, "box")->height(), 42);
        EXPECT_EQ(text->height(), expectedY + 42);
    }

    QQuickItem* secure = field("TitleSecureField", QVariant::fromValue(titledRecord(std::nullopt)));
    ASSERT_NE(secure, nullptr);
    EXPECT_EQ(part(secure, "input")->property("echoMode").toInt(), 2);
    EXPECT_FALSE(part(secure, "eye")->isVisible()); // no control of its own
}

TEST_F(TextFieldTest, MultilineFieldWithAHeightPutsTheTextAtTheTop)
{
    struct Case
    {
        const char* name;
        // The height of the text area without its paddings: 120 gives a box of 120 + 2 * 10 = 140.
        // Without a value the box is one line high, 22 + 20 = 42.
        std::optional<qreal> height;
        qreal boxHeight;
    };
    const Case cases[] = {{"OneLine", std::nullopt, 42}, {"Fixed120", 120, 140}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MultilineTextFieldData data{.backgroundColor = Qt::white,
                .outlineWidth = 2,
                .outlineColor = Qt::gray,
                .textColor = ink,
                .font = FontTokens::regular13(),
                .titleColor = ink,
                .titleSpacing = 8,
                .placeholder = "Message",
                .placeholderColor = Qt::gray,
                .cornerRadius = 4,
                .verticalPadding = 10,
                .horizontalPadding = 12,
                .height = c.height};
        QQuickItem* text = field("MultilineTextField", QVariant::fromValue(data));
        ASSERT_NE(text, nullptr);
        QQuickItem* input = part(text, "input");
        EXPECT_EQ(part(text, "box")->height(), c.boxHeight);
        if (c.height) {
            EXPECT_EQ(input->y(), 10 + 1); // verticalPadding + half the outline
        } else {
            // The middle of the 42 high box is 21; the half pixel of tolerance allows for rounding
            // of the input's position.
            EXPECT_NEAR(input->y() + input->height() / 2, 21, 0.5); // centred
        }
    }
}

} // namespace ravix::test
