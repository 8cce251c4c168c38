/*
 * Creates a certificate authority and a server certificate in memory with OpenSSL, then returns
 * them both as PEM and as Qt objects. generate builds and signs the authority first, because the
 * server certificate takes its issuer name, key identifier and signature from it. The authority's
 * private key is not returned, so nothing more can be signed once generate ends. Each failed step
 * it checks throws through check, and the smart pointers free what was built so far.
 */
#include "DevTls.h"

#include <QHostAddress>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace devserver {

namespace {

// The free function is part of the type, so each alias below needs no deleter object passed at
// construction.
template <typename T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// The step's name ends up in the message, for example "certificate generation failed: EC key".
void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string("certificate generation failed: ") + what);
}

PKey newKey()
{
    PKey key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EC key");
    return key;
}

// The subject's public key must already be set, as "hash" is computed from it. "keyid" copies the
// issuer's subject key identifier, so the issuer needs that extension first.
void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, value);
    // X509_add_ext stores a copy, so ext is freed in either case, and before check can throw.
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    check(added, value);
}

// Returns an unsigned certificate without an issuer; the caller sets the issuer, adds extensions
// and signs.
Cert newCert(EVP_PKEY *key, const char *commonName, int validDays)
{
    Cert cert(X509_new());
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    check(cert && X509_set_version(cert.get(), 2) == 1, "version");
    // Every run uses the same authority name, and clients identify a certificate by issuer and
    // serial. Random serials keep certificates from different runs apart.
    BIGNUM *serial = BN_new();
    check(serial && BN_rand(serial, 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1
              && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) != nullptr,
          "serial");
    BN_free(serial);
    // Back-dated an hour for clocks that run slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // Counted from now, not from the start date: 825 days are 71,280,000 seconds. The cast makes
    // the multiplication run in long.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), long(validDays) * 24 * 3600);
    check(X509_set_pubkey(cert.get(), key) == 1, "public key");
    X509_NAME *name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0) == 1,
          "subject");
    return cert;
}

QByteArray certToPem(X509 *cert)
{
    Bio bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
    char *data = nullptr;
    // data points into the BIO's own buffer, so the bytes are copied into the result before bio is
    // freed.
    const long len = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(len));
}

QByteArray keyToPem(EVP_PKEY *key)
{
    Bio bio(BIO_new(BIO_s_mem()));
    // No cipher is given, so the key is written unencrypted and loads without a passphrase.
    check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(len));
}

} // namespace

DevTls DevTls::generate(const QStringList &extraHosts, int validDays)
{
    PKey caKey = newKey();
    Cert ca = newCert(caKey.get(), "Quillmere Development CA", validDays);
    // The authority is self-signed: issuer and subject are the same name.
    check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) == 1, "CA issuer");
    // pathlen:0 lets it sign server certificates but no further authorities.
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "CA signature");

    QStringList names{QStringLiteral("DNS:localhost"), QStringLiteral("IP:127.0.0.1"), QStringLiteral("IP:::1")};
    // Clients compare addresses only with IP entries and names only with DNS entries, so the
    // prefix matters: "build" becomes "DNS:build", while anything QHostAddress can parse gets
    // "IP:".
    for (const QString &host : extraHosts)
        names.append((QHostAddress(host).isNull() ? QStringLiteral("DNS:") : QStringLiteral("IP:")) + host);

    PKey key = newKey();
    Cert leaf = newCert(key.get(), "localhost", validDays);
    check(X509_set_issuer_name(leaf.get(), X509_get_subject_name(ca.get())) == 1, "issuer");
    addExtension(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    // The EC key only signs during the TLS handshake, so no encipherment usage is needed.
    addExtension(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    addExtension(leaf.get(), ca.get(), NID_subject_key_identifier, "hash");
    addExtension(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid");
    addExtension(leaf.get(), ca.get(), NID_subject_alt_name, names.join(u',').toUtf8().constData());
    // Signing comes last because the signature covers the issuer and all extensions. X509_sign
    // returns the signature's length, hence the test for more than zero.
    check(X509_sign(leaf.get(), caKey.get(), EVP_sha256()) > 0, "signature");

    DevTls out;
    out.caPem = certToPem(ca.get());
    out.certPem = certToPem(leaf.get());
    out.keyPem = keyToPem(key.get());
    out.ca = QSslCertificate(out.caPem, QSsl::Pem);
    out.cert = QSslCertificate(out.certPem, QSsl::Pem);
    out.key = QSslKey(out.keyPem, QSsl::Ec, QSsl::Pem);
    // Qt's constructors report unreadable input as null objects rather than by throwing.
    check(!out.ca.isNull() && !out.cert.isNull() && !out.key.isNull(), "Qt could not read the result");
    return out;
}

} // namespace devserver
