/*
 * Answers image requests in one of two ways: Qt's own reply for local schemes and refusals, or a
 * CheckedReply that stands in front of the real transfer. A CheckedReply works in rounds on the
 * event loop: lookUp() resolves the host of the current url(), connectTo() checks the addresses
 * and starts an inner reply, and innerFinished() either ends the reply or sets the next url() and
 * begins another round. The address checks work on the bits alone, except for the comparison with
 * this machine's interfaces. The test rules are process-wide and read under a mutex by both the
 * lookup and the address check.
 */
#include "Design/images/KitNetwork.h"

#include "Design/common/DesignLog.h"
#include "platform/async/ApplicationShared.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QQmlEngine>

#include <algorithm>
#include <mutex>
#include <utility>

namespace ravix {

namespace {

// Exact comparison is enough because QUrl keeps schemes in lower case. A relative URL has an empty
// scheme and so is not local.
bool isLocalScheme(const QString& scheme)
{
    return scheme == QLatin1String("file") || scheme == QLatin1String("qrc")
            || scheme == QLatin1String("data");
}

// Image hosts get no cookies: none is kept, so none is sent back later.
class NoCookieJar : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;

    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
    bool insertCookie(const QNetworkCookie&) override { return false; }
    bool updateCookie(const QNetworkCookie&) override { return false; }
};

// An IPv4 block: the top `bits` bits of `base`, in host byte order. `bits` must be 1 to 32, as the
// check shifts by 32 - bits and a shift by 32 is undefined.
struct Range
{
    quint32 base;
    int bits;
};

// IPv4's special-purpose blocks that are not the internet's hosts.
constexpr Range kNotPublicIPv4[] = {
        {0x00000000, 8},  // "this network"
        {0x0A000000, 8},  // private
        {0x64400000, 10}, // shared address space (carrier-grade NAT)
        {0x7F000000, 8},  // loopback
        {0xA9FE0000, 16}, // link-local (cloud metadata services)
        {0xAC100000, 12}, // private
        {0xC0000000, 24}, // protocol assignments
        {0xC0000200, 24}, // documentation
        {0xC0586300, 24}, // 6to4 relay anycast
        {0xC0A80000, 16}, // private
        {0xC6120000, 15}, // benchmarking
        {0xC6336400, 24}, // documentation
        {0xCB007100, 24}, // documentation
        {0xE0000000, 4},  // multicast
        {0xF0000000, 4},  // reserved, limited broadcast
};

bool isPublicIPv4(quint32 address)
{
    return std::none_of(std::begin(kNotPublicIPv4), std::end(kNotPublicIPv4), [address](const Range& range) {
        return (address >> (32 - range.bits)) == (range.base >> (32 - range.bits));
    });
}

// The last four bytes, most significant first, as the host-order number isPublicIPv4() expects: c0
// a8 01 02 becomes 0xC0A80102. The casts come before the shifts because a byte of 0x80 or more
// would not fit a signed int when shifted by 24.
quint32 lastFour(const Q_IPV6ADDR& bytes)
{
    return quint32(bytes[12]) << 24 | quint32(bytes[13]) << 16 | quint32(bytes[14]) << 8 | bytes[15];
}

// Compares whole bytes, so only prefixes of a multiple of 8 bits (at most 16 bytes) can be given;
// the /20 and /23 blocks below need their own comparisons.
bool startsWith(const Q_IPV6ADDR& bytes, std::initializer_list<quint8> prefix)
{
    return std::equal(prefix.begin(), prefix.end(), bytes.c);
}

// Global unicast (2000::/3) but for its special-purpose blocks; IPv4 in IPv6 forms as the IPv4 address.
bool isPublicIPv6(const Q_IPV6ADDR& bytes)
{
    if (startsWith(bytes, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}))
        return isPublicIPv4(lastFour(bytes)); // mapped
    if (startsWith(bytes, {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0}))
        return isPublicIPv4(lastFour(bytes)); // NAT64's well-known prefix
    // The mask keeps the top three bits, so first bytes 0x20 to 0x3f pass; 0xfe gives 0xe0 and is
    // refused.
    if ((bytes[0] & 0xe0) != 0x20)
        return false; // loopback, unspecified, unique local, link-local, multicast, reserved
    // A /23 covers two bytes and seven bits of the third, so the third byte may be 0 or 1:
    // 2001:1ff:: is inside, 2001:200:: is not.
    const bool protocolAssignments = bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] < 0x02; // 2001::/23
    const bool documentation = startsWith(bytes, {0x20, 0x01, 0x0d, 0xb8})
            || (bytes[0] == 0x3f && bytes[1] == 0xff && bytes[2] < 0x10); // 2001:db8::/32, 3fff::/20
    const bool sixToFour = startsWith(bytes, {0x20, 0x02}); // 2002::/16, any IPv4 address behind it
    return !protocolAssignments && !documentation && !sixToFour;
}

// The addresses of this machine and the networks of its links.
bool isOnThisMachineOrItsLinks(const QHostAddress& address)
{
    // The scope (such as the interface name after % in a link-local address) is cleared on both
    // sides, since it counts in comparisons and a looked-up address may lack it.
    QHostAddress plain = address;
    plain.setScopeId({});
    for (const QNetworkInterface& link : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : link.addressEntries()) {
            QHostAddress own = entry.ip();
            own.setScopeId({});
            // The tolerant comparison also matches an IPv4 address written in its IPv6-mapped
            // form.
            if (own.isEqual(plain, QHostAddress::TolerantConversion))
                return true;
            const int prefix = entry.prefixLength();
            // The prefix length is -1 when unknown, and 0 would take in every address, so both are
            // passed over. This refuses neighbours even when the link's addresses are public ones.
            if (prefix > 0 && plain.protocol() == own.protocol() && plain.isInSubnet(own, prefix))
                return true;
        }
    }
    return false;
}

// Guarded by `mutex`, since managers made for QML engines may work on several threads.
struct TestRules
{
    std::mutex mutex;
    ImageHostLookup lookup;
    QList<std::pair<QHostAddress, quint16>> allowed;
};

TestRules& testRules()
{
    static TestRules rules;
    return rules;
}

// QHostInfo delivers the result on the thread of `context` and drops it if `context` is gone. A
// failed lookup becomes an empty list, so callers have one case to handle.
void systemLookup(const QString& host, QObject* context,
        std::function<void(const QList<QHostAddress>& addresses)> done)
{
    QHostInfo::lookupHost(host, context, [done = std::move(done)](const QHostInfo& info) {
        done(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
    });
}

} // namespace

void KitNetworkAccessManager::lookUpHost(const QString& host, QObject* context,
        std::function<void(const QList<QHostAddress>& addresses)> done)
{
    QHostAddress literal;
    // An address literal needs no resolver. Its answer is queued so that `done` does not run
    // inside this call, just as with a real lookup.
    if (literal.setAddress(host)) {
        QMetaObject::invokeMethod(
                context, [done = std::move(done), literal] { done({literal}); }, Qt::QueuedConnection);
        return;
    }
    ImageHostLookup lookup;
    {
        TestRules& rules = testRules();
        const std::lock_guard lock(rules.mutex);
        // Copied under the lock but called after it is released: a lookup that itself reached the
        // test rules would otherwise deadlock on the mutex.
        lookup = rules.lookup;
    }
    if (lookup)
        lookup(host, context, std::move(done));
    else
        systemLookup(host, context, std::move(done));
}

namespace {

// Other 3xx codes, such as 304, are handed to the caller as final answers.
bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A request of the kit's manager as the caller sees it: the host looked up and checked, the transfer made
// by the direct manager to the checked address, redirects followed here (each looked up and checked
// again), and the final answer's headers, body and error handed on.
class CheckedReply final : public QNetworkReply
{
public:
    // The lower redirect limit wins: a request that allows 50 gets 5, one that allows 2 gets 2.
    CheckedReply(QNetworkAccessManager& direct, QNetworkAccessManager::Operation operation,
            const QNetworkRequest& request, QObject* parent)
        : QNetworkReply(parent)
        , m_direct(&direct)
        , m_redirectsLeft(std::min(request.maximumRedirectsAllowed(), KitNetworkAccessManager::maxRedirects))
    {
        setRequest(request);
        setOperation(operation);
        setUrl(request.url());
        // Unbuffered, so the body stays in the inner reply and its read buffer limit keeps holding
        // back the socket.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        // Queued, so the caller can connect its signals and set the buffer size before anything
        // happens.
        QMetaObject::invokeMethod(
                this, [this] { lookUp(); }, Qt::QueuedConnection);
    }

    void abort() override
    {
        if (isFinished())
            return;
        if (m_inner) {
            // Disconnected first, because abort() makes the inner reply emit finished(), which
            // would run innerFinished() and end this reply a second time.
            m_inner->disconnect(this);
            m_inner->abort();
        }
        fail(OperationCanceledError, QStringLiteral("Operation canceled"));
    }

    // Counts the inner body only once it belongs to the final answer, so a redirect's body never
    // shows.
    qint64 bytesAvailable() const override
    {
        return QNetworkReply::bytesAvailable() + (m_inner && m_answered ? m_inner->bytesAvailable() : 0);
    }

    // The base class keeps the size too, as there may be no inner reply yet; connectTo() gives it
    // to each new one.
    void setReadBufferSize(qint64 size) override
    {
        QNetworkReply::setReadBufferSize(size);
        if (m_inner)
            m_inner->setReadBufferSize(size);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 read = m_inner && m_answered ? m_inner->read(data, maxSize) : 0;
        // Only a finished reply reports the end with -1; before that, 0 means that nothing has
        // arrived yet.
        if (read <= 0 && isFinished())
            return -1;
        return std::max<qint64>(read, 0);
    }

private:
    void lookUp()
    {
        // abort() may have come between the queueing and this call, or from a slot of
        // redirected().
        if (isFinished())
            return;
        KitNetworkAccessManager::lookUpHost(url().host(), this,
                [this](const QList<QHostAddress>& addresses) { connectTo(addresses); });
    }

    void connectTo(const QList<QHostAddress>& addresses)
    {
        if (isFinished())
            return;
        const QString host = url().host();
        if (addresses.isEmpty()) {
            fail(HostNotFoundError, QStringLiteral("Host %1 not found").arg(host));
            return;
        }
        const auto port = quint16(url().port(443));
        for (const QHostAddress& address : addresses) {
            if (!KitNetworkAccessManager::mayConnectTo(address, port)) {
                qCWarning(lcDesign).noquote() << "a remote image refused:" << host << "has the address"
                                              << address.toString() << "which is not on the internet";
                fail(ConnectionRefusedError,
                        QStringLiteral("Host %1 has an address that is not on the internet").arg(host));
                return;
            }
        }
        // Without user info, no credentials from the URL reach the server; path and query stay.
        QUrl target = url().adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
        // With an address as the host, Qt makes no second lookup, so a name that resolves
        // differently a moment later cannot change where the connection goes.
        target.setHost(addresses.first().toString());
        QNetworkRequest direct(target);
        // The encoded host is plain ASCII, so toLatin1() loses nothing. An IPv6 literal gets its
        // brackets back, and the port is added only when it is not 443, as in "host:8443".
        QByteArray hostField = url().host(QUrl::FullyEncoded).toLatin1();
        if (hostField.contains(':'))
            hostField = '[' + hostField + ']';
        if (url().port() != -1 && url().port() != 443)
            hostField += ':' + QByteArray::number(url().port());
        direct.setRawHeader("Host", hostField);
        // The certificate must match the name, not the address now in the target URL.
        direct.setPeerVerifyName(host);
        // HTTP/2 names the authority from the address it connects to, not the Host field.
        direct.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        // Redirects must come back to innerFinished(); followed by Qt, the next host would go
        // unchecked.
        direct.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        direct.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        direct.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        direct.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        direct.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        // Applies to each hop separately, not to the whole chain of redirects.
        direct.setTransferTimeout(request().transferTimeout() > 0
                        ? request().transferTimeout()
                        : int(KitNetworkAccessManager::transferTimeout.count()));
        m_answered = false;
        m_inner = operation() == QNetworkAccessManager::HeadOperation ? m_direct->head(direct)
                                                                      : m_direct->get(direct);
        m_inner->setParent(this);
        if (readBufferSize() > 0)
            m_inner->setReadBufferSize(readBufferSize());
        QNetworkReply* inner = m_inner;
        // For a redirect m_answered stays false, which keeps its headers, body and progress from
        // the caller. Otherwise the headers and status are copied before the signal, so that slots
        // can read them.
        connect(inner, &QNetworkReply::metaDataChanged, this, [this, inner] {
            if (isRedirect(inner->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()))
                return;
            m_answered = true;
            for (const auto& [name, value] : inner->rawHeaderPairs())
                setRawHeader(name, value);
            setAttribute(QNetworkRequest::HttpStatusCodeAttribute,
                    inner->attribute(QNetworkRequest::HttpStatusCodeAttribute));
            setAttribute(QNetworkRequest::HttpReasonPhraseAttribute,
                    inner->attribute(QNetworkRequest::HttpReasonPhraseAttribute));
            emit metaDataChanged();
        });
        connect(inner, &QNetworkReply::readyRead, this, [this] {
            if (m_answered)
                emit readyRead();
        });
        connect(inner, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
            if (m_answered)
                emit downloadProgress(received, total);
        });
        connect(inner, &QNetworkReply::finished, this, [this, inner] { innerFinished(inner); });
    }

    void innerFinished(QNetworkReply* inner)
    {
        const int status = inner->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (inner->error() == NoError && isRedirect(status)) {
            const QByteArray location = inner->rawHeader("Location");
            // Resolved against the URL with the host's name, not the address: a Location of
            // "/b.png" stays on the same named host.
            const QUrl next = url().resolved(QUrl::fromEncoded(location));
            // Cleared before the next round so that reads no longer reach this reply;
            // deleteLater() because this runs inside its own signal.
            m_inner = nullptr;
            inner->deleteLater();
            if (location.isEmpty()) {
                fail(ProtocolFailure, QStringLiteral("A redirect without an address"));
            } else if (m_redirectsLeft-- <= 0) {
                // The count is tested before it is lowered: with 5 left, five redirects are
                // followed and the sixth fails.
                fail(TooManyRedirectsError, QStringLiteral("Too many redirects"));
            } else if (!KitNetworkAccessManager::isAllowedRemoteUrl(next)) {
                fail(InsecureRedirectError, QStringLiteral("A redirect to an address that is not https"));
            } else {
                // The new URL must be set before lookUp(), which reads the host from url(), as
                // connectTo() does later.
                setUrl(next);
                emit redirected(next);
                lookUp();
            }
            return;
        }
        if (inner->error() != NoError) {
            setError(inner->error(), inner->errorString());
            emit errorOccurred(inner->error());
        }
        // Set before the signal so that slots see a finished reply. m_inner is kept, since part of
        // the body may still be unread in it.
        setFinished(true);
        emit finished();
    }

    // Marks the reply finished at once, which makes a pending lookup's answer return early; only
    // the signals wait for the event loop.
    void fail(NetworkError code, const QString& text)
    {
        setError(code, text);
        setFinished(true);
        // As Qt's own replies: the error and the end come from the event loop after the call.
        QMetaObject::invokeMethod(
                this,
                [this, code] {
                    emit errorOccurred(code);
                    emit finished();
                },
                Qt::QueuedConnection);
    }

    QPointer<QNetworkAccessManager> m_direct;
    QPointer<QNetworkReply> m_inner;
    bool m_answered = false; // the inner reply is the final answer, not a redirect
    int m_redirectsLeft;
};

} // namespace

KitNetworkAccessManager::KitNetworkAccessManager(QObject* parent)
    : QNetworkAccessManager(parent)
    , m_direct(new QNetworkAccessManager(this))
{
    // These settings serve the requests passed to the base class; a checked transfer runs on
    // m_direct and takes its limits from connectTo().
    setTransferTimeout(int(transferTimeout.count()));
    setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    setCookieJar(new NoCookieJar(this));
    m_direct->setTransferTimeout(int(transferTimeout.count()));
    m_direct->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_direct->setCookieJar(new NoCookieJar(m_direct));
    // No proxy: a proxy would connect on to whatever it reaches, not to the address checked.
    m_direct->setProxy(QNetworkProxy::NoProxy);
}

// Used for the first URL and for every redirect target.
bool KitNetworkAccessManager::isAllowedRemoteUrl(const QUrl& url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

bool KitNetworkAccessManager::isPublicAddress(const QHostAddress& address)
{
    switch (address.protocol()) {
    case QAbstractSocket::IPv4Protocol:
        return isPublicIPv4(address.toIPv4Address());
    case QAbstractSocket::IPv6Protocol:
        return isPublicIPv6(address.toIPv6Address());
    // A null address or one of no definite protocol is refused.
    default:
        return false;
    }
}

bool KitNetworkAccessManager::mayConnectTo(const QHostAddress& address, quint16 port)
{
    {
        TestRules& rules = testRules();
        const std::lock_guard lock(rules.mutex);
        // A test's permission holds for the exact address and port only. The lock ends with this
        // block, before the slower walk through the interfaces.
        if (rules.allowed.contains(std::pair(address, port)))
            return true;
    }
    return isPublicAddress(address) && !isOnThisMachineOrItsLinks(address);
}

// Affects lookups started from now on; one already under way runs with its own copy.
void KitNetworkAccessManager::setLookupForTesting(ImageHostLookup lookup)
{
    TestRules& rules = testRules();
    const std::lock_guard lock(rules.mutex);
    rules.lookup = std::move(lookup);
}

void KitNetworkAccessManager::allowForTesting(const QHostAddress& address, quint16 port)
{
    TestRules& rules = testRules();
    const std::lock_guard lock(rules.mutex);
    rules.allowed.append(std::pair(address, port));
}

KitNetworkAccessManager& KitNetworkAccessManager::shared()
{
    return *platform::applicationShared<KitNetworkAccessManager>();
}

void KitNetworkAccessManager::install(QQmlEngine& engine)
{
    // Static because the engine does not take ownership of the factory, which must outlive it; one
    // serves all engines.
    static KitNetworkAccessManagerFactory factory;
    engine.setNetworkAccessManagerFactory(&factory);
}

QNetworkReply* KitNetworkAccessManager::createRequest(Operation operation, const QNetworkRequest& request,
        QIODevice* outgoingData)
{
    const QUrl url = request.url();
    if (isLocalScheme(url.scheme()))
        return QNetworkAccessManager::createRequest(operation, request, outgoingData);
    // Only GET and HEAD get through, neither with a body, so outgoingData is not passed on. A POST
    // to an https address falls through to the refusal below.
    if (isAllowedRemoteUrl(url) && (operation == GetOperation || operation == HeadOperation))
        return new CheckedReply(*m_direct, operation, request, this);
    // An unknown scheme gives an error reply ("protocol unknown") and sends nothing.
    QNetworkRequest refused(request);
    refused.setUrl(QUrl(QStringLiteral("ravix-refused:")));
    return QNetworkAccessManager::createRequest(operation, refused, outgoingData);
}

} // namespace ravix
