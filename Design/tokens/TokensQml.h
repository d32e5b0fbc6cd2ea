/*
 * Puts the C++ design tokens within reach of QML as one singleton object per engine. Each property
 * reads through a getter that forwards to Color or FontTokens and holds no state of its own, so
 * values are changed there and not here. The properties are constant and have no change signal:
 * bindings read them and are not told of later changes, so a getter must keep returning the same
 * value. A new token needs both a property and a getter of the name given after READ.
 */
#pragma once

#include "Design/tokens/ColorTokens.h"
#include "Design/tokens/FontData.h"
#include "Design/tokens/FontTokens.h"

#include <QObject>
#include <QQmlEngine>

namespace ravix {

// The colour and typography tokens for QML: `Tokens.gray40`, `Tokens.semiBold14`.
class TokensQml : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Tokens)
    QML_SINGLETON
    Q_PROPERTY(QColor primaryMain READ primaryMain CONSTANT FINAL)
    Q_PROPERTY(QColor primaryLight READ primaryLight CONSTANT FINAL)
    Q_PROPERTY(QColor primaryDark READ primaryDark CONSTANT FINAL)
    Q_PROPERTY(QColor primaryBase READ primaryBase CONSTANT FINAL)
    Q_PROPERTY(QColor secondaryMain READ secondaryMain CONSTANT FINAL)
    Q_PROPERTY(QColor secondaryLight READ secondaryLight CONSTANT FINAL)
    Q_PROPERTY(QColor secondaryDark READ secondaryDark CONSTANT FINAL)
    Q_PROPERTY(QColor secondaryBase READ secondaryBase CONSTANT FINAL)
    Q_PROPERTY(QColor tertiaryMain READ tertiaryMain CONSTANT FINAL)
    Q_PROPERTY(QColor tertiaryLight READ tertiaryLight CONSTANT FINAL)
    Q_PROPERTY(QColor tertiaryDark READ tertiaryDark CONSTANT FINAL)
    Q_PROPERTY(QColor tertiaryBase READ tertiaryBase CONSTANT FINAL)
    Q_PROPERTY(QColor gray05 READ gray05 CONSTANT FINAL)
    Q_PROPERTY(QColor gray10 READ gray10 CONSTANT FINAL)
    Q_PROPERTY(QColor gray15 READ gray15 CONSTANT FINAL)
    Q_PROPERTY(QColor gray20 READ gray20 CONSTANT FINAL)
    Q_PROPERTY(QColor gray25 READ gray25 CONSTANT FINAL)
    Q_PROPERTY(QColor gray30 READ gray30 CONSTANT FINAL)
    Q_PROPERTY(QColor gray35 READ gray35 CONSTANT FINAL)
    Q_PROPERTY(QColor gray40 READ gray40 CONSTANT FINAL)
    Q_PROPERTY(QColor gray45 READ gray45 CONSTANT FINAL)
    Q_PROPERTY(QColor gray50 READ gray50 CONSTANT FINAL)
    Q_PROPERTY(QColor gray55 READ gray55 CONSTANT FINAL)
    Q_PROPERTY(QColor gray60 READ gray60 CONSTANT FINAL)
    Q_PROPERTY(QColor gray65 READ gray65 CONSTANT FINAL)
    Q_PROPERTY(QColor gray70 READ gray70 CONSTANT FINAL)
    Q_PROPERTY(QColor gray75 READ gray75 CONSTANT FINAL)
    Q_PROPERTY(QColor gray80 READ gray80 CONSTANT FINAL)
    Q_PROPERTY(QColor gray85 READ gray85 CONSTANT FINAL)
    Q_PROPERTY(QColor gray90 READ gray90 CONSTANT FINAL)
    Q_PROPERTY(QColor gray95 READ gray95 CONSTANT FINAL)
    Q_PROPERTY(QColor dim10 READ dim10 CONSTANT FINAL)
    Q_PROPERTY(QColor dim20 READ dim20 CONSTANT FINAL)
    Q_PROPERTY(QColor dim30 READ dim30 CONSTANT FINAL)
    Q_PROPERTY(QColor dim40 READ dim40 CONSTANT FINAL)
    Q_PROPERTY(QColor dim50 READ dim50 CONSTANT FINAL)
    Q_PROPERTY(QColor dim60 READ dim60 CONSTANT FINAL)
    Q_PROPERTY(QColor dim70 READ dim70 CONSTANT FINAL)
    Q_PROPERTY(QColor dim80 READ dim80 CONSTANT FINAL)
    Q_PROPERTY(QColor dim90 READ dim90 CONSTANT FINAL)
    Q_PROPERTY(QColor error READ error CONSTANT FINAL)
    Q_PROPERTY(QColor shadow READ shadow CONSTANT FINAL)
    Q_PROPERTY(ravix::FontData regular12 READ regular12 CONSTANT FINAL)
    Q_PROPERTY(ravix::FontData regular13 READ regular13 CONSTANT FINAL)
    Q_PROPERTY(ravix::FontData regular14 READ regular14 CONSTANT FINAL)
    Q_PROPERTY(ravix::FontData medium12 READ medium12 CONSTANT FINAL)
    Q_PROPERTY(ravix::FontData semiBold12 READ semiBold12 CONSTANT FINAL)
    Q_PROPERTY(ravix::FontData semiBold13 READ semiBold13 CONSTANT FINAL)
    Q_PROPERTY(ravix::FontData semiBold14 READ semiBold14 CONSTANT FINAL)
    Q_PROPERTY(ravix::FontData semiBold16 READ semiBold16 CONSTANT FINAL)

public:
    using QObject::QObject;

    // Colours are returned by value, so QML gets a copy and cannot alter the token through it.
    QColor primaryMain() const { return Color::Brand::primaryMain(); }
    QColor primaryLight() const { return Color::Brand::primaryLight(); }
    QColor primaryDark() const { return Color::Brand::primaryDark(); }
    QColor primaryBase() const { return Color::Brand::primaryBase(); }
    // The three brand groups repeat the same four names, main, light, dark and base; the prefix is
    // all that separates them, so check it when copying a line.
    QColor secondaryMain() const { return Color::Brand::secondaryMain(); }
    QColor secondaryLight() const { return Color::Brand::secondaryLight(); }
    QColor secondaryDark() const { return Color::Brand::secondaryDark(); }
    QColor secondaryBase() const { return Color::Brand::secondaryBase(); }
    QColor tertiaryMain() const { return Color::Brand::tertiaryMain(); }
    QColor tertiaryLight() const { return Color::Brand::tertiaryLight(); }
    QColor tertiaryDark() const { return Color::Brand::tertiaryDark(); }
    QColor tertiaryBase() const { return Color::Brand::tertiaryBase(); }
    // The gray steps run from 05 to 95 in fives, nineteen in all. The number is part of the name
    // and no arithmetic is done on it, so Tokens.gray42 is simply undefined in QML.
    QColor gray05() const { return Color::Gray::gray05(); }
    QColor gray10() const { return Color::Gray::gray10(); }
    QColor gray15() const { return Color::Gray::gray15(); }
    QColor gray20() const { return Color::Gray::gray20(); }
    QColor gray25() const { return Color::Gray::gray25(); }
    QColor gray30() const { return Color::Gray::gray30(); }
    QColor gray35() const { return Color::Gray::gray35(); }
    QColor gray40() const { return Color::Gray::gray40(); }
    QColor gray45() const { return Color::Gray::gray45(); }
    QColor gray50() const { return Color::Gray::gray50(); }
    QColor gray55() const { return Color::Gray::gray55(); }
    QColor gray60() const { return Color::Gray::gray60(); }
    QColor gray65() const { return Color::Gray::gray65(); }
    QColor gray70() const { return Color::Gray::gray70(); }
    QColor gray75() const { return Color::Gray::gray75(); }
    QColor gray80() const { return Color::Gray::gray80(); }
    QColor gray85() const { return Color::Gray::gray85(); }
    QColor gray90() const { return Color::Gray::gray90(); }
    QColor gray95() const { return Color::Gray::gray95(); }
    // The dim steps run from 10 to 90 in tens. They come from a scope of their own, so dim20 and
    // gray20 are separate tokens despite the shared number.
    QColor dim10() const { return Color::Dim::dim10(); }
    QColor dim20() const { return Color::Dim::dim20(); }
    QColor dim30() const { return Color::Dim::dim30(); }
    QColor dim40() const { return Color::Dim::dim40(); }
    QColor dim50() const { return Color::Dim::dim50(); }
    QColor dim60() const { return Color::Dim::dim60(); }
    QColor dim70() const { return Color::Dim::dim70(); }
    QColor dim80() const { return Color::Dim::dim80(); }
    QColor dim90() const { return Color::Dim::dim90(); }
    // These two come from Color::Other, and their QML names carry no step number or group prefix.
    QColor error() const { return Color::Other::error(); }
    QColor shadow() const { return Color::Other::shadow(); }
    // Copies the shared record that FontTokens builds on first use; the string inside is
    // implicitly shared, so the copy is cheap. QML reads its fields as Tokens.regular12.size, here
    // 12, with lineHeight 18 and kerning -0.24.
    FontData regular12() const { return FontTokens::regular12(); }
    FontData regular13() const { return FontTokens::regular13(); }
    FontData regular14() const { return FontTokens::regular14(); }
    // The only medium style. Its fontType reads as 6 in QML, the position of pretendardMedium
    // counted from 0; the regular styles give 7 and the semi-bold ones 5.
    FontData medium12() const { return FontTokens::medium12(); }
    FontData semiBold12() const { return FontTokens::semiBold12(); }
    FontData semiBold13() const { return FontTokens::semiBold13(); }
    // Line height is not a fixed multiple of size: semiBold13 and semiBold14 both have 22, so a
    // size changed in QML does not bring a matching line height with it.
    FontData semiBold14() const { return FontTokens::semiBold14(); }
    FontData semiBold16() const { return FontTokens::semiBold16(); }
};

} // namespace ravix
