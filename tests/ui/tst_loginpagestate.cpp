/*
 * Drives the sign-in form without a GUI, against a real session that talks over TLS to a scripted
 * local server and keeps its data in a fake credential store. Server, store and session are
 * rebuilt around every test. A test makes its own form, usually an already valid one, changes a
 * field or two and submits. It then lets the event loop run until the form is idle, and compares
 * the form's texts, the session's state and the requests the server recorded.
 */
#include "session/Session.h"
#include "ui/LoginPageState.h"
#include "ui/SignInChecks.h"

#include "FakeCredentialStore.h"
#include "HoldsFor.h"
#include "ScriptedHttpsServer.h"
#include "TaskRunner.h"
#include "TestTls.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;
using Response = ScriptedHttpsServer::Response;

namespace {

const QString kPassword = QStringLiteral("correct horse battery");
// Compared literally with what the form and the session show, so a change of wording there must be
// repeated here.
const QString kConnectionText = QStringLiteral("Не вдалося підключитися. Перевір адресу сервера та інтернет-з’єднання.");
// Ends in a space because the reason is appended directly to it.
const QString kRestorePrefix = QStringLiteral("Не вдалося відновити вхід. ");

// The five field texts below stand for a failed check; a field that passes gives an empty string.
const QString kUsernameMessage = QStringLiteral("3–32 латинські літери, цифри, _ або -");
const QString kShortPassword = QStringLiteral("Щонайменше 12 символів");
const QString kLongPassword = QStringLiteral("Пароль завеликий: до 256 байтів");
const QString kLongName = QStringLiteral("Не більше 40 символів");
const QString kNoCode = QStringLiteral("Введи код запрошення");
const QString kBadServer = QStringLiteral("Вкажи HTTPS-адресу сервера");

// One emoji outside the BMP: one code point, two UTF-16 units, four bytes.
QString emoji(int count)
{
    // Eleven of these are 22 UTF-16 units, so a minimum of 12 that counted units would wrongly
    // accept them.
    return QString::fromUtf8("😀").repeated(count);
}

// Each letter is one UTF-16 unit but two UTF-8 bytes, so 128 letters make exactly 256 bytes.
QString cyrillic(int count)
{
    return QString(count, QChar(u'ж'));
}

QString latin(int count)
{
    return QString(count, QLatin1Char('a'));
}

// An address where nothing listens: the connection is refused at once.
QString closedPortAddress()
{
    // Port 0 lets the system pick a free port. It has to be read while the probe listens; the
    // probe's destructor then closes it on return.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return QStringLiteral("https://localhost:%1").arg(probe.serverPort());
}

// The default handler: sign-in and registration both succeed with the same token and user. Tests
// that need a refusal or a delay install their own handler, and the delayed ones wrap this
// function.
Response accountAnswer(const ScriptedHttpsServer::Request &request)
{
    if (request.target == "/v1/login" || request.target == "/v1/register")
        return {200, "{\"token\":\"t1\",\"user\":{\"id\":\"u1\",\"username\":\"olena\"}}"};
    if (request.target == "/v1/rooms")
        return {200, "[]"};
    return {404, "{\"error\":\"Не знайдено\"}"};
}

// A body that is not a JSON object comes back as an empty object, so a malformed request fails the
// comparison instead of crashing the test.
QJsonObject bodyOf(const ScriptedHttpsServer::Request &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

// Fixture and tests for the form. The TLS material is made once with the object and shared by all
// tests, while the three pointers below are replaced for each one.
class TestLoginPageState : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();
    // The session is built on the store, so it is declared after it and would be destroyed before
    // it.
    std::unique_ptr<ScriptedHttpsServer> m_server;
    std::unique_ptr<FakeCredentialStore> m_store;
    std::unique_ptr<Session> m_session;

    // A form on the scripted server, filled so that every check passes.
    std::unique_ptr<LoginPageState> validForm(bool registration)
    {
        auto form = std::make_unique<LoginPageState>();
        // The fixture keeps ownership of the session. Forms are locals of the test functions, so
        // they are gone before cleanup() destroys it.
        form->setSession(m_session.get());
        form->changeServer();
        form->setServer(m_server->baseUrl());
        // A new form starts in sign-in mode, so a single toggle reaches registration.
        if (registration)
            form->toggleMode();
        form->setUsername(QStringLiteral("olena"));
        form->setPassword(kPassword);
        // Filled in both modes; in sign-in mode the code is neither checked nor sent.
        form->setInviteCode(QStringLiteral("INVITE-1"));
        return form;
    }

    static void waitIdle(LoginPageState &form)
    {
        // Spins the event loop, which the network reply needs to arrive. On a timeout the macro
        // marks the test as failed but returns only from this helper, so the caller still runs on.
        QTRY_VERIFY_WITH_TIMEOUT(!form.busy(), 10000);
    }

private slots:
    // Qt Test calls this before every test function and every data row, so no requests, stored
    // entries or sign-in carry over.
    void init()
    {
        m_server = std::make_unique<ScriptedHttpsServer>(m_tls);
        m_server->setHandler(accountAnswer);
        m_store = std::make_unique<FakeCredentialStore>();
        // The store must exist by now, and the test CA is passed in so that the server's
        // certificate can be verified.
        m_session = std::make_unique<Session>(*m_store, ApiOptions{5s, {m_tls.ca}});
    }

    void cleanup()
    {
        // Reverse of the order in init(): the session goes first because it was given a reference
        // to the store.
        m_session.reset();
        m_store.reset();
        m_server.reset();
    }

    void fieldChecks_data()
    {
        // The field name serves three purposes: key into the table of checks, property name on the
        // form and, with "Error" added, the name of the message property.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");

        QTest::newRow("user: 2 letters") << "username" << "ab" << kUsernameMessage;
        QTest::newRow("user: 3 letters") << "username" << "abc" << "";
        QTest::newRow("user: 32 letters") << "username" << latin(32) << "";
        QTest::newRow("user: 33 letters") << "username" << latin(33) << kUsernameMessage;
        QTest::newRow("user: all allowed kinds") << "username" << "Olena_K-2000" << "";
        // The last letter is Cyrillic U+0430, which looks like a Latin "a"; the length is fine, so
        // only the alphabet rule can refuse it.
        QTest::newRow("user: Cyrillic letter") << "username" << "olen\u0430" << kUsernameMessage;
        QTest::newRow("user: inner space") << "username" << "ole na" << kUsernameMessage;
        QTest::newRow("user: dot") << "username" << "ole.na" << kUsernameMessage;
        QTest::newRow("user: spaces around") << "username" << "  olena \t" << "";
        // Four characters as typed, but two after trimming, so the minimum applies to the trimmed
        // name.
        QTest::newRow("user: spaces make 3") << "username" << " ab " << kUsernameMessage;

        QTest::newRow("password: 11") << "password" << latin(11) << kShortPassword;
        QTest::newRow("password: 12") << "password" << latin(12) << "";
        // Passwords are not trimmed: twelve spaces count as twelve characters.
        QTest::newRow("password: spaces count") << "password" << QString(12, QLatin1Char(' ')) << "";
        // The minimum counts code points: 11 emoji are too few although they take 22 UTF-16 units
        // and 44 bytes.
        QTest::newRow("password: 11 emoji") << "password" << emoji(11) << kShortPassword;
        QTest::newRow("password: 12 emoji") << "password" << emoji(12) << "";
        QTest::newRow("password: 128 Cyrillic = 256 bytes") << "password" << cyrillic(128) << "";
        // The maximum counts UTF-8 bytes: 130 letters of two bytes are 260, over the limit of 256.
        QTest::newRow("password: 130 Cyrillic = 260 bytes") << "password" << cyrillic(130) << kLongPassword;
        QTest::newRow("password: 64 emoji = 256 bytes") << "password" << emoji(64) << "";
        QTest::newRow("password: 65 emoji = 260 bytes") << "password" << emoji(65) << kLongPassword;

        QTest::newRow("name: empty") << "displayName" << "" << "";
        QTest::newRow("name: 40") << "displayName" << cyrillic(40) << "";
        QTest::newRow("name: 41") << "displayName" << cyrillic(41) << kLongName;
        // Forty emoji are 80 UTF-16 units, yet they pass, so the name limit counts code points
        // too.
        QTest::newRow("name: 40 emoji") << "displayName" << emoji(40) << "";
        QTest::newRow("name: 40 with spaces around") << "displayName" << "  " + cyrillic(40) + "  " << "";

        QTest::newRow("code: empty") << "inviteCode" << "" << kNoCode;
        QTest::newRow("code: blank") << "inviteCode" << "   " << kNoCode;
        QTest::newRow("code: given") << "inviteCode" << " X " << "";

        // Surrounding spaces, capitals in the host and a lone trailing slash are accepted, while a
        // real path such as /api is refused below.
        QTest::newRow("server: https host") << "server" << " https://Chat.Example.com/ " << "";
        QTest::newRow("server: with port") << "server" << "https://127.0.0.1:8443" << "";
        QTest::newRow("server: http") << "server" << "http://chat.example.com" << kBadServer;
        QTest::newRow("server: path") << "server" << "https://chat.example.com/api" << kBadServer;
        QTest::newRow("server: no scheme") << "server" << "chat.example.com" << kBadServer;
        QTest::newRow("server: empty") << "server" << "" << kBadServer;
    }

    // The pure checks, and the same through the form once the field is edited.
    void fieldChecks()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, message);

        // A field missing from this table would yield a null function pointer and crash on the
        // call, so a row for a new field needs an entry here.
        const QHash<QString, QString (*)(const QString &)> checks{
            {"username", SignInChecks::username},     {"password", SignInChecks::password},
            {"displayName", SignInChecks::displayName}, {"inviteCode", SignInChecks::inviteCode},
            {"server", SignInChecks::server},
        };
        QCOMPARE(checks.value(field)(text), message);

        LoginPageState form;
        form.changeServer();
        // Display name and invitation code are checked only in registration mode.
        form.toggleMode();
        // Edited away from the value first, so that an empty value counts as an edit too.
        QVERIFY(form.setProperty(field.toUtf8().constData(), QStringLiteral("x") + text));
        // setProperty() returns false for a property the class does not declare, so a misspelt
        // field name fails here.
        QVERIFY(form.setProperty(field.toUtf8().constData(), text));
        QCOMPARE(form.property((field + QStringLiteral("Error")).toUtf8().constData()).toString(), message);
    }

    // Walks one form through its stages: untouched, one field edited, submitted, switched to
    // registration, submitted again, corrected.
    void messagesAppearOnceEditedOrSubmitted()
    {
        auto form = std::make_unique<LoginPageState>();
        form->setSession(m_session.get());
        QCOMPARE(form->server(), QStringLiteral(QUILLMERE_DEFAULT_SERVER));
        QCOMPARE(form->usernameError(), QString());
        QCOMPARE(form->passwordError(), QString());

        form->setUsername(QStringLiteral("ab"));
        QCOMPARE(form->usernameError(), kUsernameMessage);
        QCOMPARE(form->passwordError(), QString()); // not touched yet

        // Submitting counts every visible field as touched, so the empty password now gets its
        // message, and the form never becomes busy.
        form->submit();
        QVERIFY(!form->busy());
        QCOMPARE(form->passwordError(), kShortPassword);
        // Hidden in sign-in mode: never checked.
        QCOMPARE(form->inviteCodeError(), QString());
        QCOMPARE(form->displayNameError(), QString());

        form->toggleMode();
        QCOMPARE(form->inviteCodeError(), QString()); // shown now, but not yet checked
        form->submit();
        QCOMPARE(form->inviteCodeError(), kNoCode);

        // A correction removes the message at once, without another submit. Both submits above met
        // an invalid user name, so nothing may have reached the server.
        form->setUsername(QStringLiteral("olena"));
        QCOMPARE(form->usernameError(), QString());
        QVERIFY(m_server->requests().isEmpty());
    }

    void invalidFieldStopsSubmission_data()
    {
        // Each row spoils one field of an otherwise valid form, so that field alone must stop the
        // submission.
        QTest::addColumn<bool>("registration");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");

        QTest::newRow("server") << false << "server" << "http://chat.example.com";
        QTest::newRow("user name") << false << "username" << "ол";
        QTest::newRow("password") << false << "password" << latin(11);
        QTest::newRow("display name") << true << "displayName" << latin(41);
        QTest::newRow("invitation code") << true << "inviteCode" << " ";
    }

    void invalidFieldStopsSubmission()
    {
        QFETCH(bool, registration);
        QFETCH(QString, field);
        QFETCH(QString, text);

        auto form = validForm(registration);
        form->setProperty(field.toUtf8().constData(), text);
        form->submit();
        QVERIFY(!form->busy());
        QVERIFY(!form->property((field + QStringLiteral("Error")).toUtf8().constData()).toString().isEmpty());
        // A request would arrive only through the event loop, so one immediate look could miss it;
        // the list has to stay empty for half a second.
        QVERIFY(holdsFor([&] { return m_server->requests().isEmpty(); }, 500ms));
    }

    // What reaches the server: trimmed values, and the registration fields
    // only in registration mode.
    void submittedValues_data()
    {
        QTest::addColumn<bool>("registration");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("inviteCode");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QJsonObject>("body");

        // The three expected bodies grow from one another. They are compared as whole objects, so
        // an extra key fails just as a missing one does.
        const QJsonObject login{{"username", "olena"}, {"password", kPassword}};
        QJsonObject withCode = login;
        withCode.insert("registration_code", "INVITE-1");
        QJsonObject withName = withCode;
        withName.insert("display_name", "Олена К.");

        // A 41-letter name and an empty code would both be refused in registration, so this row
        // passes only if sign-in leaves them unchecked and unsent.
        QTest::newRow("sign-in ignores registration fields")
            << false << "  olena  " << latin(41) << "" << QByteArray("/v1/login") << login;
        QTest::newRow("register, empty name not sent")
            << true << "olena" << "" << " INVITE-1 " << QByteArray("/v1/register") << withCode;
        QTest::newRow("register, blank name not sent")
            << true << "olena" << "   " << "INVITE-1" << QByteArray("/v1/register") << withCode;
        QTest::newRow("register, name trimmed")
            << true << "\tolena " << "  Олена К. " << "INVITE-1" << QByteArray("/v1/register") << withName;
    }

    void submittedValues()
    {
        QFETCH(bool, registration);
        QFETCH(QString, username);
        QFETCH(QString, displayName);
        QFETCH(QString, inviteCode);
        QFETCH(QByteArray, path);
        QFETCH(QJsonObject, body);

        // Filled in registration mode, then switched as the row asks.
        auto form = validForm(true);
        form->setUsername(username);
        form->setDisplayName(displayName);
        form->setInviteCode(inviteCode);
        if (!registration)
            form->toggleMode();

        form->submit();
        // The form is busy as soon as submit() returns, before the event loop has run.
        QVERIFY(form->busy());
        QVERIFY(form->error().isEmpty());
        waitIdle(*form);

        QCOMPARE(form->error(), QString());
        QVERIFY(m_session->signedIn());
        // Stops the test here, because first() must not be called on an empty list.
        QVERIFY(!m_server->requests().isEmpty());
        const auto &request = m_server->requests().first();
        QCOMPARE(request.target, path);
        QCOMPARE(bodyOf(request), body);

        // A signed-in form keeps no secrets, and shows no "too short" for them.
        QCOMPARE(form->password(), QString());
        QCOMPARE(form->inviteCode(), QString());
        QCOMPARE(form->passwordError(), QString());
        QCOMPARE(form->inviteCodeError(), QString());
        // Only the sent value was trimmed; the field still holds the text as typed, spaces
        // included.
        QCOMPARE(form->username(), username);
    }

    void failureShowsItsText_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("text");

        QTest::newRow("refused by the server") << true << "Код запрошення вже використано";
        QTest::newRow("unreachable server") << false << kConnectionText;
    }

    void failureShowsItsText()
    {
        QFETCH(bool, reachable);
        QFETCH(QString, text);

        // The handler refers to the local text, so every request must finish before the test
        // returns; both submits below are waited for. The text enters the JSON unescaped, so a row
        // must not contain quotes or backslashes.
        m_server->setHandler([&](const ScriptedHttpsServer::Request &) {
            return Response{403, QStringLiteral("{\"error\":\"%1\"}").arg(text).toUtf8()};
        });
        auto form = validForm(true);
        if (!reachable)
            form->setServer(closedPortAddress());

        form->submit();
        waitIdle(*form);

        QCOMPARE(form->error(), text);
        // With no error left in the session, the displayed line is just the form's own error.
        QCOMPARE(form->errorLine(), text);
        QVERIFY(!m_session->signedIn());
        // The form keeps its contents for another try.
        QCOMPARE(form->password(), kPassword);
        QCOMPARE(form->inviteCode(), QStringLiteral("INVITE-1"));

        // A new try clears the old text while it runs.
        form->submit();
        QVERIFY(form->busy());
        QCOMPARE(form->errorLine(), QString());
        waitIdle(*form);
        QCOMPARE(form->error(), text);
    }

    void secondSubmitWhileBusyDoesNothing()
    {
        m_server->setHandler([](const ScriptedHttpsServer::Request &request) {
            Response response = accountAnswer(request);
            // Holds the first login open while the second submit and the mode switch are tried;
            // both must be ignored.
            response.delayMs = 300;
            return response;
        });
        auto form = validForm(false);
        form->submit();
        QVERIFY(form->busy());
        form->submit();
        form->toggleMode();
        QVERIFY(!form->registerMode());

        waitIdle(*form);
        // Counts logins only, so other requests made after signing in do not disturb the result.
        const int logins = std::count_if(m_server->requests().begin(), m_server->requests().end(),
                                         [](const auto &request) { return request.target == "/v1/login"; });
        QCOMPARE(logins, 1);
    }

    // A failed start-up restore stays visible until this screen has its own text.
    void modeSwitchClearsOnlyTheScreensError()
    {
        const QString unreachable = closedPortAddress();
        // Must be stored before restore() runs: a saved session whose server refuses the
        // connection.
        m_store->entries.insert(QStringLiteral("session"),
                                QStringLiteral("{\"server\":\"%1\",\"token\":\"t0\"}").arg(unreachable));
        QVERIFY(!runTask(m_session->restore()));
        const QString restoreText = kRestorePrefix + kConnectionText;
        QCOMPARE(m_session->errorText(), restoreText);

        auto form = validForm(false);
        QCOMPARE(form->errorLine(), restoreText);

        // The same dead address now fails for the form itself. Its text has no restore prefix,
        // which tells the two errors apart.
        form->setServer(unreachable);
        form->submit();
        waitIdle(*form);
        QCOMPARE(form->errorLine(), kConnectionText);

        // Switching clears the form's error only, so the displayed line falls back to the
        // session's text.
        form->toggleMode();
        QCOMPARE(form->error(), QString());
        QCOMPARE(form->errorLine(), restoreText);
        form->toggleMode();
        QCOMPARE(form->errorLine(), restoreText);
        QVERIFY(!form->registerMode());
    }

    // The screen can be replaced while login is still running.
    void formGoneBeforeLoginEnds()
    {
        m_server->setHandler([](const ScriptedHttpsServer::Request &request) {
            Response response = accountAnswer(request);
            response.delayMs = 200;
            return response;
        });
        auto form = validForm(false);
        form->submit();
        QVERIFY(form->busy());
        // Destroys the form while the delayed reply is pending. The session belongs to the fixture
        // and must finish signing in without touching the form.
        form.reset();
        QTRY_VERIFY_WITH_TIMEOUT(m_session->signedIn(), 10000);
    }
};

// Provides an application object without a GUI, since sockets and the waiting macros need an event
// loop.
QTEST_GUILESS_MAIN(TestLoginPageState)
#include "tst_loginpagestate.moc"
