/*
 * Builds a throwaway certificate chain with OpenSSL and hands it to Qt as PEM. make() creates a
 * self-signed authority, then a localhost certificate signed with the authority's key. That key is
 * freed when make() returns; only the server's key is passed on.
 */
#include "TestTls.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr makeKey()
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    if (!key)
        throw std::runtime_error("EC key generation failed");
    return KeyPtr(key, EVP_PKEY_free);
}

void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        throw std::runtime_error("bad certificate extension");
    // X509_add_ext stores a copy, so the local extension still has to be freed. Position -1
    // appends it.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A null issuer and issuerKey make the certificate self-signed: it then names itself as issuer and
// is signed with its own key.
CertPtr makeCert(EVP_PKEY *key, const char *commonName, X509 *issuer, EVP_PKEY *issuerKey, bool isCa, long serial)
{
    CertPtr cert(X509_new(), X509_free);
    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago, so a slightly different clock does not reject it, until seven days
    // from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    // Has to come before the extensions, because the "hash" key identifier is computed from this
    // public key.
    X509_set_pubkey(cert.get(), key);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509 *issuerCert = issuer ? issuer : cert.get();
    if (isCa) {
        addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
    } else {
        addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), issuerCert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        addExtension(cert.get(), issuerCert, NID_ext_key_usage, "serverAuth");
        // Copies the issuer's subject key identifier, so the authority must already carry one;
        // make() builds it first.
        addExtension(cert.get(), issuerCert, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers everything set above; a later change would
    // invalidate it.
    if (!X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()))
        throw std::runtime_error("certificate signing failed");
    return cert;
}

QByteArray certPem(X509 *cert)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own memory, so the bytes are copied before the BIO is freed.
    QByteArray pem(data, size);
    BIO_free(bio);
    return pem;
}

QByteArray keyPem(EVP_PKEY *key)
{
    BIO *bio = BIO_new(BIO_s_mem());
    // With no cipher given the key is written unencrypted, so QSslKey can read it without a
    // passphrase.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, size);
    BIO_free(bio);
    return pem;
}

} // namespace

TestTls TestTls::make()
{
    // The counter lasts for the whole process, so serials do not repeat: the first call uses 1 and
    // 2, the second 3 and 4.
    static long serial = 1;
    KeyPtr caKey = makeKey();
    CertPtr ca = makeCert(caKey.get(), "Quillmere Test CA", nullptr, nullptr, true, serial++);
    KeyPtr leafKey = makeKey();
    CertPtr leaf = makeCert(leafKey.get(), "localhost", ca.get(), caKey.get(), false, serial++);
    TestTls tls;
    tls.ca = QSslCertificate(certPem(ca.get()));
    tls.cert = QSslCertificate(certPem(leaf.get()));
    tls.key = QSslKey(keyPem(leafKey.get()), QSsl::Ec);
    return tls;
}
