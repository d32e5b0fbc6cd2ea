#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QNetworkReply;

namespace ravix {

// One remote image, fetched once over https through KitNetworkAccessManager: at most `byteLimit` bytes
// (checked on the announced length and while reading, the transfer is aborted beyond it) and decoded only
// when its pixels fit in `pixelLimit`. finished() comes once, with a null image for anything refused,
// failed, too large or undecodable.
class RemoteImage : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 defaultByteLimit = 10 * 1024 * 1024;
    static constexpr qint64 defaultPixelLimit = 16 * 1024 * 1024;

    RemoteImage(QUrl url, qint64 byteLimit = defaultByteLimit, qint64 pixelLimit = defaultPixelLimit,
            QObject* parent = nullptr);
    ~RemoteImage() override;

    // Starts the transfer; an address that is not https finishes at once (queued) without any request.
    void start();

    const QUrl& url() const { return m_url; }
    qint64 bytesReceived() const { return m_bytesReceived; }
    bool wasTooLarge() const { return m_tooLarge; }

signals:
    void finished(const QImage& image);

private:
    // Reads what has arrived, up to one byte past the limit, and refuses the image beyond it.
    void take(QNetworkReply* reply);
    void finish(const QImage& image);
    void abortTooLarge();

    QUrl m_url;
    qint64 m_byteLimit;
    qint64 m_pixelLimit;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_data;
    qint64 m_bytesReceived = 0;
    bool m_tooLarge = false;
    bool m_done = false;
};

} // namespace ravix
