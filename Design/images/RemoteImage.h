#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class QNetworkReply;

namespace ravix {

// One remote image, fetched once over https through KitNetworkAccessManager: at most `byteLimit` bytes
// (checked on the announced length and while reading, the transfer is aborted beyond it), of a format
// ImageDecoder allows, and decoded only when its pixels fit in `pixelLimit` and the admission (when set)
// takes them. Format, size and pixels are all read away from the window's thread (ImageDecoder), the
// image decoded within the decoded bound when one is set. finished() comes once, from the event loop, with a
// null image for anything refused, failed, too large or undecodable; wasLeftOut() tells a refusal on a bound
// or format from a failure.
class RemoteImage : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 defaultByteLimit = 10 * 1024 * 1024;
    static constexpr qint64 defaultPixelLimit = 16 * 1024 * 1024;

    RemoteImage(QUrl url, qint64 byteLimit = defaultByteLimit, qint64 pixelLimit = defaultPixelLimit,
            QObject* parent = nullptr);
    ~RemoteImage() override;

    // The decoded image fits in `maxWidth`, `maxPixels` and `maxHeight` (0: none), its aspect kept; before
    // start().
    void setDecodedBound(int maxWidth, qint64 maxPixels, int maxHeight = 0);
    // Asked with the image's pixels, once they fit in the pixel limit, right before it is decoded, on a
    // decoding thread (thread-safe): false leaves it out. Before start().
    void setAdmission(std::function<bool(qint64 pixels)> admit);

    // Starts the transfer; an address that is not https finishes at once (queued) without any request.
    void start();

    const QUrl& url() const { return m_url; }
    qint64 bytesReceived() const { return m_bytesReceived; }
    bool wasTooLarge() const { return m_tooLarge; }
    // Refused on a bound (bytes, pixels, admission) or for its format.
    bool wasLeftOut() const { return m_tooLarge || m_refusedFormat || m_notAdmitted; }

signals:
    void finished(const QImage& image);

private:
    // Reads what has arrived, up to one byte past the limit, and refuses the image beyond it.
    void take(QNetworkReply* reply);
    void finish(const QImage& image);
    void abortTooLarge();
    void decode(QByteArray bytes);

    QUrl m_url;
    qint64 m_byteLimit;
    qint64 m_pixelLimit;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_data;
    qint64 m_bytesReceived = 0;
    bool m_tooLarge = false;
    bool m_refusedFormat = false;
    bool m_notAdmitted = false;
    bool m_done = false;
    int m_maxWidth = 0;
    qint64 m_maxPixels = 0;
    int m_maxHeight = 0;
    std::function<bool(qint64)> m_admit;
};

} // namespace ravix
