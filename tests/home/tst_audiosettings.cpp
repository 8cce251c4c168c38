// The audio settings page as the application shows it, opened from the call
// bar, over the scriptable media engine and the in-memory credential store:
// their failures (a device list that cannot be read, a refused selection, a
// store that cannot write) and a save held half-way cannot be brought about
// with the real ones on demand. tst_livekit_audiosettings runs the panel
// against the real engine, sound server and Secret Service. Controls are
// used with real pointer events.
#include "FakeMediaRoom.h"
#include "AudioSettingsDriver.h"
#include "HomeApp.h"
#include "ui/VoiceControlsState.h"

#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

// A statically linked QML module has no plugin file to load at run time; this reference keeps the
// linker from dropping the plugin and registers it with the QML engine.
Q_IMPORT_QML_PLUGIN(QuillmerePlugin)

using media::AudioDevice;

namespace {

// The label a picker gives a stored device id that is absent from the list just read; such an
// entry stands first and is the selected one.
const QString kMissing = QStringLiteral("Збережений пристрій недоступний");

// Builds the text a save would put in the store, through the same serializer, so tests can compare
// whole records as strings. A null device name becomes "no device chosen"; the test is isNull(),
// so an empty but non-null name would count as an id.
QString stored(const QString &input, const QString &output, double mic, double out, bool ns = true)
{
    // The last three flags are noise suppression, echo cancellation and automatic gain; the latter
    // two are fixed to on. stored(QString(), QString(), 1.0, 1.0) is therefore the record with no
    // devices, full levels and the three switches on.
    return QString::fromUtf8(AudioPreferences(input.isNull() ? std::nullopt : std::optional(input),
                                              output.isNull() ? std::nullopt : std::optional(output), mic, out, ns,
                                              true, true)
                                 .toJsonText());
}

} // namespace

// A test first calls open(), then bends the fake engine or the store through m_media and m_app,
// and then calls openSettings(). That order matters: the panel reads devices and record as the
// page opens, so a change made later reaches a save but not what was loaded.
class TestAudioSettings : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();
    // Built by open() and dropped by cleanup(), so data rows share no server, store or window.
    std::unique_ptr<HomeApp> m_app;
    // Not owned: the engine itself is handed to the application in open(). Use it between open()
    // and cleanup(), and not after.
    FakeMediaEngine *m_media = nullptr;

    // Starts a server with one room and one user, and opens the window signed in as that user. It
    // returns false if the server cannot listen or the application does not open, so callers wrap
    // it in QVERIFY. The width decides which arrangement of the window is tested.
    bool open(int width = 1000)
    {
        m_app = std::make_unique<HomeApp>();
        m_app->server = std::make_unique<devserver::DevServer>();
        auto &s = *m_app->server;
        s.addRoom("general", QStringLiteral("Загальна"));
        s.addUser("olena", "password-1234", QStringLiteral("Олена"));
        s.setLiveKit({"wss://media.example.test", "devkey", "a-development-secret-of-32-bytes!"});
        // The application signs in against this server, so it has to be listening before
        // m_app->open().
        if (!s.listen(m_tls.cert, m_tls.key))
            return false;
        auto engine = std::make_unique<FakeMediaEngine>();
        // Taken before the std::move below, which leaves the local pointer empty.
        m_media = engine.get();
        // The order matters to the tests: with nothing stored the panel selects the first entry,
        // so mic-a is the microphone whose removal failedSaves() turns into a missing device.
        m_media->inputs = {FakeMediaEngine::input("mic-a", QStringLiteral("Вбудований мікрофон")),
                           FakeMediaEngine::input("mic-b", QStringLiteral("USB-гарнітура"))};
        m_media->outputs = {FakeMediaEngine::output("out-a", QStringLiteral("Динаміки")),
                            FakeMediaEngine::output("out-b", QStringLiteral("Навушники"))};
        return m_app->open(m_tls, QStringLiteral("olena"), {width, 800}, std::move(engine));
    }

    Call *call() const { return m_app->home()->call(); }
    // A fresh driver for each use, made from the current window, so nothing is cached from a page
    // that has since closed. The short helpers below pass through it.
    AudioSettingsDriver ui() const { return {m_app->window}; }
    QQuickItem *item(const QString &name) const { return m_app->item(name); }
    // Null while no panel exists; tests wait for that to know that a closed page is really gone
    // and not just hidden.
    AudioSettingsPanelState *panel() const { return ui().panel(); }
    QString textOf(QQuickItem *found) const { return AudioSettingsDriver::textOf(found); }
    QString percentOf(const QString &level) const { return ui().percent(level); }
    QStringList entriesOf(const QString &picker) const { return ui().entries(picker); }
    QString currentOf(const QString &picker) const { return ui().current(picker); }
    // True does not mean that the control reacted: a press on a disabled one also returns true,
    // which everythingWaitsForARunningSave() relies on. The effect has to be checked separately,
    // and the same holds for flip().
    bool tap(const QString &name) { return ui().tap(name); }
    bool choose(const QString &picker, const QString &text) { return ui().choose(picker, text); }
    bool flip(const QString &row) { return ui().flip(row); }
    bool switchOn(const QString &row) const { return ui().switchOn(row); }
    // The fraction is where the pointer goes, so the level reached is only close to it. Tests that
    // need the exact value read it back from the panel.
    bool slide(const QString &level, double fraction) { return ui().slide(level, fraction); }
    // Succeeds once the panel reports that it has loaded, so pickers and levels can be read
    // straight afterwards. If the button cannot be pressed, the wait for loading is skipped.
    [[nodiscard]] bool openSettings()
    {
        return tap(QStringLiteral("callBar-audioSettings")) && ui().loaded();
    }
    // Goes through the room, the call and the microphone in turn, waiting up to 10 seconds at each
    // stage, and stops at the first that fails. Needs a successful open().
    [[nodiscard]] bool joinWithMicrophone()
    {
        m_app->home()->openRoom(QStringLiteral("general"));
        // An id alone is not enough, as the room may still be loading; joinSelected() acts on the
        // selected room.
        if (!QTest::qWaitFor([&] { return m_app->session()->roomId() && !m_app->session()->loadingRoom(); }, 10000))
            return false;
        m_app->home()->joinSelected();
        if (!QTest::qWaitFor([&] { return call()->connected() && !m_app->home()->mediaBusy(); }, 10000))
            return false;
        m_app->home()->toggleMicrophone();
        // Also waits for the action to end, because the call bar's settings button is disabled
        // while mediaBusy() holds, and callers usually press it next.
        return QTest::qWaitFor([&] { return call()->microphone() && !m_app->home()->mediaBusy(); }, 10000);
    }
    // Finds the fake track behind the published microphone, on which tests hold the volume change,
    // make a restart fail or read what was applied. Null without a room, a local participant or a
    // publication, so call joinWithMicrophone() first.
    FakeTrack *microphoneTrack() const
    {
        auto *room = m_media->lastRoom();
        auto *publication = room && room->local ? room->local->fakePublication(media::TrackSource::Microphone) : nullptr;
        return publication ? qobject_cast<FakeTrack *>(publication->track()) : nullptr;
    }

private slots:
    void initTestCase() { HomeApp::prepareStyle(); }
    // Qt Test runs this after each data row, also when a failed check has left the test early, so
    // a held gate or a half-finished save does not leak into the next row.
    void cleanup() { m_app.reset(); }

    // The call bar's button opens the page, with or without a call; the
    // back control closes it, and each opening reads the devices again.
    void openedFromTheCallBarAndClosedByBack_data()
    {
        QTest::addColumn<bool>("inCall");
        QTest::addColumn<int>("width");
        QTest::newRow("no call, wide") << false << 1000;
        QTest::newRow("no call, narrow") << false << 700;
        QTest::newRow("in a call, extra-wide") << true << 1200;
    }
    // The same steps run with and without a call, since the page must not depend on one.
    void openedFromTheCallBarAndClosedByBack()
    {
        QFETCH(bool, inCall);
        QFETCH(int, width);
        QVERIFY(open(width));
        if (inCall)
            QVERIFY(joinWithMicrophone());
        QQuickItem *button = item(QStringLiteral("callBar-audioSettings"));
        QVERIFY(button);
        QCOMPARE(button->property("tip").toString(), QStringLiteral("Налаштування звуку"));
        // item() gives null for what is not there. Checking this first proves that the press below
        // is what brings the page up.
        QVERIFY(!item(QStringLiteral("audioSettingsPage")));

        QVERIFY(openSettings());
        QCOMPARE(textOf(item(QStringLiteral("audioSettings-pageTitle"))), QStringLiteral("Налаштування звуку"));
        QCOMPARE(textOf(item(QStringLiteral("audioSettings-title"))), QStringLiteral("Звук на цьому пристрої"));
        QCOMPARE(textOf(item(QStringLiteral("audioSettings-subtitle"))),
                 QStringLiteral("Змінює лише твої пристрої та гучність. Учасники кімнати зберігають власні параметри."));
        // The panel keeps to a readable width: in the 1000 and 1200 pixel windows it must stop at
        // 680 and not stretch.
        QVERIFY(item(QStringLiteral("audioSettingsPanel"))->width() <= 680);
        // Exactly one listing, in the row with a call too, so joining with the microphone must not
        // list the inputs itself. The second opening below then has to make it two.
        QCOMPARE(m_media->log.count(QStringLiteral("list inputs")), 1);

        QVERIFY(tap(QStringLiteral("audioSettings-back")));
        QTRY_VERIFY(!item(QStringLiteral("audioSettingsPage")));
        // The panel's state is awaited as well as the page: if the old panel were still there, the
        // next openSettings() could take it for the newly loaded one.
        QTRY_VERIFY(!panel());
        QVERIFY(openSettings());
        QCOMPARE(m_media->log.count(QStringLiteral("list inputs")), 2);
    }

    // While a call action runs, the button cannot be pressed.
    void disabledWhileACallActionRuns()
    {
        QVERIFY(open());
        // Set before joining, because the room is created during the join. Holding its connection
        // keeps the action running until release(); otherwise the busy state could pass before the
        // test sees it.
        m_media->onCreate = [](FakeMediaRoom *room) { room->connectGate.held = true; };
        m_app->home()->openRoom(QStringLiteral("general"));
        QTRY_VERIFY(m_app->session()->roomId() && !m_app->session()->loadingRoom());
        m_app->home()->joinSelected();
        QTRY_VERIFY(m_app->home()->mediaBusy());
        QVERIFY(!item(QStringLiteral("callBar-audioSettings"))->isEnabled());
        // The action is already busy before its room exists, so the room has to be awaited before
        // its gate can be released.
        QTRY_VERIFY(m_media->lastRoom());
        m_media->lastRoom()->connectGate.release();
        QTRY_VERIFY(!m_app->home()->mediaBusy());
        QVERIFY(item(QStringLiteral("callBar-audioSettings"))->isEnabled());
    }

    // What the panel shows once loaded, from the stored record, the devices
    // listed and the call's notice.
    void showsWhatWasLoaded_data()
    {
        QTest::addColumn<QString>("record"); // stored; empty: none
        // Replaces the engine's microphones from open(). The outputs are not varied, so the names
        // expected below must match the ones set there.
        QTest::addColumn<QList<AudioDevice>>("inputs");
        QTest::addColumn<QStringList>("inputEntries");
        QTest::addColumn<QString>("inputCurrent");
        QTest::addColumn<QStringList>("outputEntries");
        QTest::addColumn<QString>("outputCurrent");
        QTest::addColumn<QString>("microphonePercent");
        QTest::addColumn<QString>("outputPercent");
        QTest::addColumn<bool>("noiseSuppression");
        QTest::addColumn<QString>("notice");

        const QList<AudioDevice> two = {FakeMediaEngine::input("mic-a", QStringLiteral("Вбудований мікрофон")),
                                        FakeMediaEngine::input("mic-b", QStringLiteral("USB-гарнітура"))};
        const QStringList twoNames = {QStringLiteral("Вбудований мікрофон"), QStringLiteral("USB-гарнітура")};
        const QStringList outputs = {QStringLiteral("Динаміки"), QStringLiteral("Навушники")};

        // Without a record the panel falls back to the first device of each list, 100% levels and
        // noise suppression on.
        QTest::newRow("nothing stored: the first devices, full levels")
            << QString() << two << twoNames << twoNames[0] << outputs << outputs[0] << "100%" << "100%" << true
            << QString();
        // 0.125 is 12.5%, which must be shown rounded up as 13%. The output level of 0.0 must
        // appear as 0%: zero is a real choice and not a missing value that falls back to 100%.
        QTest::newRow("stored devices and levels")
            << stored("mic-b", "out-b", 0.125, 0.0, false) << two << twoNames << twoNames[1] << outputs << outputs[1]
            << "13%" << "0%" << false << QString();
        // mic-gone matches neither listed microphone, so the picker has three entries, the
        // placeholder and the two real ones. out-a is present, so the output list gets no
        // placeholder.
        QTest::newRow("stored microphone unplugged: listed first")
            << stored("mic-gone", "out-a", 0.5, 0.35) << two << (QStringList{kMissing} + twoNames) << kMissing
            << outputs << outputs[0] << "50%" << "35%" << true << QString();
        // The direction override is dropped and the line break becomes a visible sign, giving
        // "Mic␤Two". A label made only of direction marks has nothing left and gets the generic
        // name, as the empty one does. Two entries then read alike, so a name does not identify a
        // device.
        QTest::newRow("labels: none, and one with controls")
            << QString()
            << QList<AudioDevice>{FakeMediaEngine::input("unnamed", QString()),
                                  FakeMediaEngine::input("odd", QStringLiteral("Mic\u202E\nTwo")),
                                  FakeMediaEngine::input("blank", QStringLiteral("\u2066\u2069"))}
            << QStringList{QStringLiteral("Аудіопристрій"), QStringLiteral("Mic␤Two"), QStringLiteral("Аудіопристрій")}
            << QStringLiteral("Аудіопристрій") << outputs << outputs[0] << "100%" << "100%" << true << QString();
        // An empty list leaves the input picker without a current entry and disabled, while the
        // outputs and the levels are shown as usual.
        QTest::newRow("no microphones at all")
            << QString() << QList<AudioDevice>{} << QStringList{} << QString() << outputs << outputs[0] << "100%"
            << "100%" << true << QString();
        // The stored text is refused, so the start values are shown, and the warning is the one
        // the call gives for a failed read.
        QTest::newRow("stored record unreadable: the call's notice")
            << QStringLiteral("{\"microphone_volume\":7}") << two << twoNames << twoNames[0] << outputs << outputs[0]
            << "100%" << "100%" << true << Call::kReadFailedNotice;
    }
    void showsWhatWasLoaded()
    {
        QFETCH(QString, record);
        QFETCH(QList<AudioDevice>, inputs);
        QVERIFY(open());
        m_media->inputs = inputs;
        // An empty column leaves the key out of the store, which is not the same as storing an
        // empty text. The record is put in after open() and still expected on screen, so it must
        // be read no earlier than the page's opening.
        if (!record.isEmpty())
            m_app->store->entries.insert(AudioPreferences::kStorageKey, record);
        QVERIFY(openSettings());

        QTEST(entriesOf(QStringLiteral("audioSettings-input")), "inputEntries");
        QTEST(currentOf(QStringLiteral("audioSettings-input")), "inputCurrent");
        QTEST(entriesOf(QStringLiteral("audioSettings-output")), "outputEntries");
        QTEST(currentOf(QStringLiteral("audioSettings-output")), "outputCurrent");
        QCOMPARE(item(QStringLiteral("audioSettings-input"))->isEnabled(), !inputs.isEmpty());
        QTEST(percentOf(QStringLiteral("audioSettings-microphoneLevel")), "microphonePercent");
        QTEST(percentOf(QStringLiteral("audioSettings-outputLevel")), "outputPercent");
        QTEST(switchOn(QStringLiteral("audioSettings-noiseSuppression")), "noiseSuppression");
        // On in all rows: stored() writes both as on, and they are also on when no record can be
        // used.
        QVERIFY(switchOn(QStringLiteral("audioSettings-echoCancellation")));
        QVERIFY(switchOn(QStringLiteral("audioSettings-autoGainControl")));
        QFETCH(QString, notice);
        // In the rows with an empty notice this checks that no warning is shown.
        QCOMPARE(ui().warning(), notice);
        QCOMPARE(textOf(item(QStringLiteral("audioSettings-save"))), QStringLiteral("Застосувати й зберегти"));
    }

    // Lists that cannot be read: a notice, no selection, and the start
    // values rather than the stored ones, which a save then stores.
    void devicesThatCannotBeListed()
    {
        QVERIFY(open());
        m_media->failListing = true;
        // Differs from the start values in devices, levels and noise suppression, so the 100% and
        // the switch checked below can only come from the start values.
        m_app->store->entries.insert(AudioPreferences::kStorageKey, stored("mic-b", "out-b", 0.2, 0.3, false));
        QVERIFY(openSettings());
        QCOMPARE(textOf(item(QStringLiteral("audioSettings-warning"))),
                 QStringLiteral("Не вдалося отримати аудіопристрої. Перевір підключення гарнітури."));
        QVERIFY(!item(QStringLiteral("audioSettings-input"))->isEnabled());
        QVERIFY(!item(QStringLiteral("audioSettings-output"))->isEnabled());
        // -1 is a combo box with no current entry, so no device is claimed to be in use.
        QCOMPARE(item(QStringLiteral("audioSettings-input"))->property("currentIndex").toInt(), -1);
        QCOMPARE(percentOf(QStringLiteral("audioSettings-microphoneLevel")), QStringLiteral("100%"));
        QVERIFY(switchOn(QStringLiteral("audioSettings-noiseSuppression")));

        QVERIFY(tap(QStringLiteral("audioSettings-save")));
        // The save goes through although listing still fails, as no device was chosen that would
        // have to be found. The earlier record with mic-b and out-b is overwritten by one without
        // devices.
        QTRY_COMPARE(m_app->store->entries.value(AudioPreferences::kStorageKey),
                     stored(QString(), QString(), 1.0, 1.0));
        QTRY_COMPARE(textOf(item(QStringLiteral("audioSettings-notice"))),
                     QStringLiteral("Налаштування звуку збережено"));
        QVERIFY(!item(QStringLiteral("audioSettings-warning")));
    }

    // Choosing, sliding and flipping change the panel only; the button
    // hands everything to the call at once.
    void nothingChangesBeforeTheButton()
    {
        QVERIFY(open());
        QVERIFY(joinWithMicrophone());
        // Kept from before the save: the restart and the volume are later checked on this same
        // track, so the save must not publish another one.
        FakeTrack *microphone = microphoneTrack();
        QVERIFY(microphone);
        QVERIFY(openSettings());
        // Taken after loading, which writes its own entries to the log; from here on a changed log
        // means that the panel reached the engine too early.
        const QStringList logLoaded = m_media->log;

        QVERIFY(choose(QStringLiteral("audioSettings-input"), QStringLiteral("USB-гарнітура")));
        QVERIFY(choose(QStringLiteral("audioSettings-output"), QStringLiteral("Навушники")));
        QCOMPARE(currentOf(QStringLiteral("audioSettings-input")), QStringLiteral("USB-гарнітура"));
        QVERIFY(slide(QStringLiteral("audioSettings-microphoneLevel"), 0.25));
        QVERIFY(slide(QStringLiteral("audioSettings-outputLevel"), 0.5));
        QVERIFY(flip(QStringLiteral("audioSettings-noiseSuppression")));
        // Echo cancellation is left alone on purpose: with two switches off and one on, a record
        // that mixed up the flags would not match the expected one.
        QVERIFY(flip(QStringLiteral("audioSettings-autoGainControl")));

        const double micLevel = panel()->microphoneLevel();
        const double outLevel = panel()->outputLevel();
        // The pointer lands on whole pixels, so 0.25 may come out between 0.22 and 0.28. The later
        // comparisons use the level read back and can be exact.
        QVERIFY2(qAbs(micLevel - 0.25) <= 0.03, qPrintable(QString::number(micLevel)));
        QVERIFY2(qAbs(outLevel - 0.5) <= 0.03, qPrintable(QString::number(outLevel)));
        QCOMPARE(percentOf(QStringLiteral("audioSettings-microphoneLevel")), AudioSettingsPanelState::percent(micLevel));
        QVERIFY(!switchOn(QStringLiteral("audioSettings-noiseSuppression")));
        // Nothing reached the devices, the call or the store.
        QCOMPARE(m_media->log, logLoaded);
        QCOMPARE(call()->preferences(), AudioPreferences());
        QVERIFY(!m_app->store->entries.contains(AudioPreferences::kStorageKey));
        // The capture still runs with the options it was started with, and has not been restarted.
        QVERIFY(microphone->capture->noiseSuppression);
        QVERIFY(microphone->restarts.isEmpty());

        QVERIFY(tap(QStringLiteral("audioSettings-save")));
        // The order is input, output, microphone level, output level, noise suppression, echo
        // cancellation, automatic gain.
        const AudioPreferences expected({"mic-b"}, {"out-b"}, micLevel, outLevel, false, true, false);
        QTRY_COMPARE(call()->preferences(), expected);
        QTRY_COMPARE(m_app->store->entries.value(AudioPreferences::kStorageKey),
                     QString::fromUtf8(expected.toJsonText()));
        // One restart carries both changed options; a restart for each switch would interrupt the
        // microphone twice.
        QCOMPARE(microphone->restarts.size(), 1);
        QCOMPARE(microphone->restarts.first().noiseSuppression, false);
        QCOMPARE(microphone->restarts.first().autoGainControl, false);
        QCOMPARE(microphone->volume, std::optional(micLevel));
        QTRY_COMPARE(textOf(item(QStringLiteral("audioSettings-notice"))),
                     QStringLiteral("Налаштування звуку збережено"));

        // A new panel shows the choice in force.
        QVERIFY(tap(QStringLiteral("audioSettings-back")));
        QTRY_VERIFY(!panel());
        QVERIFY(openSettings());
        QCOMPARE(currentOf(QStringLiteral("audioSettings-input")), QStringLiteral("USB-гарнітура"));
        QCOMPARE(currentOf(QStringLiteral("audioSettings-output")), QStringLiteral("Навушники"));
        QCOMPARE(percentOf(QStringLiteral("audioSettings-outputLevel")), AudioSettingsPanelState::percent(outLevel));
        QVERIFY(!switchOn(QStringLiteral("audioSettings-autoGainControl")));
    }

    // While a save runs every control is disabled and the button says so;
    // a second press does nothing.
    void everythingWaitsForARunningSave()
    {
        QVERIFY(open());
        QVERIFY(joinWithMicrophone());
        QVERIFY(openSettings());
        FakeTrack *microphone = microphoneTrack();
        // Stops the save where it sets the microphone's volume, which is why this test needs a
        // live microphone: without a track there is nothing to hold.
        microphone->volumeGate.held = true;
        QVERIFY(tap(QStringLiteral("audioSettings-save")));
        QTRY_VERIFY(panel()->applying());
        QCOMPARE(textOf(item(QStringLiteral("audioSettings-save"))), QStringLiteral("Застосування…"));
        for (const char *name : {"audioSettings-save", "audioSettings-input", "audioSettings-output"})
            QVERIFY2(!item(QLatin1String(name))->isEnabled(), name);
        for (const char *row : {"audioSettings-microphoneLevel", "audioSettings-outputLevel",
                                "audioSettings-noiseSuppression", "audioSettings-echoCancellation",
                                "audioSettings-autoGainControl"})
            QVERIFY2(!item(QLatin1String(row))->isEnabled(), row);
        // Each save lists the microphones once.
        const qsizetype listings = m_media->log.count(QStringLiteral("list inputs"));
        QVERIFY(tap(QStringLiteral("audioSettings-save")));
        QVERIFY(flip(QStringLiteral("audioSettings-echoCancellation")));
        // The flip hit a disabled switch, so the value is still the one loaded.
        QVERIFY(panel()->echoCancellation());

        microphone->volumeGate.release();
        QTRY_VERIFY(!panel()->applying());
        QCOMPARE(textOf(item(QStringLiteral("audioSettings-save"))), QStringLiteral("Застосувати й зберегти"));
        QVERIFY(item(QStringLiteral("audioSettings-noiseSuppression"))->isEnabled());
        QCOMPARE(m_media->log.count(QStringLiteral("list inputs")), listings); // one save only
        QVERIFY(m_app->store->entries.contains(AudioPreferences::kStorageKey));
    }

    // A save that fails shows why; the record in force and the stored one
    // stay as they were unless only the write failed.
    void failedSaves_data()
    {
        // The names are keys that failedSaves() compares against to set up each failure; a new row
        // needs its handling there.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("inForce"); // the new record became the call's
        QTest::newRow("saved microphone unplugged")
            << "missing input" << Call::kMissingMicrophone << false;
        QTest::newRow("saved output unplugged") << "missing output" << Call::kMissingOutput << false;
        // Unlike the first row, the microphone is listed when the page loads and vanishes before
        // the save, so the save itself must look at the devices again.
        QTest::newRow("microphone gone after loading")
            << "input gone" << Call::kMissingMicrophone << false;
        // The one row where the choice takes effect: the call adopts the record although it could
        // not be written.
        QTest::newRow("store cannot write") << "store" << Call::kStoreFailed << true;
        QTest::newRow("engine refuses the selection")
            << "select" << AudioSettingsPanelState::kSaveFailed << false;
        QTest::newRow("capture cannot restart")
            << "restart" << AudioSettingsPanelState::kSaveFailed << false;
    }
    void failedSaves()
    {
        QFETCH(QString, fault);
        QVERIFY(open());
        if (fault == "restart")
            QVERIFY(joinWithMicrophone());
        // The record present before the page opens, or null for none. In both "missing" rows the
        // other device is a present one, so just one of them can be the cause.
        const QString before = fault == "missing input"    ? stored("mic-gone", "out-a", 1.0, 1.0)
                               : fault == "missing output" ? stored("mic-a", "out-gone", 1.0, 1.0)
                                                           : QString();
        if (!before.isEmpty())
            m_app->store->entries.insert(AudioPreferences::kStorageKey, before);
        QVERIFY(openSettings());
        // Taken after the page has loaded, since loading may bring the stored record into force;
        // the later comparison then shows what the save alone changed.
        const AudioPreferences previous = call()->preferences();

        // Makes the new record differ from the one in force. Without a change, an adopted record
        // could not be told from a refused one.
        QVERIFY(slide(QStringLiteral("audioSettings-outputLevel"), 0.5));
        // Removes mic-a, the first microphone, which the panel has selected because nothing is
        // stored.
        if (fault == "input gone")
            m_media->inputs.removeFirst();
        // The faults are switched on after loading, so they hit the save and not the opening of
        // the page.
        m_app->store->failWrites = fault == "store";
        m_media->failSelecting = fault == "select";
        if (fault == "restart") {
            microphoneTrack()->failRestart = true;
            // A changed capture option gives the save a reason to restart the track, which then
            // fails.
            QVERIFY(flip(QStringLiteral("audioSettings-noiseSuppression")));
        }
        QVERIFY(tap(QStringLiteral("audioSettings-save")));
        QTRY_VERIFY(!panel()->applying());

        QFETCH(QString, notice);
        QCOMPARE(textOf(item(QStringLiteral("audioSettings-warning"))), notice);
        QVERIFY(!item(QStringLiteral("audioSettings-notice")));
        QFETCH(bool, inForce);
        QCOMPARE(call()->preferences() != previous, inForce);
        // value() gives an empty string for a missing key, which equals a null one, so the rows
        // without a record also check that nothing was written.
        QCOMPARE(m_app->store->entries.value(AudioPreferences::kStorageKey), before);

        // The notice goes with the next attempt.
        m_app->store->failWrites = false;
        m_media->failSelecting = false;
        QVERIFY(tap(QStringLiteral("audioSettings-save")));
        QTRY_VERIFY(!panel()->applying());
        // The test lifts only these two faults. In the other rows the device stays away or the
        // restart stays refused, so a warning may rightly come back.
        if (fault == "store" || fault == "select")
            QTRY_VERIFY(!item(QStringLiteral("audioSettings-warning")));
    }

    // An unplugged saved microphone can be replaced by a present one.
    void unpluggedMicrophoneReplaced()
    {
        QVERIFY(open());
        m_app->store->entries.insert(AudioPreferences::kStorageKey, stored("mic-gone", "out-a", 1.0, 1.0));
        QVERIFY(openSettings());
        QCOMPARE(currentOf(QStringLiteral("audioSettings-input")), kMissing);
        QVERIFY(choose(QStringLiteral("audioSettings-input"), QStringLiteral("USB-гарнітура")));
        // Once a present device is chosen the placeholder goes, from three entries to two, so the
        // missing one cannot be picked again.
        QCOMPARE(entriesOf(QStringLiteral("audioSettings-input")),
                 (QStringList{QStringLiteral("Вбудований мікрофон"), QStringLiteral("USB-гарнітура")}));
        QCOMPARE(currentOf(QStringLiteral("audioSettings-input")), QStringLiteral("USB-гарнітура"));
        QVERIFY(tap(QStringLiteral("audioSettings-save")));
        QTRY_COMPARE(call()->preferences().inputDevice(), std::optional<QString>("mic-b"));
        // The choice reaches the engine without a call being joined.
        QVERIFY(m_media->log.contains(QStringLiteral("program input mic-b")));
        QTRY_COMPARE(textOf(item(QStringLiteral("audioSettings-notice"))),
                     QStringLiteral("Налаштування звуку збережено"));
    }

    // The microphone's mode through the page: push-to-talk, then a key
    // pressed in the window becomes its key; Escape keeps the old one and
    // leaves the page open. Both take effect at once, without the button.
    void pushToTalkAndItsKey_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("shown"); // empty: the key it had
        QTest::newRow("F9") << int(Qt::Key_F9) << QStringLiteral("F9");
        // The chooser's own button has the keyboard: Space must not press
        // it again and start another choice.
        QTest::newRow("space") << int(Qt::Key_Space) << QStringLiteral("Пробіл");
        QTest::newRow("Escape cancels") << int(Qt::Key_Escape) << QString();
    }
    void pushToTalkAndItsKey()
    {
        QFETCH(int, key);
        QFETCH(QString, shown);
        QVERIFY(open(700));
        VoiceControlsState *voice = m_app->state->voice();
        QVERIFY(openSettings());
        QCOMPARE(textOf(item(QStringLiteral("audioSettings-modeTitle"))), QStringLiteral("Режим мікрофона"));
        QVERIFY(item(QStringLiteral("audioSettings-voiceActivity"))->property("checked").toBool());
        // The row for the key exists only in push-to-talk mode, so it must appear after the switch
        // below and go again at the end.
        QVERIFY(!item(QStringLiteral("audioSettings-keyRow")));

        QVERIFY(tap(QStringLiteral("audioSettings-pushToTalk")));
        QTRY_VERIFY(voice->pushToTalk());
        QVERIFY(!item(QStringLiteral("audioSettings-voiceActivity"))->property("checked").toBool());
        QTRY_VERIFY(item(QStringLiteral("audioSettings-keyRow")));
        const QString before = voice->keyName();
        QCOMPARE(textOf(item(QStringLiteral("audioSettings-key"))), before);
        // In the Escape row the expected name is the one in use before, which is known only at run
        // time.
        if (shown.isEmpty())
            shown = before;
        QCOMPARE(textOf(item(QStringLiteral("audioSettings-keyProblem"))),
                 QStringLiteral("Клавіша діє лише у вікні Quillmere"));

        QVERIFY(tap(QStringLiteral("audioSettings-chooseKey")));
        QTRY_VERIFY(voice->choosingKey());
        QCOMPARE(textOf(item(QStringLiteral("audioSettings-keyWaiting"))), QStringLiteral("Натисни нову клавішу…"));
        QCOMPARE(textOf(item(QStringLiteral("audioSettings-keyEscape"))), QStringLiteral("Esc — скасувати"));
        // The same button starts and cancels the choice; its text has to change back once a key is
        // taken.
        QCOMPARE(textOf(item(QStringLiteral("audioSettings-chooseKey"))), QStringLiteral("Скасувати"));
        QTest::keyClick(m_app->window, Qt::Key(key));
        // Checked without waiting, as the key is handled within keyClick(). With Space it also
        // shows that the button did not start another choice.
        QVERIFY(!voice->choosingKey());
        QTRY_COMPARE(textOf(item(QStringLiteral("audioSettings-key"))), shown);
        QCOMPARE(voice->keyName(), shown);
        QCOMPARE(textOf(item(QStringLiteral("audioSettings-chooseKey"))), QStringLiteral("Змінити клавішу"));
        // While a key is awaited, Escape ends the choice and goes no further; otherwise it closes
        // the page, as closedWhileSaving() uses it.
        QVERIFY(panel());
        // Mode and key changed without the save button, so no audio record may have been written
        // along the way.
        QVERIFY(!m_app->store->entries.contains(AudioPreferences::kStorageKey));

        QVERIFY(tap(QStringLiteral("audioSettings-voiceActivity")));
        QTRY_VERIFY(!voice->pushToTalk());
        QTRY_VERIFY(!item(QStringLiteral("audioSettings-keyRow")));
        QVERIFY(!item(QStringLiteral("audioSettings-pushToTalk"))->property("checked").toBool());
    }

    // Leaving the page while a key is awaited ends the choice: the next key
    // pressed in the window is not taken for the microphone.
    void closingThePageEndsTheChoice()
    {
        QVERIFY(open());
        VoiceControlsState *voice = m_app->state->voice();
        // Set on the state directly, so the page opens with the key row already in place.
        voice->setPushToTalk(true);
        const QString before = voice->keyName();
        QVERIFY(openSettings());
        QVERIFY(tap(QStringLiteral("audioSettings-chooseKey")));
        QTRY_VERIFY(voice->choosingKey());
        QVERIFY(tap(QStringLiteral("audioSettings-back")));
        QTRY_VERIFY(!panel());
        QVERIFY(!voice->choosingKey());
        // The same key that pushToTalkAndItsKey() accepts during a choice, so an unchanged name
        // means that nobody was listening for it.
        QTest::keyClick(m_app->window, Qt::Key_F9);
        QCOMPARE(voice->keyName(), before);
    }

    // Closing the page during a save: the save still takes effect in the
    // call, and nothing touches the closed panel.
    void closedWhileSaving()
    {
        QVERIFY(open());
        QVERIFY(joinWithMicrophone());
        QVERIFY(openSettings());
        FakeTrack *microphone = microphoneTrack();
        microphone->volumeGate.held = true;
        QVERIFY(slide(QStringLiteral("audioSettings-outputLevel"), 0.5));
        // Read now, since the panel is gone by the time the result is compared.
        const double level = panel()->outputLevel();
        QVERIFY(tap(QStringLiteral("audioSettings-save")));
        QTRY_VERIFY(panel()->applying());
        QTest::keyClick(m_app->window, Qt::Key_Escape);
        QTRY_VERIFY(!panel());
        // Released only after the panel is gone, so the rest of the save runs with nothing on
        // screen to report to.
        microphone->volumeGate.release();
        QTRY_COMPARE(call()->preferences().outputVolume(), level);
        QTRY_VERIFY(m_app->store->entries.contains(AudioPreferences::kStorageKey));
    }
};

// The include after this is needed because the class with Q_OBJECT is defined in a .cpp file and
// not in a header.
QTEST_MAIN(TestAudioSettings)
#include "tst_audiosettings.moc"
