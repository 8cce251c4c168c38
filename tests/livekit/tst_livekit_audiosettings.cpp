// The audio settings page against the real things: the LiveKit engine lists
// the devices of a private PulseAudio (null devices, and a second microphone
// that the test plugs in and out), the choice is stored in the real Secret
// Service, and in a call the microphone capture of a real LiveKit room
// moves to the chosen device. The page is used with real pointer events.
#include "LiveKitEngine.h"
#include "LiveKitRig.h"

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
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(QuillmerePlugin)

using namespace media;

namespace {

const QString kService = QStringLiteral("QuillmereAudioSettingsTest");
const QString kUsbLabel = QStringLiteral("USB-мікрофон");

QString pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error(("pactl " + arguments.join(u' ') + " failed: " + process.readAllStandardError())
                                     .toStdString());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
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
    QString m_me;
    QString m_usbModule; // the second microphone, while plugged in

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
        if (!m_livekit) {
            m_livekit = std::make_unique<rig::LiveKitServer>();
            RIG(m_livekit->start());
            m_server = std::make_unique<devserver::DevServer>();
            m_server->addRoom("general", QStringLiteral("Загальна"));
            m_me = m_server->addUser("taras", "password-1234", QStringLiteral("Тарас"));
            m_server->setLiveKit({m_livekit->url(), rig::LiveKitServer::apiKey, rig::LiveKitServer::apiSecret});
            QVERIFY(m_server->listen(m_tls.cert, m_tls.key));
        }
        auto api = Api::create(m_server->baseUrl(), m_server->issueToken(m_me), ApiOptions{std::chrono::seconds(10), {m_tls.ca}});
        const std::exception_ptr joined = runTask(m_call->join(api, "general", QStringLiteral("Загальна")));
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
