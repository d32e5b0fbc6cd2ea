/*
 * Builds the ready-made values that popups are drawn from: two button labels and a two-button
 * card. Both labels come from one helper with the same font, border width and padding, so a change
 * to those numbers reaches both looks at once.
 */
#include "RAVIX/core/PopupLooks.h"

#include "Design/ColorTokens.h"
#include "Design/FontTokens.h"

namespace ravix {

namespace {

// The two callers pass the same pair of colours, white and the dark brand colour, in opposite
// roles for text and background.
OutlineBoxLabelData buttonLabel(const QString& text, const QColor& textColor, const QColor& background)
{
    return OutlineBoxLabelData(text, textColor, FontTokens::semiBold13(), QString(), 0, Qt::transparent,
            IconAlignment::left, background, LinearGradientData({}, QPointF(0.5, 0), QPointF(0.5, 1)),
            Color::Brand::primaryDark(), std::nullopt, /*borderWidth*/ 1, /*spacing*/ 0, /*horizontalPadding*/ 0,
            /*verticalPadding*/ 8, /*cornerRadius*/ 4);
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
    // The shadow is transparent with zero for every measure, so the card shows none.
    return BasicTwoPopupData(/*buttonSpacing*/ 10, ButtonAlignment::horizontal, Qt::white, /*horizontalPadding*/ 20,
            /*verticalPadding*/ 26, /*contentSpacing*/ 16, /*cornerRadius*/ 0, std::nullopt, Qt::transparent,
            /*titlePadding*/ 0, std::nullopt, ShadowData(Qt::transparent, 0, 0, 0));
}

} // namespace ravix
