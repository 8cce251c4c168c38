#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace devserver::jwt {

QByteArray base64Url(const QByteArray &data);

// A compact JWS signed with HMAC-SHA256.
QByteArray signHs256(const QJsonObject &claims, const QByteArray &secret);

struct LiveKitGrant {
    QString apiKey;
    QString apiSecret;
    QString identity;
    QString name;
    QString room;
    qint64 now = 0;      // seconds since the epoch
    qint64 ttl = 6 * 3600;
    // What the holder may publish, by LiveKit's source names ("microphone",
    // "camera", "screen_share", ...); empty: anything.
    QStringList publishSources = {};
};

// An access token for joining one LiveKit room with publish and subscribe rights.
QByteArray liveKitToken(const LiveKitGrant &grant);

} // namespace devserver::jwt
