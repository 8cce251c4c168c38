// Joining and leaving a voice call, the media room's events, and the one-time
// read of the stored audio preferences.

#include "CallFixture.h"

#include <QSignalSpy>
#include <QtTest>

using namespace media;
using Response = ScriptedHttpsServer::Response;

namespace {

// The one notice expected for a list, broken JSON, a refused value and an unreadable store alike.
const QString kReadFailedNotice =
    QStringLiteral("Не вдалося прочитати збережені налаштування звуку. Використано стандартні значення.");

// The answer of a successful join. The join tests expect its url and token to reach the media room
// unchanged.
const QByteArray kGrant = "{\"url\":\"wss://media.example.test\",\"token\":\"media-token\"}";

// Records, at each notification, what a screen would read.
struct Snapshot {
    // Plain copies taken inside the signal. Reading the Call after the join would show just its
    // final state, not the steps between.
    bool joining;
    bool hasRoom;
    QString roomId;
};

} // namespace

// The tests build their own CallFixture and share nothing but the TLS material. The join and
// runTask helpers hand back the exception a task ended with, or null, so QVERIFY(!f.join(...))
// means that the join succeeded.
class TestCall : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();

private slots:
    void joinConnectsWithTheRoomOptionsAndAppliesPreferences()
    {
        CallFixture f(m_tls);
        // The entry is stored before the join and no load is requested here, which shows that the
        // join itself reads the preferences.
        f.storePreferences("{\"input_device\":\"mic-2\",\"noise_suppression\":false,\"microphone_volume\":0.4}");
        // The saved mic-2 must be among the listed inputs, or the join would end with the missing
        // device error.
        f.engine.inputs = {FakeMediaEngine::input("mic-1"), FakeMediaEngine::input("mic-2")};
        QList<Snapshot> seen;
        // The lambda runs during the notification, so each snapshot holds what a listener would
        // have seen at that moment.
        connect(&f.call, &Call::changed, this,
                [&] { seen.append({f.call.joining(), f.call.room() != nullptr, f.call.roomIdText()}); });

        QVERIFY(!f.join(QStringLiteral("general"), QStringLiteral("Загальна")));

        QCOMPARE(f.joinRequests(), 1);
        const auto &request = f.server.requests().first();
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.target, "/v1/rooms/general/join");
        QVERIFY(request.body.isEmpty());
        QCOMPARE(request.headers.value("authorization"), "Bearer session-token");

        FakeMediaRoom *room = f.engine.lastRoom();
        QVERIFY(room);
        QCOMPARE(f.call.room(), room);
        QCOMPARE(room->url, "wss://media.example.test");
        QCOMPARE(room->token, "media-token");

        // Compared as a whole, so a change to a single option fails here. The device id and the
        // noise suppression come from the stored entry, and the other two switches from the
        // preference defaults.
        RoomOptions expected;
        expected.camera = {CameraPosition::Front, std::nullopt, {1280, 720, 30, 1'700'000}};
        expected.screenShare = {std::nullopt, {1920, 1080, 15, 2'500'000}, 15.0, false};
        expected.microphone.deviceId = QStringLiteral("mic-2");
        expected.microphone.noiseSuppression = false;
        expected.microphone.echoCancellation = true;
        expected.microphone.autoGainControl = true;
        expected.microphone.highPassFilter = false;
        expected.microphone.typingNoiseDetection = true;
        expected.microphone.echoCancellationMode = ProcessingMode::Automatic;
        expected.microphone.noiseSuppressionMode = ProcessingMode::Automatic;
        expected.microphone.autoGainControlMode = ProcessingMode::Automatic;
        expected.microphone.highPassFilterMode = ProcessingMode::Automatic;
        expected.videoPublish = {"vp8", true, VideoEncoding{15, 3'000'000}, std::nullopt, "vp8"};
        expected.audioPublish = {64'000, true, true, false};
        // No output is stored, so no device is named here and the log below holds no listing of
        // outputs.
        expected.audioOutput = {std::nullopt};
        expected.adaptiveStream = true;
        expected.dynacast = true;
        QCOMPARE(room->options, expected);

        // Created, connected, then the saved microphone selected through the
        // room; nothing is published.
        QCOMPARE(f.engine.log, QStringList({"room1 created", "room1 connect", "list inputs", "room1 input mic-2"}));
        QVERIFY(room->local && room->local->fakePublications.isEmpty());
        QVERIFY(f.call.connected());
        // Selecting the saved microphone doesn't switch it on: the call starts with nothing being
        // sent.
        QVERIFY(!f.call.microphone() && !f.call.camera() && !f.call.sharing());
        QCOMPARE(f.call.roomId(), std::optional<QString>("general"));
        QCOMPARE(f.call.roomName(), std::optional<QString>("Загальна"));
        QVERIFY(f.call.hasRoomEvents());
        QVERIFY(!f.call.joining());

        QVERIFY(!seen.isEmpty());
        // The first notification must come before the media room exists, so that a screen can show
        // the waiting state. The last one must show the room with joining already over.
        QVERIFY(seen.first().joining && !seen.first().hasRoom);
        QVERIFY(!seen.last().joining && seen.last().hasRoom);
        QCOMPARE(seen.last().roomId, "general");
    }

    void joinPathCarriesTheRoomIdAsOneSegment()
    {
        CallFixture f(m_tls);
        QVERIFY(!f.join(QStringLiteral("a/b?c")));
        // The slash and the question mark are escaped as %2F and %3F. Left raw, a/b?c would add a
        // path segment and start a query, and the request would go to another address.
        QCOMPARE(f.server.requests().first().target, "/v1/rooms/a%2Fb%3Fc/join");
        // The escaping belongs to the request alone; the Call keeps the id as it was given.
        QCOMPARE(f.call.roomId(), std::optional<QString>("a/b?c"));
    }

    void joinOfTheConnectedRoomDoesNothing()
    {
        CallFixture f(m_tls);
        // Performs a full join and returns its media room. The result is checked because the steps
        // below depend on a call being up.
        FakeMediaRoom *room = f.joined();
        QVERIFY(room);
        // Created after the first join so that its notifications are not counted.
        QSignalSpy changes(&f.call, &Call::changed);

        QVERIFY(!f.join(QStringLiteral("general")));

        // The one request is from the first join; the repeated one must not reach the server,
        // create a room or notify.
        QCOMPARE(f.joinRequests(), 1);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(f.call.room(), room);
        QCOMPARE(f.engine.rooms.size(), 1);
    }

    void joinOfAnotherRoomLeavesFirst()
    {
        CallFixture f(m_tls);
        QVERIFY(f.joined());
        bool leftBeforeRequest = false;
        // This runs when the server receives the second request, so it sees the Call at that very
        // moment. The flag starts as false, so the test also fails if no request arrives.
        f.joinAnswer = [&](const CallFixture::Request &) {
            leftBeforeRequest = f.engine.log.contains("room1 dispose") && f.call.room() == nullptr && !f.call.roomId();
            return Response{200, kGrant};
        };
        bool sawNoRoom = false;
        // Keeps the finding once made: the room is null just for a while, and later notifications
        // must not reset the flag.
        connect(&f.call, &Call::changed, this, [&] { sawNoRoom = sawNoRoom || !f.call.room(); });

        QVERIFY(!f.join(QStringLiteral("streams"), QStringLiteral("Стріми")));

        QVERIFY(leftBeforeRequest);
        QVERIFY(sawNoRoom);
        QVERIFY(f.engine.log.indexOf("room1 disconnect") < f.engine.log.indexOf("room2 created"));
        QCOMPARE(f.call.room(), f.engine.lastRoom());
        QCOMPARE(f.engine.lastRoom()->name, "room2");
        QCOMPARE(f.call.roomName(), std::optional<QString>("Стріми"));
        QVERIFY(f.call.connected());
    }

    void secondJoinWhileJoiningSendsNothing()
    {
        CallFixture f(m_tls);
        f.joinAnswer = [](const CallFixture::Request &) { return Response{200, kGrant, false, false, 300}; };
        // Started but not awaited, so this join is still unfinished when the second one is made.
        auto first = f.call.join(f.api, QStringLiteral("general"), QStringLiteral("Загальна"));
        QVERIFY(f.call.joining());
        // Created after the first join has begun, so a notification of that start is not counted.
        QSignalSpy changes(&f.call, &Call::changed);

        QVERIFY(!runTask(f.call.join(f.api, QStringLiteral("streams"), QStringLiteral("Стріми"))));
        // Has to be checked before the first join is finished below, since its completion may
        // notify.
        QCOMPARE(changes.count(), 0);

        // The task can't be copied and is handed over to be run to its end. The first room must
        // win, and the ignored join must leave no trace in the id.
        QVERIFY(!runTask(std::move(first)));
        QCOMPARE(f.joinRequests(), 1);
        QCOMPARE(f.call.roomId(), std::optional<QString>("general"));
    }

    void failedJoinEndsWithoutRoom_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("connectFailure");
        // Tells whether the failure comes before or after the media room is created. In the second
        // case the room must also be disposed of.
        QTest::addColumn<bool>("roomMade");
        QTest::addColumn<QString>("error");

        const QString format = QStringLiteral("Сервер надіслав відповідь на приєднання до голосу у неочікуваному форматі.");
        QTest::newRow("server refuses") << 403 << QByteArray("{\"error\":\"Немає доступу до кімнати\"}") << QString()
                                        << false << QStringLiteral("Немає доступу до кімнати");
        QTest::newRow("answer is a list") << 200 << QByteArray("[]") << QString() << false << format;
        // An object passes the first check and the room is already created when the missing token
        // is found. The list above is refused earlier, with no room made.
        QTest::newRow("url without token") << 200 << QByteArray("{\"url\":\"wss://media.example.test\"}") << QString()
                                           << true << format;
        QTest::newRow("token not a text") << 200 << QByteArray("{\"url\":\"wss://m.example.test\",\"token\":5}")
                                          << QString() << true << format;
        QTest::newRow("connect refused") << 200 << kGrant << QStringLiteral("Медіасервер відхилив токен") << true
                                         << QStringLiteral("Медіасервер відхилив токен");
    }

    void failedJoinEndsWithoutRoom()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, connectFailure);
        QFETCH(bool, roomMade);
        QFETCH(QString, error);

        CallFixture f(m_tls);
        f.joinAnswer = [&](const CallFixture::Request &) { return Response{status, answer}; };
        // The room doesn't exist until the join creates it, so the refusal is set from the
        // creation hook, which runs before the room connects.
        if (!connectFailure.isEmpty())
            f.engine.onCreate = [&](FakeMediaRoom *room) { room->connectFailure = connectFailure; };

        const std::exception_ptr failure = f.join(QStringLiteral("general"));

        QCOMPARE(failureTextOf(failure), error);
        // ApiException is expected for the 403 row alone. A malformed answer or a refused
        // connection, both with status 200, must end in another exception type.
        QCOMPARE(failedWith<ApiException>(failure), status != 200);
        // Whatever the stage of the failure, the Call must look as it did before the join, with no
        // room, id, name or waiting state left behind.
        QVERIFY(!f.call.room());
        QVERIFY(!f.call.hasRoomEvents());
        QVERIFY(!f.call.joining());
        QVERIFY(!f.call.roomId() && !f.call.roomName());
        QCOMPARE(f.engine.rooms.size(), roomMade ? 1 : 0);
        if (roomMade)
            QVERIFY(f.engine.log.contains("room1 dispose"));
    }

    void missingSavedDeviceLeavesTheCallUp_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("error");
        QTest::newRow("microphone") << "{\"input_device\":\"usb-headset\"}"
                                    << QStringLiteral("Обраний мікрофон недоступний. Вибери інший пристрій.");
        QTest::newRow("output") << "{\"output_device\":\"usb-headset\"}"
                                << QStringLiteral("Обрані навушники або динаміки недоступні. Вибери інший пристрій.");
    }

    void missingSavedDeviceLeavesTheCallUp()
    {
        QFETCH(QString, stored);
        QFETCH(QString, error);
        CallFixture f(m_tls);
        f.storePreferences(stored);
        // Both lists hold a device, but not the saved one, so the failure comes from the missing
        // id and not from an empty list.
        f.engine.inputs = {FakeMediaEngine::input("built-in")};
        f.engine.outputs = {FakeMediaEngine::output("speakers")};

        const std::exception_ptr failure = f.join(QStringLiteral("general"), QStringLiteral("Загальна"));

        // The join reports an error although the call is up. A caller therefore can't take a
        // failed join to mean that there is no call and has to ask connected().
        QVERIFY(failedWith<StateError>(failure));
        QCOMPARE(failureTextOf(failure), error);
        QVERIFY(f.call.connected());
        QCOMPARE(f.call.roomId(), std::optional<QString>("general"));
        QCOMPARE(f.call.roomName(), std::optional<QString>("Загальна"));
        QVERIFY(!f.call.joining());
    }

    void droppedConnectionClearsTheRoomIdButKeepsTheRoom()
    {
        CallFixture f(m_tls);
        FakeMediaRoom *room = f.joined();
        QVERIFY(room);
        // The microphone is switched on first so that the connection drops in the middle of an
        // active call.
        QVERIFY(!runTask(f.call.toggleMicrophone()));
        QVERIFY(f.call.microphone());
        QSignalSpy changes(&f.call, &Call::changed);

        room->drop();

        // The exact count is left open: a drop may reach the Call as more than one signal.
        QVERIFY(changes.count() >= 1);
        QVERIFY(!f.call.roomId() && !f.call.roomName());
        // The dropped room object stays available with its events, while the id and name are
        // cleared. A non-null room() is thus no proof of a connection.
        QCOMPARE(f.call.room(), room);
        QVERIFY(f.call.hasRoomEvents());
        QVERIFY(!f.call.connected());

        // The same room can be joined again; the dropped media room goes.
        QVERIFY(!f.join(QStringLiteral("general")));
        // Joining a room that is still connected sends nothing, but after a drop the same id must
        // lead to a new request, a new room and the disposal of the old one.
        QCOMPARE(f.joinRequests(), 2);
        QVERIFY(f.engine.log.contains("room1 dispose"));
        QCOMPARE(f.engine.lastRoom()->name, "room2");
        QVERIFY(f.call.connected());
    }

    void everyRoomEventNotifies_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("speakers") << int(RoomEvent::Kind::ActiveSpeakersChanged);
        QTest::newRow("participant left") << int(RoomEvent::Kind::ParticipantDisconnected);
        QTest::newRow("reconnecting") << int(RoomEvent::Kind::Reconnecting);
        QTest::newRow("track muted") << int(RoomEvent::Kind::TrackMuted);
    }

    void everyRoomEventNotifies()
    {
        QFETCH(int, kind);
        CallFixture f(m_tls);
        FakeMediaRoom *room = f.joined();
        QVERIFY(room);
        QSignalSpy changes(&f.call, &Call::changed);
        room->emitEvent(RoomEvent::Kind(kind));
        // Exactly one notification per event, and the events chosen here must not clear the room
        // id as a drop does.
        QCOMPARE(changes.count(), 1);
        QCOMPARE(f.call.roomId(), std::optional<QString>("general"));
    }

    void leaveWithoutCallOnlyNotifies()
    {
        CallFixture f(m_tls);
        QSignalSpy changes(&f.call, &Call::changed);
        QVERIFY(!runTask(f.call.leave()));
        // Listeners are told even when there was nothing to leave, and the media engine is not
        // touched.
        QCOMPARE(changes.count(), 1);
        QVERIFY(f.engine.log.isEmpty());
    }

    void leaveDisposesEvenWhenDisconnectFails()
    {
        CallFixture f(m_tls);
        FakeMediaRoom *room = f.joined();
        QVERIFY(room);
        // Makes the first step of leaving fail, to show that the steps after it still run.
        room->disconnectFailure = QStringLiteral("Зв’язок уже втрачено");
        QSignalSpy changes(&f.call, &Call::changed);

        const std::exception_ptr failure = runTask(f.call.leave());

        // The error still reaches the caller, but it must not cut short the disposal or the
        // clearing of the state checked below.
        QCOMPARE(failureTextOf(failure), "Зв’язок уже втрачено");
        // The entries of the join are cut off, so this compares the complete tail: one disconnect,
        // then one dispose, and nothing after them.
        QCOMPARE(f.engine.log.mid(f.engine.log.indexOf("room1 disconnect")),
                 QStringList({"room1 disconnect", "room1 dispose"}));
        QCOMPARE(changes.count(), 1);
        QVERIFY(!f.call.room() && !f.call.roomId() && !f.call.hasRoomEvents());
        // The room object itself goes once control returns to the loop.
        QTRY_VERIFY(f.engine.rooms.first().isNull());
    }

    void gettersReadFalseWhileConnecting()
    {
        CallFixture f(m_tls);
        // Holding the gate from the creation hook stops the join inside connect. After creation it
        // would be too late to do this from the test body.
        f.engine.onCreate = [](FakeMediaRoom *room) { room->connectGate.held = true; };
        auto join = f.call.join(f.api, QStringLiteral("general"), QStringLiteral("Загальна"));
        // Lets the event loop run until the join reaches the connection. The null check comes
        // first because there is no room until the server has answered.
        QTRY_VERIFY(f.engine.lastRoom() && f.engine.lastRoom()->state == ConnectionState::Connecting);

        // The room is already visible while it connects, but its id isn't: roomId() stays empty
        // until the connection succeeds.
        QCOMPARE(f.call.room(), f.engine.lastRoom());
        QVERIFY(f.call.joining());
        QVERIFY(!f.call.connected() && !f.call.microphone() && !f.call.camera() && !f.call.sharing());
        QVERIFY(!f.call.roomId());

        // The held join must be let go and run to its end here, so that it completes before the
        // fixture is destroyed.
        f.engine.lastRoom()->connectGate.release();
        QVERIFY(!runTask(std::move(join)));
        QVERIFY(f.call.connected());
    }

    // A leave from sign-out or closing while a join waits ends that join: no
    // media room is connected behind the user's back.
    void leaveDuringJoinEndsTheJoin_data()
    {
        // Picks the point at which the join is waiting: for the server's answer, when no room
        // exists yet, or for the media connection, when one does.
        QTest::addColumn<bool>("whileConnecting");
        QTest::newRow("while the request runs") << false;
        QTest::newRow("while the room connects") << true;
    }

    void leaveDuringJoinEndsTheJoin()
    {
        QFETCH(bool, whileConnecting);
        CallFixture f(m_tls);
        if (whileConnecting)
            f.engine.onCreate = [](FakeMediaRoom *room) { room->connectGate.held = true; };
        else
            f.joinAnswer = [](const CallFixture::Request &) { return Response{200, kGrant, false, false, 300}; };

        auto join = f.call.join(f.api, QStringLiteral("general"), QStringLiteral("Загальна"));
        // With the gate held the test must wait for the room to appear. In the other case the
        // leave has to come at once, before the answer creates one.
        if (whileConnecting)
            QTRY_VERIFY(f.engine.lastRoom());
        // The leave must finish while the join is still waiting, and the test doesn't release
        // connectGate itself.
        QVERIFY(!runTask(f.call.leave()));

        // A join ended by a leave finishes without an exception, so the user isn't shown an error
        // for leaving.
        QVERIFY(!runTask(std::move(join)));
        QVERIFY(!f.call.room());
        QVERIFY(!f.call.roomId() && !f.call.joining());
        // When the leave comes during the request, the late answer must not create a room. When it
        // comes during connecting, the one room made must be disposed of.
        QCOMPARE(f.engine.rooms.size(), whileConnecting ? 1 : 0);
        QCOMPARE(f.engine.log.contains("room1 dispose"), whileConnecting);
    }

    void musicMuteOutlivesCalls()
    {
        CallFixture f(m_tls);
        // Switched before there is a call, then checked after a leave and again in a different
        // room: the setting belongs to the Call object, not to a media room.
        f.call.toggleMusicMute();
        QVERIFY(f.joined());
        QVERIFY(!runTask(f.call.leave()));
        QVERIFY(f.call.musicMuted());
        QVERIFY(f.joined(QStringLiteral("streams")));
        QVERIFY(f.call.musicMuted());
    }

    void preferencesAreReadOncePerCall()
    {
        CallFixture f(m_tls);
        // Holds the store's read so that the second load begins while the first is still waiting.
        f.store.readGate.held = true;
        QSignalSpy changes(&f.call, &Call::changed);
        auto first = f.call.loadAudioPreferences();
        auto second = f.call.loadAudioPreferences();
        // Written after both loads have started but before the gate opens, so the 0.5 below shows
        // that the value is taken once the read goes on.
        f.storePreferences("{\"output_volume\":0.5}");
        f.store.readGate.release();
        QVERIFY(!runTask(std::move(first)));
        QVERIFY(!runTask(std::move(second)));

        // Both loads share a single read and both complete without an error.
        QCOMPARE(f.store.reads, 1);
        QCOMPARE(f.call.preferences().outputVolume(), 0.5);
        // Loading alone doesn't notify; a listener to changed() won't learn from it that the
        // preferences have arrived.
        QCOMPARE(changes.count(), 0);

        // Later changes of the entry are not seen by this Call, joins included.
        f.storePreferences("{\"output_volume\":0.25}");
        QVERIFY(!runTask(f.call.loadAudioPreferences()));
        QVERIFY(f.joined());
        QCOMPARE(f.store.reads, 1);
        QCOMPARE(f.call.preferences().outputVolume(), 0.5);
    }

    void storedEntryIsReadOrReplacedByDefaults_data()
    {
        // A null string and a string with text are different cases: the test stores an entry just
        // for the second.
        QTest::addColumn<QString>("entry"); // null: no entry
        QTest::addColumn<bool>("failRead");
        QTest::addColumn<bool>("notice");
        QTest::addColumn<double>("outputVolume");

        QTest::newRow("no entry") << QString() << false << false << 1.0;
        QTest::newRow("empty object") << "{}" << false << false << 1.0;
        QTest::newRow("valid") << "{\"output_volume\":0.3}" << false << false << 0.3;
        QTest::newRow("list") << "[]" << false << true << 1.0;
        QTest::newRow("not JSON") << "{output_volume:0.3" << false << true << 1.0;
        // One bad member discards the whole entry: the volume of 0.3 is valid on its own, yet the
        // expected result is the default 1.0.
        QTest::newRow("fails validation") << "{\"output_volume\":0.3,\"noise_suppression\":\"yes\"}" << false << true
                                          << 1.0;
        // The entry itself is good, so the defaults and the notice can come from nothing but the
        // failed read.
        QTest::newRow("store unreadable") << "{\"output_volume\":0.3}" << true << true << 1.0;
    }

    void storedEntryIsReadOrReplacedByDefaults()
    {
        QFETCH(QString, entry);
        QFETCH(bool, failRead);
        QFETCH(bool, notice);
        QFETCH(double, outputVolume);

        CallFixture f(m_tls);
        if (!entry.isNull())
            f.storePreferences(entry);
        f.store.failReads = failRead;
        QSignalSpy changes(&f.call, &Call::changed);

        // The load must end without an exception even in the failing rows; the problem is reported
        // through audioNotice() instead.
        QVERIFY(!runTask(f.call.loadAudioPreferences()));

        QCOMPARE(f.call.preferences().outputVolume(), outputVolume);
        // A row with a notice must give the complete default record, not a mix of read and default
        // values.
        if (notice)
            QCOMPARE(f.call.preferences(), AudioPreferences());
        QCOMPARE(f.call.audioNotice(), notice ? std::optional<QString>(kReadFailedNotice) : std::nullopt);
        QCOMPARE(changes.count(), 0);
        // A bad entry stays as it was.
        QCOMPARE(f.store.entries.value("audio_preferences", QString()), entry.isNull() ? QString() : entry);
    }

    void readFailureStillJoins()
    {
        CallFixture f(m_tls);
        f.storePreferences("[]");
        // A broken entry costs the user the saved settings but not the call, and the notice is
        // still there after the join.
        QVERIFY(f.joined());
        QCOMPARE(f.call.audioNotice(), std::optional<QString>(kReadFailedNotice));
        const AudioCaptureOptions &microphone = f.engine.lastRoom()->options.microphone;
        // The defaults must also reach the media room: no device is named, and the three
        // processing switches are on.
        QVERIFY(!microphone.deviceId);
        QVERIFY(microphone.noiseSuppression && microphone.echoCancellation && microphone.autoGainControl);
    }
};

// The tests run under a QCoreApplication without a display, whose event loop serves the local
// server, the tasks and the QTRY checks.
QTEST_GUILESS_MAIN(TestCall)
#include "tst_call.moc"
