// The audio settings page against the real things: the LiveKit engine lists
// the devices of a private PulseAudio (null devices, and a second microphone
// and an extra output that the tests plug in and out), the choice is stored
// in the real Secret Service, and in a call with LiveKit's SDK as the other
// participant the sound moves to the chosen devices: her tone is recorded
// from the null sinks' monitors, and she reports which of our microphones
// she hears. The page is used with real pointer events.
#include "Hearing.h"
#include "room/LiveKitEngine.h"
#include "LiveKitRig.h"
#include "Sound.h"

#include "AudioSettingsDriver.h"
#include "DevServer.h"
#include "HomeApp.h"
#include "TaskRunner.h"
#include "TestTls.h"

#include "api/Api.h"
#include "call/Call.h"
#include "platform/KeychainCredentialStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(QuillmerePlugin)

using namespace media;

namespace {

const QString kService = QStringLiteral("QuillmereAudioSettingsTest");
const QString kUsbLabel = QStringLiteral("USB-мікрофон");
const QString kEarbudsLabel = QStringLiteral("USB-навушники");

// The peer's tone, and what each of the rig's microphones hears.
constexpr int kPeerHz = 440;
constexpr int kMicHz = 880;
constexpr int kMic2Hz = 1500; // apart from the first, its harmonics and their neighbour bands

QString pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error(("pactl " + arguments.join(u' ') + " failed: " + process.readAllStandardError())
                                     .toStdString());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The indices of the playback streams (sink inputs) now.
QStringList playbackStreams()
{
    QStringList indices;
    for (const QString &line : pactl({"list", "short", "sink-inputs"}).split(u'\n', Qt::SkipEmptyParts))
        indices.append(line.section(u'\t', 0, 0));
    return indices;
}

// Ends a playback stream as a sound server does when its device goes away
// for good. pactl cannot, so this goes through the server's command line
// interface, loaded for the moment.
void endStream(const QString &index)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cli"));
    const QString module = pactl({"load-module", "module-cli-protocol-unix", "socket=" + path});
    QLocalSocket cli;
    cli.connectToServer(path);
    const bool sent = cli.waitForConnected(10000) && cli.write(("kill-sink-input " + index + "\n").toUtf8()) > 0
        && cli.waitForBytesWritten(10000);
    const bool ended = sent && QTest::qWaitFor([&] { return !playbackStreams().contains(index); }, 10000);
    cli.disconnectFromServer();
    pactl({"unload-module", module});
    if (!ended)
        throw std::runtime_error(("the sound server did not end stream " + index).toStdString());
}

// The names of the sources that something records from now.
QStringList recordedSources()
{
    QHash<QString, QString> names; // source index → name
    for (const QString &line : pactl({"list", "short", "sources"}).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u'\t');
        if (fields.size() > 1)
            names.insert(fields[0], fields[1]);
    }
    QStringList recorded;
    for (const QString &line : pactl({"list", "short", "source-outputs"}).split(u'\n', Qt::SkipEmptyParts)) {
        // index, source, client, driver, sample format
        const QStringList fields = line.split(u'\t');
        if (fields.size() > 1)
            recorded.append(names.value(fields[1]));
    }
    return recorded;
}

} // namespace

class TestLiveKitAudioSettings : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();
    std::unique_ptr<rig::PulseAudio> m_pulse;
    std::unique_ptr<rig::LiveKitServer> m_livekit;
    std::unique_ptr<devserver::DevServer> m_server;
    std::unique_ptr<rig::Peer> m_peer;
    QString m_me;
    QString m_usbModule;     // the second microphone, while plugged in
    QString m_earbudsModule; // an extra output, while plugged in

    std::unique_ptr<KeychainCredentialStore> m_store;
    std::unique_ptr<LiveKitEngine> m_engine;
    std::unique_ptr<Call> m_call;
    std::unique_ptr<QQmlApplicationEngine> m_qml;
    AudioSettingsDriver m_ui;

    void plugUsbMicrophone()
    {
        if (m_usbModule.isEmpty())
            m_usbModule = pactl({"load-module", "module-null-source", "source_name=usbmic",
                                 "description=" + kUsbLabel});
    }
    void unplugUsbMicrophone()
    {
        if (!m_usbModule.isEmpty())
            pactl({"unload-module", m_usbModule});
        m_usbModule.clear();
    }

    void plugEarbuds()
    {
        if (m_earbudsModule.isEmpty())
            m_earbudsModule = pactl({"load-module", "module-null-sink", "sink_name=earbuds", "rate=48000",
                                     "sink_properties=device.description=" + kEarbudsLabel});
    }
    void unplugEarbuds()
    {
        if (!m_earbudsModule.isEmpty())
            pactl({"unload-module", m_earbudsModule});
        m_earbudsModule.clear();
    }

    // The LiveKit server, the group server and Олена, who plays a tone in
    // the voice channel of "general"; started by the first test that calls.
    void startCallRig()
    {
        if (m_peer)
            return;
        m_livekit = std::make_unique<rig::LiveKitServer>();
        m_livekit->start();
        m_server = std::make_unique<devserver::DevServer>();
        m_server->addRoom("general", QStringLiteral("Загальна"));
        m_me = m_server->addUser("taras", "password-1234", QStringLiteral("Тарас"));
        m_server->setLiveKit({m_livekit->url(), rig::LiveKitServer::apiKey, rig::LiveKitServer::apiSecret});
        if (!m_server->listen(m_tls.cert, m_tls.key))
            throw std::runtime_error("the group server does not listen");
        auto peer = std::make_unique<rig::Peer>();
        peer->join(m_livekit->url(), m_livekit->token("olena", "general", "Олена"), kPeerHz);
        m_peer = std::move(peer);
    }
    std::exception_ptr joinCall()
    {
        auto api = Api::create(m_server->baseUrl(), m_server->issueToken(m_me), ApiOptions{std::chrono::seconds(10), {m_tls.ca}});
        return runTask(m_call->join(api, "general", QStringLiteral("Загальна")));
    }
    // Олена's tone has reached our room (it plays once subscribed).
    bool olenaSubscribed() const
    {
        return QTest::qWaitFor(
            [&] {
                if (!m_call->room())
                    return false;
                for (Participant *p : m_call->room()->remoteParticipants()) {
                    TrackPublication *publication = p->publication(TrackSource::Microphone);
                    if (p->identity() == u"olena" && publication && publication->track())
                        return true;
                }
                return false;
            },
            15000);
    }

    std::optional<QString> storedRecord()
    {
        auto read = runTask(m_store->read(AudioPreferences::kStorageKey));
        return read.ok() ? *read.value : std::optional<QString>(QStringLiteral("<unreadable>"));
    }

    // The program as it starts: a Call that has not read the store yet, and
    // no device chosen yet.
    void startProgram()
    {
        m_qml.reset();
        m_call.reset();
        // The engine keeps the program's device choice: a new program, a new engine.
        m_engine = std::make_unique<LiveKitEngine>();
        m_call = std::make_unique<Call>(*m_store, *m_engine);
    }

    // The page in a window of its own, opened over the call.
    [[nodiscard]] bool openPage()
    {
        if (!m_qml) {
            m_qml = std::make_unique<QQmlApplicationEngine>();
            m_qml->addImportPath(QStringLiteral("qrc:/"));
            m_qml->loadData("import QtQuick\nimport QtQuick.Controls\nimport Quillmere\n"
                            "ApplicationWindow { width: 900; height: 1000; visible: true\n"
                            "  AudioSettingsPage { objectName: \"page\" } }");
            if (m_qml->rootObjects().isEmpty())
                return false;
            m_ui.window = qobject_cast<QQuickWindow *>(m_qml->rootObjects().first());
            if (!QTest::qWaitForWindowExposed(m_ui.window))
                return false;
        }
        QObject *page = m_ui.window->findChild<QObject *>(QStringLiteral("page"));
        page->setProperty("call", QVariant::fromValue(m_call.get()));
        QMetaObject::invokeMethod(page, "open");
        return m_ui.loaded();
    }
    [[nodiscard]] bool reopenPage()
    {
        return m_ui.tap(QStringLiteral("audioSettings-back")) && QTest::qWaitFor([&] { return !m_ui.panel(); }, 5000)
            && openPage();
    }
    [[nodiscard]] bool saved()
    {
        return m_ui.tap(QStringLiteral("audioSettings-save"))
            && QTest::qWaitFor([&] { return !m_ui.panel()->applying(); }, 20000);
    }

private slots:
    void initTestCase()
    {
        HomeApp::prepareStyle();
        RIG(m_pulse = std::make_unique<rig::PulseAudio>());
        m_store = std::make_unique<KeychainCredentialStore>(kService);
    }

    void init()
    {
        RIG(plugUsbMicrophone());
        QVERIFY(!runTask(m_store->remove(AudioPreferences::kStorageKey)));
        startProgram();
    }

    void cleanup()
    {
        if (QTest::currentTestFailed() && m_livekit)
            qInfo().noquote() << "LiveKit server log:\n" << m_livekit->logTail();
        m_qml.reset();
        m_call.reset();
        // A test that stopped half-way must not leave its extra output behind.
        RIG(unplugEarbuds());
    }

    // Without a call: the devices of the sound server are offered; what is
    // chosen is stored only when the button is pressed, and the next start
    // of the program shows it.
    void choiceStoredOnThisDevice()
    {
        QVERIFY(openPage());
        const QStringList inputs = m_ui.entries(QStringLiteral("audioSettings-input"));
        QVERIFY2(inputs.contains(QStringLiteral("Microphone")) && inputs.contains(kUsbLabel), qPrintable(inputs.join(", ")));
        const QStringList outputs = m_ui.entries(QStringLiteral("audioSettings-output"));
        for (const char *sink : {"Speakers", "Headset", "MicFeed"})
            QVERIFY2(outputs.contains(QLatin1String(sink)), qPrintable(outputs.join(", ")));
        // Nothing stored: the first device of each list.
        QCOMPARE(m_ui.current(QStringLiteral("audioSettings-input")), inputs.first());
        QCOMPARE(m_ui.current(QStringLiteral("audioSettings-output")), outputs.first());
        QVERIFY(m_ui.warning().isEmpty());

        QVERIFY(m_ui.choose(QStringLiteral("audioSettings-input"), kUsbLabel));
        QVERIFY(m_ui.choose(QStringLiteral("audioSettings-output"), QStringLiteral("Headset")));
        QVERIFY(m_ui.slide(QStringLiteral("audioSettings-microphoneLevel"), 0.7));
        QVERIFY(m_ui.flip(QStringLiteral("audioSettings-echoCancellation")));
        const double level = m_ui.panel()->microphoneLevel();
        QVERIFY2(qAbs(level - 0.7) <= 0.03, qPrintable(QString::number(level)));
        QCOMPARE(storedRecord(), std::nullopt);
        QCOMPARE(m_call->preferences(), AudioPreferences());

        QVERIFY(saved());
        QVERIFY(m_ui.warning().isEmpty());
        QCOMPARE(m_ui.text(QStringLiteral("audioSettings-notice")), QStringLiteral("Налаштування звуку збережено"));
        const AudioPreferences expected({"usbmic"}, {"headset"}, level, 1.0, true, false, true);
        QCOMPARE(m_call->preferences(), expected);
        QCOMPARE(storedRecord(), std::optional(QString::fromUtf8(expected.toJsonText())));

        startProgram();
        QVERIFY(openPage());
        QCOMPARE(m_ui.current(QStringLiteral("audioSettings-input")), kUsbLabel);
        QCOMPARE(m_ui.current(QStringLiteral("audioSettings-output")), QStringLiteral("Headset"));
        QCOMPARE(m_ui.percent(QStringLiteral("audioSettings-microphoneLevel")), AudioSettingsPanelState::percent(level));
        QVERIFY(!m_ui.switchOn(QStringLiteral("audioSettings-echoCancellation")));
        QVERIFY(m_ui.switchOn(QStringLiteral("audioSettings-noiseSuppression")));
    }

    // In a call the button moves the live microphone capture to the chosen
    // device with the chosen processing; before it, nothing moves.
    void appliedToTheRunningCall()
    {
        RIG(startCallRig());
        const std::exception_ptr joined = joinCall();
        QVERIFY2(!joined, qPrintable(failureTextOf(joined)));
        QVERIFY(!runTask(m_call->toggleMicrophone()));
        QVERIFY(m_call->microphone());
        MediaTrack *microphone = m_call->room()->localParticipant()->publication(TrackSource::Microphone)->track();
        QVERIFY(microphone);
        const std::optional<AudioCaptureOptions> before = microphone->captureOptions();
        QVERIFY(before && before->noiseSuppression);
        QStringList recorded;
        RIG((void)QTest::qWaitFor([&] { return (recorded = recordedSources()).contains(QStringLiteral("mic")); }, 10000));
        QVERIFY2(recorded.contains(QStringLiteral("mic")) && !recorded.contains(QStringLiteral("usbmic")),
                 qPrintable(recorded.join(", ")));

        QVERIFY(openPage());
        QVERIFY(m_ui.choose(QStringLiteral("audioSettings-input"), kUsbLabel));
        QVERIFY(m_ui.flip(QStringLiteral("audioSettings-noiseSuppression")));
        QVERIFY(m_ui.slide(QStringLiteral("audioSettings-outputLevel"), 0.4));
        QCOMPARE(microphone->captureOptions(), before);
        RIG(recorded = recordedSources());
        QVERIFY2(!recorded.contains(QStringLiteral("usbmic")), qPrintable(recorded.join(", ")));

        QVERIFY(saved());
        QCOMPARE(m_ui.warning(), QString());
        const std::optional<AudioCaptureOptions> after = microphone->captureOptions();
        QVERIFY(after);
        QCOMPARE(after->deviceId, std::optional<QString>("usbmic"));
        QCOMPARE(after->noiseSuppression, false);
        QCOMPARE(after->echoCancellation, true);
        RIG((void)QTest::qWaitFor(
            [&] {
                recorded = recordedSources();
                return recorded.contains(QStringLiteral("usbmic")) && !recorded.contains(QStringLiteral("mic"));
            },
            10000));
        QVERIFY2(recorded.contains(QStringLiteral("usbmic")) && !recorded.contains(QStringLiteral("mic")),
                 qPrintable(recorded.join(", ")));
        QCOMPARE(m_call->preferences().inputDevice(), std::optional<QString>("usbmic"));
        QVERIFY(storedRecord()->contains(QStringLiteral("\"input_device\":\"usbmic\"")));

        QVERIFY(!runTask(m_call->leave()));
    }

    // In a call the sound follows the choice at once: Олена's tone leaves
    // the speakers for the headset, and she hears our second microphone in
    // place of the first.
    void soundMovesWithTheChoice()
    {
        RIG(startCallRig());
        rig::TonePlayer firstMicrophone("micfeed", kMicHz);
        rig::TonePlayer secondMicrophone("micfeed2", kMic2Hz);
        rig::Recording speakers("speakers");
        rig::Recording headset("headset");
        const std::exception_ptr joined = joinCall();
        QVERIFY2(!joined, qPrintable(failureTextOf(joined)));
        QVERIFY(!runTask(m_call->toggleMicrophone()));
        QVERIFY(olenaSubscribed());

        // Nothing chosen yet: the system's default devices.
        rig::ToneLevel on, off;
        QVERIFY2(rig::soundOnlyOn(speakers, headset, kPeerHz, on, off),
                 qPrintable(on.describe() + " / " + off.describe()));
        QJsonObject heard;
        QVERIFY2(rig::peerHearsUntil(*m_peer, m_me, kMicHz, heard, rig::clearlyHeard), rig::describe(heard));

        QVERIFY(openPage());
        QVERIFY(m_ui.choose(QStringLiteral("audioSettings-output"), QStringLiteral("Headset")));
        QVERIFY(m_ui.choose(QStringLiteral("audioSettings-input"), QStringLiteral("Microphone2")));
        QVERIFY(saved());
        QCOMPARE(m_ui.warning(), QString());

        QVERIFY2(rig::soundOnlyOn(headset, speakers, kPeerHz, on, off),
                 qPrintable(on.describe() + " / " + off.describe()));
        // A whole second from after the save: the second tone, clearly, and
        // the first at least 30 dB below it.
        const double since = rig::monotonicNow();
        QJsonObject first, second;
        const bool onlySecond = QTest::qWaitFor(
            [&] {
                try {
                    second = m_peer->measure(m_me, kMic2Hz, 1.0, 0, since);
                    first = m_peer->measure(m_me, kMicHz, 1.0, 0, since);
                } catch (const std::exception &) {
                    return false;
                }
                return second.value("samples").toInt() >= 48000 && rig::clearlyHeard(second)
                    && first.value("tone_db").toDouble() < second.value("tone_db").toDouble() - 30;
            },
            20000);
        QVERIFY2(onlySecond, rig::describe(first) + " / " + rig::describe(second));

        QVERIFY(!runTask(m_call->leave()));
    }

    // The chosen output is unplugged during the call: the call goes on, the
    // sound comes out of the system's default, and the page then offers the
    // saved device as unavailable. PulseAudio moves a stream whose device
    // went away to its default; other sound systems end the stream with an
    // error instead, and then the call itself has to find the default.
    void chosenOutputUnpluggedMidCall_data()
    {
        QTest::addColumn<bool>("streamEnds");
        QTest::newRow("stream moved by the sound server") << false;
        QTest::newRow("stream ended with the device") << true;
    }
    void chosenOutputUnpluggedMidCall()
    {
        QFETCH(bool, streamEnds);
        RIG(startCallRig());
        RIG(plugEarbuds());
        rig::Recording speakers("speakers");
        rig::ToneLevel on, off;
        {
            rig::Recording earbuds("earbuds");
            const std::exception_ptr joined = joinCall();
            QVERIFY2(!joined, qPrintable(failureTextOf(joined)));
            QVERIFY(olenaSubscribed());
            QVERIFY(openPage());
            QVERIFY(m_ui.choose(QStringLiteral("audioSettings-output"), kEarbudsLabel));
            QVERIFY(saved());
            QCOMPARE(m_ui.warning(), QString());
            QVERIFY2(rig::soundOnlyOn(earbuds, speakers, kPeerHz, on, off),
                     qPrintable(on.describe() + " / " + off.describe()));
        } // the recording of its monitor ends before the device goes

        RIG(unplugEarbuds());
        if (streamEnds) {
            // Ours is the only stream that plays here.
            QStringList streams;
            RIG(streams = playbackStreams());
            QCOMPARE(streams.size(), 1);
            RIG(endStream(streams.first()));
        }
        const auto whole = [](const rig::ToneLevel &l) { return l.contrast() > 30 && l.rms > 0.17; };
        QVERIFY2(rig::soundBecomes(speakers, kPeerHz, on, whole, 30000), qPrintable(on.describe()));
        QTRY_VERIFY_WITH_TIMEOUT(m_call->connected(), 30000);
        QCOMPARE(m_call->preferences().outputDevice(), std::optional<QString>("earbuds"));

        QVERIFY(reopenPage());
        const QStringList outputs = m_ui.entries(QStringLiteral("audioSettings-output"));
        QCOMPARE(outputs.first(), AudioSettingsPanelState::kMissingDevice);
        QVERIFY2(outputs.contains(QStringLiteral("Speakers")) && !outputs.contains(kEarbudsLabel),
                 qPrintable(outputs.join(", ")));
        QCOMPARE(m_ui.current(QStringLiteral("audioSettings-output")), AudioSettingsPanelState::kMissingDevice);

        QVERIFY(!runTask(m_call->leave()));
    }

    // A microphone unplugged after the page listed it: the save says so and
    // stores nothing. Stored and still unplugged, it is offered as
    // unavailable until a present one is chosen.
    void unpluggedMicrophone()
    {
        QVERIFY(openPage());
        QVERIFY(m_ui.choose(QStringLiteral("audioSettings-input"), kUsbLabel));
        RIG(unplugUsbMicrophone());
        QVERIFY(saved());
        QCOMPARE(m_ui.warning(), Call::kMissingMicrophone);
        QCOMPARE(storedRecord(), std::nullopt);
        QCOMPARE(m_call->preferences(), AudioPreferences());

        // Stored while present, then unplugged.
        RIG(plugUsbMicrophone());
        QVERIFY(saved());
        QCOMPARE(m_ui.warning(), QString());
        RIG(unplugUsbMicrophone());
        QVERIFY(reopenPage());
        QCOMPARE(m_ui.entries(QStringLiteral("audioSettings-input")).first(),
                 AudioSettingsPanelState::kMissingDevice);
        QCOMPARE(m_ui.current(QStringLiteral("audioSettings-input")), AudioSettingsPanelState::kMissingDevice);
        QVERIFY(saved());
        QCOMPARE(m_ui.warning(), Call::kMissingMicrophone);

        QVERIFY(m_ui.choose(QStringLiteral("audioSettings-input"), QStringLiteral("Microphone")));
        QVERIFY(!m_ui.entries(QStringLiteral("audioSettings-input")).contains(AudioSettingsPanelState::kMissingDevice));
        QVERIFY(saved());
        QCOMPARE(m_ui.warning(), QString());
        QVERIFY(storedRecord()->contains(QStringLiteral("\"input_device\":\"mic\"")));
    }

    // A stored record that cannot be used: the page says so and a save
    // replaces it.
    void unreadableStoredRecord()
    {
        QVERIFY(!runTask(m_store->write(AudioPreferences::kStorageKey, QStringLiteral("{\"output_volume\":\"loud\"}"))));
        QVERIFY(openPage());
        QCOMPARE(m_ui.warning(), Call::kReadFailedNotice);
        QCOMPARE(m_ui.percent(QStringLiteral("audioSettings-outputLevel")), QStringLiteral("100%"));
        QVERIFY(saved());
        QCOMPARE(m_ui.warning(), QString());
        QCOMPARE(AudioPreferences::fromJson(QJsonDocument::fromJson(storedRecord()->toUtf8()).object()).outputVolume(),
                 1.0);
    }
};

QTEST_MAIN(TestLiveKitAudioSettings)
#include "tst_livekit_audiosettings.moc"
