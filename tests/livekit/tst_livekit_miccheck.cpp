// The audio settings page's microphone check against a real PulseAudio: a
// tone fed to "micfeed" is what the "mic" source hears, the check's meter
// reads it, its playback is recorded from the sinks' monitors. During a
// call (a real LiveKit server) the device must not be captured twice: the
// sound server's own count of recording streams tells.
#include "room/LiveKitEngine.h"
#include "room/LiveKitMicrophoneCheck.h"
#include "room/LiveKitRoom.h"
#include "LiveKitRig.h"
#include "Sound.h"
#include "TaskRunner.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QScopeGuard>
#include <QTest>

#include <cmath>

using namespace media;
using namespace rig;

namespace {

constexpr int toneHz = 880;

// The known answer: a sine's peak in dB below full scale.
double dbOf(double amplitude)
{
    return 20 * std::log10(amplitude);
}

// Processing off: what the meter reads is the tone itself, not what gain
// control or noise suppression made of it.
AudioCaptureOptions plain(const QString &device)
{
    AudioCaptureOptions options;
    options.deviceId = device;
    options.noiseSuppression = false;
    options.echoCancellation = false;
    options.autoGainControl = false;
    return options;
}

QString pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The recording streams on `source` by index, as the sound server lists them.
QSet<QString> streamsOn(const QString &source)
{
    QString index;
    for (const QString &line : pactl({"list", "short", "sources"}).split(u'\n')) {
        const QStringList columns = line.split(u'\t');
        if (columns.size() > 1 && columns[1] == source)
            index = columns[0];
    }
    QSet<QString> streams;
    for (const QString &line : pactl({"list", "short", "source-outputs"}).split(u'\n')) {
        const QStringList columns = line.split(u'\t');
        if (columns.size() > 1 && !index.isEmpty() && columns[1] == index)
            streams.insert(columns[0]);
    }
    return streams;
}

int capturesOf(const QString &source)
{
    return int(streamsOn(source).size());
}

// The most recording streams open on `source` at once while this lives,
// from the sound server's own events in their order: a second capture
// that overlapped the first only for a moment counts, as long as it was
// still open when its event was read.
class CaptureWatch {
public:
    explicit CaptureWatch(QString source) : m_source(std::move(source))
    {
        QObject::connect(&m_events, &QProcess::readyReadStandardOutput, [this] { read(); });
        m_events.start(QStringLiteral("pactl"), {QStringLiteral("subscribe")});
        m_events.waitForStarted(5000);
        // Each pactl run is a client coming and going: once one is seen the
        // subscription stands, and the listing taken with it is the start.
        QTest::qWaitFor(
            [this] {
                m_open = streamsOn(m_source);
                return m_subscribed;
            },
            5000);
        m_most = int(m_open.size());
    }
    ~CaptureWatch()
    {
        m_events.kill();
        m_events.waitForFinished(5000);
    }
    int most()
    {
        // Every event so far has come once the watch agrees with a fresh listing.
        QTest::qWaitFor([this] { return m_open == streamsOn(m_source); }, 5000);
        return m_most;
    }

private:
    void read()
    {
        while (m_events.canReadLine()) {
            static const QRegularExpression event(QStringLiteral("'(new|remove)' on source-output #(\\d+)"));
            const QString line = QString::fromUtf8(m_events.readLine());
            m_subscribed = m_subscribed || line.contains(u" on client ");
            const QRegularExpressionMatch match = event.match(line);
            if (!match.hasMatch())
                continue;
            const QString index = match.captured(2);
            if (match.captured(1) == u"remove") {
                m_open.remove(index);
            } else if (streamsOn(m_source).contains(index)) {
                m_open.insert(index);
                m_most = std::max(m_most, int(m_open.size()));
            }
        }
    }
    QString m_source;
    QProcess m_events;
    QSet<QString> m_open;
    int m_most = 0;
    bool m_subscribed = false;
};

// The bar within `slackDb` of what `dbfs` reads as.
bool reads(const MicrophoneCheck &check, double dbfs, double slackDb = 1.0)
{
    return std::abs(check.level() - MicrophoneCheck::levelOf(dbfs)) <= slackDb / -MicrophoneCheck::kFloorDb;
}

QByteArray describe(const MicrophoneCheck &check)
{
    return QStringLiteral("level %1 (%2 dBFS), problem \"%3\"")
        .arg(check.level())
        .arg(check.level() * -MicrophoneCheck::kFloorDb + MicrophoneCheck::kFloorDb)
        .arg(check.problem())
        .toUtf8();
}

lk::LiveKitMicrophoneCheck &real(MicrophoneCheck &check)
{
    return dynamic_cast<lk::LiveKitMicrophoneCheck &>(check);
}

// Waits until the check has taken `count` more readings; readings a second.
double readingRate(MicrophoneCheck &check, quint64 count = 20)
{
    const quint64 from = real(check).readings();
    QElapsedTimer clock;
    clock.start();
    if (!QTest::qWaitFor([&] { return real(check).readings() >= from + count; }, 5000))
        return 0;
    return double(real(check).readings() - from) * 1000.0 / double(clock.elapsed());
}

} // namespace

class TestLiveKitMicCheck : public QObject {
    Q_OBJECT

    std::unique_ptr<PulseAudio> m_pulse;
    std::unique_ptr<LiveKitServer> m_server;
    std::unique_ptr<LiveKitEngine> m_engine;

    std::unique_ptr<MediaRoom> callWithMicrophone(const QString &device)
    {
        RoomOptions options;
        options.microphone = plain(device);
        std::unique_ptr<MediaRoom> room = m_engine->createRoom(options);
        if (const std::exception_ptr failure = runTask(room->connectToServer(m_server->url(), m_server->token("me", "voice")))) {
            qWarning().noquote() << "connect failed:" << failureTextOf(failure);
            return nullptr;
        }
        if (const std::exception_ptr failure = runTask(room->localParticipant()->setMicrophoneEnabled(true, std::nullopt))) {
            qWarning().noquote() << "microphone failed:" << failureTextOf(failure);
            return nullptr;
        }
        return room;
    }

private slots:
    void initTestCase()
    {
        RIG(m_pulse = std::make_unique<PulseAudio>());
        m_server = std::make_unique<LiveKitServer>();
        RIG(m_server->start());
        m_engine = std::make_unique<LiveKitEngine>();
    }

    void cleanup()
    {
        // Nothing of a check outlives it.
        QTRY_COMPARE_WITH_TIMEOUT(capturesOf("mic"), 0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(capturesOf("mic2"), 0, 5000);
    }

    // The meter reads the tone's peak after the page's level, 20 times a
    // second, and falls to its floor once the tone stops.
    void levelFollowsTheTone_data()
    {
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<double>("volume");
        QTest::newRow("half scale, level 100 %") << 0.5 << 1.0;
        QTest::newRow("half scale, level 50 %") << 0.5 << 0.5;
        QTest::newRow("quiet, level 100 %") << 0.05 << 1.0;
        QTest::newRow("quiet, level 25 %") << 0.05 << 0.25;
    }
    void levelFollowsTheTone()
    {
        QFETCH(double, amplitude);
        QFETCH(double, volume);
        auto tone = std::make_unique<TonePlayer>("micfeed", toneHz, amplitude);
        std::unique_ptr<MicrophoneCheck> check = m_engine->checkMicrophone(plain("mic"), 1.0);
        QVERIFY(check);
        QTRY_VERIFY2_WITH_TIMEOUT(reads(*check, dbOf(amplitude)), describe(*check), 5000);
        QVERIFY2(check->problem().isEmpty(), describe(*check));

        // The slider, moved on the open check.
        check->setCapture(plain("mic"), volume);
        QTRY_VERIFY2_WITH_TIMEOUT(reads(*check, dbOf(amplitude * volume)), describe(*check), 5000);
        const double rate = readingRate(*check);
        QVERIFY2(rate > 15 && rate < 25, QByteArray::number(rate));
        QCOMPARE(capturesOf("mic"), 1);

        tone.reset();
        QTRY_VERIFY2_WITH_TIMEOUT(check->level() == 0.0, describe(*check), 5000);
    }

    // The page's processing switches apply to what the check hears: gain
    // control lifts a quiet microphone, and switched off again the tone
    // reads as it is.
    void processingSwitchesApply()
    {
        TonePlayer tone("micfeed", toneHz, 0.05);
        AudioCaptureOptions gained = plain("mic");
        gained.autoGainControl = true;
        std::unique_ptr<MicrophoneCheck> check = m_engine->checkMicrophone(gained, 1.0);
        QTRY_VERIFY2_WITH_TIMEOUT(check->level() > MicrophoneCheck::levelOf(dbOf(0.05) + 6), describe(*check), 15000);
        check->setCapture(plain("mic"), 1.0);
        QTRY_VERIFY2_WITH_TIMEOUT(reads(*check, dbOf(0.05)), describe(*check), 5000);
    }

    // Another device chosen on the page: the bar follows it at once, and the
    // first device is let go.
    void anotherDeviceMovesTheBar()
    {
        TonePlayer first("micfeed", toneHz, 0.5);
        TonePlayer second("micfeed2", 440, 0.1);
        std::unique_ptr<MicrophoneCheck> check = m_engine->checkMicrophone(plain("mic"), 1.0);
        QTRY_VERIFY2_WITH_TIMEOUT(reads(*check, dbOf(0.5)), describe(*check), 5000);

        QElapsedTimer moving;
        moving.start();
        check->setCapture(plain("mic2"), 1.0);
        QTRY_VERIFY2_WITH_TIMEOUT(reads(*check, dbOf(0.1)), describe(*check), 5000);
        QVERIFY2(moving.elapsed() < 1000, QByteArray::number(moving.elapsed()));
        QCOMPARE(capturesOf("mic"), 0);
        QCOMPARE(capturesOf("mic2"), 1);
    }

    // Playback reaches the chosen output and only that, and stops when
    // switched off; the meter goes on meanwhile.
    void playbackReachesTheChosenOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("other");
        QTest::newRow("headset") << "headset" << "speakers";
        QTest::newRow("speakers") << "speakers" << "headset";
    }
    void playbackReachesTheChosenOutput()
    {
        QFETCH(QString, output);
        QFETCH(QString, other);
        TonePlayer tone("micfeed", toneHz, 0.3);
        Recording chosen(output);
        Recording elsewhere(other);
        std::unique_ptr<MicrophoneCheck> check = m_engine->checkMicrophone(plain("mic"), 1.0);
        check->setPlayback(true, output);
        ToneLevel heard;
        QTRY_VERIFY2_WITH_TIMEOUT((heard = chosen.levelNext(toneHz, 0.5)).contrast() > 30, heard.describe().toUtf8(), 10000);
        QVERIFY2(heard.rms > 0.1, heard.describe().toUtf8());
        QVERIFY2(reads(*check, dbOf(0.3)), describe(*check));
        const ToneLevel stray = elsewhere.levelNext(toneHz, 0.5);
        QVERIFY2(stray.rms < 0.001, stray.describe().toUtf8());

        check->setPlayback(false, output);
        QTRY_VERIFY2_WITH_TIMEOUT((heard = chosen.levelNext(toneHz, 0.3)).rms < 0.001, heard.describe().toUtf8(), 5000);
        QVERIFY2(reads(*check, dbOf(0.3)), describe(*check));
        QCOMPARE(capturesOf("mic"), 1);
    }

    // During a call on the same device the check reads the call's capture:
    // the device is never opened a second time, the bar still follows the
    // page's level, and playback goes into the call's own mix.
    void duringACallTheCallsCaptureIsRead()
    {
        TonePlayer tone("micfeed", toneHz, 0.5);
        Recording speakers("speakers"); // the call's output
        std::unique_ptr<MediaRoom> room = callWithMicrophone("mic");
        QVERIFY(room);
        QTRY_COMPARE_WITH_TIMEOUT(capturesOf("mic"), 1, 5000);

        CaptureWatch watch("mic");
        std::unique_ptr<MicrophoneCheck> check = m_engine->checkMicrophone(plain("mic"), 0.5);
        QVERIFY(real(*check).readsCall());
        QTRY_VERIFY2_WITH_TIMEOUT(reads(*check, dbOf(0.5 * 0.5)), describe(*check), 5000);
        const double rate = readingRate(*check);
        QVERIFY2(rate > 15 && rate < 25, QByteArray::number(rate));

        check->setPlayback(true, std::nullopt);
        ToneLevel heard;
        QTRY_VERIFY2_WITH_TIMEOUT((heard = speakers.levelNext(toneHz, 0.5)).contrast() > 30, heard.describe().toUtf8(), 10000);
        check->setPlayback(false, std::nullopt);
        QTRY_VERIFY2_WITH_TIMEOUT((heard = speakers.levelNext(toneHz, 0.3)).rms < 0.001, heard.describe().toUtf8(), 5000);
        QCOMPARE(watch.most(), 1);
        QCOMPARE(room->connectionState(), ConnectionState::Connected);

        // The call leaves: the check captures the device itself.
        QVERIFY(!runTask(room->disconnectFromServer()));
        QVERIFY(!real(*check).readsCall());
        QTRY_VERIFY2_WITH_TIMEOUT(reads(*check, dbOf(0.5 * 0.5)), describe(*check), 5000);
        QCOMPARE(capturesOf("mic"), 1);
    }

    // The call's microphone comes on while the check holds the device: the
    // check lets it go first and reads the call's instead. A call on
    // another device leaves the check's own capture alone.
    void callPublishingLaterTakesTheDeviceOver_data()
    {
        QTest::addColumn<QString>("callDevice");
        QTest::addColumn<bool>("readsCall");
        QTest::newRow("same device") << "mic" << true;
        QTest::newRow("another device") << "mic2" << false;
    }
    void callPublishingLaterTakesTheDeviceOver()
    {
        QFETCH(QString, callDevice);
        QFETCH(bool, readsCall);
        TonePlayer tone("micfeed", toneHz, 0.5);
        std::unique_ptr<MicrophoneCheck> check = m_engine->checkMicrophone(plain("mic"), 1.0);
        QTRY_VERIFY2_WITH_TIMEOUT(reads(*check, dbOf(0.5)), describe(*check), 5000);
        QCOMPARE(capturesOf("mic"), 1);

        CaptureWatch watch("mic");
        std::unique_ptr<MediaRoom> room = callWithMicrophone(callDevice);
        QVERIFY(room);
        QCOMPARE(real(*check).readsCall(), readsCall);
        check->setCapture(plain("mic"), 0.5);
        QTRY_VERIFY2_WITH_TIMEOUT(reads(*check, dbOf(0.25)), describe(*check), 5000);
        QCOMPARE(watch.most(), 1);
        QVERIFY(!runTask(room->disconnectFromServer()));
    }

    // A device that goes away during the check: a sentence for the user,
    // the bar at its floor, and the call on another device goes on.
    void vanishedDeviceIsTold()
    {
        const QString sinkModule =
            pactl({"load-module", "module-null-sink", "sink_name=micfeed3", "rate=48000"}).trimmed();
        const QString sourceModule =
            pactl({"load-module", "module-remap-source", "master=micfeed3.monitor", "source_name=mic3"}).trimmed();
        QVERIFY(!sinkModule.isEmpty() && !sourceModule.isEmpty());
        auto unload = qScopeGuard([&] {
            pactl({"unload-module", sourceModule});
            pactl({"unload-module", sinkModule});
        });
        std::unique_ptr<MediaRoom> room = callWithMicrophone("mic");
        QVERIFY(room);
        auto tone = std::make_unique<TonePlayer>("micfeed3", toneHz, 0.5);
        std::unique_ptr<MicrophoneCheck> check = m_engine->checkMicrophone(plain("mic3"), 1.0);
        QVERIFY(!real(*check).readsCall());
        QTRY_VERIFY2_WITH_TIMEOUT(reads(*check, dbOf(0.5)), describe(*check), 5000);

        tone.reset();
        unload.dismiss();
        pactl({"unload-module", sourceModule});
        pactl({"unload-module", sinkModule});
        QTRY_COMPARE_WITH_TIMEOUT(check->problem(), QStringLiteral("Обраний мікрофон недоступний. Вибери інший пристрій."),
                                  5000);
        QTRY_COMPARE_WITH_TIMEOUT(check->level(), 0.0, 5000);
        QCOMPARE(room->connectionState(), ConnectionState::Connected);
        QCOMPARE(capturesOf("mic"), 1);

        // Choosing a present device puts it right.
        check->setCapture(plain("mic2"), 1.0);
        QTRY_VERIFY2_WITH_TIMEOUT(check->problem().isEmpty(), describe(*check), 5000);
        QVERIFY(!runTask(room->disconnectFromServer()));
    }
};

QTEST_GUILESS_MAIN(TestLiveKitMicCheck)
#include "tst_livekit_miccheck.moc"
