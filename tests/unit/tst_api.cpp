/*
 * Checks the HTTP client against a TLS server scripted in the same process: which addresses it
 * takes, how ids become path segments, what headers and body leave, and how answers and failures
 * come back. Tests that talk to the server mostly get their client from apiFor, which adds the
 * test CA, and drive its coroutine with runTask, whose outcome holds either a value or an
 * exception pointer. They then compare that outcome, and where it matters also what the server
 * recorded: requests, closed connections or streamed bytes. The certificate is made once for the
 * test object, while each test makes its own server and client.
 */
#include "api/Api.h"
#include "api/Failures.h"
#include "api/OrderedJson.h"
#include "api/ServerAddress.h"

#include "ScriptedHttpsServer.h"
#include "TaskRunner.h"
#include "TestTls.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QtTest>

using namespace std::chrono_literals;

class TestApi : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();

    // A call written as runTask(apiFor(server)->request(...)) works because the temporary shared
    // pointer lives until the whole expression ends, which is after runTask has returned. A test
    // that watches the connection after the call may need to hold the pointer itself.
    std::shared_ptr<Api> apiFor(const ScriptedHttpsServer &server, std::optional<QString> token = std::nullopt,
                                std::chrono::milliseconds timeout = 20s)
    {
        return Api::create(parseServer(server.baseUrl()), token, ApiOptions{timeout, {m_tls.ca}});
    }

private slots:
    // The stored form has the scheme and host in lower case, no surrounding white space, no final
    // slash and no port 443. A port other than the HTTPS default is part of the address and stays.
    void parseServerAccepts_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("stored");
        QTest::newRow("plain") << "https://chat.example.org" << "https://chat.example.org";
        QTest::newRow("spaces and slash") << "  https://chat.example.org/ \n" << "https://chat.example.org";
        QTest::newRow("upper case") << "HTTPS://Chat.Example.ORG/" << "https://chat.example.org";
        QTest::newRow("port kept") << "https://chat.example.org:8443" << "https://chat.example.org:8443";
        QTest::newRow("default port dropped") << "https://chat.example.org:443/" << "https://chat.example.org";
        QTest::newRow("ip") << "https://127.0.0.1:9000" << "https://127.0.0.1:9000";
    }
    void parseServerAccepts()
    {
        QFETCH(QString, input);
        QFETCH(QString, stored);
        const QUrl url = parseServer(input);
        QCOMPARE(serverText(url), stored);
        // For an address ending in a slash QUrl would report the path "/", so this shows that the
        // slash is gone from the URL itself and not just from its text form.
        QVERIFY(url.path().isEmpty());
    }

    void parseServerRefuses_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("http") << "http://chat.example.org";
        QTest::newRow("user info") << "https://me@chat.example.org";
        QTest::newRow("user and password") << "https://me:pw@chat.example.org";
        QTest::newRow("path") << "https://chat.example.org/api";
        // QUrl tells an empty query or fragment from an absent one. A check that looks only for
        // non-empty query text would let this row and the bare # through.
        QTest::newRow("bare ?") << "https://chat.example.org?";
        QTest::newRow("query") << "https://chat.example.org/?a=1";
        QTest::newRow("bare #") << "https://chat.example.org#";
        QTest::newRow("fragment") << "https://chat.example.org/#x";
        QTest::newRow("no host") << "https://";
        QTest::newRow("no host, path") << "https:///path";
        QTest::newRow("empty") << "";
        QTest::newRow("blank") << "   ";
        QTest::newRow("no scheme") << "chat.example.org";
    }
    void parseServerRefuses()
    {
        QFETCH(QString, input);
        try {
            parseServer(input);
            QFAIL("accepted");
        } catch (const FormatError &e) {
            // One text serves every refusal, whichever rule the input broke: it shows a sample
            // address and does not name the reason.
            QCOMPARE(e.message(), QStringLiteral("Адреса сервера: https://chat.example.com"));
        }
    }

    void segmentKeepsIdsInOnePathSegment_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("plain id") << "room_1-A" << "room_1-A";
        QTest::newRow("uuid") << "3f1c2a90-5b7e-4d2a-9c11-0a1b2c3d4e5f" << "3f1c2a90-5b7e-4d2a-9c11-0a1b2c3d4e5f";
        // The dots may stay, since they are only part of a longer name. The slash, the question
        // mark and the equals sign must be escaped, or the id would add a path level and start a
        // query.
        QTest::newRow("slash and query") << "../admin?x=1" << "..%2Fadmin%3Fx%3D1";
        QTest::newRow("fragment") << "a#b" << "a%23b";
        // Escaping works on UTF-8 bytes: seven letters of two bytes each give fourteen escapes.
        QTest::newRow("cyrillic") << "кімната" << "%D0%BA%D1%96%D0%BC%D0%BD%D0%B0%D1%82%D0%B0";
    }
    void segmentKeepsIdsInOnePathSegment()
    {
        QFETCH(QString, id);
        QFETCH(QString, encoded);
        QCOMPARE(Api::segment(id), encoded);
    }

    void dotSegmentsAreRefused()
    {
        // QUrl decodes %2E, so "." and ".." cannot travel as names.
        for (const QString &id : {QStringLiteral("."), QStringLiteral("..")})
            QVERIFY_THROWS_EXCEPTION(DataError, Api::segment(id));
    }

    void encodedSegmentReachesServerUnchanged()
    {
        ScriptedHttpsServer server(m_tls);
        auto api = apiFor(server);
        // Only the id is escaped here; the question mark of "?after=7" is written plainly and has
        // to stay a real query. The target compared below also rules out a second escaping on the
        // way, which would turn %2F into %252F.
        QVERIFY(runTask(api->request("/v1/rooms/" + Api::segment("../users?all=1") + "/messages?after=7")).ok());
        QCOMPARE(server.requests().last().target, QByteArray("/v1/rooms/..%2Fusers%3Fall%3D1/messages?after=7"));
    }

    void headersFollowTokenAndBody()
    {
        ScriptedHttpsServer server(m_tls);
        auto anonymous = apiFor(server);
        QVERIFY(runTask(anonymous->request("/v1/me")).ok());
        auto request = server.requests().last();
        QCOMPARE(request.method, QByteArray("GET"));
        QVERIFY(!request.headers.contains("authorization"));
        // A request without a body still names a content type, but without the charset that the
        // POST below carries.
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(request.body, QByteArray());

        auto signedIn = apiFor(server, QStringLiteral("tok-123"));
        OrderedJson body;
        body.add("body", QStringLiteral("Привіт \"світ\"\n")).add("client_nonce", QStringLiteral("n1"));
        QVERIFY(runTask(signedIn->request("/v1/rooms/general/messages", "POST", body)).ok());
        request = server.requests().last();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer tok-123"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(request.body, QStringLiteral("{\"body\":\"Привіт \\\"світ\\\"\\n\",\"client_nonce\":\"n1\"}").toUtf8());
    }

    void answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected"); // JSON of the value, "undefined", or "fail:<status>:<message>"
        QTest::newRow("204 empty") << 204 << QByteArray() << "undefined";
        QTest::newRow("200 empty list") << 200 << QByteArray("[]") << "[]";
        QTest::newRow("200 object") << 200 << QByteArray("{\"a\":1}") << "{\"a\":1}";
        QTest::newRow("200 bare text") << 200 << QByteArray("\"так\"") << "\"так\"";
        QTest::newRow("200 number") << 200 << QByteArray("42") << "42";
        // A success status is not enough. A body that cannot be read as JSON is a failure which
        // still carries the status 200.
        QTest::newRow("200 not json") << 200 << QByteArray("hello") << "fail:200:Сервер повернув некоректну відповідь";
        // The bytes FF and FE cannot occur in UTF-8, so this string must be refused and not
        // patched with replacement characters.
        QTest::newRow("200 bad utf8") << 200 << QByteArray("\"\xff\xfe\"") << "fail:200:Сервер повернув некоректну відповідь";
        // A leading byte order mark is skipped before parsing, as JSON text proper may not begin
        // with one.
        QTest::newRow("200 byte order mark") << 200 << QByteArray("\xef\xbb\xbf[1]") << "[1]";
        // An unreadable body gets the same text under an error status as under 200. An empty error
        // body, as in the 403 row below, gets the general server error text.
        QTest::newRow("500 html") << 500 << QByteArray("<html><body>oops</body></html>") << "fail:500:Сервер повернув некоректну відповідь";
        QTest::newRow("403 error text") << 403 << QByteArray("{\"error\":\"Немає доступу\"}") << "fail:403:Немає доступу";
        QTest::newRow("403 empty object") << 403 << QByteArray("{}") << "fail:403:Помилка сервера";
        QTest::newRow("403 null error") << 403 << QByteArray("{\"error\":null}") << "fail:403:Помилка сервера";
        QTest::newRow("403 empty body") << 403 << QByteArray() << "fail:403:Помилка сервера";
        QTest::newRow("400 list") << 400 << QByteArray("[\"x\"]") << "fail:400:Помилка сервера";
        // A number in "error" is shown as text, whereas null, a missing member or a body that is
        // no object falls back to the general text.
        QTest::newRow("422 numeric error") << 422 << QByteArray("{\"error\":5}") << "fail:422:5";
        // A redirect is reported as a failure with its own status; its empty body does not make it
        // an undefined value as with 204.
        QTest::newRow("302 redirect") << 302 << QByteArray() << "fail:302:Помилка сервера";
    }
    void answers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        ScriptedHttpsServer server(m_tls);
        server.setHandler([&](const auto &) { return ScriptedHttpsServer::Response{status, body}; });
        auto outcome = runTask(apiFor(server)->request("/v1/x"));
        if (expected.startsWith("fail:")) {
            QVERIFY(!outcome.ok());
            try {
                std::rethrow_exception(outcome.failure);
            } catch (const ApiException &e) {
                QCOMPARE(QStringLiteral("fail:%1:%2").arg(e.statusCode()).arg(e.message()), expected);
            }
            return;
        }
        QVERIFY(outcome.ok());
        if (expected == "undefined") {
            QVERIFY(outcome.value->isUndefined());
        } else {
            // Both sides are compared as JSON values, so spacing in the answer would not matter.
            QCOMPARE(*outcome.value, decodeJsonBody(expected.toUtf8()));
        }
    }

    void serverThatNeverAnswersTimesOut()
    {
        ScriptedHttpsServer server(m_tls);
        server.setHandler([](const auto &) { return ScriptedHttpsServer::Response{.hang = true}; });
        QElapsedTimer clock;
        clock.start();
        auto api = apiFor(server, std::nullopt, 400ms); // kept: its closing would end the exchange too
        auto failure = runTask(api->request("/v1/me"));
        QVERIFY(failure.failure);
        QVERIFY_THROWS_EXCEPTION(TimeoutFailure, std::rethrow_exception(failure.failure));
        QVERIFY(clock.elapsed() >= 390);
        // The limit passed is 400 ms and the default in apiFor is 20 s, so ending within 5 s shows
        // that the limit of this client was in force.
        QVERIFY(clock.elapsed() < 5000);
        // The exchange is cancelled, not left to buffer a late answer.
        QTRY_COMPARE(server.closedConnections(), 1);
    }

    void oversizedAnswerIsAbandonedEarly_data()
    {
        QTest::addColumn<qint64>("announced"); // Content-Length sent, -1 for none
        // The two rows need different checks: a length announced in the header can be refused
        // before any body is read, while an answer without one can only be stopped by counting the
        // bytes that arrive.
        QTest::newRow("announced 1 GiB") << qint64(1) * 1024 * 1024 * 1024;
        QTest::newRow("endless, no length") << qint64(-1);
    }
    void oversizedAnswerIsAbandonedEarly()
    {
        QFETCH(qint64, announced);
        ScriptedHttpsServer server(m_tls);
        server.setHandler([&](const auto &) {
            return ScriptedHttpsServer::Response{.body = "[", .endless = true, .announcedLength = announced};
        });
        QElapsedTimer clock;
        clock.start();
        // The time limit of 15 s lies above the 10 s allowed further down, so a plain timeout
        // could not pass for an early stop. It would also arrive as another exception type and end
        // in the catch-all branch.
        auto outcome = runTask(apiFor(server, std::nullopt, 15s)->request("/v1/rooms"));
        try {
            std::rethrow_exception(outcome.failure);
        } catch (const ApiException &e) {
            QCOMPARE(e.message(), QStringLiteral("Сервер надіслав завелику відповідь."));
            // The failure keeps the status the server sent, so an ApiException can carry 200.
            QCOMPARE(e.statusCode(), 200);
        } catch (...) {
            QFAIL(qPrintable(failureTextOf(outcome.failure)));
        }
        // Long before the time limit, and without reading on.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QTRY_COMPARE(server.closedConnections(), 1);
        // The server can write ahead of what the client has read, because socket buffers fill
        // first. The bound is therefore three times the client's limit and not the limit itself.
        QVERIFY2(server.streamedBytes() < 3 * ApiOptions().maxAnswerBytes, qPrintable(QString::number(server.streamedBytes())));
    }

    void answerOfExactlyTheLimitIsRead()
    {
        const qint64 limit = ApiOptions().maxAnswerBytes;
        ScriptedHttpsServer server(m_tls);
        server.setHandler([&](const auto &) {
            // Two quotes and limit - 2 letters make exactly limit bytes, so the limit itself is
            // still allowed. The length of the decoded string shows that nothing was cut off.
            return ScriptedHttpsServer::Response{200, '"' + QByteArray(limit - 2, 'a') + '"'};
        });
        auto outcome = runTask(apiFor(server)->request("/v1/x"));
        QVERIFY2(outcome.ok(), qPrintable(failureTextOf(outcome.failure)));
        QCOMPARE(outcome.value->toString().size(), limit - 2);
    }

    void untrustedCertificateIsTlsFailure()
    {
        ScriptedHttpsServer server(m_tls);
        // No extra CA: the test CA is not trusted, verification stays on.
        auto api = Api::create(parseServer(server.baseUrl()));
        auto outcome = runTask(api->request("/v1/me"));
        QVERIFY_THROWS_EXCEPTION(TlsFailure, std::rethrow_exception(outcome.failure));
        // Verification fails during the handshake, before any HTTP is sent, so the server must not
        // have seen a request.
        QVERIFY(server.requests().isEmpty());
    }

    void refusedConnectionIsConnectionFailure()
    {
        QTcpServer probe;
        // Port 0 makes the system choose a free port. Its number has to be read before close(),
        // after which the probe no longer has one.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close(); // nothing listens there now
        auto api = Api::create(parseServer(QStringLiteral("https://localhost:%1").arg(port)), std::nullopt,
                               ApiOptions{20s, {m_tls.ca}});
        auto outcome = runTask(api->request("/v1/me"));
        QVERIFY_THROWS_EXCEPTION(ConnectionFailure, std::rethrow_exception(outcome.failure));
    }

    void connectionClosedWithoutAnswerIsConnectionFailure()
    {
        ScriptedHttpsServer server(m_tls);
        server.setHandler([](const auto &) { return ScriptedHttpsServer::Response{.close = true}; });
        auto outcome = runTask(apiFor(server)->request("/v1/me"));
        // The handshake succeeds here, yet a connection dropped without an answer is the same kind
        // of failure as one that was refused.
        QVERIFY_THROWS_EXCEPTION(ConnectionFailure, std::rethrow_exception(outcome.failure));
    }

    void closeAbandonsExchangesAndRefusesNewOnes()
    {
        ScriptedHttpsServer server(m_tls);
        server.setHandler([](const auto &) { return ScriptedHttpsServer::Response{.hang = true}; });
        auto api = apiFor(server);
        std::exception_ptr failure;
        bool done = false;
        // The coroutine takes its data as parameters and captures nothing. The lambda object is a
        // temporary that is gone after this statement, while the coroutine is still suspended;
        // captures would dangle, but parameters are kept in the coroutine's frame. The two
        // references point to locals of this test, which waits for done before it goes on.
        auto pending = [](std::shared_ptr<Api> api, std::exception_ptr &out, bool &done) -> QCoro::Task<> {
            try {
                co_await api->request("/v1/me");
            } catch (...) {
                out = std::current_exception();
            }
            done = true;
        }(api, failure, done);
        // The request must have reached the server before close(), or the test would only cover a
        // request refused from the start, which is the second case below.
        QTRY_COMPARE(server.requests().size(), 1);
        api->close();
        QTRY_VERIFY(done);
        QVERIFY_THROWS_EXCEPTION(ConnectionFailure, std::rethrow_exception(failure));
        // Closing is final: a request made afterwards fails in the same way as the one that was
        // cut off.
        auto later = runTask(api->request("/v1/me"));
        QVERIFY_THROWS_EXCEPTION(ConnectionFailure, std::rethrow_exception(later.failure));
    }

    void orderedJsonWritesMembersInOrderAndDoublesWithFraction()
    {
        OrderedJson json;
        // "z" before "a" shows that members are not sorted, as QJsonObject would do. add writes
        // the integer 1 without a fraction and addDouble writes 1.0 with one, so the caller
        // chooses the form.
        json.add("z", 1).add("a", QStringLiteral("x\u0001")).addDouble("v", 1.0).addDouble("w", 0.35).add("n", QJsonValue::Null);
        QCOMPARE(json.toJson(), QByteArray("{\"z\":1,\"a\":\"x\\u0001\",\"v\":1.0,\"w\":0.35,\"n\":null}"));
        QCOMPARE(OrderedJson::quote(QStringLiteral("😀")), QStringLiteral("\"😀\"").toUtf8());
    }
};

QTEST_GUILESS_MAIN(TestApi)
#include "tst_api.moc"
