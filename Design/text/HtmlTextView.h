#pragma once

#include "Design/web_views/HtmlPageBuilder.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QQuickPaintedItem>
#include <QSet>
#include <QUrl>

#include <memory>

class QTextDocument;

namespace ravix {

class RemoteImage;

// Draws an HTML fragment with Qt's rich-text engine, for the notice body: no scripts (the engine runs
// none), the record's registered font, colour and line height, the margins around the text, and images
// only over https (at most RemoteImage's limits, scaled down to the text width). Links are drawn but never
// followed: the view takes no input. `contentHeight` is the laid-out height with the vertical margins; it
// grows as images arrive and follows the width. The fragment is first bounded (HtmlBodyBounds) and the drawn
// height is at most kMaxContentHeight; `isCut` says that the member does not see the whole body.
class HtmlTextView : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal contentHeight READ contentHeight NOTIFY contentHeightChanged FINAL)
    Q_PROPERTY(int pendingImages READ pendingImages NOTIFY pendingImagesChanged FINAL)
    Q_PROPERTY(bool isCut READ isCut NOTIFY isCutChanged FINAL)

public:
    // The drawn height's bound: its texture stays within what every GPU takes, also at a scale of 2.
    static constexpr qreal kMaxContentHeight = 6000;

    explicit HtmlTextView(QQuickItem* parent = nullptr);
    ~HtmlTextView() override;

    // Builds the page once (later calls do nothing); `font` is a FontData or an object with its fields.
    Q_INVOKABLE void load(const QString& htmlStr, const QVariant& font, const QColor& color, qreal margin,
            const QVariant& marginHorizontal, const QVariant& marginVertical);
    void load(const HtmlContentPage& page);

    qreal contentHeight() const { return m_contentHeight; }
    int pendingImages() const { return int(m_fetches.size()); }
    bool isCut() const { return m_sourceCut || m_heightCut; }

    // The laid-out document's plain text (what a member can read), for tests.
    Q_INVOKABLE QString plainText() const;

    void paint(QPainter* painter) override;

signals:
    void contentHeightChanged();
    void pendingImagesChanged();
    void isCutChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    class Document;

    void requestImage(const QUrl& url);
    void imageArrived(const QUrl& url, const QImage& image);
    void relayout();
    qreal textWidth() const;

    std::unique_ptr<Document> m_document;
    HtmlContentPage m_page;
    bool m_loaded = false;
    qreal m_contentHeight = 0;
    bool m_sourceCut = false;
    bool m_heightCut = false;
    QHash<QUrl, RemoteImage*> m_fetches;
    QHash<QUrl, QImage> m_images; // as received
    QSet<QUrl> m_requested;
};

} // namespace ravix
