#pragma once

#include "Design/tokens/FontData.h"
#include "Design/common/Kit.h"

#include <QColor>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ravix {

// A text with a template icon in its own colour before, after, above or below it.
struct IconLabelData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(QColor textColor MEMBER textColor)
    Q_PROPERTY(QColor iconColor MEMBER iconColor)
    Q_PROPERTY(ravix::FontData font MEMBER font CONSTANT)
    Q_PROPERTY(QString icon MEMBER icon)
    Q_PROPERTY(ravix::Kit::IconLabelAlignment iconAlignment MEMBER iconAlignment)
    Q_PROPERTY(qreal size MEMBER size)
    Q_PROPERTY(qreal spacing MEMBER spacing)

public:
    QString text{};
    QColor textColor{};
    QColor iconColor{};
    FontData font{};
    QString icon{};
    IconLabelAlignment iconAlignment = IconLabelAlignment::left;
    qreal size = 0;
    qreal spacing = 0;
};

// A text with a full-colour image before, after, above or below it; multi-line text is centred.
struct ImageLabelData
{
    Q_GADGET
    QML_ANONYMOUS // registered, so that qmllint knows the properties that hold it
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(QColor textColor MEMBER textColor)
    Q_PROPERTY(ravix::FontData font MEMBER font CONSTANT)
    Q_PROPERTY(QString image MEMBER image)
    Q_PROPERTY(ravix::Kit::IconLabelAlignment imageAlignment MEMBER imageAlignment)
    Q_PROPERTY(qreal size MEMBER size)
    Q_PROPERTY(qreal spacing MEMBER spacing)

public:
    ImageLabelData() = default;
    ImageLabelData(QString text, QColor textColor, FontData font, QString image,
            IconLabelAlignment imageAlignment, qreal size, qreal spacing)
        : text(std::move(text))
        , textColor(textColor)
        , font(std::move(font))
        , image(std::move(image))
        , imageAlignment(imageAlignment)
        , size(size)
        , spacing(spacing)
    {
    }

    QString text;
    QColor textColor;
    FontData font;
    QString image;
    IconLabelAlignment imageAlignment = IconLabelAlignment::left;
    qreal size = 0;
    qreal spacing = 0;
};

} // namespace ravix

Q_DECLARE_METATYPE(ravix::IconLabelData)
Q_DECLARE_METATYPE(ravix::ImageLabelData)
