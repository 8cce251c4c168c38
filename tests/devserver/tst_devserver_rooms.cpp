// Rooms, messages, paging, send idempotency, direct chats and the people list.

#include "DevClient.h"

#include <QDateTime>
#include <QtTest>

// Most tests build their own DevFixture, so the messages they store don't affect each other. The
// paging rows only read, and share one server kept in m_paged. Several expected numbers count the
// one message that a demo room already holds.
class TestRooms : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roomsAndUsers();
    void paging_data();
    void paging();
    void badPagingParameters_data();
    void badPagingParameters();
    void postedMessageRecord();
    void repeatedNonceReturnsTheStoredMessage();
    void messageBodyRules_data();
    void messageBodyRules();
    void directRooms();
    // Runs once, after the last test function. A per-row cleanup() would throw the shared room
    // away between paging rows.
    void cleanupTestCase() { m_paged.reset(); }

private:
    // One room of 250 messages shared by the paging rows.
    std::unique_ptr<DevFixture> m_paged;
    QString m_pagedToken;
};

// Keeps the order of the reply, so comparing with range() checks the sorting as well as which
// messages came back.
static QList<qint64> seqs(const QJsonArray &messages)
{
    QList<qint64> out;
    for (const auto &m : messages)
        out.append(m.toObject().value("seq").toInteger());
    return out;
}

// Both ends are included: range(151, 250) holds 100 numbers. If first is above last, the list is
// empty.
static QList<qint64> range(qint64 first, qint64 last)
{
    QList<qint64> out;
    for (qint64 s = first; s <= last; ++s)
        out.append(s);
    return out;
}

// Messages name the key "client_nonce", unlike the radio, which takes "nonce".
static QJsonObject message(const QString &body, const QString &nonce)
{
    return {{"body", body}, {"client_nonce", nonce}};
}

void TestRooms::roomsAndUsers()
{
    DevFixture f;
    QVERIFY(f.listening());
    const QString token = f.http().login("iryna", "demo-password-3");

    const Reply rooms = f.http().get("/v1/rooms", token);
    QCOMPARE(rooms.status, 200);
    const QJsonArray expected{
        QJsonObject{{"id", "general"}, {"name", "Загальна"}, {"kind", "room"}},
        QJsonObject{{"id", "streams"}, {"name", "Стріми"}, {"kind", "room"}},
        QJsonObject{{"id", "gaming"}, {"name", "Ігри"}, {"kind", "room"}},
    };
    // Array comparison is strict about order and about each object's keys, so this also fixes the
    // order of the rooms.
    QCOMPARE(rooms.array(), expected); // the demo direct chat of olena and taras is not hers

    // A room added later comes last: creation order, not name order.
    f.server.addRoom("aaa", "Архів");
    QCOMPARE(f.http().get("/v1/rooms", token).array().last().toObject().value("id").toString(), "aaa");

    const Reply users = f.http().get("/v1/users", token);
    QCOMPARE(users.status, 200);
    QStringList names;
    for (const auto &u : users.array()) {
        const QJsonObject user = u.toObject();
        QVERIFY(user.value("id").isString());
        QVERIFY(user.value("display_name").isString());
        // The list goes to ordinary members, so password data must not appear in it.
        QVERIFY(!user.contains("password") && !user.contains("salt"));
        names.append(user.value("username").toString());
    }
    // The caller, iryna, is in the list too.
    QCOMPARE(names, (QStringList{"olena", "taras", "iryna"}));
}

// A page holds at most 100 messages, in ascending order, and both bounds are exclusive. "after"
// gives the oldest messages above the number, "before" the newest ones below it. To page back, a
// client passes its lowest seq: the newest page starts at 151, and before=151 gives 51 to 150. A
// bound past either end gives an empty page or the nearest full one, not an error.
void TestRooms::paging_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<qint64>>("expected");

    // The room holds seq 1..250.
    QTest::newRow("newest") << "" << range(151, 250);
    QTest::newRow("after 0") << "?after=0" << range(1, 100);
    QTest::newRow("after 100") << "?after=100" << range(101, 200);
    QTest::newRow("after 240") << "?after=240" << range(241, 250);
    QTest::newRow("after newest") << "?after=250" << QList<qint64>{};
    QTest::newRow("after beyond") << "?after=9999" << QList<qint64>{};
    QTest::newRow("before 151") << "?before=151" << range(51, 150);
    QTest::newRow("before 30") << "?before=30" << range(1, 29);
    QTest::newRow("before 1") << "?before=1" << QList<qint64>{};
    QTest::newRow("before beyond") << "?before=100000" << range(151, 250);
}

void TestRooms::paging()
{
    QFETCH(QString, query);
    QFETCH(QList<qint64>, expected);

    // Built by whichever row runs first and reused by the rest, so the 250 messages are stored
    // once. This also lets a single row be run alone.
    if (!m_paged) {
        m_paged = std::make_unique<DevFixture>(false);
        const QString id = m_paged->server.addUser("pager", "long-enough-pass", "Pager");
        m_paged->server.addRoom("big", "Велика");
        // Starts at 1 so that each body equals the seq its message gets. The last check in this
        // function depends on that.
        for (int i = 1; i <= 250; ++i)
            m_paged->server.postMessage("big", id, QString::number(i));
        // The token is issued directly on the server, with no login request.
        m_pagedToken = m_paged->server.issueToken(id);
    }
    QVERIFY(m_paged->listening());

    const Reply r = m_paged->http().get("/v1/rooms/big/messages" + query, m_pagedToken);
    QCOMPARE(r.status, 200);
    QCOMPARE(seqs(r.array()), expected);
    // Shows that each seq still carries its own text, not just that the numbers are right.
    for (const auto &m : r.array())
        QCOMPARE(m.toObject().value("body").toString(), QString::number(m.toObject().value("seq").toInteger()));
}

void TestRooms::badPagingParameters_data()
{
    QTest::addColumn<QString>("query");
    QTest::newRow("negative") << "?after=-1";
    QTest::newRow("not a number") << "?before=abc";
    QTest::newRow("fraction") << "?after=1.5";
    QTest::newRow("empty") << "?after=";
    // Each value would be accepted alone; giving both is what is refused.
    QTest::newRow("both") << "?after=1&before=3";
}

void TestRooms::badPagingParameters()
{
    QFETCH(QString, query);
    DevFixture f;
    QVERIFY(f.listening());
    const Reply r = f.http().get("/v1/rooms/general/messages" + query, f.http().login("olena", "demo-password-1"));
    QCOMPARE(r.status, 400);
    QVERIFY(!r.errorText().isEmpty());
}

void TestRooms::postedMessageRecord()
{
    DevFixture f;
    QVERIFY(f.listening());
    const QString token = f.http().login("taras", "demo-password-2");
    // Taken before the request, so that created_at can be held between two clock readings without
    // assuming an exact second.
    const qint64 before = QDateTime::currentSecsSinceEpoch();

    // The blanks and the line break around the text are trimmed before storing, as the body check
    // below shows.
    const Reply r = f.http().post("/v1/rooms/streams/messages", message("  Привіт  \n", "n-1"), token);
    QCOMPARE(r.status, 200);
    const QJsonObject m = r.object();
    QCOMPARE(m.value("seq").toInteger(), 2); // the demo room already has one
    QCOMPARE(m.value("room_id").toString(), "streams");
    QCOMPARE(m.value("sender_id").toString(), f.server.userId("taras"));
    QCOMPARE(m.value("display_name").toString(), "Тарас Мельник");
    QCOMPARE(m.value("body").toString(), "Привіт");
    QVERIFY(QUuid::fromString(m.value("id").toString()).version() == QUuid::Random);
    // Whole seconds as an integer, not a double or a text.
    QVERIFY(r.body.contains("\"created_at\":" + QByteArray::number(m.value("created_at").toInteger())));
    QVERIFY(m.value("created_at").toInteger() >= before);
    QVERIFY(m.value("created_at").toInteger() <= QDateTime::currentSecsSinceEpoch());

    // The stored copy is the one the sender got.
    QCOMPARE(f.http().get("/v1/rooms/streams/messages?after=1", token).array(), QJsonArray{m});
}

void TestRooms::repeatedNonceReturnsTheStoredMessage()
{
    DevFixture f;
    QVERIFY(f.listening());
    const QString olena = f.http().login("olena", "demo-password-1");
    const QString taras = f.http().login("taras", "demo-password-2");
    const QString path = "/v1/rooms/gaming/messages";

    const QJsonObject first = f.http().post(path, message("раз", "nonce-a"), olena).object();
    // Puts another message between the first send and its retry, so the server has to look the
    // nonce up and can't just return the room's latest message.
    f.http().post(path, message("між тим", "nonce-b"), taras);
    // A retry, even with the text changed on the way, gets the first answer back.
    const Reply retry = f.http().post(path, message("раз", "nonce-a"), olena);
    QCOMPARE(retry.status, 200);
    QCOMPARE(retry.object(), first);
    // The nonce decides, not the text: the answer still holds the first body, and the new text is
    // dropped.
    QCOMPARE(f.http().post(path, message("інше", "nonce-a"), olena).object(), first);
    // The nonce belongs to its sender: the same text from someone else is a new message.
    const QJsonObject fromTaras = f.http().post(path, message("раз", "nonce-a"), taras).object();
    QVERIFY(fromTaras.value("id") != first.value("id"));

    // The demo message is 1, olena's 2, taras's two are 3 and 4. The two retries took no number.
    QCOMPARE(seqs(f.http().get(path, olena).array()), range(1, 4));
}

// Rows hold the raw request body, so that broken JSON and wrong types can be sent beside
// well-formed messages.
void TestRooms::messageBodyRules_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    const auto json = [](const QString &text) {
        return QJsonDocument(message(text, "n")).toJson(QJsonDocument::Compact);
    };
    QTest::newRow("empty") << json("") << 400;
    QTest::newRow("only white space") << json(" \n\t ") << 400;
    // Code points count: 4000 emoji are 8000 UTF-16 units.
    QTest::newRow("4000 emoji") << json(QString("🎵").repeated(4000)) << 200;
    // The limit applies after trimming: 4004 characters are sent and 4000 remain.
    QTest::newRow("4000 with spaces around") << json("  " + QString(4000, 'x') + "  ") << 200;
    // This letter is one code point and one UTF-16 unit, so the text is one over the limit by
    // either count.
    QTest::newRow("4001") << json(QString(4001, QChar(0x0436))) << 400;
    QTest::newRow("no nonce") << QByteArray(R"({"body":"hi"})") << 400;
    QTest::newRow("empty nonce") << QByteArray(R"({"body":"hi","client_nonce":""})") << 400;
    QTest::newRow("body not text") << QByteArray(R"({"body":42,"client_nonce":"n"})") << 400;
    QTest::newRow("not JSON") << QByteArray("body=hi") << 400;
}

void TestRooms::messageBodyRules()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);

    DevFixture f;
    QVERIFY(f.listening());
    const QString token = f.http().login("olena", "demo-password-1");
    const Reply r = f.http().request("POST", "/v1/rooms/gaming/messages", body, token);
    QCOMPARE(r.status, status);
    if (status != 200) {
        QVERIFY(!r.errorText().isEmpty());
        // The one message is the demo message that was there before.
        QCOMPARE(f.http().get("/v1/rooms/gaming/messages", token).array().size(), 1); // nothing stored
    }
}

void TestRooms::directRooms()
{
    DevFixture f;
    QVERIFY(f.listening());
    const QString iryna = f.http().login("iryna", "demo-password-3");
    const QString taras = f.http().login("taras", "demo-password-2");
    const QString olena = f.http().login("olena", "demo-password-1");

    const Reply opened = f.http().request("POST", "/v1/direct/" + f.server.userId("taras"), {}, iryna);
    QCOMPARE(opened.status, 200);
    const QJsonObject room = opened.object();
    const QString roomId = room.value("id").toString();
    QCOMPARE(room.value("kind").toString(), "direct");
    // A direct room is named after the other person, so the two members see different names for
    // it. That is why only the id is compared for taras below.
    QCOMPARE(room.value("name").toString(), "Тарас Мельник");
    // Opening it again, from either side, gives the same room.
    QCOMPARE(f.http().request("POST", "/v1/direct/" + f.server.userId("taras"), {}, iryna).object(), room);
    const QJsonObject fromTaras =
        f.http().request("POST", "/v1/direct/" + f.server.userId("iryna"), {}, taras).object();
    QCOMPARE(fromTaras.value("id").toString(), roomId);
    QCOMPARE(fromTaras.value("name").toString(), "Ірина Бондар");

    // Keeps the server's order, which the check on the plain rooms needs.
    const auto roomIds = [&](const QString &token) {
        QStringList ids;
        for (const auto &r : f.http().get("/v1/rooms", token).array())
            ids.append(r.toObject().value("id").toString());
        return ids;
    };
    QVERIFY(roomIds(iryna).contains(roomId));
    QVERIFY(roomIds(taras).contains(roomId));
    QVERIFY(!roomIds(olena).contains(roomId));
    // Direct chats follow the plain rooms.
    QCOMPARE(roomIds(iryna).mid(0, 3), (QStringList{"general", "streams", "gaming"}));

    QCOMPARE(f.http().post("/v1/rooms/" + roomId + "/messages", message("тсс", "n"), iryna).status, 200);
    // The room is new and has no demo message, so iryna's is the only one. The read is made as
    // taras to show that both members share it.
    QCOMPARE(f.http().get("/v1/rooms/" + roomId + "/messages", taras).array().size(), 1);

    // Outsiders get 403 everywhere in it; unknown rooms 404.
    for (const auto &[method, suffix] : {std::pair{"GET", "/messages"}, std::pair{"POST", "/messages"},
                                         std::pair{"GET", "/music"}, std::pair{"POST", "/join"}}) {
        // POST gets a complete message, so a refusal can't be blamed on a bad body. Access is what
        // is tested.
        const QByteArray body = QByteArray(method) == "POST" ? QJsonDocument(message("x", "y")).toJson() : QByteArray();
        const Reply outsider = f.http().request(method, "/v1/rooms/" + roomId + suffix, body, olena);
        QCOMPARE(outsider.status, 403);
        QCOMPARE(outsider.errorText(), "Немає доступу до цієї кімнати");
        const Reply unknown = f.http().request(method, QString("/v1/rooms/nope") + suffix, body, olena);
        QCOMPARE(unknown.status, 404);
        QCOMPARE(unknown.errorText(), "Кімнату не знайдено");
    }

    // A direct chat with oneself is a bad request, while an unknown user is not found.
    QCOMPARE(f.http().request("POST", "/v1/direct/" + f.server.userId("iryna"), {}, iryna).status, 400);
    QCOMPARE(f.http().request("POST", "/v1/direct/no-such-user", {}, iryna).status, 404);
}

QTEST_GUILESS_MAIN(TestRooms)
#include "tst_devserver_rooms.moc"
