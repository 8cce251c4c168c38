// The event stream over WSS: who hears what, token checks, refusal and drops.

#include "DevClient.h"

#include <QtTest>

// The tests act over HTTP or directly on the server object and then read the streams. Events are
// taken in order, so an unexpected extra one makes the next comparison fail instead of passing
// unnoticed.
class TestEvents : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void messageEventsReachThoseWhoSeeTheRoom();
    void roomAndMusicEvents();
    void badTokensAreClosedWith4001_data();
    void badTokensAreClosedWith4001();
    void logoutEndsTheStream();
    void refusedHandshake();
    void serverSideDrop_data();
    void serverSideDrop();
    void rawFrames();
};

// The room is left out when empty, because events are compared as whole objects: a "rooms" event
// that carried a room_id would not match.
static QJsonObject streamEvent(const QString &kind, const QString &roomId = {})
{
    QJsonObject e{{"kind", kind}};
    if (!roomId.isEmpty())
        e.insert("room_id", roomId);
    return e;
}

// The nonce identifies one attempt to send; repeating it marks a retry, as the test below uses it.
static QJsonObject message(const QString &body, const QString &nonce)
{
    return {{"body", body}, {"client_nonce", nonce}};
}

// Taras sends without a stream of his own, while olena and iryna listen. A public room must reach
// both and a direct chat only its member.
void TestEvents::messageEventsReachThoseWhoSeeTheRoom()
{
    DevFixture f;
    QVERIFY(f.listening());
    const QString olena = f.http().login("olena", "demo-password-1");
    const QString taras = f.http().login("taras", "demo-password-2");
    const QString iryna = f.http().login("iryna", "demo-password-3");
    EventClient olenaEvents(f.http(), olena);
    EventClient irynaEvents(f.http(), iryna);
    QVERIFY(olenaEvents.waitConnected());
    QVERIFY(irynaEvents.waitConnected());
    // A client can see itself connected before the server has counted the stream. Waiting for the
    // count keeps the first message from being sent too early to be heard.
    QTRY_COMPARE(f.server.eventConnectionCount(), 2);

    QCOMPARE(f.http().post("/v1/rooms/general/messages", message("всім", "1"), taras).status, 200);
    QCOMPARE(olenaEvents.next(), streamEvent("message", "general"));
    QCOMPARE(irynaEvents.next(), streamEvent("message", "general"));

    // The direct chat of olena and taras is heard by olena only.
    const QString direct =
        f.http().request("POST", "/v1/direct/" + f.server.userId("olena"), {}, taras).object().value("id").toString();
    QCOMPARE(f.http().post("/v1/rooms/" + direct + "/messages", message("лише тобі", "2"), taras).status, 200);
    // The message must be the very next event, with no "rooms" event before it, so the chat of
    // these two has to exist before the test opens it.
    QCOMPARE(olenaEvents.next(), streamEvent("message", direct));
    // A repeated nonce stores nothing new and announces nothing.
    QCOMPARE(f.http().post("/v1/rooms/" + direct + "/messages", message("лише тобі", "2"), taras).status, 200);
    QVERIFY(olenaEvents.nothingArrivesWithin(500));
    // Events stay queued until taken, so this also catches the direct message, had it reached
    // iryna at any point since her last event.
    QVERIFY(irynaEvents.nothingArrivesWithin(500));
}

// Iryna acts and taras listens, so each event comes from somebody else's action. Room list changes
// carry no room, while music changes name theirs.
void TestEvents::roomAndMusicEvents()
{
    DevFixture f;
    QVERIFY(f.listening());
    const QString taras = f.http().login("taras", "demo-password-2");
    const QString iryna = f.http().login("iryna", "demo-password-3");
    EventClient tarasEvents(f.http(), taras);
    QVERIFY(tarasEvents.waitConnected());
    QTRY_COMPARE(f.server.eventConnectionCount(), 1);

    // A new direct chat changes the other member's room list.
    QCOMPARE(f.http().request("POST", "/v1/direct/" + f.server.userId("taras"), {}, iryna).status, 200);
    QCOMPARE(tarasEvents.next(), streamEvent("rooms"));
    // Opening it again changes nothing.
    QCOMPARE(f.http().request("POST", "/v1/direct/" + f.server.userId("taras"), {}, iryna).status, 200);
    // Without this pause a wrongly sent second "rooms" event would be mistaken for the one that
    // addRoom causes next.
    QVERIFY(tarasEvents.nothingArrivesWithin(500));

    f.server.addRoom("music", "Музика");
    QCOMPARE(tarasEvents.next(), streamEvent("rooms"));

    QCOMPARE(f.http().post("/v1/rooms/streams/music", {{"url", "https://youtu.be/abc"}, {"nonce", "q1"}}, iryna).status,
             200);
    QCOMPARE(tarasEvents.next(), streamEvent("music", "streams"));
    // The control request follows the queued track, and it must be announced separately from the
    // queueing.
    QCOMPARE(f.http().post("/v1/rooms/streams/music/control", {{"action", "pause"}}, iryna).status, 200);
    QCOMPARE(tarasEvents.next(), streamEvent("music", "streams"));
}

// A null token makes EventClient omit the header. The other has the 64 characters of a real token
// but was never issued, so its length cannot be what gives it away.
void TestEvents::badTokensAreClosedWith4001_data()
{
    QTest::addColumn<QString>("token");
    QTest::newRow("no header") << QString();
    QTest::newRow("unknown token") << QString(64, 'a');
}

// The close code arrives in a close frame, so the handshake itself succeeds here and the refusal
// follows on the open socket. refusedHandshake covers the other way.
void TestEvents::badTokensAreClosedWith4001()
{
    QFETCH(QString, token);
    DevFixture f;
    QVERIFY(f.listening());

    EventClient events(f.http(), token);
    QVERIFY(events.waitDisconnected());
    QCOMPARE(int(events.socket().closeCode()), 4001);
    QCOMPARE(f.server.eventConnectionCount(), 0);
    // Nothing that happens afterwards reaches it.
    f.server.postMessage("general", f.server.userId("olena"), "ще є хтось?");
    QVERIFY(events.nothingArrivesWithin(500));
}

// Uses two sessions of one user, so that closing streams by user instead of by token would be
// noticed.
void TestEvents::logoutEndsTheStream()
{
    DevFixture f;
    QVERIFY(f.listening());
    const QString token = f.http().login("olena", "demo-password-1");
    const QString otherSession = f.http().login("olena", "demo-password-1");
    EventClient ended(f.http(), token);
    EventClient kept(f.http(), otherSession);
    QVERIFY(ended.waitConnected());
    QVERIFY(kept.waitConnected());

    QCOMPARE(f.http().request("POST", "/v1/logout", {}, token).status, 204);
    QVERIFY(ended.waitDisconnected());
    QCOMPARE(int(ended.socket().closeCode()), 4001);
    // Checked after the other stream has closed, when a close sent to both would have had its
    // chance to arrive.
    QCOMPARE(kept.socket().state(), QAbstractSocket::ConnectedState);

    // The revoked token no longer opens a stream.
    EventClient again(f.http(), token);
    QVERIFY(again.waitDisconnected());
    QCOMPARE(int(again.socket().closeCode()), 4001);
}

// Here the socket never opens, which everConnected shows: it stays set once a connection was made,
// even if that ended at once, whereas the current state could not tell the two apart.
void TestEvents::refusedHandshake()
{
    DevFixture f;
    QVERIFY(f.listening());
    const QString token = f.http().login("olena", "demo-password-1");

    f.server.setRefuseEvents(true);
    EventClient refused(f.http(), token);
    QVERIFY(refused.waitDisconnected());
    QVERIFY(!refused.everConnected());
    QCOMPARE(f.server.eventConnectionCount(), 0);
    // The REST side is unaffected.
    QCOMPARE(f.http().get("/v1/rooms", token).status, 200);

    // The same token is used again, so this also shows that the refusal did not end the session.
    f.server.setRefuseEvents(false);
    EventClient accepted(f.http(), token);
    QVERIFY(accepted.waitConnected());
    f.server.postMessage("general", f.server.userId("taras"), "знову на зв’язку");
    QCOMPARE(accepted.next(), streamEvent("message", "general"));
}

// Both ways of ending must leave the server in the same state; they differ in what the client
// learns.
void TestEvents::serverSideDrop_data()
{
    QTest::addColumn<bool>("abrupt");
    QTest::newRow("close frame") << false;
    QTest::newRow("connection aborted") << true;
}

// Two streams share one token here, and both must be dropped, counted as closed and replaceable by
// a new one.
void TestEvents::serverSideDrop()
{
    QFETCH(bool, abrupt);
    DevFixture f;
    QVERIFY(f.listening());
    const QString token = f.http().login("olena", "demo-password-1");
    EventClient first(f.http(), token);
    EventClient second(f.http(), token);
    QVERIFY(first.waitConnected());
    QVERIFY(second.waitConnected());
    QTRY_COMPARE(f.server.eventConnectionCount(), 2);

    // The spy has to exist before the drop, since it records only signals emitted after its
    // creation.
    QSignalSpy closed(&f.server, &devserver::DevServer::eventConnectionClosed);
    f.server.dropEventConnections(abrupt);
    QVERIFY(first.waitDisconnected());
    QVERIFY(second.waitDisconnected());
    // An aborted connection brings no close frame, so there is no code from the server to compare
    // in that row.
    if (!abrupt)
        QCOMPARE(first.socket().closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
    // The clients may notice the end before the server has finished its own bookkeeping, hence
    // another wait.
    QTRY_COMPARE(f.server.eventConnectionCount(), 0);
    QCOMPARE(closed.size(), 2);

    // A reconnect with the same token works and hears new events.
    EventClient reconnected(f.http(), token);
    QVERIFY(reconnected.waitConnected());
    f.server.postMessage("gaming", f.server.userId("taras"), "ви тут?");
    QCOMPARE(reconnected.next(), streamEvent("message", "gaming"));
}

// Pushes frames past the normal event logic, to show that arbitrary text and binary content
// reaches a client as sent.
void TestEvents::rawFrames()
{
    DevFixture f;
    QVERIFY(f.listening());
    EventClient events(f.http(), f.http().login("olena", "demo-password-1"));
    QVERIFY(events.waitConnected());
    QTRY_COMPARE(f.server.eventConnectionCount(), 1);

    // EventClient queues text frames only, so the binary one needs a spy, set up before anything
    // is sent.
    QSignalSpy binary(&events.socket(), &QWebSocket::binaryMessageReceived);
    f.server.broadcastEventFrame(R"({"kind":"resync"})");
    f.server.broadcastEventFrame("not json", true);
    // The binary frame must not show up here, because next reads just the text queue.
    QCOMPARE(events.next(), streamEvent("resync"));
    QTRY_COMPARE(binary.size(), 1);
    QCOMPARE(binary.at(0).at(0).toByteArray(), "not json");
}

QTEST_GUILESS_MAIN(TestEvents)
#include "tst_devserver_events.moc"
