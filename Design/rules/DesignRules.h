#pragma once

#include "Design/tokens/FontData.h"
#include "Design/common/Kit.h"

#include <QObject>
#include <QQmlEngine>
#include <QVariant>

namespace ravix {

// The small rules of the kit's controls, kept out of the QML views.
class DesignRules
{
public:
    static constexpr qreal basicButtonPressedOpacity = 0.8;
    static constexpr qreal dismissMinimumDistance = 10;
    static constexpr qreal dismissThreshold = 100;
    static constexpr qreal underlineHeight = 1.0;

    // StatusButton: the hover view while hovered (when there is one), else the press view while pressed,
    // else the label.
    static Kit::StatusButtonView statusButtonView(bool isHover, bool hasHoverView, bool isPressed);

    // A drag that ends further right than the threshold dismisses; its vertical part does not count.
    static bool isDismissSwipe(qreal translationX) { return translationX > dismissThreshold; }

    // Text styling from a FontData: the line gap g = lineHeight - natural line height (never clamped). The
    // styled text has line spacing g and g/2 padding at top and bottom (fontStyle, HighlightText);
    // FrontHighlightText uses half of both.
    static qreal lineGap(const FontData& font) { return font.lineHeight - font.naturalLineHeight(); }

    // Bottom sheets: the panel follows a downward drag and never rises above its resting place; a drag that
    // ends at most 100 points down keeps the sheet, a longer one dismisses it.
    static constexpr int sheetAnimationDuration = 300;
    static qreal sheetDragOffset(qreal previous, qreal translationY)
    {
        return translationY >= 0 ? translationY : previous;
    }
    static bool sheetStaysShown(qreal translationY) { return translationY <= dismissThreshold; }

    // A header popup moves its header up by its whole height (top), half of it (center) or not at all.
    static qreal headerOffset(VerticalAlignment alignment, qreal headerHeight);
};

// The kit's text and asset helpers for QML: `Design.font(record.font)`, `Design.localized("OK")`.
class DesignQml : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Design)
    QML_SINGLETON
    Q_PROPERTY(qreal basicButtonPressedOpacity READ basicButtonPressedOpacity CONSTANT FINAL)
    Q_PROPERTY(qreal dismissMinimumDistance READ dismissMinimumDistance CONSTANT FINAL)
    Q_PROPERTY(qreal underlineHeight READ underlineHeight CONSTANT FINAL)
    Q_PROPERTY(int sheetAnimationDuration READ sheetAnimationDuration CONSTANT FINAL)
    // IconAlignment and IconLabelAlignment values for QML (whose enum keys must be capitalised)
    Q_PROPERTY(int alignLeft READ alignLeft CONSTANT FINAL)
    Q_PROPERTY(int alignRight READ alignRight CONSTANT FINAL)
    Q_PROPERTY(int alignTop READ alignTop CONSTANT FINAL)
    Q_PROPERTY(int alignBottom READ alignBottom CONSTANT FINAL)
    // ButtonAlignment and VerticalAlignment values for QML
    Q_PROPERTY(int buttonsVertical READ buttonsVertical CONSTANT FINAL)
    Q_PROPERTY(int buttonsHorizontal READ buttonsHorizontal CONSTANT FINAL)
    Q_PROPERTY(int headerTop READ headerTop CONSTANT FINAL)
    Q_PROPERTY(int headerCenter READ headerCenter CONSTANT FINAL)
    Q_PROPERTY(int headerBottom READ headerBottom CONSTANT FINAL)

public:
    using QObject::QObject;

    qreal basicButtonPressedOpacity() const { return DesignRules::basicButtonPressedOpacity; }
    qreal dismissMinimumDistance() const { return DesignRules::dismissMinimumDistance; }
    qreal underlineHeight() const { return DesignRules::underlineHeight; }
    int sheetAnimationDuration() const { return DesignRules::sheetAnimationDuration; }
    int alignLeft() const { return int(Kit::IconLabelAlignment::left); }
    int alignRight() const { return int(Kit::IconLabelAlignment::right); }
    int alignTop() const { return int(Kit::IconLabelAlignment::top); }
    int alignBottom() const { return int(Kit::IconLabelAlignment::bottom); }
    int buttonsVertical() const { return int(Kit::ButtonAlignment::vertical); }
    int buttonsHorizontal() const { return int(Kit::ButtonAlignment::horizontal); }
    int headerTop() const { return int(Kit::VerticalAlignment::top); }
    int headerCenter() const { return int(Kit::VerticalAlignment::center); }
    int headerBottom() const { return int(Kit::VerticalAlignment::bottom); }

    // FontData (or a map with its fields) → the Qt font; the default font for anything else.
    Q_INVOKABLE QFont font(const QVariant& fontData) const;
    Q_INVOKABLE qreal lineGap(const QVariant& fontData) const;
    Q_INVOKABLE qreal naturalLineHeight(const QVariant& fontData) const;
    Q_INVOKABLE bool hasFont(const QVariant& fontData) const;
    // An optional field of a record is set: neither undefined nor null (an empty text is set).
    Q_INVOKABLE bool isSet(const QVariant& value) const;
    // A ShadowData (or an object with its fields) whose colour is not clear.
    Q_INVOKABLE bool shadowVisible(const QVariant& shadow) const;
    Q_INVOKABLE qreal headerOffset(int alignment, qreal headerHeight) const;
    // Equal values, also records and lists made afresh at each read (unlike QML's ===).
    Q_INVOKABLE bool sameValue(const QVariant& a, const QVariant& b) const { return a == b; }
    Q_INVOKABLE ravix::FontData fontData(const QString& fontName, qreal size, qreal lineHeight,
            qreal kerning) const;

    // "label", "press" or "hover"
    Q_INVOKABLE QString statusButtonView(bool isHover, bool hasHoverView, bool isPressed) const;
    Q_INVOKABLE bool isDismissSwipe(qreal translationX) const
    {
        return DesignRules::isDismissSwipe(translationX);
    }
    Q_INVOKABLE qreal sheetDragOffset(qreal previous, qreal translationY) const
    {
        return DesignRules::sheetDragOffset(previous, translationY);
    }
    Q_INVOKABLE bool sheetStaysShown(qreal translationY) const
    {
        return DesignRules::sheetStaysShown(translationY);
    }

    Q_INVOKABLE QString localized(const QString& key) const;
    Q_INVOKABLE QString wrapAnywhere(const QString& text) const;
    // A name or title from outside, set apart for bidirectional text (isolatedText()).
    Q_INVOKABLE QString isolated(const QString& text) const;
    Q_INVOKABLE QUrl imageUrl(const QString& name) const;
    // The application's GIF of that name ("gif" only); empty when there is none.
    Q_INVOKABLE QUrl gifUrl(const QString& name) const;
    // The support of the browser-engine views (WebSupportHook), made on first use; null without one.
    Q_INVOKABLE QObject* webSupport() const;
    // An address a remote image may load from: https with a host.
    Q_INVOKABLE bool isAllowedRemoteUrl(const QString& url) const;
    // An address BasicWebView may open: http or https with a host.
    Q_INVOKABLE bool isWebAddress(const QString& url) const;
    // The texts of the two HTML viewers' pages; `page` holds the viewer's arguments by name.
    Q_INVOKABLE QVariantMap htmlViewerPage(const QVariantMap& page) const;
    Q_INVOKABLE QString htmlWebViewerPage(const QVariantMap& page) const;
    Q_INVOKABLE QColor color(const QString& name) const; // transparent when the catalogue has none
    Q_INVOKABLE QString hexString(const QColor& color, bool withAlpha) const;

    // Backend date strings ("yyyy-MM-dd HH:mm:ss") for the screens.
    Q_INVOKABLE QString convertDotDate(const QString& text) const;
    Q_INVOKABLE QString convertHyhpenDate(const QString& text) const;
    Q_INVOKABLE QString relativeDateTime(const QString& text) const;
    Q_INVOKABLE bool isPassedWeek(const QString& text) const;

    // Rich text of `allText` with its first occurrence of `highlightText` in a span of the highlight's font
    // and colour; both texts are escaped, so markup in them shows as text.
    Q_INVOKABLE QString highlightMarkup(const QString& allText, const QString& highlightText,
            const QVariant& highlightFont, const QColor& highlightColor, bool withKerning = true) const;
};

} // namespace ravix
