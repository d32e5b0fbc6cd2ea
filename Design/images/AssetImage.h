#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>

class QSvgRenderer;

namespace ravix {

// An image of the asset catalogue (by name) or of a file URL, stretched or fitted into the item. With a valid
// `tint` it is drawn as a template: only its shape counts, painted in the tint.
class AssetImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
            QString source READ source WRITE setSource NOTIFY sourceChanged FINAL) // asset name or file URL
    Q_PROPERTY(QColor tint MEMBER m_tint NOTIFY appearanceChanged FINAL)
    Q_PROPERTY(FillMode fillMode MEMBER m_fillMode NOTIFY appearanceChanged FINAL)
    Q_PROPERTY(bool isNull READ isNull NOTIFY sourceChanged FINAL) // nothing loaded

public:
    enum FillMode { Stretch, PreserveAspectFit };
    Q_ENUM(FillMode)

    explicit AssetImage(QQuickItem* parent = nullptr);
    ~AssetImage() override;

    QString source() const { return m_source; }
    void setSource(const QString& source);
    bool isNull() const;

    // The rectangle the picture takes in a box of `box` for a picture of `natural` size.
    static QRectF targetRect(const QRectF& box, const QSizeF& natural, FillMode mode);

    void paint(QPainter* painter) override;

signals:
    void sourceChanged();
    void appearanceChanged();

private:
    QString m_source;
    QColor m_tint;
    FillMode m_fillMode = PreserveAspectFit;
    QSvgRenderer* m_svg = nullptr;
    QImage m_image;
};

} // namespace ravix
