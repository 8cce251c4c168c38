// The whole voice path as the app runs it: Call joins through the
// development server's join endpoint, which mints a token for a real LiveKit
// server, and the LiveKit engine carries the sound. LiveKit's Python SDK is
// the other person in the room.
#include "Hearing.h"
#include "room/LiveKitEngine.h"
#include "LiveKitRig.h"
#include "NetworkCut.h"
#include "Sound.h"

#include "DevServer.h"
#include "FakeCredentialStore.h"
#include "TaskRunner.h"
#include "TestTls.h"

#include "api/Api.h"
#include "call/Call.h"
#include "call/VoiceSettings.h"
#include "local/DeviceStateFile.h"
#include "session/Session.h"
#include "ui/HomePageState.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTest>

#include <cmath>

using namespace media;
using namespace std::chrono_literals;

namespace {

constexpr int peerHz = 440;
constexpr int ourHz = 880;

Participant *participant(MediaRoom *room, const QString &identity)
{
    for (Participant *p : room->remoteParticipants()) {
        if (p->identity() == identity)
            return p;
    }
    return nullptr;
}

// The last second on the sink that should carry the tone and the last half
// second on the one that should be silent.
struct SinkLevels {
    rig::ToneLevel playing, silent;
};

// The sinks' levels once `playing` passes `heard` and the other sink is
// silent, or the last ones measured when that does not come within 20
// seconds. Sound takes its time to reach a sink and to fill the excerpt,
// and on a busy machine one recorder can lag behind the other.
template<typename Heard>
SinkLevels levelsOnceSettled(rig::Recording &playing, rig::Recording &silent, double hz, Heard heard)
{
    SinkLevels levels;
    (void)QTest::qWaitFor(
        [&] {
            levels = {playing.level(hz), silent.level(hz, 0.5)};
            return heard(levels.playing) && levels.silent.rms < 0.001;
        },
        20000);
    return levels;
}

} // namespace

class TestLiveKitCall : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();
    std::unique_ptr<rig::PulseAudio> m_pulse;
    std::unique_ptr<rig::LiveKitServer> m_livekit;
    std::unique_ptr<devserver::DevServer> m_server;
    std::unique_ptr<rig::Peer> m_peer;
    QString m_me;
    QString m_olena;

private slots:
    void initTestCase()
    {
        RIG(m_pulse = std::make_unique<rig::PulseAudio>());
        m_livekit = std::make_unique<rig::LiveKitServer>();
        RIG(m_livekit->start());
        m_server = std::make_unique<devserver::DevServer>();
        m_server->addRoom("general", QStringLiteral("Загальна"));
        m_me = m_server->addUser("taras", "password-1234", QStringLiteral("Тарас"));
        m_olena = m_server->addUser("olena", "password-1234", QStringLiteral("Олена"));
        m_server->setLiveKit({m_livekit->url(), rig::LiveKitServer::apiKey, rig::LiveKitServer::apiSecret});
        QVERIFY(m_server->listen(m_tls.cert, m_tls.key));
        RIG(m_peer = std::make_unique<rig::Peer>());
        RIG(m_peer->join(m_livekit->url(), m_livekit->token("olena", "general", "Олена"), peerHz));
    }

    void cleanup()
    {
        // A check that failed during a network cut must not leave the
        // network down for the next test.
        rig::NetworkCut::undo();
        if (QTest::currentTestFailed() && m_livekit)
            qInfo().noquote() << "LiveKit server log:\n" << m_livekit->logTail();
    }

    void twoPeopleTalk()
    {
        rig::TonePlayer microphone("micfeed", ourHz);
        rig::Recording headset("headset");
        rig::Recording speakers("speakers");

        // Saved on this device: the test microphone, the headset, full volume.
        FakeCredentialStore store;
        store.entries.insert(QStringLiteral("audio_preferences"),
                             AudioPreferences({"mic"}, {"headset"}, 1.0, 1.0, true, true, true).toJsonText());
        LiveKitEngine engine;
        Call call(store, engine);
        auto api = Api::create(m_server->baseUrl(), m_server->issueToken(m_me), ApiOptions{5s, {m_tls.ca}});

        QElapsedTimer clock;
        clock.start();
        const std::exception_ptr joined = runTask(call.join(api, "general", QStringLiteral("Загальна")));
        QVERIFY2(!joined, qPrintable(failureTextOf(joined)));
        qInfo() << "join to connected:" << clock.elapsed() << "ms";
        QVERIFY(call.connected());
        QCOMPARE(call.roomId(), std::optional<QString>("general"));
        QVERIFY(!call.microphone());

        // The peer's tone comes out of the saved output device.
        QTRY_VERIFY_WITH_TIMEOUT(participant(call.room(), "olena")
                                     && participant(call.room(), "olena")->publication(TrackSource::Microphone)
                                     && participant(call.room(), "olena")->publication(TrackSource::Microphone)->track(),
                                 10000);
        const auto loud = [](const rig::ToneLevel &l) { return l.contrast() > 30 && l.rms > 0.17; };
        SinkLevels levels;
        RIG(levels = levelsOnceSettled(headset, speakers, peerHz, loud));
        QVERIFY2(loud(levels.playing), qPrintable(levels.playing.describe()));
        QVERIFY2(levels.silent.rms < 0.001, qPrintable(levels.silent.describe()));
        QTRY_VERIFY_WITH_TIMEOUT(participant(call.room(), "olena")->isSpeaking(), 10000);

        // Our microphone reaches the peer.
        QVERIFY(!runTask(call.toggleMicrophone()));
        QVERIFY(call.microphone());
        QJsonObject subscribed;
        RIG(subscribed = m_peer->waitFor("track_subscribed"));
        QCOMPARE(subscribed.value("identity").toString(), m_me);
        QJsonObject heard;
        RIG(heard = m_peer->measure(m_me, ourHz, 1.0, 2.0));
        QVERIFY2(heard.value("tone_db").toDouble() - heard.value("neighbour_db").toDouble() > 20,
                 qPrintable(QJsonDocument(heard).toJson(QJsonDocument::Compact)));

        // Muted: the peer sees a muted track and hears silence.
        QVERIFY(!runTask(call.toggleMicrophone()));
        QVERIFY(!call.microphone());
        RIG(m_peer->waitFor("track_muted"));
        RIG(heard = m_peer->measure(m_me, ourHz, 1.0, 1.5));
        QVERIFY2(heard.value("rms").toDouble() < 0.005, qPrintable(QJsonDocument(heard).toJson(QJsonDocument::Compact)));

        // Saving other preferences moves the sound and lowers it to a quarter.
        rig::ToneLevel level;
        RIG(level = headset.level(peerHz));
        const double full = level.rms;
        QVERIFY(!runTask(call.saveAudioPreferences(AudioPreferences({"mic"}, {"speakers"}, 1.0, 0.25, true, true, true))));
        QCOMPARE(store.entries.value(QStringLiteral("audio_preferences")),
                 QStringLiteral("{\"input_device\":\"mic\",\"output_device\":\"speakers\",\"microphone_volume\":1.0,"
                                "\"output_volume\":0.25,\"noise_suppression\":true,\"echo_cancellation\":true,"
                                "\"auto_gain_control\":true}"));
        const auto quarter = [full](const rig::ToneLevel &l) {
            return l.contrast() > 30 && l.rms / full > 0.2 && l.rms / full < 0.3;
        };
        RIG(levels = levelsOnceSettled(speakers, headset, peerHz, quarter));
        QVERIFY2(quarter(levels.playing),
                 qPrintable(levels.playing.describe() + QStringLiteral(" against rms %1").arg(full)));
        QVERIFY2(levels.silent.rms < 0.001, qPrintable(levels.silent.describe()));

        // Leaving takes us out of the peer's room.
        QVERIFY(!runTask(call.leave()));
        QVERIFY(!call.room());
        QJsonObject gone;
        RIG(gone = m_peer->waitFor("participant_disconnected"));
        QCOMPARE(gone.value("identity").toString(), m_me);
    }

    // The network goes away for ten seconds in the middle of a call, as a
    // Wi-Fi drop would: the call bar says it is reconnecting, and without the
    // user doing anything the sound comes back both ways and the chat's live
    // events flow again.
    // Deafened, the app plays nothing of the call and the peer sees our
    // microphone muted; undeafened, both come back as they were.
    void deafenSilencesTheCall()
    {
        rig::TonePlayer microphone("micfeed", ourHz);
        rig::Recording headset("headset");
        rig::Recording speakers("speakers");
        FakeCredentialStore store;
        store.entries.insert(QStringLiteral("audio_preferences"),
                             AudioPreferences({"mic"}, {"headset"}, 1.0, 1.0, true, true, true).toJsonText());
        LiveKitEngine engine;
        Call call(store, engine);
        auto api = Api::create(m_server->baseUrl(), m_server->issueToken(m_me), ApiOptions{5s, {m_tls.ca}});
        const std::exception_ptr joined = runTask(call.join(api, "general", QStringLiteral("Загальна")));
        QVERIFY2(!joined, qPrintable(failureTextOf(joined)));
        QVERIFY(!runTask(call.toggleMicrophone()));
        RIG(m_peer->waitFor("track_subscribed"));
        const auto loud = [](const rig::ToneLevel &l) { return l.contrast() > 30 && l.rms > 0.17; };
        const auto quiet = [](const rig::ToneLevel &l) { return l.rms < 0.001; };
        SinkLevels levels;
        RIG(levels = levelsOnceSettled(headset, speakers, peerHz, loud));
        QVERIFY2(loud(levels.playing), qPrintable(levels.playing.describe()));

        QVERIFY(!runTask(call.toggleDeafen()));
        QVERIFY(call.deafened());
        QVERIFY(!call.microphone());
        RIG(m_peer->waitFor("track_muted"));
        rig::ToneLevel level;
        RIG(QTRY_VERIFY_WITH_TIMEOUT(quiet(level = headset.level(peerHz, 0.5)), 10000));
        QJsonObject heard;
        RIG(heard = m_peer->measure(m_me, ourHz, 1.0, 1.5));
        QVERIFY2(heard.value("rms").toDouble() < 0.005, qPrintable(QJsonDocument(heard).toJson(QJsonDocument::Compact)));

        QVERIFY(!runTask(call.toggleDeafen()));
        QVERIFY(!call.deafened());
        QVERIFY(call.microphone());
        RIG(m_peer->waitFor("track_unmuted"));
        RIG(levels = levelsOnceSettled(headset, speakers, peerHz, loud));
        QVERIFY2(loud(levels.playing), qPrintable(levels.playing.describe()));
        RIG(heard = m_peer->measure(m_me, ourHz, 1.0, 1.5));
        QVERIFY2(heard.value("tone_db").toDouble() - heard.value("neighbour_db").toDouble() > 20,
                 qPrintable(QJsonDocument(heard).toJson(QJsonDocument::Compact)));
        QVERIFY(!runTask(call.leave()));
        RIG(m_peer->waitFor("participant_disconnected"));
    }

    // A person's own volume changes their level by its factor, and only
    // theirs, and is there again in the next call.
    void personVolumeIsTheirsAlone()
    {
        constexpr int borisHz = 660;
        rig::Peer boris;
        RIG(boris.join(m_livekit->url(), m_livekit->token("boris", "general", "Борис"), borisHz));
        rig::Recording headset("headset");
        FakeCredentialStore store;
        store.entries.insert(QStringLiteral("audio_preferences"),
                             AudioPreferences({"mic"}, {"headset"}, 1.0, 1.0, true, true, true).toJsonText());
        LiveKitEngine engine;
        Call call(store, engine);
        DeviceStateFile file{QString()};
        VoiceSettings voice(&file);
        call.setVoiceControls(&voice, nullptr);
        auto api = Api::create(m_server->baseUrl(), m_server->issueToken(m_me), ApiOptions{5s, {m_tls.ca}});
        auto joinAndHear = [&] {
            if (runTask(call.join(api, "general", QStringLiteral("Загальна"))))
                return false;
            return QTest::qWaitFor([&] {
                return headset.level(peerHz).contrast() > 20 && headset.level(borisHz).contrast() > 20;
            }, 20000);
        };
        QVERIFY(joinAndHear());
        const double olenaDb = headset.level(peerHz).toneDb;
        const double borisDb = headset.level(borisHz).toneDb;

        // Within 1 dB of the expected change, settled over the last second.
        const auto settlesAt = [&](double olenaChange) {
            return QTest::qWaitFor([&] {
                return std::abs(headset.level(peerHz).toneDb - olenaDb - olenaChange) < 1.0
                    && std::abs(headset.level(borisHz).toneDb - borisDb) < 1.0;
            }, 15000);
        };
        voice.setPerson(call.server(), QStringLiteral("olena"), {0.5, false});
        QVERIFY2(settlesAt(-6.02), qPrintable(headset.level(peerHz).describe() + " / " + headset.level(borisHz).describe()));
        voice.setPerson(call.server(), QStringLiteral("olena"), {1.5, false});
        QVERIFY2(settlesAt(3.52), qPrintable(headset.level(peerHz).describe() + " / " + headset.level(borisHz).describe()));
        QCOMPARE(headset.level(peerHz).holes, 0);

        QVERIFY(!runTask(call.leave()));
        QVERIFY(joinAndHear());
        QVERIFY2(settlesAt(3.52), qPrintable(headset.level(peerHz).describe() + " / " + headset.level(borisHz).describe()));
        QVERIFY(!runTask(call.leave()));
        boris.leave();
    }

    void networkCutRecovers()
    {
        rig::TonePlayer microphone("micfeed", ourHz);
        rig::Recording headset("headset");
        FakeCredentialStore store;
        store.entries.insert(AudioPreferences::kStorageKey,
                             AudioPreferences({"mic"}, {"headset"}, 1.0, 1.0, true, true, true).toJsonText());
        // No periodic refresh within the test: news can come only by the
        // event stream.
        SessionTimings timings;
        timings.refreshInterval = 1h;
        Session session(store, ApiOptions{20s, {m_tls.ca}}, timings);
        QVERIFY(!runTask(session.login(m_server->baseUrl().toString(), "taras", "password-1234", {}, {})));
        LiveKitEngine engine;
        Call call(store, engine);
        HomePageState home;
        home.setSession(&session);
        home.setCall(&call);
        QStringList chips;
        connect(&home, &HomePageState::changed, &home, [&] {
            if (chips.isEmpty() || chips.last() != home.callChip())
                chips.append(home.callChip());
        });

        QTRY_VERIFY_WITH_TIMEOUT(session.eventsConnected() && home.roomSelected(), 10000);
        home.joinSelected();
        QTRY_VERIFY_WITH_TIMEOUT(call.connected() && !home.mediaBusy(), 30000);
        home.toggleMicrophone();
        QTRY_VERIFY_WITH_TIMEOUT(call.microphone() && !home.mediaBusy(), 15000);
        const QString live = QStringLiteral("\u2068Загальна\u2069 · голос");
        QCOMPARE(home.callChip(), live);
        rig::ToneLevel level;
        QVERIFY2(rig::soundBecomes(headset, peerHz, level, rig::toneIsThere), qPrintable(level.describe()));
        QJsonObject heard;
        QVERIFY2(rig::peerHearsUntil(*m_peer, m_me, ourHz, heard, rig::clearlyHeard), rig::describe(heard));
        media::MediaRoom *room = call.room();

        {
            rig::NetworkCut cut;
            RIG(cut.start());
            QElapsedTimer down;
            down.start();
            QTRY_COMPARE_WITH_TIMEOUT(home.callChip(), QStringLiteral("Відновлення з’єднання…"), 10000);
            qInfo() << "reconnecting shown after" << down.elapsed() << "ms";
            QVERIFY(call.room() == room && home.inCall());
            m_server->postMessage("general", m_olena, QStringLiteral("під час обриву"));
            // The cut itself lasts its ten seconds whatever the checks saw.
            QTest::qWait(int(std::max<qint64>(0, 10000 - down.elapsed())));
        }
        QElapsedTimer back;
        back.start();

        QTRY_COMPARE_WITH_TIMEOUT(home.callChip(), live, 60000);
        qInfo() << "call connected again after" << back.elapsed() << "ms";
        QVERIFY(call.room() == room);
        QVERIFY(call.microphone());
        QVERIFY2(!chips.contains(QStringLiteral("Зв’язок втрачено")), qPrintable(chips.join(" | ")));
        QVERIFY2(rig::soundBecomes(headset, peerHz, level, rig::toneIsThere, 30000), qPrintable(level.describe()));
        QVERIFY2(rig::peerHearsUntil(*m_peer, m_me, ourHz, heard, rig::clearlyHeard, 30000), rig::describe(heard));
        qInfo() << "sound both ways after" << back.elapsed() << "ms";

        // Someone writes after the network is back: it arrives live, and so
        // does what was written while it was down.
        m_server->postMessage("general", m_olena, QStringLiteral("ви мене чуєте?"));
        auto bodies = [&] {
            QStringList all;
            for (const ChatMessage &message : session.messages())
                all.append(message.body);
            return all;
        };
        QTRY_VERIFY_WITH_TIMEOUT(bodies().endsWith(QStringLiteral("ви мене чуєте?")), 30000);
        QVERIFY2(bodies().contains(QStringLiteral("під час обриву")), qPrintable(bodies().join(" | ")));
        QTRY_VERIFY_WITH_TIMEOUT(session.eventsConnected(), 30000);
        QVERIFY2(session.errorText().isEmpty(), qPrintable(session.errorText()));

        QVERIFY(!runTask(call.leave()));
        QVERIFY(!runTask(session.logout()));
    }
};

QTEST_GUILESS_MAIN(TestLiveKitCall)
#include "tst_livekit_call.moc"
