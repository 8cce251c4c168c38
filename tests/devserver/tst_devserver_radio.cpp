// The shared radio: the state record, queuing rules, nonces and controls.

#include "DevClient.h"

#include <QtTest>

// Each test runs against its own DevFixture. Qt Test calls init() and cleanup() around every test
// function and every data row, so a queue, volume or nonce left by one row can't reach the next.
// Many checks use isNull() on a value from the state record. That holds for an explicit JSON null
// but not for a missing key, so the server has to send the key.
class TestRadio : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup() { m_f.reset(); }

    void idleState();
    void firstItemGoesOnAir();
    void kindFromLink_data();
    void kindFromLink();
    void refusedLinks_data();
    void refusedLinks();
    void repeatedNonceQueuesOnce();
    void queueHoldsFifty();
    void controls();
    void badControls_data();
    void badControls();
    void userActionClearsTheError();
    void playerStaysOffWithoutLiveKit();
    void restartSendsResync();

private:
    // The raw reply goes back to the caller, as several tests expect a refusal. Requests made here
    // carry iryna's token, so a test about another member's nonce has to post by hand.
    Reply enqueue(const QString &url, const QString &nonce, const QString &room = "general")
    {
        return m_f->http().post("/v1/rooms/" + room + "/music", {{"url", url}, {"nonce", nonce}}, m_token);
    }
    Reply control(const QJsonObject &body)
    {
        return m_f->http().post("/v1/rooms/general/music/control", body, m_token);
    }
    // Only the JSON object is kept. A test that cares about the status of the read calls get()
    // itself, as idleState() does.
    QJsonObject state(const QString &room = "general")
    {
        return m_f->http().get("/v1/rooms/" + room + "/music", m_token).object();
    }

    std::unique_ptr<DevFixture> m_f;
    // Comes from the login in init() and belongs to the fixture built there, so both are renewed
    // together.
    QString m_token;
};

void TestRadio::init()
{
    // Assigning a new fixture gives the row a fresh server. If the check below fails, Qt Test
    // skips the test function instead of running it without a server.
    m_f = std::make_unique<DevFixture>();
    QVERIFY(m_f->listening());
    m_token = m_f->http().login("iryna", "demo-password-3");
}

void TestRadio::idleState()
{
    const Reply r = m_f->http().get("/v1/rooms/general/music", m_token);
    QCOMPARE(r.status, 200);
    // The whole object is compared, so an extra or missing key fails as well as a wrong value. The
    // volume of 60 is the starting value that badControls() relies on.
    const QJsonObject expected{
        {"current", QJsonValue::Null}, {"queue", QJsonArray{}}, {"paused", false},
        {"status", "idle"},            {"volume", 60},          {"error", QJsonValue::Null},
    };
    QCOMPARE(r.object(), expected);

    // The radio's failure text is shown as is, and cleared again.
    m_f->server.setRadioError("general", "Не вдалося відкрити потік");
    QCOMPARE(state().value("error").toString(), "Не вдалося відкрити потік");
    m_f->server.setRadioError("general", {});
    // The cleared error must come back as JSON null. An empty string would fail here.
    QVERIFY(state().value("error").isNull());
}

void TestRadio::firstItemGoesOnAir()
{
    // The blanks around the link must be trimmed before it is stored: the url read back below has
    // none.
    QCOMPARE(enqueue("  https://www.youtube.com/watch?v=dQw4w9WgXcQ  ", "a").status, 200);
    QCOMPARE(enqueue("http://radio.example.net:8000/live.mp3", "b").status, 200);

    const QJsonObject s = state();
    const QJsonObject current = s.value("current").toObject();
    QCOMPARE(current.value("url").toString(), "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
    QCOMPARE(current.value("kind").toString(), "youtube");
    // The title's wording is left open. The item on air needs some text, while for a queued item
    // any string passes, even an empty one.
    QVERIFY(!current.value("title").toString().isEmpty());
    QCOMPARE(current.value("added_by").toString(), "Ірина Бондар");
    QVERIFY(!current.value("id").toString().isEmpty());
    QCOMPARE(s.value("status").toString(), "playing");
    QCOMPARE(s.value("paused").toBool(), false);

    const QJsonArray queue = s.value("queue").toArray();
    // Two links were added but the first went straight on air, so one is left waiting.
    QCOMPARE(queue.size(), 1);
    QCOMPARE(queue.at(0).toObject().value("kind").toString(), "radio");
    QVERIFY(queue.at(0).toObject().value("title").isString());

    // Each room has its own radio.
    QVERIFY(state("streams").value("current").isNull());
}

// The kind depends on the host alone, compared without regard to case. The last rows guard against
// shortcuts: a test for "ends with youtube.com" would take notyoutube.com for YouTube, and a
// search through the whole link would be fooled by the path.
void TestRadio::kindFromLink_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("kind");
    QTest::newRow("youtube.com") << "https://youtube.com/watch?v=abc" << "youtube";
    QTest::newRow("www, upper case") << "https://WWW.YouTube.com/watch?v=abc" << "youtube";
    QTest::newRow("youtu.be") << "https://youtu.be/abc" << "youtube";
    QTest::newRow("m.youtube.com") << "http://m.youtube.com/watch?v=abc" << "youtube";
    QTest::newRow("music.youtube.com") << "https://music.youtube.com/watch?v=abc" << "youtube";
    QTest::newRow("look-alike host") << "https://notyoutube.com/watch?v=abc" << "radio";
    QTest::newRow("youtube in the path") << "https://example.com/youtube.com/abc" << "radio";
    QTest::newRow("stream") << "https://stream.example.org/radio.ogg" << "radio";
}

void TestRadio::kindFromLink()
{
    QFETCH(QString, url);
    QFETCH(QString, kind);
    // One nonce serves all rows because each row has a new server that has not seen it.
    QCOMPARE(enqueue(url, "n").status, 200);
    QCOMPARE(state().value("current").toObject().value("kind").toString(), kind);
}

// The rows cover links that are empty after trimming, have no scheme, have a scheme other than
// http or https, or have a scheme but no host. All of them get the same status and text.
void TestRadio::refusedLinks_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("empty") << "";
    QTest::newRow("spaces") << "   ";
    QTest::newRow("no scheme") << "youtube.com/watch?v=abc";
    QTest::newRow("ftp") << "ftp://example.com/a.mp3";
    QTest::newRow("javascript") << "javascript:alert(1)";
    QTest::newRow("file") << "file:///etc/passwd";
    QTest::newRow("no host") << "https://";
    QTest::newRow("text") << "просто текст";
}

void TestRadio::refusedLinks()
{
    QFETCH(QString, url);
    const Reply r = enqueue(url, "n");
    QCOMPARE(r.status, 400);
    QCOMPARE(r.errorText(), "Посилання має починатися з http:// або https://");
    // Read before the valid link is added, to show that the refused one left nothing on air.
    QVERIFY(state().value("current").isNull());
    // A refused attempt does not use up its nonce.
    QCOMPARE(enqueue("https://youtu.be/ok", "n").status, 200);
    QVERIFY(!state().value("current").isNull());
}

void TestRadio::repeatedNonceQueuesOnce()
{
    // "one" goes on air and "two" waits, so the repeats cover both an item on air and a queued
    // one. The repeat of "same" comes after "other" was used, so remembering just the latest nonce
    // would not be enough. Four requests leave one item on air and one queued.
    QCOMPARE(enqueue("https://youtu.be/one", "same").status, 200);
    QCOMPARE(enqueue("https://youtu.be/two", "other").status, 200);
    QCOMPARE(enqueue("https://youtu.be/two", "other").status, 200);
    QCOMPARE(enqueue("https://youtu.be/one", "same").status, 200);
    QCOMPARE(state().value("queue").toArray().size(), 1);

    // Another member's nonce is their own.
    const QString taras = m_f->http().login("taras", "demo-password-2");
    // Link and nonce both match iryna's request. The sender is the one difference, and the queue
    // grows from 1 to 2.
    QCOMPARE(m_f->http().post("/v1/rooms/general/music", {{"url", "https://youtu.be/two"}, {"nonce", "other"}}, taras).status,
             200);
    QCOMPARE(state().value("queue").toArray().size(), 2);

    // The client sends "nonce"; the chat's "client_nonce" is not accepted in its place.
    const Reply wrongName = m_f->http().post("/v1/rooms/general/music",
                                             {{"url", "https://youtu.be/x"}, {"client_nonce", "z"}}, m_token);
    QCOMPARE(wrongName.status, 400);
}

// The limit counts waiting items, not the one on air. So 51 links are accepted, one playing and v0
// to v49 waiting, and the next gets 409.
void TestRadio::queueHoldsFifty()
{
    QCOMPARE(enqueue("https://youtu.be/on-air", "on-air").status, 200);
    for (int i = 0; i < 50; ++i)
        QCOMPARE(enqueue("https://youtu.be/v" + QString::number(i), QString::number(i)).status, 200);
    const Reply full = enqueue("https://youtu.be/one-too-many", "51");
    QCOMPARE(full.status, 409);
    QVERIFY(!full.errorText().isEmpty());

    const QJsonArray queue = state().value("queue").toArray();
    QCOMPARE(queue.size(), 50);
    QCOMPARE(queue.first().toObject().value("url").toString(), "https://youtu.be/v0");
    QCOMPARE(queue.last().toObject().value("url").toString(), "https://youtu.be/v49");

    // Skipping makes room again.
    QCOMPARE(control({{"action", "skip"}}).status, 200);
    // The skip put v0 on air and left 49 waiting, so this link becomes the fiftieth. It reuses the
    // nonce of the refused attempt.
    QCOMPARE(enqueue("https://youtu.be/one-too-many", "51").status, 200);
}

void TestRadio::controls()
{
    // Controls with nothing on air change nothing and are not errors.
    QCOMPARE(control({{"action", "pause"}}).status, 200);
    QCOMPARE(state().value("paused").toBool(), false);

    // "a" goes on air while "b" and "c" wait. The skip below then plays "b" and leaves one item in
    // the queue.
    enqueue("https://youtu.be/a", "a");
    enqueue("https://youtu.be/b", "b");
    enqueue("https://youtu.be/c", "c");

    QCOMPARE(control({{"action", "pause"}}).status, 200);
    QCOMPARE(state().value("paused").toBool(), true);
    QCOMPARE(control({{"action", "resume"}}).status, 200);
    QCOMPARE(state().value("paused").toBool(), false);

    // Skip takes the next item on air and un-pauses.
    control({{"action", "pause"}});
    QCOMPARE(control({{"action", "skip"}}).status, 200);
    QJsonObject s = state();
    QCOMPARE(s.value("current").toObject().value("url").toString(), "https://youtu.be/b");
    QCOMPARE(s.value("queue").toArray().size(), 1);
    QCOMPARE(s.value("paused").toBool(), false);

    QCOMPARE(control({{"action", "volume"}, {"volume", 57}}).status, 200);
    QCOMPARE(state().value("volume").toInt(), 57);
    // Both ends of the range, 0 and 100, are valid; badControls() tries -1 and 101. The volume
    // stays at 100 for the check after the stop.
    QCOMPARE(control({{"action", "volume"}, {"volume", 0}}).status, 200);
    QCOMPARE(state().value("volume").toInt(), 0);
    QCOMPARE(control({{"action", "volume"}, {"volume", 100}}).status, 200);

    QCOMPARE(control({{"action", "stop"}}).status, 200);
    s = state();
    QVERIFY(s.value("current").isNull());
    QCOMPARE(s.value("queue").toArray().size(), 0);
    QCOMPARE(s.value("status").toString(), "idle");
    QCOMPARE(s.value("volume").toInt(), 100); // stopping keeps the room's volume

    // Skipping the last item leaves silence.
    enqueue("https://youtu.be/d", "d");
    control({{"action", "skip"}});
    QVERIFY(state().value("current").isNull());
}

// Bodies are raw bytes, because control() takes a JSON object and could not send the row that
// isn't JSON.
void TestRadio::badControls_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("unknown action") << QByteArray(R"({"action":"rewind"})");
    QTest::newRow("no action") << QByteArray(R"({"volume":50})");
    QTest::newRow("volume missing") << QByteArray(R"({"action":"volume"})");
    QTest::newRow("volume -1") << QByteArray(R"({"action":"volume","volume":-1})");
    QTest::newRow("volume 101") << QByteArray(R"({"action":"volume","volume":101})");
    QTest::newRow("volume fraction") << QByteArray(R"({"action":"volume","volume":57.5})");
    QTest::newRow("volume text") << QByteArray(R"({"action":"volume","volume":"57"})");
    QTest::newRow("volume null") << QByteArray(R"({"action":"volume","volume":null})");
    QTest::newRow("not JSON") << QByteArray("pause");
}

void TestRadio::badControls()
{
    QFETCH(QByteArray, body);
    const Reply r = m_f->http().request("POST", "/v1/rooms/general/music/control", body, m_token);
    QCOMPARE(r.status, 400);
    QVERIFY(!r.errorText().isEmpty());
    // Still the starting volume: a refused command must not be applied in part, for example by
    // rounding 57.5 or clamping 101.
    QCOMPARE(state().value("volume").toInt(), 60);
}

void TestRadio::userActionClearsTheError()
{
    // A failure stays shown until someone acts on the radio.
    enqueue("https://youtu.be/a", "a");
    m_f->server.setRadioError("general", "Потік не знайдено (HTTP 404).");
    QCOMPARE(control({{"action", "volume"}, {"volume", 40}}).status, 200); // the volume is no answer to it
    QCOMPARE(state().value("error").toString(), "Потік не знайдено (HTTP 404).");
    // "a" is still on air, so "b" only joins the queue. Adding a link is what clears the error,
    // not the start of a new item.
    QCOMPARE(enqueue("https://youtu.be/b", "b").status, 200);
    QVERIFY(state().value("error").isNull());
}

void TestRadio::playerStaysOffWithoutLiveKit()
{
    // No LiveKit settings were given to this server, so the player reports that it did not start.
    // The state record must still work without it: the link shows as playing, with no error.
    QVERIFY(!m_f->server.startRadioPlayer());
    QCOMPARE(enqueue("http://radio.example.net:8000/live.mp3", "a").status, 200);
    const QJsonObject s = state();
    QCOMPARE(s.value("status").toString(), "playing");
    QVERIFY(s.value("error").isNull());
}

void TestRadio::restartSendsResync()
{
    EventClient events(m_f->http(), m_token);
    // The event stream has to be open before the restart, or the event could be sent with nobody
    // listening. The first event read afterwards must be the resync.
    QVERIFY(events.waitConnected());
    m_f->server.restartRadio();
    QCOMPARE(events.next().value("kind").toString(), "resync");
}

QTEST_GUILESS_MAIN(TestRadio)
#include "tst_devserver_radio.moc"
