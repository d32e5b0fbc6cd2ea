#pragma once

#include "Design/tokens/FontType.h"

#include <QFont>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace ravix {

// The kit's font record: a face by PostScript name, its size, the line height the design asks for and the
// extra space between characters, all in points (logical pixels here). Holds no platform font object.
struct FontData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    Q_PROPERTY(QString fontName MEMBER fontName)
    Q_PROPERTY(qreal size MEMBER size)
    Q_PROPERTY(qreal lineHeight MEMBER lineHeight)
    Q_PROPERTY(qreal kerning MEMBER kerning)
    Q_PROPERTY(int fontType READ fontTypeIndex)

public:
    FontData() = default;
    // fontType is the face whose raw value equals fontName, else notoSansRegular; fontName stays as given.
    FontData(QString fontName, qreal size, qreal lineHeight, qreal kerning);

    QString fontName;
    qreal size = 0;
    qreal lineHeight = 0;
    qreal kerning = 0;
    FontType fontType = FontType::notoSansRegular;

    int fontTypeIndex() const { return static_cast<int>(fontType); }

    // The Qt font for fontName at `size` pixels (fixed: it does not follow the system's text scale), with
    // `kerning` as absolute letter spacing.
    QFont font() const;

    // Whether a registered or installed face answers to fontName.
    bool isAvailable() const;

    // Ascent + descent + leading of the face at `size`; `size` when no face answers to fontName.
    qreal naturalLineHeight() const;

    bool operator==(const FontData&) const = default;

    // A record from a FontData held in a QVariant or from a map with the four fields (QML objects).
    static std::optional<FontData> fromVariant(const QVariant& value);
};

} // namespace ravix

Q_DECLARE_METATYPE(ravix::FontData)
