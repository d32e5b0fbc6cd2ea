/*
 * Fills the style records for the popup buttons and the two-button card; both buttons come from
 * one helper and differ only in text and fill colour, so padding, border and corners match when
 * they stand side by side.
 */
#include "RAVIX/core/Popup/PopupLooks.h"

#include "Design/tokens/ColorTokens.h"
#include "Design/tokens/FontTokens.h"

namespace ravix {

namespace {

// The border is primaryDark in both looks: it outlines the white button and merges into the filled
// one.
OutlineBoxLabelData buttonLabel(const QString& text, const QColor& textColor, const QColor& background)
{
    return OutlineBoxLabelData{.text = text,
            .textColor = textColor,
            .font = FontTokens::semiBold13(),
            .iconColor = Qt::transparent,
            .backgroundColor = background,
            .background = LinearGradientData({}, QPointF(0.5, 0), QPointF(0.5, 1)),
            .borderColor = Color::Brand::primaryDark(),
            .borderWidth = 1,
            .spacing = 0,
            .horizontalPadding = 0,
            .verticalPadding = 8,
            .cornerRadius = 4};
}

} // namespace

OutlineBoxLabelData PopupLooks::outlinedButton(const QString& text)
{
    return buttonLabel(text, Color::Brand::primaryDark(), Qt::white);
}

OutlineBoxLabelData PopupLooks::filledButton(const QString& text)
{
    return buttonLabel(text, Qt::white, Color::Brand::primaryDark());
}

BasicTwoPopupData PopupLooks::twoButtonCard()
{
    // Designated initializers must keep the order in which the struct declares its fields.
    return BasicTwoPopupData{.buttonSpacing = 10,
            .backgroundColor = Qt::white,
            .horizontalPadding = 20,
            .verticalPadding = 26,
            .contentSpacing = 16,
            .cornerRadius = 0,
            .titleColor = Qt::transparent,
            .titlePadding = 0,
            .shadow = ShadowData(Qt::transparent, 0, 0, 0)};
}

} // namespace ravix
