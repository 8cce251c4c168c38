// The user's own microphone, camera and screen share in a call.

#include "CallFixture.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using namespace media;

// Drives the toggles and the screen share of Call against a fake room and checks what the local
// participant publishes. Microphone and camera keep one publication that is muted and unmuted,
// while a screen share is published and removed again. Choosing a screen source waits for a
// dialog, so the call may have changed by the time an answer arrives. The start... methods run the
// same actions without a task to await and report their end through actionFinished.
class TestCallMedia : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();

private slots:
    void outsideAConnectedCallNothingHappens_data()
    {
        QTest::addColumn<bool>("dropped");
        QTest::newRow("no call") << false;
        QTest::newRow("dropped call") << true;
    }

    // All three actions end without a failure and without any effect, both before a call and after
    // its connection was dropped.
    void outsideAConnectedCallNothingHappens()
    {
        QFETCH(bool, dropped);
        CallFixture f(m_tls);
        if (dropped) {
            QVERIFY(f.joined());
            f.engine.lastRoom()->drop();
        }
        f.engine.log.clear();
        // A source is ready to be picked, so a share that wrongly got as far as the dialog would
        // go on to publish. The picker count of 0 below shows that the connection is checked
        // before the dialog opens.
        f.engine.picker.result = ScreenSource{QStringLiteral("screen:0"), QStringLiteral("Екран 1"), false};
        QSignalSpy changes(&f.call, &Call::changed);

        QVERIFY(!runTask(f.call.toggleMicrophone()));
        QVERIFY(!runTask(f.call.toggleCamera()));
        QObject window;
        QVERIFY(!runTask(f.call.shareScreen(&window)));

        QCOMPARE(changes.count(), 0);
        QCOMPARE(f.engine.picker.opened, 0);
        QVERIFY(f.engine.log.isEmpty());
    }

    void microphoneKeepsOnePublicationAndTheSavedLevel()
    {
        CallFixture f(m_tls);
        // Noise suppression, gain control and the output level are left out. The expected capture
        // below has the first two on, so missing fields take their default values.
        f.storePreferences("{\"input_device\":\"mic-2\",\"echo_cancellation\":false,\"microphone_volume\":0.6}");
        f.engine.inputs = {FakeMediaEngine::input("mic-2")};
        FakeMediaRoom *room = f.joined();
        QVERIFY(room);
        QSignalSpy changes(&f.call, &Call::changed);

        QVERIFY(!runTask(f.call.toggleMicrophone()));
        QVERIFY(f.call.microphone());
        QVERIFY(changes.count() >= 1);
        QCOMPARE(room->local->fakePublications.size(), 1);
        FakeTrack *track = room->local->fakePublication(TrackSource::Microphone)->fakeTrack;
        AudioCaptureOptions expected;
        expected.deviceId = QStringLiteral("mic-2");
        expected.noiseSuppression = true;
        expected.echoCancellation = false;
        expected.autoGainControl = true;
        expected.highPassFilter = false;
        expected.typingNoiseDetection = true;
        expected.echoCancellationMode = ProcessingMode::Automatic;
        expected.noiseSuppressionMode = ProcessingMode::Automatic;
        expected.autoGainControlMode = ProcessingMode::Automatic;
        expected.highPassFilterMode = ProcessingMode::Automatic;
        QCOMPARE(track->capture, std::optional(expected));
        QCOMPARE(track->volume, std::optional(0.6));

        // The second toggle mutes, the third unmutes. Both work on the publication made by the
        // first, so the count stays at 1.
        QVERIFY(!runTask(f.call.toggleMicrophone()));
        QVERIFY(!f.call.microphone());
        // Clears the 0.6 left by the first toggle, so the value found afterwards must have been
        // set again on unmuting.
        track->volume.reset();
        QVERIFY(!runTask(f.call.toggleMicrophone()));
        QVERIFY(f.call.microphone());
        QCOMPARE(room->local->fakePublications.size(), 1);
        QCOMPARE(track->volume, std::optional(0.6));
        // The first filter keeps the microphone entries. The second drops the others among them,
        // such as level changes; its "mute" also matches "unmute", so the three toggles leave
        // exactly three entries.
        QCOMPARE(f.engine.log.filter("room1 microphone") .filter(QRegularExpression("publish|mute")),
                 QStringList({"room1 microphone publish", "room1 microphone mute", "room1 microphone unmute"}));
    }

    // Switching the camera off leaves its publication in the room and marks it as muted, so the
    // count is still 1 after both toggles.
    void cameraIsMutedNotUnpublished()
    {
        CallFixture f(m_tls);
        FakeMediaRoom *room = f.joined();
        QVERIFY(room);
        QVERIFY(!runTask(f.call.toggleCamera()));
        QVERIFY(f.call.camera());
        QVERIFY(!runTask(f.call.toggleCamera()));
        QVERIFY(!f.call.camera());
        QCOMPARE(room->local->fakePublications.size(), 1);
        QVERIFY(room->local->fakePublication(TrackSource::Camera)->muted);
    }

    void shareScreenPicksASourceAndStopsWithoutTheDialog()
    {
        CallFixture f(m_tls);
        FakeMediaRoom *room = f.joined();
        QVERIFY(room);
        f.engine.picker.result = ScreenSource{QStringLiteral("window:42"), QStringLiteral("Браузер"), true};
        QObject window;
        QSignalSpy changes(&f.call, &Call::changed);

        QVERIFY(!runTask(f.call.shareScreen(&window)));

        QCOMPARE(f.engine.picker.opened, 1);
        QCOMPARE(f.engine.picker.parentWindow, &window);
        QCOMPARE(f.engine.picker.texts, (ScreenPickerTexts{"Що транслювати?", "Скасувати", "Транслювати"}));
        // The id of the picked source is passed on to the capture, while its title does not appear
        // in these options.
        const ScreenShareCaptureOptions expected{QStringLiteral("window:42"), {1920, 1080, 15, 2'500'000}, 15.0, false};
        QCOMPARE(room->local->screenCapture, std::optional(expected));
        QVERIFY(f.call.sharing());
        QVERIFY(changes.count() >= 1);

        // The same call now stops the share. The picker count stays at 1, so stopping asks
        // nothing, and the publication is removed instead of being muted like the camera.
        QVERIFY(!runTask(f.call.shareScreen(&window)));
        QCOMPARE(f.engine.picker.opened, 1);
        QVERIFY(!f.call.sharing());
        QVERIFY(!room->local->fakePublication(TrackSource::ScreenShare));
    }

    // Something of ours ended by itself (a shared window closed, the sound
    // devices went away): the room's notice reaches the user; the same
    // event without one says nothing.
    void roomNoticeReachesTheUser_data()
    {
        // The kind travels through the table as an int and is cast back in the test, which saves
        // registering the enum as a metatype.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("notice");
        QTest::newRow("share ended") << int(RoomEvent::Kind::LocalTrackUnpublished)
                                     << QStringLiteral("Вікно, яке транслювалося, закрито.");
        QTest::newRow("sound devices gone")
            << int(RoomEvent::Kind::Reconnecting)
            << QStringLiteral("Звукові пристрої перестали працювати, звук у дзвінку відновлюється.");
    }
    void roomNoticeReachesTheUser()
    {
        QFETCH(int, kind);
        QFETCH(QString, notice);
        CallFixture f(m_tls);
        FakeMediaRoom *room = f.joined();
        QVERIFY(room);
        QSignalSpy notices(&f.call, &Call::mediaNotice);
        RoomEvent plain;
        plain.kind = RoomEvent::Kind(kind);
        // The event goes out first without a notice, then as a copy that differs in the notice
        // alone. The one signal therefore comes from the text and not from the kind of event.
        emit room->event(plain);
        QCOMPARE(notices.count(), 0);

        RoomEvent ended = plain;
        ended.notice = notice;
        emit room->event(ended);
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.first().first().toString(), notice);
        // Neither event ends the call, not even the one that reports reconnecting.
        QVERIFY(f.call.connected());
    }

    // The picker has no result set, which stands for a dialog closed without a choice. That is no
    // failure: the task succeeds, and nothing is published or announced.
    void dialogWithoutSourceSharesNothing()
    {
        CallFixture f(m_tls);
        FakeMediaRoom *room = f.joined();
        QVERIFY(room);
        QSignalSpy changes(&f.call, &Call::changed);

        QVERIFY(!runTask(f.call.shareScreen(nullptr)));

        QCOMPARE(f.engine.picker.opened, 1);
        QCOMPARE(changes.count(), 0);
        QVERIFY(room->local->fakePublications.isEmpty());
    }

    void callChangedWhileTheDialogWasOpenSharesNothing_data()
    {
        QTest::addColumn<bool>("joinAgain");
        QTest::newRow("left") << false;
        QTest::newRow("left and joined anew") << true;
    }

    void callChangedWhileTheDialogWasOpenSharesNothing()
    {
        QFETCH(bool, joinAgain);
        CallFixture f(m_tls);
        QVERIFY(f.joined());
        // Keeps the dialog open. The task is started without runTask, which would wait for an end
        // that cannot come before the gate is released.
        f.engine.picker.gate.held = true;
        auto share = f.call.shareScreen(nullptr);
        // Checked right after the call, so the share runs up to the dialog before shareScreen
        // returns.
        QCOMPARE(f.engine.picker.opened, 1);

        QVERIFY(!runTask(f.call.leave()));
        // In this row a call is connected again when the answer arrives. Checking for a connection
        // alone would share the screen in the new room, so the share has to be tied to the call it
        // was started in.
        if (joinAgain)
            QVERIFY(f.joined(QStringLiteral("streams")));
        f.engine.picker.result = ScreenSource{QStringLiteral("screen:0"), QStringLiteral("Екран 1"), false};
        f.engine.picker.gate.release();
        QVERIFY(!runTask(std::move(share)));

        QVERIFY(!f.call.sharing());
        // The log covers both rooms, so this rules out a share in the one that was left as well as
        // in the new one.
        QVERIFY(!f.engine.log.filter("screen").size());
    }

    // The text of the failed switch reaches the caller unaltered, and since nothing was switched,
    // no change is announced.
    void switchFailurePassesOnUnchanged()
    {
        CallFixture f(m_tls);
        FakeMediaRoom *room = f.joined();
        QVERIFY(room);
        room->local->failSwitch = QStringLiteral("Мікрофон зайнятий іншою програмою");
        QSignalSpy changes(&f.call, &Call::changed);

        const std::exception_ptr failure = runTask(f.call.toggleMicrophone());

        QCOMPARE(failureTextOf(failure), "Мікрофон зайнятий іншою програмою");
        QCOMPARE(changes.count(), 0);
        QVERIFY(!f.call.microphone());
    }

    void qmlEntryPointsReportTheirEnd()
    {
        CallFixture f(m_tls);
        QSignalSpy finished(&f.call, &Call::actionFinished);

        // Without a server connection the join is refused before startJoin returns, so the signal
        // is already there and no waiting is needed.
        f.call.startJoin(nullptr, QStringLiteral("general"), QStringLiteral("Загальна"));
        QCOMPARE(finished.count(), 1);
        // The signal carries the name of the action and the failure text, which is empty on
        // success. Taking the entry out lets every later step count from 1 again.
        QCOMPARE(finished.takeFirst(), QVariantList({"join", "Спершу увійди на сервер."}));

        QVERIFY(f.joined());
        // This refusal is used up by the camera toggle: the microphone toggle after it succeeds
        // without any reset.
        f.engine.lastRoom()->local->failSwitch = QStringLiteral("Камера недоступна");
        f.call.startToggleCamera();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.takeFirst(), QVariantList({"toggleCamera", "Камера недоступна"}));

        f.call.startToggleMicrophone();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.takeFirst(), QVariantList({"toggleMicrophone", ""}));
        QVERIFY(f.call.microphone());

        f.call.startLeave();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.takeFirst(), QVariantList({"leave", ""}));
        QVERIFY(!f.call.room());
    }
};

QTEST_GUILESS_MAIN(TestCallMedia)
#include "tst_callmedia.moc"
