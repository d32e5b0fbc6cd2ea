#pragma once

#include "Design/web_views/HtmlPageBuilder.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QQuickItem>
#include <QRectF>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QTextDocument;

namespace ravix {

class HtmlBoundsProcess;
class RemoteImage;

// Draws an HTML fragment with Qt's rich-text engine, for the notice body: no scripts (the engine runs
// none), the record's registered font, colour and line height, the margins around the text, and images
// only over https (RemoteImage's limits, at most kMaxConcurrentImages at a time, decoded away from the
// window's thread at the text width, within kMaxImageWidth and kMaxImagePixels). A body decodes at most
// kMaxBodyDecodedPixels of images and keeps at most kMaxBodyImageBytes of them; an image past a bound of
// its own or of the body, or of a format not shown, is left out, and imagesLeftOut counts them. Links are
// drawn but never followed: the view takes no input.
//
// The fragment is parsed and bounded in another process (HtmlBoundsProcess, HtmlBodyBounds); the bounded
// structure is built and laid out on another thread, at the view's width (again when the width changes:
// the last body built is drawn meanwhile), and only drawn on the window's. The drawn height is at most
// kMaxContentHeight. `isReady`
// turns true once the body is built (or could not be); `isCut` says that the member does not see the
// whole body, `isFailed` that the body could not be shown at all. `contentHeight` is the laid-out height
// with the vertical margins; it grows as images arrive (each arrival lays out again only where the image
// stands) and follows the width.
//
// It is drawn in bands kBandHeight high, each a texture of its own: after each change, the bands in the
// window are drawn in the next frame and the others one per frame, so that no frame of the window's
// makes and fills the textures of a whole tall body.
class HtmlTextView : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal contentHeight READ contentHeight NOTIFY contentHeightChanged FINAL)
    Q_PROPERTY(int pendingImages READ pendingImages NOTIFY pendingImagesChanged FINAL)
    Q_PROPERTY(bool isReady READ isReady NOTIFY isReadyChanged FINAL)
    Q_PROPERTY(bool isCut READ isCut NOTIFY isCutChanged FINAL)
    Q_PROPERTY(bool isFailed READ isFailed NOTIFY isReadyChanged FINAL)
    Q_PROPERTY(int imagesLeftOut READ imagesLeftOut NOTIFY imagesLeftOutChanged FINAL)

public:
    // The drawn height's bound.
    static constexpr qreal kMaxContentHeight = 6000;
    static constexpr qreal kBandHeight = 512;
    static constexpr int kMaxConcurrentImages = 4;
    // An image as kept: at most this wide and this many pixels (4 MiB).
    static constexpr int kMaxImageWidth = 1024;
    static constexpr qint64 kMaxImagePixels = 1024 * 1024;
    // An image as drawn: within the text width and this height, its aspect its own, whatever the markup
    // declares.
    static constexpr qreal kMaxImageHeight = 1024;
    // A body's images: the pixels decoded in all (eight images at RemoteImage's pixel limit) and the
    // memory of those kept.
    static constexpr qint64 kMaxBodyDecodedPixels = 128LL * 1024 * 1024;
    static constexpr qint64 kMaxBodyImageBytes = 32LL * 1024 * 1024;

    // The size an image is drawn at: `declared` by the markup (a side 0 where none), `natural` once it has
    // arrived (else empty), within `column` wide and kMaxImageHeight high, with the image's aspect (the
    // declared one before it arrives). Empty where neither gives an aspect.
    static QSizeF fittedImageSize(QSizeF declared, QSizeF natural, qreal column);

    explicit HtmlTextView(QQuickItem* parent = nullptr);
    ~HtmlTextView() override;

    // Builds the page once (later calls do nothing); `font` is a FontData or an object with its fields.
    Q_INVOKABLE void load(const QString& htmlStr, const QVariant& font, const QColor& color, qreal margin,
            const QVariant& marginHorizontal, const QVariant& marginVertical);
    void load(const HtmlContentPage& page);

    qreal contentHeight() const { return m_contentHeight; }
    // Images asked for and not yet in place (or failed).
    int pendingImages() const { return int(m_fetches.size() + m_waiting.size() + m_arrived.size()); }
    // Images asked for, and those whose transfer has started, over the view's life.
    int requestedImages() const { return int(m_requested.size()); }
    int startedImages() const { return m_started; }
    bool isReady() const { return m_ready; }
    bool isCut() const { return m_sourceCut || m_heightCut || m_failed; }
    bool isFailed() const { return m_failed; }
    int imagesLeftOut() const { return m_imagesLeftOut; }

    // The laid-out document's plain text (what a member can read), for tests.
    Q_INVOKABLE QString plainText() const;
    // Where the first `text` of the laid-out document is drawn, in the view, or an empty rectangle.
    Q_INVOKABLE QRectF textRect(const QString& text) const;

    // Draws `area` (in the view) of the body as the view shows it.
    void draw(QPainter* painter, const QRectF& area) const;

signals:
    void contentHeightChanged();
    void pendingImagesChanged();
    void isReadyChanged();
    void isCutChanged();
    void imagesLeftOutChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    class Document;
    class Band;
    struct Built;

    void build(const QByteArray& structure);
    // Builds the kept structure at the view's width on another thread and shows it when done, unless a
    // later build has started meanwhile.
    void buildApart();
    QCoro::Task<> adoptWhenBuilt(QCoro::Task<Built> building, int build);
    void adopt(Built built);
    void fail(const QString& reason);
    void requestImage(const QUrl& url);
    void startWaitingImages();
    void imageArrived(const QUrl& url, const QImage& image);
    void leaveImageOut();
    void placeArrivedImages();
    QImage fitted(const QImage& image) const;
    void relayout();
    void measure();
    void setCutParts(bool sourceCut, bool heightCut);
    qreal textWidth() const;
    // Bands over the drawn height; every band is drawn again: those in the window now, the rest later.
    void layBands();
    void repaint();
    // Draws the waiting bands in the window, and with `oneMore` the first other one.
    void drawWaitingBands(bool oneMore);
    QRectF bandArea(size_t band) const;
    QRectF shownArea() const;
    void watchFrames(QQuickWindow* window);

    std::unique_ptr<Document> m_document;
    HtmlContentPage m_page;
    HtmlBoundsProcess* m_bounds = nullptr;
    QByteArray m_structure;         // as bounded, kept for builds at another width
    int m_builds = 0;               // started; only the last one is shown
    bool m_boundsSourceCut = false; // the source was longer than the bounds read
    qreal m_builtWidth = -1;
    bool m_loaded = false;
    bool m_ready = false;
    bool m_failed = false;
    qreal m_contentHeight = 0;
    bool m_sourceCut = false;
    bool m_heightCut = false;
    QHash<QUrl, QList<int>> m_imagePositions; // where each image of the built body stands
    QHash<QUrl, RemoteImage*> m_fetches;      // running
    QList<QUrl> m_waiting;                    // asked for, not yet started
    QSet<QUrl> m_requested;
    int m_started = 0;
    QHash<QUrl, QImage> m_images; // as decoded
    // Of the source images admitted to decoding, counted on the decoding threads.
    std::shared_ptr<std::atomic<qint64>> m_decodedPixels = std::make_shared<std::atomic<qint64>>(0);
    qint64 m_keptBytes = 0; // of m_images
    int m_imagesLeftOut = 0;
    QList<QUrl> m_arrived; // received, not yet placed
    QTimer m_placeArrived;
    std::vector<Band*> m_bands;      // top to bottom; none where a band waits out of sight
    std::vector<bool> m_bandWaiting; // not drawn since the last change
    int m_waitingBands = 0;
    QMetaObject::Connection m_frames;
};

} // namespace ravix
