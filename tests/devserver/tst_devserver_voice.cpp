// The voice join: a LiveKit address and an HS256 access token for the room.

#include "DevClient.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QtTest>

// The join is checked through the HTTP reply and the token inside it; the tests open no connection
// to a LiveKit server. The token is taken apart by hand, so its encoding and signature are tested
// too.
class TestVoice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void withoutLiveKitJoinIsRefused();
    void tokenCarriesLiveKitGrant();
    void joinNeedsAccessToTheRoom();
};

// Strict decoding: a wrong character gives an empty result, where Qt's default would skip it. An
// empty result then fails the comparisons that follow.
static QByteArray fromBase64Url(const QByteArray &part)
{
    const auto decoded = QByteArray::fromBase64Encoding(
        part, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals | QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

// The expected url, issuer and signature are read back from here, so these values can change
// without touching the checks.
static const devserver::LiveKitConfig kLiveKit{"wss://livekit.example.test", "APIdevkey", "a-secret-of-decent-length"};

void TestVoice::withoutLiveKitJoinIsRefused()
{
    // setLiveKit() is not called here. The user is logged in and the room exists, so the missing
    // setup is what causes the 503.
    DevFixture f;
    QVERIFY(f.listening());
    const Reply r = f.http().request("POST", "/v1/rooms/general/join", {}, f.http().login("olena", "demo-password-1"));
    QCOMPARE(r.status, 503);
    QCOMPARE(r.errorText(), "Голосові кімнати не налаштовані на цьому сервері");
}

void TestVoice::tokenCarriesLiveKitGrant()
{
    DevFixture f;
    QVERIFY(f.listening());
    f.server.setLiveKit(kLiveKit);
    const QString token = f.http().login("taras", "demo-password-2");

    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const Reply r = f.http().request("POST", "/v1/rooms/streams/join", {}, token);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.object().value("url").toString(), kLiveKit.url);

    const QByteArray jwt = r.object().value("token").toString().toLatin1();
    const QList<QByteArray> parts = jwt.split('.');
    // On failure QCOMPARE leaves the function, so the indexing of parts below can't run past the
    // end.
    QCOMPARE(parts.size(), 3);
    for (const QByteArray &part : parts)
        QVERIFY2(!part.contains('=') && !part.contains('+') && !part.contains('/'), "not unpadded base64url");

    const QJsonObject header = QJsonDocument::fromJson(fromBase64Url(parts[0])).object();
    QCOMPARE(header.value("alg").toString(), "HS256");
    QCOMPARE(header.value("typ").toString(), "JWT");

    // Signed over the first two parts as sent, with the API secret.
    const QByteArray expectedMac = QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1],
                                                                    kLiveKit.apiSecret.toUtf8(), QCryptographicHash::Sha256);
    QCOMPARE(fromBase64Url(parts[2]), expectedMac);

    const QJsonObject claims = QJsonDocument::fromJson(fromBase64Url(parts[1])).object();
    QCOMPARE(claims.value("iss").toString(), kLiveKit.apiKey);
    QCOMPARE(claims.value("sub").toString(), f.server.userId("taras"));
    QCOMPARE(claims.value("name").toString(), "Тарас Мельник");
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // nbf may not be later than the second before the request. If the clock ticks from 1000 to
    // 1001 while the token is made, nbf must still be 1000 or less, so it has to start a little in
    // the past.
    QVERIFY(claims.value("nbf").toInteger() <= before);
    // More than an hour must be left.
    QVERIFY(claims.value("exp").toInteger() > now + 3600);
    const QJsonObject video = claims.value("video").toObject();
    QCOMPARE(video.value("room").toString(), "streams");
    // A missing grant reads as false and fails too; the message names which one.
    for (const char *grant : {"roomJoin", "canPublish", "canSubscribe"})
        QVERIFY2(video.value(grant).toBool(), grant);
}

void TestVoice::joinNeedsAccessToTheRoom()
{
    DevFixture f;
    QVERIFY(f.listening());
    // With LiveKit set up, the refusals below come from the room check and not from the missing
    // setup, which would give 503.
    f.server.setLiveKit(kLiveKit);
    const QString direct = f.server.directRoom(f.server.userId("olena"), f.server.userId("taras"));
    const QString iryna = f.http().login("iryna", "demo-password-3");
    QCOMPARE(f.http().request("POST", "/v1/rooms/" + direct + "/join", {}, iryna).status, 403);
    QCOMPARE(f.http().request("POST", "/v1/rooms/missing/join", {}, iryna).status, 404);

    // A member's token names the direct room.
    const Reply ok = f.http().request("POST", "/v1/rooms/" + direct + "/join", {}, f.http().login("olena", "demo-password-1"));
    QCOMPARE(ok.status, 200);
    // value(1) gives an empty part if the token has no dots, so a bad token fails the comparison
    // instead of stopping the run.
    const QByteArray claims = fromBase64Url(ok.object().value("token").toString().toLatin1().split('.').value(1));
    QCOMPARE(QJsonDocument::fromJson(claims).object().value("video").toObject().value("room").toString(), direct);
}

QTEST_GUILESS_MAIN(TestVoice)
#include "tst_devserver_voice.moc"
