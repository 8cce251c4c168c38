// Accounts over HTTPS: registration with invitation codes, sign-in, tokens, refusals.

#include "DevClient.h"

#include <QtTest>

using devserver::DevServer;

// Each test and each data row builds its own DevFixture, so used invitation codes, new accounts
// and open sessions never carry over. The tests lean on the demo data: the accounts olena and
// taras and one unused demoInvitationCode.
class TestAccounts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void registrationUsesUpItsCode();
    void refusedRegistrationKeepsTheCode_data();
    void refusedRegistrationKeepsTheCode();
    void loginAndLogout();
    void requestsWithoutValidTokenGet401_data();
    void requestsWithoutValidTokenGet401();
    void malformedBodiesGet400_data();
    void malformedBodiesGet400();
};

// Holds just the three fields a registration needs; a test that wants a display name inserts it
// afterwards. Bodies with missing or mistyped fields are written as raw JSON in
// malformedBodiesGet400_data instead.
static QJsonObject registration(const QString &username, const QString &password, const QString &code)
{
    return {{"username", username}, {"password", password}, {"registration_code", code}};
}

// Follows one code from use to refusal on a single server: the first account takes it, the second
// attempt finds it spent, and a freshly added code lets that second attempt through.
void TestAccounts::registrationUsesUpItsCode()
{
    DevFixture f;
    // The fixture creates its client only when listening succeeded, so this check must come before
    // http(), which dereferences it.
    QVERIFY(f.listening());

    QJsonObject body = registration("mykola_1", "long-enough-pass", DevServer::demoInvitationCode);
    // The two spaces on either side must be trimmed; the answer is compared with the bare name
    // below.
    body.insert("display_name", "  Микола  ");
    const Reply first = f.http().post("/v1/register", body);
    QCOMPARE(first.status, 200);
    const QString token = first.object().value("token").toString();
    QCOMPARE(token.size(), 64); // 32 random bytes, hex
    const QJsonObject user = first.object().value("user").toObject();
    QCOMPARE(user.value("username").toString(), "mykola_1");
    QCOMPARE(user.value("display_name").toString(), "Микола");
    QVERIFY(!user.value("id").toString().isEmpty());

    const Reply me = f.http().get("/v1/me", token);
    QCOMPARE(me.status, 200);
    // Comparing whole objects makes /v1/me return the same fields and values as the registration
    // did, not just the same name.
    QCOMPARE(me.object(), user);

    // The new account signs in with its password.
    QVERIFY(!f.http().login("mykola_1", "long-enough-pass").isEmpty());

    // A new user name is used here so that the spent code is the one reason left for a refusal;
    // reusing mykola_1 could fail as a taken name.
    const Reply second = f.http().post("/v1/register",
                                       registration("mykola_2", "long-enough-pass", DevServer::demoInvitationCode));
    QCOMPARE(second.status, 403);
    QCOMPARE(second.errorText(), "Код запрошення недійсний");

    // An added code works once as well; the display name defaults to the user name.
    f.server.addInvitationCode("EXTRA-1");
    // Repeating mykola_2 also shows that the refused attempt above did not reserve the name.
    const Reply third = f.http().post("/v1/register", registration("mykola_2", "long-enough-pass", "EXTRA-1"));
    QCOMPARE(third.status, 200);
    QCOMPARE(third.object().value("user").toObject().value("display_name").toString(), "mykola_2");
}

// Every row breaks one rule and keeps the other field acceptable, so the expected error can come
// from that rule alone. The code is valid in all of them.
void TestAccounts::refusedRegistrationKeepsTheCode_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    const QString tooShortName = "Логін має містити від 3 до 32 символів: латинські літери, цифри, «_» або «-»";
    // Lengths 2 and 33 lie just outside the allowed 3 to 32. The rows with a wrong character are
    // of allowed length but get the same text.
    QTest::newRow("name of 2") << "ab" << "long-enough-pass" << 400 << tooShortName;
    QTest::newRow("name of 33") << QString(33, 'a') << "long-enough-pass" << 400 << tooShortName;
    QTest::newRow("cyrillic name") << "олена" << "long-enough-pass" << 400 << tooShortName;
    QTest::newRow("name with space") << "ole na" << "long-enough-pass" << 400 << tooShortName;
    QTest::newRow("name with dot") << "ole.na" << "long-enough-pass" << 400 << tooShortName;
    // 11 code points although 22 UTF-8 bytes: code points count.
    QTest::newRow("password of 11") << "newuser" << "пароль-1234" << 400 << "Пароль має містити щонайменше 12 символів";
    // 11 code points in 12 UTF-16 units (one emoji is a surrogate pair).
    QTest::newRow("password of 11 with emoji") << "newuser" << "🎵abcdefghij" << 400
                                               << "Пароль має містити щонайменше 12 символів";
    // 129 code points but 258 bytes.
    QTest::newRow("password over 256 bytes") << "newuser" << QString(129, QChar(0x0436)) << 400 << "Пароль задовгий";
    // The name olena comes from the demo data. A conflict answers 409 rather than 400, and the
    // next row shows that names are compared without regard to case.
    QTest::newRow("taken name") << "olena" << "long-enough-pass" << 409 << "Цей логін уже зайнятий";
    QTest::newRow("taken name other case") << "OLENA" << "long-enough-pass" << 409 << "Цей логін уже зайнятий";
}

// Sends the bad registration first and a good one second, both with the same code to the same
// server. The second can succeed only if the refusal left the code unused.
void TestAccounts::refusedRegistrationKeepsTheCode()
{
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(int, status);
    QFETCH(QString, error);

    DevFixture f;
    QVERIFY(f.listening());
    const Reply refused = f.http().post("/v1/register", registration(username, password, DevServer::demoInvitationCode));
    QCOMPARE(refused.status, status);
    QCOMPARE(refused.errorText(), error);

    const Reply ok = f.http().post("/v1/register", registration("fresh-user", "long-enough-pass", DevServer::demoInvitationCode));
    QCOMPARE(ok.status, 200);
}

// Checks refusals first, then opens two sessions for one user and ends one of them, to show that a
// logout is tied to the token and not to the account.
void TestAccounts::loginAndLogout()
{
    DevFixture f;
    QVERIFY(f.listening());

    // The pairs are a known user with a wrong password, an unknown user with a password that
    // exists, and taras with the password of olena. All three must get the same status and text,
    // so the answer does not tell which part was wrong.
    for (const auto &[username, password] : {std::pair{"olena", "wrong-password-1"}, std::pair{"nobody", "demo-password-1"},
                                              std::pair{"taras", "demo-password-1"}}) {
        const Reply r = f.http().post("/v1/login", {{"username", username}, {"password", password}});
        QCOMPARE(r.status, 401);
        QCOMPARE(r.errorText(), "Невірний логін або пароль");
        QVERIFY(!r.object().contains("token"));
    }

    // The client sends a display name with a login when it has one; it is not a credential.
    const Reply signedIn = f.http().post(
        "/v1/login", {{"username", "olena"}, {"password", "demo-password-1"}, {"display_name", "Хтось"}});
    QCOMPARE(signedIn.status, 200);
    const QString token = signedIn.object().value("token").toString();
    QCOMPARE(signedIn.object().value("user").toObject().value("display_name").toString(), "Олена Коваленко");
    // A second login must issue a different token and leave the first one valid, which the
    // requests below rely on.
    const QString otherToken = f.http().login("olena", "demo-password-1");
    QVERIFY(token != otherToken);

    QCOMPARE(f.http().get("/v1/me", token).object().value("username").toString(), "olena");
    QCOMPARE(f.http().request("POST", "/v1/logout", {}, token).status, 204);
    const Reply after = f.http().get("/v1/me", token);
    QCOMPARE(after.status, 401);
    QVERIFY(!after.errorText().isEmpty());
    // Only that session ended.
    QCOMPARE(f.http().get("/v1/me", otherToken).status, 200);
}

// The two messages separate absent credentials from rejected ones. No header, another scheme or a
// bearer with nothing after it counts as missing; a bearer with an unknown value, such as 00ff,
// counts as invalid.
void TestAccounts::requestsWithoutValidTokenGet401_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<QString>("error");

    const QString missing = "Потрібна авторизація";
    const QString invalid = "Сеанс недійсний. Увійди ще раз.";
    QTest::newRow("me, no header") << QByteArray("GET") << "/v1/me" << QByteArray() << missing;
    QTest::newRow("rooms, unknown token") << QByteArray("GET") << "/v1/rooms" << QByteArray("Bearer 00ff") << invalid;
    QTest::newRow("users, basic scheme") << QByteArray("GET") << "/v1/users" << QByteArray("Basic b2xlbmE6eA==") << missing;
    QTest::newRow("post message, empty bearer") << QByteArray("POST") << "/v1/rooms/general/messages"
                                                << QByteArray("Bearer ") << missing;
    QTest::newRow("logout, unknown token") << QByteArray("POST") << "/v1/logout" << QByteArray("Bearer abc") << invalid;
    QTest::newRow("music, no header") << QByteArray("GET") << "/v1/rooms/general/music" << QByteArray() << missing;
    QTest::newRow("join, no header") << QByteArray("POST") << "/v1/rooms/general/join" << QByteArray() << missing;
}

void TestAccounts::requestsWithoutValidTokenGet401()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, authorization);
    QFETCH(QString, error);

    DevFixture f;
    QVERIFY(f.listening());
    // Token passed raw so that malformed headers can be sent.
    QNetworkAccessManager nam;
    QNetworkRequest req(f.server.baseUrl().resolved(QUrl(path)));
    QSslConfiguration tls = f.http().tls();
    req.setSslConfiguration(tls);
    // A null array means that no header is sent at all, which is how the rows without a header
    // differ from those with a malformed one.
    if (!authorization.isNull())
        req.setRawHeader("Authorization", authorization);
    // The reply is declared after the manager and therefore destroyed first; in the other order
    // the manager would delete its child reply and the pointer would delete it again.
    std::unique_ptr<QNetworkReply> reply(nam.sendCustomRequest(req, method, QByteArray("{}")));
    // This wait keeps processing events, which lets the server on this thread answer.
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
    QCOMPARE(QJsonDocument::fromJson(reply->readAll()).object().value("error").toString(), error);
}

// The rows cover broken syntax, a top-level list, fields of the wrong type, a missing field and
// bytes that are not UTF-8. All must end in 400, not in a failed login or a crash.
void TestAccounts::malformedBodiesGet400_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("login, broken JSON") << "/v1/login" << QByteArray("{\"username\": \"olena\",");
    QTest::newRow("login, empty body") << "/v1/login" << QByteArray();
    QTest::newRow("login, list") << "/v1/login" << QByteArray("[\"olena\", \"demo-password-1\"]");
    // The number has 14 digits, enough for the 12 character minimum if it were text, so its type
    // is what gets it refused.
    QTest::newRow("login, number password") << "/v1/login" << QByteArray("{\"username\":\"olena\",\"password\":12345678901234}");
    QTest::newRow("login, null username") << "/v1/login" << QByteArray("{\"username\":null,\"password\":\"demo-password-1\"}");
    // The bytes ff and fe never occur in valid UTF-8.
    QTest::newRow("login, invalid UTF-8") << "/v1/login" << QByteArray("{\"username\":\"ol\xff\xfe\",\"password\":\"x\"}");
    // A missing code is a malformed request and gives 400, unlike a spent code, which gives 403.
    QTest::newRow("register, no code") << "/v1/register"
                                       << QByteArray("{\"username\":\"newuser\",\"password\":\"long-enough-pass\"}");
    // The other fields are complete and the user name is free, which leaves the object in
    // display_name as the defect.
    QTest::newRow("register, display name object")
        << "/v1/register"
        << QByteArray("{\"username\":\"newuser\",\"password\":\"long-enough-pass\",\"registration_code\":\"QUILL-DEMO-2024\","
                      "\"display_name\":{}}");
}

// Sends the bytes through request, since post would serialize a well-formed object.
void TestAccounts::malformedBodiesGet400()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);

    DevFixture f;
    QVERIFY(f.listening());
    const Reply r = f.http().request("POST", path, body);
    QCOMPARE(r.status, 400);
    QVERIFY2(!r.errorText().isEmpty(), r.body.constData());
    // And the server goes on serving.
    QVERIFY(!f.http().login("olena", "demo-password-1").isEmpty());
}

// A core application without a GUI is enough: the sockets and timers need just an event loop.
QTEST_GUILESS_MAIN(TestAccounts)
#include "tst_devserver_accounts.moc"
