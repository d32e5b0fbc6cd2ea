/*
 * Builds a throwaway TLS identity with OpenSSL and hands it over as Qt objects. make() generates
 * the key, fills in the certificate field by field, adds the extensions, signs, then passes both
 * through PEM text in memory, which Qt parses. Signing has to come after every field and extension
 * is set, because the signature covers them. Each step that fails ends the work with nullopt, and
 * the owning pointers free whatever exists by then.
 */
#include "tools/backend_sim/SelfSignedCertificate.h"

#include <QRegularExpression>

#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace ravix::tools {

namespace {

constexpr long notBeforeSeconds = -3600;
constexpr long lifetimeSeconds = 7L * 24 * 3600;
constexpr const char* commonName = "RAVIX backend simulator";

// Takes the free function as a template argument, so the pointers below need no stored deleter. It
// must return void, which is why Bio uses BIO_free_all and not BIO_free, which returns int.
template <typename T, void (*Free)(T*)>
struct Deleter
{
    void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Copies the text out, since the pointer OpenSSL gives belongs to the BIO and dies with it.
QByteArray readAll(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

bool addExtension(X509* cert, int nid, const QByteArray& value)
{
    // The certificate is passed as both issuer and subject because it signs itself; "hash" reads
    // the public key from it, so the key must be set before this runs.
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData()));
    // X509_add_ext stores a copy, so `ext` still frees its own object. Position -1 appends.
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

} // namespace

std::optional<SelfSignedCertificate> SelfSignedCertificate::make(const QHostAddress& address, QString* error,
        const QStringList& names)
{
    // Lets each step report and leave in one statement: "signing" becomes "certificate: signing
    // failed". A null `error` is allowed and drops the text.
    const auto failed = [error](const char* step) -> std::optional<SelfSignedCertificate> {
        if (error)
            *error = QStringLiteral("certificate: %1 failed").arg(QLatin1String(step));
        return std::nullopt;
    };

    PKey key(EVP_EC_gen("P-256"));
    if (!key)
        return failed("EC key generation");
    Cert cert(X509_new());
    Bignum serial(BN_new());
    // Version numbers count from zero, so 2 means X.509 v3, which extensions require.
    if (!cert || !serial || X509_set_version(cert.get(), 2) != 1
            || BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1
            || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
        return failed("serial number");
    if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBeforeSeconds)
            || !X509_gmtime_adj(X509_getm_notAfter(cert.get()), lifetimeSeconds))
        return failed("validity");
    // This name is owned by the certificate and edited in place, so it must not be freed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                0) != 1
            || X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key.get()) != 1)
        return failed("names");

    QByteArray altNames = "DNS:localhost,IP:127.0.0.1,IP:::1";
    if (!address.isNull() && !address.isLoopback())
        altNames += ",IP:" + address.toString().toLatin1();
    // Commas and colons are refused because they separate entries in the OpenSSL list built here.
    // One leading character plus up to 252 more allows 253 in total.
    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]{0,252})$"));
    for (const QString& name : names) {
        if (!hostName.match(name).hasMatch())
            return failed("host name");
        altNames += ",DNS:" + name.toLatin1();
    }
    if (!addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE")
            || !addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign")
            || !addExtension(cert.get(), NID_subject_key_identifier, "hash")
            || !addExtension(cert.get(), NID_subject_alt_name, altNames))
        return failed("extensions");
    // Returns the signature's size on success, hence the test for zero or less.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        return failed("signing");

    Bio certBio(BIO_new(BIO_s_mem()));
    Bio keyBio(BIO_new(BIO_s_mem()));
    if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1
            || PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return failed("PEM encoding");

    SelfSignedCertificate result{QSslCertificate(readAll(certBio.get()), QSsl::Pem),
            QSslKey(readAll(keyBio.get()), QSsl::Ec, QSsl::Pem)};
    // Qt reports unreadable PEM through null objects, not through an error.
    if (result.certificate.isNull() || result.key.isNull())
        return failed("loading into Qt");
    return result;
}

} // namespace ravix::tools
