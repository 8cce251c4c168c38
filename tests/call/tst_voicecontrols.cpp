// Deafen, push-to-talk and each person's own volume, over the fake media
// engine: what Call does with the microphone and the received tracks.
#include "CallFixture.h"

#include "call/VoiceSettings.h"
#include "local/DeviceStateFile.h"
#include "platform/keys/HeldKeys.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace media;

namespace {

struct VoiceFixture : CallFixture {
    explicit VoiceFixture(const TestTls &tls) : CallFixture(tls) { call.setVoiceControls(&voice, &keys); }

    TrackPublication *microphone() const
    {
        FakeMediaRoom *room = engine.lastRoom();
        return room ? room->localParticipant()->publication(TrackSource::Microphone) : nullptr;
    }
    void press() { keys.pressedInWindow(voice.pushToTalkKey()); }
    void release() { keys.releasedInWindow(voice.pushToTalkKey()); }

    DeviceStateFile file{QString()};
    VoiceSettings voice{&file};
    WindowOnlyHeldKeys keys;
};

} // namespace

class TestVoiceControls : public QObject {
    Q_OBJECT
    TestTls m_tls = TestTls::make();

private slots:
    void deafenSilencesTheCallAndRestoresTheMicrophone_data()
    {
        QTest::addColumn<bool>("microphoneOn");
        QTest::newRow("microphone on") << true;
        QTest::newRow("microphone off") << false;
    }

    // Nothing of the call plays while deafened and we are not heard either;
    // undeafened, each track plays as it should (the muted radio stays
    // muted) and the microphone is as it was.
    void deafenSilencesTheCallAndRestoresTheMicrophone()
    {
        QFETCH(bool, microphoneOn);
        VoiceFixture f(m_tls);
        FakeMediaRoom *room = f.joined();
        QVERIFY(room);
        FakeTrack *olena = room->subscribeAudio(room->addRemote(QStringLiteral("olena")));
        FakeTrack *radio = room->subscribeAudio(room->addRemote(QStringLiteral("music:general")));
        QTRY_VERIFY(olena->volume && radio->volume);
        f.call.toggleMusicMute();
        if (microphoneOn)
            QVERIFY(!runTask(f.call.toggleMicrophone()));

        QVERIFY(!runTask(f.call.toggleDeafen()));
        QVERIFY(f.call.deafened());
        QVERIFY(!olena->isEnabled() && !radio->isEnabled());
        QVERIFY(!f.call.microphone());
        QVERIFY(!f.microphone() || f.microphone()->isMuted());

        QVERIFY(!runTask(f.call.toggleDeafen()));
        QVERIFY(!f.call.deafened());
        QVERIFY(olena->isEnabled());
        QVERIFY(!radio->isEnabled());
        QCOMPARE(f.call.microphone(), microphoneOn);
    }

    // Switching the microphone on means hearing too; leaving ends deafen.
    void microphoneOnAndLeavingUndeafen()
    {
        VoiceFixture f(m_tls);
        FakeMediaRoom *room = f.joined();
        QVERIFY(room);
        FakeTrack *olena = room->subscribeAudio(room->addRemote(QStringLiteral("olena")));
        QVERIFY(!runTask(f.call.toggleDeafen()));
        QVERIFY(!runTask(f.call.toggleMicrophone()));
        QVERIFY(!f.call.deafened());
        QVERIFY(olena->isEnabled());
        QVERIFY(f.call.microphone());

        QVERIFY(!runTask(f.call.toggleDeafen()));
        QVERIFY(!runTask(f.call.leave()));
        QVERIFY(!f.call.deafened());
        QVERIFY(!runTask(f.call.toggleDeafen())); // nothing to deafen outside a call
        QVERIFY(!f.call.deafened());
    }

    // The microphone is published muted when armed, sends while the key is
    // held and for a moment after, and never while switched off.
    void pushToTalkSendsWhileTheKeyIsHeld()
    {
        VoiceFixture f(m_tls);
        f.voice.setPushToTalk(true);
        FakeMediaRoom *room = f.joined();
        QVERIFY(room);
        f.press(); // not armed yet: nothing
        QVERIFY(!f.microphone());
        f.release();

        QVERIFY(!runTask(f.call.toggleMicrophone()));
        QVERIFY(f.call.microphone());
        QVERIFY2(f.microphone() && f.microphone()->isMuted(), qPrintable(f.engine.log.join(QStringLiteral(" | "))));
        QVERIFY(!f.call.talking());
        QCOMPARE(f.engine.log.filter(QStringLiteral("microphone prepare")).size(), 1);

        f.press();
        QTRY_VERIFY(f.call.talking());
        QElapsedTimer held;
        held.start();
        f.release();
        QVERIFY(f.call.talking()); // the last syllable
        QTRY_VERIFY(!f.call.talking());
        QVERIFY2(held.elapsed() >= PushToTalk::kReleaseDelayMs - 20, qPrintable(QString::number(held.elapsed())));
        f.release(); // a doubled release is harmless
        QVERIFY(!f.call.talking());

        // Switched off while held: silent at once, and the key does nothing.
        f.press();
        QTRY_VERIFY(f.call.talking());
        QVERIFY(!runTask(f.call.toggleMicrophone()));
        QVERIFY(!f.call.talking());
        QVERIFY(!f.call.microphone());
        f.release();
        f.press();
        QVERIFY(!f.call.talking());
    }

    // Changing the mode in a call keeps the switch: only who opens the
    // sound changes.
    void modeChangeInACallKeepsTheSwitch()
    {
        VoiceFixture f(m_tls);
        FakeMediaRoom *room = f.joined();
        QVERIFY(room);
        QVERIFY(!runTask(f.call.toggleMicrophone()));
        QVERIFY(f.call.talking());
        f.voice.setPushToTalk(true);
        QTRY_VERIFY(!f.call.talking());
        QVERIFY(f.call.microphone());
        f.press();
        QTRY_VERIFY(f.call.talking());
        f.release();
        f.voice.setPushToTalk(false);
        QTRY_VERIFY(f.call.talking());
        QVERIFY(f.call.microphone());
    }

    // A person's own volume multiplies the general one, their mute is for
    // this device only, and both come back in a later call.
    void personVolumeAndMuteFollowThePerson()
    {
        VoiceFixture f(m_tls);
        QVERIFY(!runTask(f.call.saveAudioPreferences(AudioPreferences(std::nullopt, std::nullopt, 1.0, 0.5, true,
                                                                      true, true))));
        FakeMediaRoom *room = f.joined();
        QVERIFY(room);
        const QString server = f.call.server();
        QVERIFY(!server.isEmpty());
        FakeTrack *olena = room->subscribeAudio(room->addRemote(QStringLiteral("olena")));
        FakeTrack *boris = room->subscribeAudio(room->addRemote(QStringLiteral("boris")));
        FakeTrack *radio = room->subscribeAudio(room->addRemote(QStringLiteral("music:general")));
        QTRY_VERIFY(olena->volume && boris->volume && radio->volume);

        f.voice.setPerson(server, QStringLiteral("olena"), {1.6, false});
        f.voice.setPerson(server, QStringLiteral("music:general"), {2.0, false}); // the radio keeps the general level
        QTRY_COMPARE(olena->volume, std::optional(0.8));
        QCOMPARE(boris->volume, std::optional(0.5));
        QCOMPARE(radio->volume, std::optional(0.5));
        f.voice.setPerson(server, QStringLiteral("boris"), {1.0, true});
        QTRY_VERIFY(!boris->isEnabled());
        QVERIFY(olena->isEnabled());

        QVERIFY(!runTask(f.call.leave()));
        room = f.joined();
        QVERIFY(room);
        olena = room->subscribeAudio(room->addRemote(QStringLiteral("olena")));
        boris = room->subscribeAudio(room->addRemote(QStringLiteral("boris")));
        QTRY_COMPARE(olena->volume, std::optional(0.8));
        QTRY_VERIFY(!boris->isEnabled());
    }

    void storedPeopleReadSafely_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<double>("volume");
        QTest::addColumn<bool>("muted");
        QTest::newRow("kept") << QJsonValue(QJsonObject{{"volume", 1.5}, {"muted", true}}) << 1.5 << true;
        QTest::newRow("none") << QJsonValue() << 1.0 << false;
        QTest::newRow("too loud") << QJsonValue(QJsonObject{{"volume", 9}}) << 1.0 << false;
        QTest::newRow("negative") << QJsonValue(QJsonObject{{"volume", -1}}) << 1.0 << false;
        QTest::newRow("text") << QJsonValue(QJsonObject{{"volume", "loud"}, {"muted", "yes"}}) << 1.0 << false;
        QTest::newRow("not an object") << QJsonValue(7) << 1.0 << false;
    }

    // What another version or a hand edit left in the file reads as the
    // defaults; a setting survives a restart of the program.
    void storedPeopleReadSafely()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(double, volume);
        QFETCH(bool, muted);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        {
            DeviceStateFile file(path);
            file.setValue({"voice", "people", "https://chat.example", "olena"}, stored);
            VoiceSettings voice(&file);
            voice.setPushToTalkKey(Qt::Key_F9);
            QVERIFY(file.flush());
        }
        DeviceStateFile file(path);
        VoiceSettings voice(&file);
        const VoiceSettings::Person person = voice.person(QStringLiteral("https://chat.example"), QStringLiteral("olena"));
        QCOMPARE(person.volume, volume);
        QCOMPARE(person.muted, muted);
        QCOMPARE(voice.pushToTalkKey(), int(Qt::Key_F9));
        QVERIFY(!voice.pushToTalk());
    }
};

QTEST_GUILESS_MAIN(TestVoiceControls)
#include "tst_voicecontrols.moc"
