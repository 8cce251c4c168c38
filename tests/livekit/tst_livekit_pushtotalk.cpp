// Push-to-talk in a real call: Call joins through the development server, a
// real LiveKit server carries the sound, LiveKit's Python SDK listens. The
// key goes down and up through XTEST while another program's window has the
// focus, as a gamer's would.
#include "LiveKitRig.h"
#include "Sound.h"

#include "DevServer.h"
#include "FakeCredentialStore.h"
#include "OtherClient.h"
#include "TaskRunner.h"
#include "TestTls.h"

#include "api/Api.h"
#include "call/Call.h"
#include "call/VoiceSettings.h"
#include "local/DeviceStateFile.h"
#include "platform/keys/DesktopHeldKeys.h"
#include "room/LiveKitEngine.h"

#include <QJsonObject>
#include <QTest>

#include <X11/keysym.h>

#include <algorithm>

using namespace media;
using namespace std::chrono_literals;

namespace {

constexpr int ourHz = 880;

} // namespace

class TestLiveKitPushToTalk : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();
    std::unique_ptr<rig::PulseAudio> m_pulse;
    std::unique_ptr<rig::LiveKitServer> m_livekit;
    std::unique_ptr<devserver::DevServer> m_server;
    std::unique_ptr<rig::Peer> m_peer;
    QString m_me;

    // What the peer hears from us over a second from now; a failed
    // measurement reads as loud.
    double heardRms()
    {
        try {
            const QJsonObject heard = m_peer->measure(m_me, ourHz, 1.0, 1.1, rig::monotonicNow());
            return heard.value("rms").toDouble(1.0);
        } catch (const std::exception &e) {
            qWarning() << e.what();
            return 1.0;
        }
    }

    // From key down to the first loud sound at the peer, in ms; -1 when it
    // never comes.
    double keyToEar(OtherClient &other, int keycode)
    {
        const double down = rig::monotonicNow();
        m_peer->send({{"cmd", "onset"}, {"identity", m_me}, {"freq", ourHz}, {"timeout", 5}});
        other.press(keycode);
        QJsonObject onset;
        try {
            onset = m_peer->waitFor("onset");
        } catch (const std::exception &e) {
            qWarning() << e.what();
        }
        other.release(keycode);
        return onset.value("at").isDouble() ? (onset.value("at").toDouble() - down) * 1000 : -1;
    }

private slots:
    void initTestCase()
    {
        RIG(m_pulse = std::make_unique<rig::PulseAudio>());
        m_livekit = std::make_unique<rig::LiveKitServer>();
        RIG(m_livekit->start());
        m_server = std::make_unique<devserver::DevServer>();
        m_server->addRoom("general", QStringLiteral("Загальна"));
        m_me = m_server->addUser("taras", "password-1234", QStringLiteral("Тарас"));
        m_server->setLiveKit({m_livekit->url(), rig::LiveKitServer::apiKey, rig::LiveKitServer::apiSecret});
        QVERIFY(m_server->listen(m_tls.cert, m_tls.key));
        RIG(m_peer = std::make_unique<rig::Peer>());
        RIG(m_peer->join(m_livekit->url(), m_livekit->token("olena", "general", "Олена"), 0));
    }

    void cleanup()
    {
        if (QTest::currentTestFailed() && m_livekit)
            qInfo().noquote() << "LiveKit server log:\n" << m_livekit->logTail();
    }

    // Nothing is heard while the key is up; the sound starts within a
    // bound after key down, lasts a moment after key up, and a microphone
    // switched off stays silent whatever the key does.
    void keyOpensTheMicrophone()
    {
        OtherClient other;
        QVERIFY(other.isOpen());
        QTRY_VERIFY(other.hasFocus());
        const int f9 = other.keycode(XK_F9);
        QVERIFY(f9 != 0);
        rig::TonePlayer microphone("micfeed", ourHz);

        FakeCredentialStore store;
        store.entries.insert(QStringLiteral("audio_preferences"),
                             AudioPreferences({"mic"}, {"headset"}, 1.0, 1.0, true, true, true).toJsonText());
        LiveKitEngine engine;
        Call call(store, engine);
        DeviceStateFile file{QString()};
        VoiceSettings voice(&file);
        voice.setPushToTalk(true);
        voice.setPushToTalkKey(Qt::Key_F9);
        std::unique_ptr<HeldKeys> keys = makeDesktopHeldKeys();
        QVERIFY2(keys->seesOtherWindows(), qPrintable(keys->problem()));
        call.setVoiceControls(&voice, keys.get());

        auto api = Api::create(m_server->baseUrl(), m_server->issueToken(m_me), ApiOptions{5s, {m_tls.ca}});
        const std::exception_ptr joined = runTask(call.join(api, "general", QStringLiteral("Загальна")));
        QVERIFY2(!joined, qPrintable(failureTextOf(joined)));
        QVERIFY(!runTask(call.toggleMicrophone()));
        QVERIFY(call.microphone());
        QVERIFY(!call.talking());
        RIG(m_peer->waitFor("track_subscribed"));
        QVERIFY2(heardRms() < 0.005, "heard while the key was up");

        QList<double> delays;
        for (int i = 0; i < 5; ++i) {
            const double delay = keyToEar(other, f9);
            QVERIFY2(delay >= 0, "the tone never came after key down");
            delays.append(delay);
            QTRY_VERIFY(!call.talking());
            RIG(QTRY_VERIFY_WITH_TIMEOUT(heardRms() < 0.005, 10000));
        }
        std::sort(delays.begin(), delays.end());
        qInfo() << "key down to the peer hearing us, ms:" << delays;
        // The goal is 80 ms on loopback; a busy test machine gets slack.
        QVERIFY2(delays.at(2) < 250, qPrintable(QString::number(delays.at(2))));

        // Held open a moment after key up: the last syllable.
        other.press(f9);
        QTRY_VERIFY(call.talking());
        other.release(f9);
        QTRY_VERIFY_WITH_TIMEOUT(!call.talking(), 2000);

        // Switched off, the key does nothing.
        QVERIFY(!runTask(call.toggleMicrophone()));
        QVERIFY(!call.microphone());
        other.press(f9);
        QVERIFY2(heardRms() < 0.005, "heard with the microphone switched off");
        QVERIFY(!call.talking());
        other.release(f9);

        QVERIFY(!runTask(call.leave()));
    }
};

QTEST_MAIN(TestLiveKitPushToTalk)
#include "tst_livekit_pushtotalk.moc"
