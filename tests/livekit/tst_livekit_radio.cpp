// The shared radio as a listener has it, end to end: a live stream queued
// from the radio panel's link field is played by the development server's
// radio player into a real LiveKit room; we join the room's voice call with
// the LiveKit engine and hear it on our output device; "Вимкнути лише для
// мене" silences it for us alone while LiveKit's Python SDK, another member
// in the room, still hears it.
#include "Hearing.h"
#include "room/LiveKitEngine.h"
#include "LiveKitRig.h"
#include "RadioStreams.h"
#include "Sound.h"

#include "DevServer.h"
#include "FakeCredentialStore.h"
#include "HoldsFor.h"
#include "TaskRunner.h"
#include "TestTls.h"

#include "call/Call.h"
#include "session/Session.h"
#include "ui/HomePageState.h"
#include "ui/MusicPanelState.h"

#include <QJsonDocument>
#include <QTest>

using namespace std::chrono_literals;

namespace {

constexpr int kToneHz = 587;
const QString kMusic = QStringLiteral("music:general");

} // namespace

class TestLiveKitRadio : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();
    std::unique_ptr<rig::RadioStreams> m_streams;
    std::unique_ptr<rig::PulseAudio> m_pulse;
    std::unique_ptr<rig::LiveKitServer> m_livekit;
    std::unique_ptr<devserver::DevServer> m_server;
    std::unique_ptr<rig::Peer> m_peer;

    QString radioState() const
    {
        return QString::fromUtf8(QJsonDocument(m_server->radioState("general")).toJson(QJsonDocument::Compact));
    }

private slots:
    void initTestCase()
    {
        RIG(m_streams = std::make_unique<rig::RadioStreams>());
        RIG(m_streams->encodeMp3Tone("re-10s.mp3", kToneHz, 10));
        RIG(m_streams->start());
        RIG(m_pulse = std::make_unique<rig::PulseAudio>());
        m_livekit = std::make_unique<rig::LiveKitServer>();
        RIG(m_livekit->start());
        m_server = std::make_unique<devserver::DevServer>();
        m_server->addRoom("general", QStringLiteral("Загальна"));
        m_server->addUser("taras", "password-1234", QStringLiteral("Тарас"));
        m_server->setLiveKit({m_livekit->url(), rig::LiveKitServer::apiKey, rig::LiveKitServer::apiSecret});
        QVERIFY(m_server->startRadioPlayer());
        QVERIFY(m_server->listen(m_tls.cert, m_tls.key));
        // Olena is in the call too, publishing nothing: she only listens.
        RIG(m_peer = std::make_unique<rig::Peer>());
        RIG(m_peer->join(m_livekit->url(), m_livekit->token("olena", "general", "Олена")));
    }

    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            qInfo().noquote() << "radio state:" << radioState();
            if (m_livekit)
                qInfo().noquote() << "LiveKit server log:\n" << m_livekit->logTail();
        }
    }

    void cleanupTestCase()
    {
        m_peer.reset();
        m_server.reset();
        m_livekit.reset();
        m_pulse.reset();
        m_streams.reset();
    }

    void queuedFromThePanelHeardAndMutedForUsAlone()
    {
        rig::Recording headset("headset");
        FakeCredentialStore store;
        store.entries.insert(AudioPreferences::kStorageKey,
                             AudioPreferences({"mic"}, {"headset"}, 1.0, 1.0, true, true, true).toJsonText());
        Session session(store, ApiOptions{20s, {m_tls.ca}});
        QVERIFY(!runTask(session.login(m_server->baseUrl().toString(), "taras", "password-1234", {}, {})));
        media::LiveKitEngine engine;
        Call call(store, engine);
        HomePageState home;
        home.setSession(&session);
        home.setCall(&call);
        MusicPanelState panel;
        panel.setHome(&home);
        QTRY_VERIFY_WITH_TIMEOUT(session.eventsConnected() && home.roomSelected(), 10000);
        QCOMPARE(panel.status(), QStringLiteral("ТИША В ЕФІРІ"));

        // On air from the link field, as the user types it.
        panel.setLink(QStringLiteral("  %1/live/re-10s.mp3 ").arg(m_streams->base()));
        panel.add();
        QTRY_VERIFY_WITH_TIMEOUT(!panel.busy(), 20000);
        QVERIFY2(panel.error().isEmpty(), qPrintable(panel.error()));
        QCOMPARE(panel.link(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(panel.status(), QStringLiteral("В ЕФІРІ"), 30000);
        QCOMPARE(panel.subtitle(), QStringLiteral("Прямий радіопотік"));
        QVERIFY(panel.joinShown() && !panel.muteShown());

        // In the call we hear it from the saved output device.
        panel.join();
        QTRY_VERIFY_WITH_TIMEOUT(call.connected() && !home.mediaBusy(), 30000);
        QVERIFY(panel.muteShown() && !panel.joinShown() && !panel.musicMuted());
        rig::ToneLevel level;
        QVERIFY2(rig::soundBecomes(headset, kToneHz, level, rig::toneIsThere, 30000), qPrintable(level.describe()));
        QJsonObject heard;
        QVERIFY2(rig::peerHearsUntil(*m_peer, kMusic, kToneHz, heard, rig::clearlyHeard), rig::describe(heard));

        // "Вимкнути лише для мене": silence here, the music still on air for the room.
        panel.toggleMute();
        QVERIFY(panel.musicMuted() && call.musicMuted());
        QVERIFY2(rig::soundBecomes(headset, kToneHz, level, rig::isQuiet), qPrintable(level.describe()));
        QVERIFY2(rig::peerHearsUntil(*m_peer, kMusic, kToneHz, heard, rig::clearlyHeard), rig::describe(heard));
        QCOMPARE(panel.status(), QStringLiteral("В ЕФІРІ"));
        // And it stays silent: nothing turns it back on behind our back.
        const bool staysQuiet = holdsFor(
            [&] {
                level = headset.levelNext(kToneHz, 0.5);
                return rig::isQuiet(level);
            },
            3s);
        QVERIFY2(staysQuiet, qPrintable(level.describe()));

        // "Увімкнути музику для мене" brings it back.
        panel.toggleMute();
        QVERIFY(!panel.musicMuted() && !call.musicMuted());
        QVERIFY2(rig::soundBecomes(headset, kToneHz, level, rig::toneIsThere, 20000), qPrintable(level.describe()));

        panel.stop();
        QTRY_COMPARE_WITH_TIMEOUT(panel.status(), QStringLiteral("ТИША В ЕФІРІ"), 20000);
        QVERIFY(!runTask(call.leave()));
        QVERIFY(!runTask(session.logout()));
    }
};

QTEST_GUILESS_MAIN(TestLiveKitRadio)
#include "tst_livekit_radio.moc"
