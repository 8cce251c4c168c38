// Applying and saving audio preferences: devices, voice processing, levels,
// the radio mute, and the updates that media-room events start.

#include "CallFixture.h"

#include <QSignalSpy>
#include <QtTest>

using namespace media;

// The table of processingRestartsOnlyALiveMicrophoneWhoseSwitchesDiffer has a column of this type,
// and QTest carries column values by their metatype.
Q_DECLARE_METATYPE(AudioPreferences)

namespace {

// The tests compare these texts in full, so new wording in Call has to be repeated here. The first
// three arrive as the text of a thrown failure, the two notices through audioNotice().
const QString kStoreFailed = QStringLiteral("Звук налаштований, але не вдалося зберегти параметри на цьому пристрої.");
const QString kMissingMicrophone = QStringLiteral("Обраний мікрофон недоступний. Вибери інший пристрій.");
const QString kMissingOutput = QStringLiteral("Обрані навушники або динаміки недоступні. Вибери інший пристрій.");
const QString kRestoreFailedNotice =
    QStringLiteral("Не всі попередні параметри звуку вдалося відновити. Перевір пристрої.");
const QString kUpdateFailedNotice =
    QStringLiteral("Не вдалося застосувати налаштування звуку. Відкрий налаштування й спробуй ще раз.");

// Stored records are compared as plain strings, so key order, the missing spaces, null for a
// device that is not named and the form 1.0 all count, not just the values.
const QString kDefaultText = QStringLiteral(
    "{\"input_device\":null,\"output_device\":null,\"microphone_volume\":1.0,\"output_volume\":1.0,"
    "\"noise_suppression\":true,\"echo_cancellation\":true,\"auto_gain_control\":true}");

// Levels and switches keep their default values, so a record made here differs from
// AudioPreferences() in its devices alone.
AudioPreferences withDevices(std::optional<QString> input, std::optional<QString> output)
{
    return AudioPreferences(std::move(input), std::move(output), 1.0, 1.0, true, true, true);
}

// Names no device, so applying such a record needs no device list and its effects come down to the
// switches and the microphone level.
AudioPreferences withSwitches(bool noiseSuppression, bool echoCancellation, bool autoGainControl, double micLevel = 1.0)
{
    return AudioPreferences(std::nullopt, std::nullopt, micLevel, 1.0, noiseSuppression, echoCancellation,
                            autoGainControl);
}

// Describes a capture that is already running before a save. Fields not set here keep the defaults
// of AudioCaptureOptions.
AudioCaptureOptions capture(std::optional<QString> device, bool noiseSuppression = true)
{
    AudioCaptureOptions options;
    options.deviceId = std::move(device);
    options.noiseSuppression = noiseSuppression;
    return options;
}

} // namespace

// Every test builds its own CallFixture, so engine, store and Call start fresh, while m_tls is
// made once for the whole run. runTask returns the failure as an exception_ptr, which is null on
// success; QVERIFY(!runTask(...)) therefore means that the task succeeded. Most effects are read
// from engine.log, whose entries are compared in order, or from the fake tracks.
class TestCallAudio : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();

private slots:
    // With no room the choice is made for the whole program, hence "program" in the log where a
    // joined call has "room1". The default record names no device and so leaves the engine alone,
    // while a named device is looked up in its list before it is selected.
    void savingWithoutCallSelectsForTheProgramAndStores()
    {
        CallFixture f(m_tls);
        QVERIFY(!runTask(f.call.saveAudioPreferences(AudioPreferences())));
        QVERIFY(f.engine.log.isEmpty());
        QCOMPARE(f.store.entries.value("audio_preferences"), kDefaultText);

        f.engine.inputs = {FakeMediaEngine::input("mic-1"), FakeMediaEngine::input("mic-2")};
        f.engine.outputs = {FakeMediaEngine::output("speakers")};
        QVERIFY(!runTask(f.call.saveAudioPreferences(withDevices("mic-2", "speakers"))));
        QCOMPARE(f.engine.log, QStringList({"list inputs", "program input mic-2", "list outputs",
                                            "program output speakers"}));
    }

    void savedRecordIsCurrentBeforeItIsWritten()
    {
        CallFixture f(m_tls);
        // The stored text is valid JSON but an array instead of a record. Loading it does not
        // fail; it leaves a notice, which gives the later check that a save clears the notice
        // something to prove.
        f.storePreferences("[]");
        QVERIFY(!runTask(f.call.loadAudioPreferences()));
        QVERIFY(f.call.audioNotice());
        f.engine.outputs = {FakeMediaEngine::output("hdmi")};
        const AudioPreferences next(std::nullopt, QStringLiteral("hdmi"), 0.35, 0.8, false, true, true);
        bool currentWhenWritten = false;
        // The hook compares at the moment of the write. The flag starts as false, so a save that
        // never wrote would fail the test as well.
        f.store.onWrite = [&](const QString &) { currentWhenWritten = f.call.preferences() == next; };
        QSignalSpy changes(&f.call, &Call::changed);

        QVERIFY(!runTask(f.call.saveAudioPreferences(next)));

        QVERIFY(currentWhenWritten);
        QVERIFY(!f.call.audioNotice());
        // The new record and the cleared notice are announced together, by a single signal.
        QCOMPARE(changes.count(), 1);
        QCOMPARE(f.store.entries.value("audio_preferences"),
                 "{\"input_device\":null,\"output_device\":\"hdmi\",\"microphone_volume\":0.35,"
                 "\"output_volume\":0.8,\"noise_suppression\":false,\"echo_cancellation\":true,"
                 "\"auto_gain_control\":true}");
    }

    // The record is refused before it touches anything: no engine call, no stored entry, no
    // signal, and the default record stays in force. The over-long device id is what the message
    // names.
    void invalidRecordChangesNothing()
    {
        CallFixture f(m_tls);
        const AudioPreferences bad(QString(1025, 'x'), std::nullopt, 1.5, 1.0, true, true, true);
        QSignalSpy changes(&f.call, &Call::changed);

        const std::exception_ptr failure = runTask(f.call.saveAudioPreferences(bad));

        QVERIFY(failedWith<FormatError>(failure));
        QCOMPARE(failureTextOf(failure), "Invalid audio device");
        QVERIFY(f.engine.log.isEmpty());
        QVERIFY(f.store.entries.isEmpty());
        QCOMPARE(f.call.preferences(), AudioPreferences());
        QCOMPARE(changes.count(), 0);
    }

    // A failed write is reported but not rolled back, because the sound has already been set up by
    // then. A failed apply is different: there the earlier record comes back.
    void storageFailureKeepsTheNewRecordInForce()
    {
        CallFixture f(m_tls);
        f.store.failWrites = true;
        const AudioPreferences next = withSwitches(false, false, false);

        const std::exception_ptr failure = runTask(f.call.saveAudioPreferences(next));

        QVERIFY(failedWith<StateError>(failure));
        QCOMPARE(failureTextOf(failure), kStoreFailed);
        QCOMPARE(f.call.preferences(), next);
    }

    void missingDeviceRestoresTheEarlierRecord_data()
    {
        QTest::addColumn<bool>("restoreWorks");
        QTest::newRow("restore works") << true;
        QTest::newRow("restore fails too") << false;
    }

    // In both rows the caller gets the failure of the requested device, and the record in force
    // and the stored text stay as they were. The rows differ in whether the way back works as
    // well.
    void missingDeviceRestoresTheEarlierRecord()
    {
        QFETCH(bool, restoreWorks);
        CallFixture f(m_tls);
        f.engine.inputs = {FakeMediaEngine::input("mic-1")};
        QVERIFY(!runTask(f.call.saveAudioPreferences(withDevices("mic-1", std::nullopt))));
        const QString storedBefore = f.store.entries.value("audio_preferences");
        // With mic-3 as the sole input, "gone" is missing and so is mic-1, which makes the restore
        // fail too.
        if (!restoreWorks)
            f.engine.inputs = {FakeMediaEngine::input("mic-3")};
        // Drops the entries of the first save, so the log below holds just the failed apply and
        // the restore.
        f.engine.log.clear();
        QSignalSpy changes(&f.call, &Call::changed);

        const std::exception_ptr failure = runTask(f.call.saveAudioPreferences(withDevices("gone", std::nullopt)));

        QCOMPARE(failureTextOf(failure), kMissingMicrophone);
        QCOMPARE(f.call.preferences(), withDevices("mic-1", std::nullopt));
        QCOMPARE(f.store.entries.value("audio_preferences"), storedBefore);
        if (restoreWorks) {
            // The first listing looks for "gone" and finds nothing. The second belongs to the
            // restore, which finds mic-1 and selects it. No outputs are listed because neither
            // record names one.
            QCOMPARE(f.engine.log, QStringList({"list inputs", "list inputs", "program input mic-1"}));
            QVERIFY(!f.call.audioNotice());
            QCOMPARE(changes.count(), 0);
        } else {
            // The failed restore does not replace the thrown failure. It shows up beside it, as
            // the notice and the one signal that announces it.
            QCOMPARE(f.call.audioNotice(), std::optional<QString>(kRestoreFailedNotice));
            QCOMPARE(changes.count(), 1);
        }
    }

    void missingOutputStopsAfterTheMicrophoneWasSwitched()
    {
        CallFixture f(m_tls);
        f.engine.inputs = {FakeMediaEngine::input("mic-2")};
        FakeMediaRoom *room = f.joined();
        QVERIFY(room);
        // A published microphone is needed here, otherwise the restore would have no track whose
        // level it could set.
        QVERIFY(!runTask(f.call.toggleMicrophone()));
        f.engine.log.clear();

        // Both levels are 0.2, so a level that was applied in spite of the missing output would
        // stand out in the log from the 1 that the restore sets.
        const AudioPreferences next(QStringLiteral("mic-2"), QStringLiteral("gone"), 0.2, 0.2, false, true, true);
        const std::exception_ptr failure = runTask(f.call.saveAudioPreferences(next));

        QCOMPARE(failureTextOf(failure), kMissingOutput);
        // The failed apply switched the microphone and stopped; the rest is
        // the earlier (default) record coming back.
        QCOMPARE(f.engine.log, QStringList({"list inputs", "room1 input mic-2", "list outputs",
                                            "room1 microphone volume 1"}));
    }

    // Unlike a missing device, a listing that fails has no text of its own in Call: the engine's
    // message reaches the caller as it is, and nothing is stored.
    void deviceListFailurePassesOn()
    {
        CallFixture f(m_tls);
        f.engine.failListing = true;
        const std::exception_ptr failure = runTask(f.call.saveAudioPreferences(withDevices("mic-1", std::nullopt)));
        QCOMPARE(failureTextOf(failure), "fake: devices cannot be listed");
        QVERIFY(f.store.entries.isEmpty());
    }

    void processingRestartsOnlyALiveMicrophoneWhoseSwitchesDiffer_data()
    {
        QTest::addColumn<bool>("muted");
        QTest::addColumn<AudioPreferences>("next");
        QTest::addColumn<int>("restarts");

        // The level is 0.5 in every row, unlike the default 1, so the apply leaves a visible mark
        // even where no restart is expected.
        QTest::newRow("same switches") << false << withSwitches(true, true, true, 0.5) << 0;
        QTest::newRow("noise suppression off") << false << withSwitches(false, true, true, 0.5) << 1;
        QTest::newRow("gain control off") << false << withSwitches(true, true, false, 0.5) << 1;
        // All three switches differ from the running capture here, yet a muted microphone is not
        // restarted.
        QTest::newRow("muted microphone") << true << withSwitches(false, false, false, 0.5) << 0;
    }

    void processingRestartsOnlyALiveMicrophoneWhoseSwitchesDiffer()
    {
        QFETCH(bool, muted);
        QFETCH(AudioPreferences, next);
        QFETCH(int, restarts);

        CallFixture f(m_tls);
        FakeMediaRoom *room = f.joined();
        QVERIFY(room);
        // The running capture uses a device that the record does not name:
        // a restart keeps it.
        FakeTrack *track = room->local->publishMicrophone(capture(QStringLiteral("usb-mic")), muted)->fakeTrack;

        QVERIFY(!runTask(f.call.saveAudioPreferences(next)));

        // The count is exact: one restart covers a changed record, and matching switches or a
        // muted track give none.
        QCOMPARE(track->restarts.size(), restarts);
        if (restarts) {
            // The running device, the record's switches, the rest fixed.
            AudioCaptureOptions expected;
            expected.deviceId = QStringLiteral("usb-mic");
            expected.noiseSuppression = next.noiseSuppression();
            expected.echoCancellation = next.echoCancellation();
            expected.autoGainControl = next.autoGainControl();
            expected.highPassFilter = false;
            expected.typingNoiseDetection = true;
            expected.echoCancellationMode = ProcessingMode::Automatic;
            expected.noiseSuppressionMode = ProcessingMode::Automatic;
            expected.autoGainControlMode = ProcessingMode::Automatic;
            expected.highPassFilterMode = ProcessingMode::Automatic;
            QCOMPARE(track->restarts.first(), expected);
        }
        // The level is set with or without a restart, and on a muted track too.
        QCOMPARE(track->volume, std::optional(0.5));
    }

    void restartFailureEndsTheApply()
    {
        CallFixture f(m_tls);
        FakeMediaRoom *room = f.joined();
        QVERIFY(room);
        FakeTrack *track = room->local->publishMicrophone(capture(std::nullopt))->fakeTrack;
        // The refusal stays switched on during the restore. The default switches match this
        // capture, as in the "same switches" row above, so going back needs no restart and can
        // still reach the level.
        track->failRestart = true;

        const std::exception_ptr failure = runTask(f.call.saveAudioPreferences(withSwitches(false, true, true, 0.5)));

        QCOMPARE(failureTextOf(failure), "fake: restart refused");
        // The apply failed before the record was adopted, so the default one is still in force.
        QCOMPARE(f.call.preferences(), AudioPreferences());
        // The restore (default record) set the level back to 1.
        QCOMPARE(track->volume, std::optional(1.0));
    }

    // The output level is applied to each remote audio track, whereas the mute disables the track
    // of the participant whose identity marks it as the radio.
    void outputLevelReachesEveryoneAndTheRadioMuteOnlyTheRadio()
    {
        CallFixture f(m_tls);
        FakeMediaRoom *room = f.joined();
        QVERIFY(room);
        FakeTrack *olena = room->subscribeAudio(room->addRemote(QStringLiteral("olena"), QStringLiteral("Олена")));
        FakeTrack *radio = room->subscribeAudio(room->addRemote(QStringLiteral("music:general")));

        QVERIFY(!runTask(f.call.saveAudioPreferences(AudioPreferences(std::nullopt, std::nullopt, 1.0, 0.4, true,
                                                                      true, true))));
        QCOMPARE(olena->volume, std::optional(0.4));
        QCOMPARE(radio->volume, std::optional(0.4));

        QSignalSpy changes(&f.call, &Call::changed);
        // The toggle takes effect before it returns, so the tracks can be checked at once without
        // waiting.
        f.call.toggleMusicMute();
        QCOMPARE(changes.count(), 1);
        QVERIFY(!radio->isEnabled());
        QVERIFY(olena->isEnabled());
        f.call.toggleMusicMute();
        QVERIFY(radio->isEnabled());
    }

    // The rule is a case-sensitive prefix: the identity has to begin with exactly "music:". What
    // follows may be empty, but another case, a leading space or text before the prefix makes it
    // an ordinary participant.
    void radioIsRecognisedByItsIdentity_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<bool>("radio");
        QTest::newRow("radio") << "music:general" << true;
        QTest::newRow("prefix only") << "music:" << true;
        QTest::newRow("other case") << "Music:general" << false;
        QTest::newRow("later in the identity") << "dj-music:general" << false;
        QTest::newRow("leading space") << " music:general" << false;
        QTest::newRow("without colon") << "music" << false;
    }

    // Muted before the call: a radio track that arrives later is muted at
    // once, through the update its subscription starts.
    void radioIsRecognisedByItsIdentity()
    {
        QFETCH(QString, identity);
        QFETCH(bool, radio);
        CallFixture f(m_tls);
        QSignalSpy changes(&f.call, &Call::changed);
        // The mute belongs to the Call and not to a room, so it can be set before joining and
        // still holds in the room joined afterwards.
        f.call.toggleMusicMute();
        QCOMPARE(changes.count(), 1);
        QVERIFY(f.call.musicMuted());

        FakeMediaRoom *room = f.joined();
        QVERIFY(room);
        FakeTrack *track = room->subscribeAudio(room->addRemote(identity));
        // The update runs on its own after the event, and a set volume is the sign that it got to
        // this track. Without the wait, the rows for ordinary participants would pass before
        // anything had happened.
        QTRY_VERIFY(track->volume);

        QCOMPARE(track->isEnabled(), !radio);
    }

    void eventsApplyTheLevelsInForce()
    {
        CallFixture f(m_tls);
        // Just the two levels are stored, with different values, so mixing up the microphone and
        // the output level would show.
        f.storePreferences("{\"microphone_volume\":0.3,\"output_volume\":0.7}");
        FakeMediaRoom *room = f.joined();
        QVERIFY(room);

        FakeTrack *remote = room->subscribeAudio(room->addRemote(QStringLiteral("olena")));
        // No save is made in this test. The levels come from the stored record and reach each
        // track through the update that its own event starts.
        QTRY_COMPARE(remote->volume, std::optional(0.7));

        // Published by the media room itself (no toggle from us).
        QVERIFY(!runTask(room->local->setMicrophoneEnabled(true, std::nullopt)));
        FakeTrack *microphone = room->local->fakePublication(TrackSource::Microphone)->fakeTrack;
        QTRY_COMPARE(microphone->volume, std::optional(0.3));
    }

    void eventUpdatesRunSideBySideAndAFailureBecomesTheNotice()
    {
        CallFixture f(m_tls);
        FakeMediaRoom *room = f.joined();
        QVERIFY(room);
        FakeParticipant *olena = room->addRemote(QStringLiteral("olena"));

        // An update that is held does not keep the next one waiting.
        auto held = new FakePublication(TrackSource::Microphone, TrackKind::Audio, olena);
        held->fakeTrack = new FakeTrack(&f.engine.log, "held", TrackKind::Audio, true, held);
        held->fakeTrack->volumeGate.held = true;
        olena->fakePublications.append(held);
        emit room->event(RoomEvent{RoomEvent::Kind::TrackSubscribed, olena, held, held->fakeTrack.data()});
        FakeTrack *next = room->subscribeAudio(olena, TrackSource::ScreenShareAudio);
        QTRY_VERIFY(next->volume);
        // The later track already has its volume while this one is still waiting, which shows that
        // the updates are not queued behind each other.
        QVERIFY(!held->fakeTrack->volume);

        QSignalSpy changes(&f.call, &Call::changed);
        // Set while the volume call is still held, so the call fails once the gate opens. Nobody
        // awaits an update started by an event, so its failure becomes the notice; the call itself
        // stays connected.
        held->fakeTrack->failVolume = true;
        held->fakeTrack->volumeGate.release();
        QTRY_COMPARE(f.call.audioNotice(), std::optional<QString>(kUpdateFailedNotice));
        QCOMPARE(changes.count(), 1);
        QVERIFY(f.call.connected());
    }
};

// Runs the tests under QCoreApplication, which gives them an event loop without needing a display.
QTEST_GUILESS_MAIN(TestCallAudio)
#include "tst_callaudio.moc"
