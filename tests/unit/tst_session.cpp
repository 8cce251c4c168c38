/*
 * Checks the life of a signed-in session: restoring it from the credential store, signing in,
 * signing out, and staying quiet once it is disposed or destroyed. Most tests start a scripted
 * HTTPS server, put a Session on top of a fake store, run one operation to its end and then
 * compare the session's state, the stored entry and the requests the server saw. A failure arrives
 * as an exception pointer that is null on success, and is matched either by type or by the
 * Ukrainian text shown to the user. Tests about timing hold an answer back and act while it is
 * still out.
 */
#include "api/Failures.h"
#include "session/Session.h"
#include "session/SignInFailureText.h"

#include "FakeCredentialStore.h"
#include "HoldsFor.h"
#include "ScriptedHttpsServer.h"
#include "TaskRunner.h"
#include "TestTls.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

using namespace std::chrono_literals;
using Response = ScriptedHttpsServer::Response;

namespace {

// Also spliced into larger JSON answers as the value of "user", so it has to stay a complete
// object.
const QByteArray kUser = "{\"id\":\"u1\",\"username\":\"olena\",\"display_name\":\"Олена\"}";
const QByteArray kRooms = "[{\"id\":\"general\",\"name\":\"Загальна\"},{\"id\":\"streams\",\"name\":\"Стріми\"}]";

// A server that knows one token and answers the account and room requests.
Response accountServer(const ScriptedHttpsServer::Request &request)
{
    // An absent header gives an empty value, so a request without a token counts as unauthorised,
    // just like one with a stale token.
    const bool authorised = request.headers.value("authorization") == "Bearer good-token";
    // Handled before the token check, because a client signing in has no token yet.
    if (request.target == "/v1/login" || request.target == "/v1/register")
        return {200, "{\"token\":\"good-token\",\"user\":" + kUser + "}"};
    // Every route below needs the token. The error text here reappears at the end of the message
    // that a failed restore shows.
    if (!authorised)
        return {401, "{\"error\":\"Сесія недійсна\"}"};
    if (request.target == "/v1/me")
        return {200, kUser};
    if (request.target == "/v1/rooms")
        return {200, kRooms};
    if (request.target == "/v1/logout")
        return {204, {}};
    // Matched by prefix so that a query such as "?after=0" is answered too.
    if (request.target.startsWith("/v1/rooms/general/messages"))
        return {200, "[]"};
    if (request.target == "/v1/rooms/general/music")
        return {200, "{}"};
    // Whatever the routes above do not cover ends here, including the messages of the room
    // "streams".
    return {404, "{\"error\":\"Не знайдено\"}"};
}

// Gives an address where nothing listens: port 0 lets the system pick a free port, and the probe
// closes it again on return. Connecting there is then refused instead of hanging.
QString closedPortAddress()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return QStringLiteral("https://localhost:%1").arg(probe.serverPort());
}

QString textOf(std::exception_ptr failure)
{
    return signInFailureText(failure);
}

} // namespace

// The tests share nothing but the certificate in m_tls; stores, servers and sessions are local to
// each test, so the order of the tests does not matter.
class TestSession : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();

    // The session trusts the test's own certificate authority, without which the handshake with
    // the scripted server would fail. The default of 20 seconds is long enough not to cut off a
    // slow run; tests about timeouts pass a short one.
    ApiOptions options(std::chrono::milliseconds timeout = 20s) { return ApiOptions{timeout, {m_tls.ca}}; }

    // Mirrors the exact text the session stores, since loginBodies compares against it. Both
    // arguments are filled in one pass, so a "%1" passed as the server survives for
    // restoreFailures to replace later.
    static QString storedEntry(const QString &server, const QString &token)
    {
        return QStringLiteral("{\"server\":\"%1\",\"token\":\"%2\"}").arg(server, token);
    }

private slots:
    // The number in the first column is an index into the failures array of the test, so rows and
    // array entries have to keep the same order.
    void signInFailureTexts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        // A refusal by the server shows the server's own words; the other kinds have fixed texts.
        QTest::newRow("api") << 0 << "Невірний пароль";
        QTest::newRow("tls") << 1 << "Не вдалося перевірити TLS-сертифікат. Перевір адресу сервера та дату на пристрої.";
        QTest::newRow("timeout") << 2 << "Сервер довго не відповідає. Спробуй ще раз.";
        QTest::newRow("connection") << 3 << "Не вдалося підключитися. Перевір адресу сервера та інтернет-з’єднання.";
        QTest::newRow("format") << 4 << "Вкажи HTTPS-адресу сервера без додаткового шляху.";
        QTest::newRow("other") << 5 << "Не вдалося виконати вхід. Спробуй ще раз.";
        // An answer of the wrong shape gets the same general text as an unknown exception, so its
        // details do not reach the user.
        QTest::newRow("data") << 6 << "Не вдалося виконати вхід. Спробуй ще раз.";
    }
    void signInFailureTexts()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        std::exception_ptr failures[] = {
            std::make_exception_ptr(ApiException(401, QStringLiteral("Невірний пароль"))),
            std::make_exception_ptr(TlsFailure(QStringLiteral("tls"))),
            std::make_exception_ptr(TimeoutFailure()),
            std::make_exception_ptr(ConnectionFailure(QStringLiteral("refused"))),
            std::make_exception_ptr(FormatError(QStringLiteral("bad"))),
            std::make_exception_ptr(std::runtime_error("boom")),
            std::make_exception_ptr(DataError(QStringLiteral("shape"))),
        };
        QCOMPARE(textOf(failures[kind]), text);
    }

    // An empty store is an ordinary first start, not a failure: no exception, no error, and a
    // single notification to say that restoring is over.
    void restoreWithoutEntryEndsSignedOut()
    {
        FakeCredentialStore store;
        Session session(store, options());
        QSignalSpy changed(&session, &Session::changed);
        QVERIFY(!runTask(session.restore()));
        QVERIFY(session.restored());
        QVERIFY(!session.signedIn());
        QVERIFY(!session.error());
        QVERIFY(!session.api());
        QCOMPARE(changed.size(), 1);
    }

    void restoreSignsInAndLoadsRooms()
    {
        ScriptedHttpsServer server(m_tls);
        server.setHandler(accountServer);
        FakeCredentialStore store;
        store.entries.insert("session", storedEntry(server.baseUrl(), "good-token"));
        Session session(store, options());
        // Records what restored() says inside each notification, which a check after the end could
        // not show.
        QList<bool> restoredAtNotification;
        connect(&session, &Session::changed, this, [&] { restoredAtNotification.append(session.restored()); });
        QVERIFY(!runTask(session.restore()));
        QVERIFY(session.restored());
        QCOMPARE(session.user()->value("username").toString(), QStringLiteral("olena"));
        QCOMPARE(session.rooms().size(), 2);
        QVERIFY(!session.error());
        // The view keeps its progress indicator until the very last notification.
        QCOMPARE(restoredAtNotification.last(), true);
        // The first notification comes while restoring is still under way. As the last one must
        // see true, there have to be at least two.
        QVERIFY(!restoredAtNotification.first());
        QVERIFY(store.entries.contains("session"));
    }

    // Only a token the server refuses costs the user the stored entry. When the server is down or
    // the entry is malformed it is kept, so a passing fault does not force a new sign-in.
    void restoreFailures_data()
    {
        QTest::addColumn<QString>("entry"); // %1 = address of the scripted server
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("entryKept");
        QTest::newRow("token refused") << storedEntry("%1", "stale-token")
                                       << "Не вдалося відновити вхід. Сесія недійсна" << false;
        // The placeholder %2 becomes a closed port, so the token is good but never gets to a
        // server.
        QTest::newRow("server down") << storedEntry("%2", "good-token")
                                     << "Не вдалося відновити вхід. Не вдалося підключитися. Перевір адресу сервера та інтернет-з’єднання."
                                     << true;
        // Plain HTTP is refused for its scheme, with the same text as an address that has a path.
        QTest::newRow("bad address") << storedEntry("http://%1", "good-token")
                                     << "Не вдалося відновити вхід. Вкажи HTTPS-адресу сервера без додаткового шляху." << true;
        // An entry that does not parse, or whose fields are not text, is reported like a bad
        // address.
        QTest::newRow("not json") << "{oops"
                                  << "Не вдалося відновити вхід. Вкажи HTTPS-адресу сервера без додаткового шляху." << true;
        QTest::newRow("token not text") << "{\"server\":\"%1\",\"token\":5}"
                                        << "Не вдалося відновити вхід. Вкажи HTTPS-адресу сервера без додаткового шляху." << true;
        QTest::newRow("server not text") << "{\"server\":[\"%1\"],\"token\":\"good-token\"}"
                                         << "Не вдалося відновити вхід. Вкажи HTTPS-адресу сервера без додаткового шляху." << true;
    }
    void restoreFailures()
    {
        QFETCH(QString, entry);
        QFETCH(QString, error);
        QFETCH(bool, entryKept);
        ScriptedHttpsServer server(m_tls);
        server.setHandler(accountServer);
        FakeCredentialStore store;
        const QString stored = entry.replace("http://%1", "http://localhost:1")
                                   .replace("%1", server.baseUrl())
                                   .replace("%2", closedPortAddress());
        store.entries.insert("session", stored);
        Session session(store, options());
        // The task itself succeeds even though the sign-in could not be restored; the reason is
        // kept in errorText.
        QVERIFY(!runTask(session.restore()));
        QVERIFY(session.restored());
        QVERIFY(!session.signedIn());
        QVERIFY(!session.api());
        QCOMPARE(session.errorText(), error);
        QCOMPARE(store.entries.contains("session"), entryKept);
    }

    void restoreTimesOutWithTimeoutText()
    {
        ScriptedHttpsServer server(m_tls);
        // The server takes the request and never answers, so only the client's timeout can end it.
        server.setHandler([](const auto &) { return Response{.hang = true}; });
        FakeCredentialStore store;
        store.entries.insert("session", storedEntry(server.baseUrl(), "good-token"));
        // 300 ms replaces the default 20 seconds, which the test would otherwise sit through.
        Session session(store, options(300ms));
        QVERIFY(!runTask(session.restore()));
        QCOMPARE(session.errorText(), QStringLiteral("Не вдалося відновити вхід. Сервер довго не відповідає. Спробуй ще раз."));
        QVERIFY(store.entries.contains("session"));
    }

    // Two things go wrong here: the server refuses the token, and the store then cannot delete the
    // entry. The deletion failure leaves through the task, while the session still finishes
    // restoring and shows the refusal.
    void restoreEndsWithDeletionFailure()
    {
        ScriptedHttpsServer server(m_tls);
        server.setHandler(accountServer);
        FakeCredentialStore store;
        store.entries.insert("session", storedEntry(server.baseUrl(), "stale-token"));
        store.failRemoves = true;
        Session session(store, options());
        auto failure = runTask(session.restore());
        QVERIFY_THROWS_EXCEPTION(StateError, std::rethrow_exception(failure));
        QVERIFY(session.restored());
        QCOMPARE(session.errorText(), QStringLiteral("Не вдалося відновити вхід. Сесія недійсна"));
    }

    // A null string means the argument is not passed at all. A registration code sends the request
    // to /v1/register, while a display name only adds a field and leaves the path as it is.
    void loginBodies_data()
    {
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("sign in") << QString() << QString() << QByteArray("/v1/login")
                                 << QByteArray("{\"username\":\"olena\",\"password\":\"пароль-12345\"}");
        QTest::newRow("sign in with name") << "Олена" << QString() << QByteArray("/v1/login")
                                           << QStringLiteral("{\"username\":\"olena\",\"password\":\"пароль-12345\",\"display_name\":\"Олена\"}").toUtf8();
        QTest::newRow("register") << QString() << "INVITE-1" << QByteArray("/v1/register")
                                  << QStringLiteral("{\"username\":\"olena\",\"password\":\"пароль-12345\",\"registration_code\":\"INVITE-1\"}").toUtf8();
        // Bodies are compared byte for byte, so the order of the keys counts: the code comes
        // before the display name.
        QTest::newRow("register with name") << "Олена" << "INVITE-1" << QByteArray("/v1/register")
                                            << QStringLiteral("{\"username\":\"olena\",\"password\":\"пароль-12345\",\"registration_code\":\"INVITE-1\",\"display_name\":\"Олена\"}").toUtf8();
    }
    void loginBodies()
    {
        QFETCH(QString, displayName);
        QFETCH(QString, code);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        ScriptedHttpsServer server(m_tls);
        server.setHandler(accountServer);
        FakeCredentialStore store;
        Session session(store, options());
        // The spaces and the final slash have to be stripped; the stored entry below must hold the
        // bare base address.
        auto failure = runTask(session.login(" " + server.baseUrl() + "/ ", "olena", QStringLiteral("пароль-12345"),
                                             displayName.isNull() ? std::nullopt : std::optional(displayName),
                                             code.isNull() ? std::nullopt : std::optional(code)));
        QVERIFY(!failure);
        QCOMPARE(server.requests().first().method, QByteArray("POST"));
        QCOMPARE(server.requests().first().target, path);
        QCOMPARE(server.requests().first().body, body);
        // The first request is the sign-in itself, sent before any token exists.
        QVERIFY(!server.requests().first().headers.contains("authorization"));
        // Later requests carry the new token.
        QCOMPARE(server.requests().last().headers.value("authorization"), QByteArray("Bearer good-token"));
        QCOMPARE(store.entries.value("session"), storedEntry(server.baseUrl(), "good-token"));
        QVERIFY(session.signedIn());
        QCOMPARE(session.rooms().size(), 2);
    }

    // Covers refusals as well as answers with status 200 that cannot be used. Success needs both a
    // text token and a user object, whatever the status says.
    void loginFailuresChangeNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("text");
        QTest::newRow("refused") << 401 << QByteArray("{\"error\":\"Невірний логін або пароль\"}") << "Невірний логін або пароль";
        QTest::newRow("no token") << 200 << ("{\"user\":" + kUser + "}") << "Не вдалося виконати вхід. Спробуй ще раз.";
        QTest::newRow("token not text") << 200 << ("{\"token\":7,\"user\":" + kUser + "}") << "Не вдалося виконати вхід. Спробуй ще раз.";
        QTest::newRow("user not object") << 200 << QByteArray("{\"token\":\"t\",\"user\":[]}") << "Не вдалося виконати вхід. Спробуй ще раз.";
        // A body that is not JSON has no error text to show, so a fixed sentence about a bad
        // answer takes its place.
        QTest::newRow("html") << 502 << QByteArray("<html>Bad gateway</html>") << "Сервер повернув некоректну відповідь";
    }
    void loginFailuresChangeNothing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, text);
        ScriptedHttpsServer server(m_tls);
        server.setHandler([&](const auto &) { return Response{status, answer}; });
        FakeCredentialStore store;
        Session session(store, options());
        QSignalSpy changed(&session, &Session::changed);
        auto failure = runTask(session.login(server.baseUrl(), "olena", "password-1234", std::nullopt, std::nullopt));
        QVERIFY(failure);
        QCOMPARE(signInFailureText(failure), text);
        QVERIFY(!session.signedIn());
        QVERIFY(!session.api());
        // Nothing may be stored before the answer has proved usable, or the next start would try
        // to restore a broken sign-in.
        QVERIFY(store.entries.isEmpty());
        // Listeners are not told either; the failure reaches only the caller.
        QCOMPARE(changed.size(), 0);
    }

    // No server is needed: the path in the address is enough to refuse it, and the exception type
    // shows that the address was at fault and not the connection.
    void loginWithBadAddressFailsAtOnce()
    {
        FakeCredentialStore store;
        Session session(store, options());
        auto failure = runTask(session.login("https://host/path", "olena", "password-1234", std::nullopt, std::nullopt));
        QVERIFY_THROWS_EXCEPTION(FormatError, std::rethrow_exception(failure));
    }

    void loginClearsRestoreErrorAndReplacesApi()
    {
        ScriptedHttpsServer server(m_tls);
        server.setHandler(accountServer);
        FakeCredentialStore store;
        // The stale token makes the restore fail, which leaves an error behind for the sign-in to
        // clear.
        store.entries.insert("session", storedEntry(server.baseUrl(), "stale-token"));
        Session session(store, options());
        QVERIFY(!runTask(session.restore()));
        QVERIFY(session.error());
        QVERIFY(!runTask(session.login(server.baseUrl(), "olena", "password-1234", std::nullopt, std::nullopt)));
        QVERIFY(!session.error());
        // Kept across the second sign-in, so that it can be compared with its replacement and
        // asked whether it was closed.
        auto first = session.api();
        const qint64 generation = session.generation();
        QVERIFY(!runTask(session.login(server.baseUrl(), "olena", "password-1234", std::nullopt, std::nullopt)));
        QVERIFY(first->isClosed());
        QVERIFY(session.api() != first);
        // The generation grows with each new sign-in, so work begun under the earlier one can be
        // told apart.
        QVERIFY(session.generation() > generation);
    }

    // The user must be able to leave while the server is silent. The logout request is still
    // tried, but its timeout is swallowed and everything local is cleared.
    void logoutWithUnreachableServerStillSignsOut()
    {
        ScriptedHttpsServer server(m_tls);
        // Off during the sign-in, which needs real answers, and switched on just before the
        // logout.
        bool hang = false;
        server.setHandler([&](const auto &request) {
            return hang ? Response{.hang = true} : accountServer(request);
        });
        FakeCredentialStore store;
        // Short, as the logout waits this long for its answer; the sign-in before it has to fit in
        // the same limit.
        Session session(store, options(400ms));
        QVERIFY(!runTask(session.login(server.baseUrl(), "olena", "password-1234", std::nullopt, std::nullopt)));
        auto api = session.api();
        hang = true;
        QSignalSpy changed(&session, &Session::changed);
        QVERIFY(!runTask(session.logout()));
        QVERIFY(!session.signedIn());
        QVERIFY(!session.api());
        QVERIFY(api->isClosed());
        QVERIFY(session.rooms().isEmpty());
        QVERIFY(!store.entries.contains("session"));
        // The user, rooms and connection go in one step, so a view never sees a half signed-out
        // session.
        QCOMPARE(changed.size(), 1);
        QVERIFY(std::any_of(server.requests().begin(), server.requests().end(),
                            [](const auto &request) { return request.target == "/v1/logout"; }));
    }

    // If the stored entry cannot be deleted, the user stays signed in and the caller gets the
    // failure. Signing out in memory alone would leave an entry that the next start could restore.
    void logoutDeletionFailureIsPassedOn()
    {
        ScriptedHttpsServer server(m_tls);
        server.setHandler(accountServer);
        FakeCredentialStore store;
        Session session(store, options());
        QVERIFY(!runTask(session.login(server.baseUrl(), "olena", "password-1234", std::nullopt, std::nullopt)));
        store.failRemoves = true;
        auto failure = runTask(session.logout());
        QVERIFY_THROWS_EXCEPTION(StateError, std::rethrow_exception(failure));
        QVERIFY(session.signedIn());
        QVERIFY(session.api());
    }

    void answersAfterLogoutChangeNothing()
    {
        ScriptedHttpsServer server(m_tls);
        server.setHandler([](const auto &request) {
            Response response = accountServer(request);
            // The sign-in asks for the rooms too and waits out the same delay; what matters is the
            // window it opens for the refresh below.
            if (request.target == "/v1/rooms")
                response.delayMs = 300;
            return response;
        });
        FakeCredentialStore store;
        Session session(store, options());
        QVERIFY(!runTask(session.login(server.baseUrl(), "olena", "password-1234", std::nullopt, std::nullopt)));
        auto roomListRequests = [&] {
            return std::count_if(server.requests().begin(), server.requests().end(),
                                 [](const auto &request) { return request.target == "/v1/rooms"; });
        };
        // The sign-in has already fetched the list, so the refresh is recognised by the count
        // going up by one.
        const auto roomRequests = roomListRequests();
        bool refreshed = false;
        auto pending = startTask(session.refreshRooms(), refreshed);
        // The logout must come after the request has reached the server and before its answer, 300
        // ms later. Without this wait the refresh might not be out yet.
        QTRY_COMPARE(roomListRequests(), roomRequests + 1);
        QVERIFY(!runTask(session.logout()));
        // The refresh has to finish even though its session was signed out meanwhile; only then do
        // the checks below mean anything.
        QTRY_VERIFY(refreshed);
        QVERIFY(session.rooms().isEmpty());
        QVERIFY(!session.signedIn());
    }

    // A Session destroyed while one of its requests is out (the window closed
    // mid-load) is not touched when the aborted request comes back.
    void destroyedMidRequest_data()
    {
        // The test name doubles as the operation to run, so renaming a row means changing the
        // comparisons in the test as well.
        QTest::addColumn<QByteArray>("route"); // method and target left unanswered
        QTest::newRow("restore") << QByteArray("GET /v1/me");
        QTest::newRow("select room") << QByteArray("GET /v1/rooms/streams/messages");
        // Catch-up and send go to "general" with no room selected by the test: it is the first
        // room in the list after the sign-in.
        QTest::newRow("catch-up") << QByteArray("GET /v1/rooms/general/messages?after=0");
        QTest::newRow("send") << QByteArray("POST /v1/rooms/general/messages");
    }
    void destroyedMidRequest()
    {
        QFETCH(QByteArray, route);
        ScriptedHttpsServer server(m_tls);
        bool hang = false;
        // Only the named route is left hanging, and only once hang is set, so the setup and any
        // other request get normal answers.
        server.setHandler([&](const auto &request) {
            return hang && request.method + ' ' + request.target == route ? Response{.hang = true} : accountServer(request);
        });
        FakeCredentialStore store;
        // Held by pointer so that the test can destroy it while an operation is suspended.
        auto session = std::make_unique<Session>(store, options());
        const QString operation = QString::fromLatin1(QTest::currentDataTag());
        // Restoring needs a stored entry and a session not yet signed in; the other operations
        // need a finished sign-in.
        if (operation == "restore")
            store.entries.insert("session", storedEntry(server.baseUrl(), "good-token"));
        else
            QVERIFY(!runTask(session->login(server.baseUrl(), "olena", "password-1234", std::nullopt, std::nullopt)));
        hang = true;
        // Hands on the task of the chosen operation and is not a coroutine itself, so the
        // operation's own coroutine is the only one left waiting when the session goes.
        auto start = [&]() -> QCoro::Task<> {
            if (operation == "restore")
                return session->restore();
            if (operation == "select room")
                return session->selectRoom("streams");
            if (operation == "catch-up")
                return session->catchUp();
            return session->send(QStringLiteral("привіт"));
        };
        bool done = false;
        auto pending = startTask(start(), done);
        // Destroying the session before the request is out would miss the case, so the server has
        // to have seen it first.
        QTRY_VERIFY(std::any_of(server.requests().begin(), server.requests().end(),
                                [&](const auto &request) { return request.method + ' ' + request.target == route; }));
        session.reset();
        // The aborted request resumes the operation on a Session that is gone.
        QTRY_VERIFY(done);
    }

    // After dispose nobody hears from the session again, whatever is still
    // under way or is asked of it, and it sends nothing more.
    void disposeStopsNotifications()
    {
        ScriptedHttpsServer server(m_tls);
        // Switched on late. The slow answer names a room found nowhere else, so it would show in
        // the room list if it were taken over.
        bool slowRooms = false;
        server.setHandler([&](const auto &request) {
            Response response = accountServer(request);
            if (request.target == "/v1/rooms" && slowRooms) {
                response.body = "[{\"id\":\"late\",\"name\":\"Запізніла\"}]";
                response.delayMs = 300;
            }
            return response;
        });
        FakeCredentialStore store;
        SessionTimings timings;
        // Both intervals are short, so the background work repeats many times within the test, and
        // silence after the dispose cannot be mere chance.
        timings.refreshInterval = 50ms;
        timings.reconnectDelay = 50ms; // the scripted server refuses the event stream
        Session session(store, options(), timings);
        QVERIFY(!runTask(session.login(server.baseUrl(), "olena", "password-1234", std::nullopt, std::nullopt)));
        // Signed in, the session keeps working: refreshes and stream retries.
        const qsizetype afterLogin = server.requests().size();
        // Four further requests prove that the timers really run; without this the quiet at the
        // end would prove nothing.
        QTRY_VERIFY(server.requests().size() >= afterLogin + 4);

        // A room list on its way when the session goes.
        slowRooms = true;
        // Marks where to start looking, as the sign-in and the refreshes have already asked for
        // the rooms.
        const qsizetype beforeSlow = server.requests().size();
        bool refreshed = false;
        auto pending = startTask(session.refreshRooms(), refreshed);
        QTRY_VERIFY(std::any_of(server.requests().begin() + beforeSlow, server.requests().end(),
                                [](const auto &request) { return request.target == "/v1/rooms"; }));

        // Taken before the dispose, so that the closed connection, the generation and the room
        // list can be compared with what they were.
        auto api = session.api();
        const qint64 generation = session.generation();
        const QVariantList rooms = session.roomList();
        session.dispose();
        QVERIFY(api->isClosed());
        // Exactly one step: this marks answers still on their way as belonging to an earlier
        // generation.
        QCOMPARE(session.generation(), generation + 1);

        // A listener that comes after the dispose, as a view built late would.
        int notifications = 0;
        connect(&session, &Session::changed, this, [&] { ++notifications; });
        // The interrupted refresh must still come to an end, as a caller waiting for it would
        // otherwise hang.
        QTRY_VERIFY(refreshed);
        (void)runTask(session.refreshRooms());
        (void)runTask(session.selectRoom("streams"));
        // Neither the late answer nor the two calls made after the dispose may notify or change
        // the list.
        QCOMPARE(notifications, 0);
        QCOMPARE(session.roomList(), rooms);
        // No timer is left as a direct child of the session, so none of that kind can fire and
        // start a request.
        QVERIFY(session.findChildren<QTimer *>(Qt::FindDirectChildrenOnly).isEmpty());

        // Requests sent just before the dispose may still land; after that,
        // twenty timer periods pass without one.
        QTest::qWait(200);
        // Counted only after the pause, so that requests already on the wire are not mistaken for
        // new ones.
        const qsizetype settled = server.requests().size();
        // Watches for the whole second instead of looking once at the end, so any request or
        // notification in that time fails the test.
        QVERIFY(holdsFor([&] { return server.requests().size() == settled && notifications == 0; }, 1000ms));
        QCOMPARE(session.roomList(), rooms);
    }
};

// Needs an event loop for network and timers but no window, so it also runs where there is no
// display.
QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
