/*
 * Builds signed access tokens for LiveKit rooms. liveKitToken turns a grant into claims, and
 * signHs256 serialises them behind a fixed header and appends the HMAC. Nothing is kept between
 * calls.
 */
#include "Jwt.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace devserver::jwt {

QByteArray base64Url(const QByteArray &data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray signHs256(const QJsonObject &claims, const QByteArray &secret)
{
    const QJsonObject header{{"alg", "HS256"}, {"typ", "JWT"}};
    // The signature covers exactly these bytes, so the same string is both signed and returned;
    // serialising the claims again could yield different text.
    const QByteArray signingInput = base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.'
        + base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));

    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    if (!HMAC(EVP_sha256(), secret.constData(), int(secret.size()),
              reinterpret_cast<const unsigned char *>(signingInput.constData()), size_t(signingInput.size()),
              mac, &macLen))
        throw std::runtime_error("HMAC failed");
    // The MAC is raw bytes; macLen, 32 for SHA-256, cuts off the unused rest of the buffer.
    return signingInput + '.' + base64Url(QByteArray(reinterpret_cast<const char *>(mac), int(macLen)));
}

QByteArray liveKitToken(const LiveKitGrant &grant)
{
    QJsonObject video{
        {"room", grant.room},
        {"roomJoin", true},
        {"canPublish", true},
        {"canSubscribe", true},
        {"canPublishData", true},
    };
    // Leaving the claim out is what stands for "anything", so an empty list is not written.
    if (!grant.publishSources.isEmpty())
        video.insert("canPublishSources", QJsonArray::fromStringList(grant.publishSources));
    // With now = 1000 and the default ttl of 21600, nbf is 990 and exp is 22600.
    const QJsonObject claims{
        {"iss", grant.apiKey},
        {"sub", grant.identity},
        {"name", grant.name},
        // A little slack for clocks that run behind.
        {"nbf", grant.now - 10},
        {"iat", grant.now},
        {"exp", grant.now + grant.ttl},
        {"video", video},
    };
    return signHs256(claims, grant.apiSecret.toUtf8());
}

} // namespace devserver::jwt
