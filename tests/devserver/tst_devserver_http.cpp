// The HTTPS front: routing answers, the generated development certificate,
// faults switched on per route, and the record of received requests.

#include "DevClient.h"
#include "DevTls.h"

#include <QSslSocket>
#include <QtTest>

using devserver::DevServer;
using devserver::Fault;

// Each test gets a fresh server, so faults, stored messages and request counts start clean. Most
// log in first, and they do so before setting a fault, so that the token is there when the route
// starts to misbehave.
class TestHttp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void unknownRoutesAnswerJson_data();
    void unknownRoutesAnswerJson();
    void garbageDoesNotStopTheServer();
    void generatedCertificateVerifies();

    void statusOverride_data();
    void statusOverride();
    void faultMatchesWholePathAndMethod();
    void faultForLimitedTimes();
    void delay();
    void dropBeforeOrAfterTakingEffect();
    void hang();
    void eventHandshakeFault();
    void recordsExactRequests();
};

// Tests that send the same body and nonce twice use this to imitate a client that retries.
static QJsonObject message(const QString &body, const QString &nonce)
{
    return {{"body", body}, {"client_nonce", nonce}};
}

// A path that matches no route gives 404, while a known path with an unsupported method gives 405.
// One segment too many is already an unknown path.
void TestHttp::unknownRoutesAnswerJson_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::newRow("unknown path") << QByteArray("GET") << "/v1/nothing" << 404;
    QTest::newRow("outside v1") << QByteArray("GET") << "/" << 404;
    QTest::newRow("extra segment") << QByteArray("GET") << "/v1/rooms/general/messages/1" << 404;
    QTest::newRow("GET on login") << QByteArray("GET") << "/v1/login" << 405;
    QTest::newRow("DELETE on rooms") << QByteArray("DELETE") << "/v1/rooms" << 405;
}

void TestHttp::unknownRoutesAnswerJson()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, status);
    DevFixture f;
    QVERIFY(f.listening());
    // The login runs to its end while the arguments are evaluated. Its token keeps a 401 from
    // hiding the routing answer.
    const Reply r = f.http().request(method, path, {}, f.http().login("olena", "demo-password-1"));
    QCOMPARE(r.status, status);
    QVERIFY(!r.errorText().isEmpty());
}

// Sends each piece over a proper TLS connection, so it reaches the HTTP parser instead of failing
// in the handshake.
void TestHttp::garbageDoesNotStopTheServer()
{
    DevFixture f;
    QVERIFY(f.listening());
    const QString token = f.http().login("olena", "demo-password-1");
    // The length in the last piece has 20 digits and exceeds even an unsigned 64-bit number, whose
    // maximum is about 1.8e19.
    for (const QByteArray &garbage : {QByteArray("NOT HTTP AT ALL\r\n\r\n"), QByteArray("\x16\x03\x01\xff\xff garbage"),
                                      QByteArray("POST /v1/login HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n{")}) {
        QSslSocket raw;
        raw.setSslConfiguration(f.http().tls());
        raw.connectToHostEncrypted("localhost", f.server.port());
        // The server runs on this thread: wait with the event loop, never with waitFor*.
        QTRY_VERIFY_WITH_TIMEOUT(raw.isEncrypted(), 15000);
        raw.write(garbage);
        // Some garbage gets neither an answer nor a hang-up, so once it has
        // left this socket the server is asked on another connection: it
        // reads what is already waiting while that request takes its turns.
        QTRY_VERIFY_WITH_TIMEOUT(raw.bytesToWrite() == 0 && raw.encryptedBytesToWrite() == 0, 15000);
        QCOMPARE(f.http().get("/v1/me", token).status, 200);
        // The connection is cut without a farewell, so the server also has to cope with a peer
        // that vanishes halfway through a request.
        raw.abort();
    }
    QCOMPARE(f.http().get("/v1/me", token).status, 200);
}

// Starts a server by hand instead of using DevFixture, because it needs its own certificate; the
// fixture's CA then serves as the wrong one.
void TestHttp::generatedCertificateVerifies()
{
    const auto tls = devserver::DevTls::generate({"192.0.2.7", "chat.local"});
    DevServer server;
    server.seedDemoData();
    QVERIFY(server.listen(tls.cert, tls.key));

    QCOMPARE(tls.cert.issuerInfo(QSslCertificate::CommonName), tls.ca.subjectInfo(QSslCertificate::CommonName));
    QVERIFY(tls.cert.subjectAlternativeNames().values(QSsl::DnsEntry).contains("chat.local"));
    const QStringList ips = tls.cert.subjectAlternativeNames().values(QSsl::IpAddressEntry);
    QVERIFY(ips.contains("127.0.0.1") && ips.contains("192.0.2.7"));

    // A client that trusts only the generated CA talks to the server with full verification.
    DevClient trusting(server.baseUrl(), tls.ca);
    const Reply ok = trusting.post("/v1/login", {{"username", "olena"}, {"password", "demo-password-1"}});
    QCOMPARE(ok.status, 200);
    // One that trusts another CA does not.
    DevClient other(server.baseUrl(), DevFixture::tls().ca);
    const Reply refused = other.get("/v1/rooms");
    // The handshake fails before any HTTP is exchanged, so there is no status and the reason is
    // found in error.
    QCOMPARE(refused.status, 0);
    QCOMPARE(refused.error, QNetworkReply::SslHandshakeFailedError);
}

// The bodies must come through unchanged, whether HTML, JSON, empty or plain text. The 200 row
// shows that an override can also spoil an answer that looks successful.
void TestHttp::statusOverride_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("500 HTML") << 500 << QByteArray("<html><body>Bad Gateway</body></html>");
    QTest::newRow("403 JSON") << 403 << QByteArray(R"({"error":"Заборонено"})");
    QTest::newRow("503 empty") << 503 << QByteArray();
    QTest::newRow("200 not JSON") << 200 << QByteArray("not json");
}

// Compares the message list before and after clearing the fault, to tell a replaced answer from a
// request that was carried out and then misreported.
void TestHttp::statusOverride()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    DevFixture f;
    QVERIFY(f.listening());
    const QString token = f.http().login("olena", "demo-password-1");

    // The path is a regular expression; [^/]+ stands for exactly one segment, here the room.
    f.server.setFault("POST", "/v1/rooms/[^/]+/messages", Fault::answering(status, body));
    const Reply r = f.http().post("/v1/rooms/general/messages", message("x", "n1"), token);
    QCOMPARE(r.status, status);
    QCOMPARE(r.body, body);
    // The request had no effect.
    QCOMPARE(f.http().get("/v1/rooms/general/messages", token).array().size(), 4);

    f.server.clearFaults();
    // The same nonce is sent again and must count as new: the list grows from 4 to 5, so the
    // overridden request did not leave its nonce behind either.
    QCOMPARE(f.http().post("/v1/rooms/general/messages", message("x", "n1"), token).status, 200);
    QCOMPARE(f.http().get("/v1/rooms/general/messages", token).array().size(), 5);
}

void TestHttp::faultMatchesWholePathAndMethod()
{
    DevFixture f;
    QVERIFY(f.listening());
    const QString token = f.http().login("olena", "demo-password-1");

    // This fault stays set to the end of the test, so the last request matches both it and the "*"
    // fault.
    f.server.setFault("GET", "/v1/rooms/[^/]+/messages", Fault::answering(500));
    QCOMPARE(f.http().get("/v1/rooms/streams/messages?after=0", token).status, 500); // query is not part of the path
    QCOMPARE(f.http().get("/v1/rooms", token).status, 200);                         // anchored: no partial match
    // Shares the beginning of the path but ends differently, so the pattern does not cover it.
    QCOMPARE(f.http().get("/v1/rooms/streams/music", token).status, 200);
    QCOMPARE(f.http().post("/v1/rooms/streams/messages", message("x", "n"), token).status, 200); // other method

    // "*" matches any method; setting a route again replaces its fault.
    f.server.setFault("*", "/v1/rooms/streams/.*", Fault::answering(502));
    QCOMPARE(f.http().post("/v1/rooms/streams/music/control", {{"action", "stop"}}, token).status, 502);
    // Method and pattern are the same as before, so 418 takes the place of 502.
    f.server.setFault("*", "/v1/rooms/streams/.*", Fault::answering(418));
    QCOMPARE(f.http().get("/v1/rooms/streams/music", token).status, 418);
    // The newest matching fault wins.
    QCOMPARE(f.http().get("/v1/rooms/streams/messages", token).status, 418);
}

void TestHttp::faultForLimitedTimes()
{
    DevFixture f;
    QVERIFY(f.listening());
    const QString token = f.http().login("olena", "demo-password-1");
    // The fault is used up by two matching requests, so the answers run 500, 500, 200, 200 with no
    // call to clearFaults.
    f.server.setFault("GET", "/v1/rooms", Fault::answering(500).limitedTo(2));
    QCOMPARE(f.http().get("/v1/rooms", token).status, 500);
    QCOMPARE(f.http().get("/v1/rooms", token).status, 500);
    QCOMPARE(f.http().get("/v1/rooms", token).status, 200);
    QCOMPARE(f.http().get("/v1/rooms", token).status, 200);
}

// Only lower bounds are checked, because a busy machine may always take longer than the delay.
void TestHttp::delay()
{
    DevFixture f;
    QVERIFY(f.listening());
    const QString token = f.http().login("olena", "demo-password-1");
    f.server.setFault("GET", "/v1/users", Fault::delayed(400));
    const Reply r = f.http().get("/v1/users", token);
    QCOMPARE(r.status, 200);
    // All three demo users are returned, so a plain delay postpones the real answer and does not
    // replace it.
    QCOMPARE(r.array().size(), 3);
    QVERIFY2(r.elapsedMs >= 400, qPrintable(QString::number(r.elapsedMs)));

    // Delay and status together: the override comes late.
    f.server.setFault("GET", "/v1/users", Fault::answering(500).after(300));
    const Reply late = f.http().get("/v1/users", token);
    QCOMPARE(late.status, 500);
    QVERIFY(late.elapsedMs >= 300);
}

// A client sees the same broken connection in both halves; whether the message was stored is the
// difference, and it shows only in the list read afterwards.
void TestHttp::dropBeforeOrAfterTakingEffect()
{
    DevFixture f;
    QVERIFY(f.listening());
    const QString token = f.http().login("olena", "demo-password-1");
    const QString path = "/v1/rooms/gaming/messages";

    f.server.setFault("POST", path, Fault::dropping());
    const Reply dropped = f.http().post(path, message("раз", "n1"), token);
    QCOMPARE(dropped.status, 0);
    QVERIFY(dropped.error != QNetworkReply::NoError);
    // Together with the error above, this tells a hang-up from silence: the connection ended by
    // itself and did not run into the client's timeout.
    QVERIFY(!dropped.timedOut);
    f.server.clearFaults();
    QCOMPARE(f.http().get(path, token).array().size(), 1); // only the demo message

    // An answer lost after the message was stored: the retry with the same nonce gets it back.
    f.server.setFault("POST", path, Fault::dropping().afterEffect());
    // The client again gets no status, although this time the message is kept.
    QCOMPARE(f.http().post(path, message("два", "n2"), token).status, 0);
    f.server.clearFaults();
    const QJsonArray stored = f.http().get(path, token).array();
    QCOMPARE(stored.size(), 2);
    const Reply retry = f.http().post(path, message("два", "n2"), token);
    QCOMPARE(retry.status, 200);
    // The retry must return the stored message itself, equal in every field, and the count of 2
    // below shows that no copy was added.
    QCOMPARE(retry.object(), stored.last().toObject());
    QCOMPARE(f.http().get(path, token).array().size(), 2);
}

// Short timeouts of 700 and 500 ms replace the default of 10 seconds, since these requests are
// meant to run out of time.
void TestHttp::hang()
{
    DevFixture f;
    QVERIFY(f.listening());
    const QString token = f.http().login("olena", "demo-password-1");
    f.server.setFault("GET", "/v1/rooms/general/music", Fault::hanging());

    const Reply hung = f.http().request("GET", "/v1/rooms/general/music", {}, token, 700);
    QVERIFY(hung.timedOut);
    // Other requests are served meanwhile, also ones with a hung twin on another connection.
    DevClient second(f.server.baseUrl(), DevFixture::tls().ca);
    // The second client has its own network manager and thus its own connections, so it does not
    // depend on the one that hung.
    QCOMPARE(second.get("/v1/rooms", token).status, 200);

    // A hung request with takeEffect still acts.
    f.server.setFault("POST", "/v1/rooms/general/music", Fault::hanging().afterEffect());
    const Reply queued = second.request("POST", "/v1/rooms/general/music",
                                        R"({"url":"https://youtu.be/x","nonce":"h"})", token, 500);
    QVERIFY(queued.timedOut);
    // The first fault still hangs GET on this same path, so without clearing it the check below
    // would time out as well.
    f.server.clearFaults();
    // Music is playing although the request that queued it never got an answer.
    QCOMPARE(second.get("/v1/rooms/general/music", token).object().value("status").toString(), "playing");
}

// Covers the stream's handshake with the general fault mechanism, where refusedHandshake in the
// event tests uses the server's own switch.
void TestHttp::eventHandshakeFault()
{
    DevFixture f;
    QVERIFY(f.listening());
    const QString token = f.http().login("olena", "demo-password-1");
    // The first handshake uses up the fault, so the second passes with the same token and nothing
    // to clear.
    f.server.setFault("GET", "/v1/events", Fault::answering(401, R"({"error":"ні"})").limitedTo(1));
    EventClient refused(f.http(), token);
    QVERIFY(refused.waitDisconnected());
    QVERIFY(!refused.everConnected());

    EventClient accepted(f.http(), token);
    QVERIFY(accepted.waitConnected());
    // Both attempts count, since a request answered by a fault is recorded too.
    QCOMPARE(f.server.requestCount("GET", "/v1/events"), 2);
}

void TestHttp::recordsExactRequests()
{
    DevFixture f;
    QVERIFY(f.listening());
    const QString token = f.http().login("olena", "demo-password-1");
    QCOMPARE(f.server.requestCount("POST", "/v1/login"), 1);

    // The uneven spacing, with two spaces after the comma, would be lost if the body were parsed
    // and written out again, so equality proves that the raw bytes are kept.
    const QByteArray exact = R"({"url": "https://youtu.be/a",  "nonce":"n-1"})";
    QCOMPARE(f.http().request("POST", "/v1/rooms/general/music", exact, token).status, 200);
    QCOMPARE(f.server.lastBody("POST", "/v1/rooms/general/music"), exact);
    // A method in lower case finds the same record.
    QCOMPARE(f.server.lastBody("post", "/v1/rooms/general/music"), exact);

    f.http().get("/v1/rooms/general/messages?before=3", token);
    f.http().get("/v1/rooms/general/messages?after=1", token);
    // Requests are looked up by path without the query, so both calls above count as the same
    // route and the later one is returned. Its query is kept without the question mark.
    const auto last = f.server.lastRequest("GET", "/v1/rooms/general/messages");
    QCOMPARE(last.query, "after=1");
    // The header was sent as "Authorization" but is found under its lower-case name.
    QCOMPARE(last.header("authorization"), "Bearer " + token.toUtf8());
    QCOMPARE(f.server.requestCount("GET", "/v1/rooms/general/messages"), 2);
    // Another room is another path, so its count stays at zero.
    QCOMPARE(f.server.requestCount("GET", "/v1/rooms/streams/messages"), 0);
    // Refused requests are recorded too.
    f.http().get("/v1/me");
    QCOMPARE(f.server.requestCount("GET", "/v1/me"), 1);
}

// Runs on a core application, whose event loop serves the server and its clients on one thread.
QTEST_GUILESS_MAIN(TestHttp)
#include "tst_devserver_http.moc"
