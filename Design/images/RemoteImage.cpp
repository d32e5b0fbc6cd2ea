#include "Design/images/RemoteImage.h"

#include "Design/images/ImageDecoder.h"
#include "Design/images/KitNetwork.h"

#include <QNetworkReply>

#include <utility>

namespace ravix {

namespace {

// Qt's own buffer of the reply's body: while it is full, Qt's network thread stops reading the socket, so an
// event loop that falls behind leaves the rest in the network instead of in memory.
constexpr qint64 readBufferBytes = 64 * 1024;

} // namespace

RemoteImage::RemoteImage(QUrl url, qint64 byteLimit, qint64 pixelLimit, QObject* parent)
    : QObject(parent)
    , m_url(std::move(url))
    , m_byteLimit(byteLimit)
    , m_pixelLimit(pixelLimit)
{
}

RemoteImage::~RemoteImage()
{
    if (m_reply)
        m_reply->abort();
}

void RemoteImage::start()
{
    if (!KitNetworkAccessManager::isAllowedRemoteUrl(m_url)) {
        QMetaObject::invokeMethod(
                this, [this] { finish({}); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(m_url);
    request.setMaximumRedirectsAllowed(5);
    QNetworkReply* reply = KitNetworkAccessManager::shared().get(request);
    reply->setParent(this);
    reply->setReadBufferSize(readBufferBytes);
    m_reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > m_byteLimit)
            abortTooLarge();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { take(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        take(reply);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (m_done || reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
            finish({});
            return;
        }
        decode(std::exchange(m_data, {}));
    });
}

void RemoteImage::setDecodedBound(int maxWidth, qint64 maxPixels, int maxHeight)
{
    m_maxWidth = maxWidth;
    m_maxPixels = maxPixels;
    m_maxHeight = maxHeight;
}

void RemoteImage::setAdmission(std::function<bool(qint64)> admit)
{
    m_admit = std::move(admit);
}

void RemoteImage::decode(QByteArray bytes)
{
    ImageDecoder::Limits limits{m_pixelLimit, m_maxWidth, m_maxPixels, m_maxHeight, m_admit};
    ImageDecoder::decode(std::move(bytes), std::move(limits), this,
            [this](const QImage& image, ImageDecoder::Outcome outcome) {
                m_tooLarge = outcome == ImageDecoder::Outcome::tooLarge;
                m_refusedFormat = outcome == ImageDecoder::Outcome::refusedFormat;
                m_notAdmitted = outcome == ImageDecoder::Outcome::notAdmitted;
                finish(image);
            });
}

void RemoteImage::take(QNetworkReply* reply)
{
    if (m_done)
        return;
    // Never more than one byte past the limit, however much Qt has gathered since the last read: a loaded
    // event loop gets one readyRead for many pieces.
    m_data += reply->read(m_byteLimit + 1 - m_data.size());
    m_bytesReceived = m_data.size();
    if (m_bytesReceived > m_byteLimit)
        abortTooLarge();
}

void RemoteImage::abortTooLarge()
{
    m_tooLarge = true;
    m_data.clear();
    finish({});
    if (m_reply)
        m_reply->abort();
}

void RemoteImage::finish(const QImage& image)
{
    if (m_done)
        return;
    m_done = true;
    emit finished(image);
}

} // namespace ravix
