// Our camera through a real LiveKit server. The cameras are test devices
// from a GStreamer device provider (support/testcamera), found through the
// engine's own device-monitor path; LiveKit's Python SDK watches what we
// send and reports its size, rate and colours.
#include "video/Cameras.h"
#include "room/LiveKitEngine.h"
#include "LiveKitRig.h"
#include "room/LiveKitRoom.h"

#include "DevServer.h"
#include "FakeCredentialStore.h"
#include "TaskRunner.h"
#include "TestTls.h"

#include "api/Api.h"
#include "api/Failures.h"
#include "call/Call.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <gst/gst.h>

#include <array>

using namespace media;
using namespace std::chrono_literals;

namespace {

// The centres of the seven bars across the top of SMPTE bars at 1280x720,
// and their colours (videotestsrc draws them at full intensity).
const QList<QPoint> barPoints = {{91, 240}, {274, 240}, {457, 240}, {640, 240}, {823, 240}, {1006, 240}, {1189, 240}};
const QList<std::array<int, 3>> barColours = {
    {255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0}, {255, 0, 255}, {255, 0, 0}, {0, 0, 255},
};
// VP8 keeps a flat colour within a few steps; a wrong YUV matrix on the way
// moves some channel by 20 or more.
constexpr int colourTolerance = 12;

QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QString barsMismatch(const QJsonObject &video)
{
    const QJsonArray colours = video.value("colours").toArray();
    if (colours.size() != barColours.size())
        return QStringLiteral("no colours: ") + compact(video);
    for (int i = 0; i < barColours.size(); ++i) {
        const QJsonArray c = colours.at(i).toArray();
        for (int k = 0; k < 3; ++k) {
            if (qAbs(c.at(k).toInt() - barColours[i][k]) > colourTolerance)
                return QStringLiteral("bar %1: ").arg(i) + compact(video);
        }
    }
    return {};
}

QJsonArray points()
{
    QJsonArray list;
    for (const QPoint &p : barPoints)
        list.append(QJsonArray{p.x(), p.y()});
    return list;
}

RoomOptions cameraOptions(const QString &camera)
{
    RoomOptions options;
    options.camera.deviceId = camera;
    options.camera.format = {1280, 720, 30, 1'700'000};
    options.videoPublish.videoCodec = QStringLiteral("vp8");
    options.audioPublish.maxBitrate = 64000;
    options.audioPublish.dtx = true;
    options.microphone.deviceId = QStringLiteral("mic");
    return options;
}

TrackPublication *cameraOf(MediaRoom &room)
{
    return room.localParticipant() ? room.localParticipant()->publication(TrackSource::Camera) : nullptr;
}

int cameraPublications(MediaRoom &room)
{
    int n = 0;
    for (TrackPublication *p : room.localParticipant()->publications())
        n += p->source() == TrackSource::Camera;
    return n;
}

// The test cameras' own switch (support/testcamera): the captures of that
// device opened so far fail as if it were pulled out.
void unplug(const char *path)
{
    GstDeviceProvider *provider = gst_device_provider_factory_get_by_name("qmtestcamprovider");
    QVERIFY(provider);
    g_object_set(provider, "unplug", path, nullptr);
    gst_object_unref(provider);
}

// A call joined through the development server, with its own engine.
struct JoinedCall {
    devserver::DevServer server;
    FakeCredentialStore store;
    LiveKitEngine engine;
    Call call{store, engine};
    std::exception_ptr failure;

    JoinedCall(rig::LiveKitServer &livekit, const TestTls &tls)
    {
        server.addRoom("general", QStringLiteral("Загальна"));
        const QString me = server.addUser("taras", "password-1234", QStringLiteral("Тарас"));
        server.setLiveKit({livekit.url(), rig::LiveKitServer::apiKey, rig::LiveKitServer::apiSecret});
        if (!server.listen(tls.cert, tls.key)) {
            failure = std::make_exception_ptr(std::runtime_error("the development server did not listen"));
            return;
        }
        auto api = Api::create(server.baseUrl(), server.issueToken(me), ApiOptions{5s, {tls.ca}});
        failure = runTask(call.join(api, "general", QStringLiteral("Загальна")));
    }
};

struct Events {
    QList<RoomEvent::Kind> all;
    explicit Events(MediaRoom &room)
    {
        QObject::connect(&room, &MediaRoom::event, &room, [this](const RoomEvent &e) { all.append(e.kind); });
    }
    int count(RoomEvent::Kind kind) const { return int(all.count(kind)); }
};

} // namespace

class TestLiveKitCamera : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();
    std::unique_ptr<rig::PulseAudio> m_pulse;
    std::unique_ptr<rig::LiveKitServer> m_livekit;
    std::unique_ptr<rig::Peer> m_peer;
    std::unique_ptr<LiveKitEngine> m_engine;
    int m_rooms = 0;

    // The peer's next event of that name about `identity` (and `source`).
    QJsonObject peerEvent(const QString &name, const QString &identity, const QString &source = {})
    {
        for (;;) {
            const QJsonObject e = m_peer->waitFor(name);
            if (e.value("identity").toString() == identity
                && (source.isEmpty() || e.value("source").toString() == source))
                return e;
        }
    }

    QJsonObject video(const QString &identity, double seconds)
    {
        m_peer->send({{"cmd", "video"}, {"identity", identity}, {"seconds", seconds}, {"points", points()}});
        return m_peer->waitFor("video", std::chrono::milliseconds(int(seconds * 1000) + 20000));
    }

    // Video once pictures come, in windows of `seconds` until one reaches
    // `minFps` (the last one otherwise). LiveKit forwards a camera that was
    // muted or unwatched once its stream tracker has seen the layer live
    // again, which takes it a few seconds; on a machine busy with other work
    // a window can fall short now and then.
    QJsonObject videoAtRate(const QString &identity, double seconds, double minFps)
    {
        QElapsedTimer clock;
        clock.start();
        QJsonObject seen;
        do {
            seen = video(identity, 1);
        } while (seen.value("frames").toInt() == 0 && clock.elapsed() < 20000);
        for (int window = 0; window < 4; ++window) {
            seen = video(identity, seconds);
            qInfo().noquote() << "window" << window << "after" << clock.elapsed() << "ms:" << compact(seen);
            if (seen.value("fps").toDouble() >= minFps)
                break;
        }
        return seen;
    }

    // A fresh identity per room, so the peer's reports never mix rooms.
    std::pair<std::unique_ptr<MediaRoom>, QString> connectedRoom(const QString &camera)
    {
        const QString identity = QStringLiteral("cam%1").arg(++m_rooms);
        std::unique_ptr<MediaRoom> room = m_engine->createRoom(cameraOptions(camera));
        const std::exception_ptr failure = runTask(room->connectToServer(m_livekit->url(), m_livekit->token(identity, "general")));
        if (failure) {
            qWarning().noquote() << "connect failed:" << failureTextOf(failure);
            return {};
        }
        return {std::move(room), identity};
    }

private slots:
    void initTestCase()
    {
        RIG(m_pulse = std::make_unique<rig::PulseAudio>());
        m_livekit = std::make_unique<rig::LiveKitServer>();
        RIG(m_livekit->start());
        RIG(m_peer = std::make_unique<rig::Peer>());
        RIG(m_peer->join(m_livekit->url(), m_livekit->token("olena", "general", "Олена"), 0));
        m_engine = std::make_unique<LiveKitEngine>();
    }

    void cleanup()
    {
        if (QTest::currentTestFailed() && m_livekit)
            qInfo().noquote() << "LiveKit server log:\n" << m_livekit->logTail();
    }

    void camerasFromTheDeviceMonitor()
    {
        QStringList ids, labels;
        for (const lk::CameraInfo &camera : lk::listCameras()) {
            ids.append(camera.id);
            labels.append(camera.label);
        }
        for (const char *id : {"qmtestcam:bars", "qmtestcam:busy", "qmtestcam:missing"})
            QVERIFY2(ids.contains(QLatin1String(id)), qPrintable(ids.join(", ")));
        QVERIFY(labels.contains(QStringLiteral("Тестова камера (смуги)")));
    }

    // The camera button of a call, with the program's default camera: the
    // peer sees our bars at 720p and at least 20 frames a second; off, it
    // sees the track muted (the one publication stays); on again, unmuted
    // and moving.
    void callSendsTheCamera()
    {
        JoinedCall joined(*m_livekit, m_tls);
        QVERIFY2(!joined.failure, qPrintable(failureTextOf(joined.failure)));
        Call &call = joined.call;
        QVERIFY(!call.camera());

        QElapsedTimer clock;
        clock.start();
        const std::exception_ptr on = runTask(call.toggleCamera());
        QVERIFY2(!on, qPrintable(failureTextOf(on)));
        qInfo() << "camera on and published in" << clock.elapsed() << "ms";
        QVERIFY(call.camera());
        const QString identity = call.room()->localParticipant()->identity();
        QJsonObject subscribed;
        RIG(subscribed = peerEvent("track_subscribed", identity, "SOURCE_CAMERA"));
        QCOMPARE(subscribed.value("kind").toString(), QStringLiteral("KIND_VIDEO"));
        QCOMPARE(subscribed.value("mime").toString().toLower(), QStringLiteral("video/vp8"));

        auto *engineRoom = qobject_cast<lk::LiveKitRoom *>(call.room());
        QVERIFY(engineRoom);
        const auto sentBefore = engineRoom->cameraFrames();
        QJsonObject seen;
        RIG(seen = videoAtRate(identity, 5, 20));
        const auto sentAfter = engineRoom->cameraFrames();
        qInfo().noquote() << "captured" << sentAfter.first - sentBefore.first << "and encoded"
                          << sentAfter.second - sentBefore.second << "frames meanwhile";
        QCOMPARE(seen.value("width").toInt(), 1280);
        QCOMPARE(seen.value("height").toInt(), 720);
        QVERIFY2(seen.value("fps").toDouble() >= 20, qPrintable(compact(seen)));
        const QString mismatch = barsMismatch(seen);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

        const std::exception_ptr off = runTask(call.toggleCamera());
        QVERIFY2(!off, qPrintable(failureTextOf(off)));
        QVERIFY(!call.camera());
        QVERIFY(cameraOf(*call.room()) && cameraOf(*call.room())->isMuted());
        QJsonObject muted;
        RIG(muted = peerEvent("track_muted", identity));
        QCOMPARE(muted.value("sid"), subscribed.value("sid"));

        const std::exception_ptr again = runTask(call.toggleCamera());
        QVERIFY2(!again, qPrintable(failureTextOf(again)));
        QVERIFY(call.camera());
        QCOMPARE(cameraPublications(*call.room()), 1);
        QJsonObject unmuted;
        RIG(unmuted = peerEvent("track_unmuted", identity));
        QCOMPARE(unmuted.value("sid"), subscribed.value("sid"));
        RIG(seen = videoAtRate(identity, 3, 15));
        QVERIFY2(seen.value("fps").toDouble() >= 15, qPrintable(compact(seen)));
        QCOMPARE(seen.value("sid"), subscribed.value("sid"));

        QVERIFY(!runTask(call.leave()));
    }

    // Nobody subscribed: the server says so (after its dynacast delay) and
    // the encoder rests; a new subscriber gets pictures again at once.
    void encoderRestsWhileNobodyWatches()
    {
        auto [room, identity] = connectedRoom("qmtestcam:bars");
        QVERIFY(room);
        auto *engineRoom = qobject_cast<lk::LiveKitRoom *>(room.get());
        QVERIFY(engineRoom);
        const std::exception_ptr on = runTask(room->localParticipant()->setCameraEnabled(true));
        QVERIFY2(!on, qPrintable(failureTextOf(on)));
        RIG(peerEvent("track_subscribed", identity, "SOURCE_CAMERA"));
        QVERIFY(engineRoom->isCameraSending());

        m_peer->send({{"cmd", "subscribe"}, {"identity", identity}, {"source", "SOURCE_CAMERA"}, {"subscribed", false}});
        RIG(m_peer->waitFor("subscribed"));
        QTRY_VERIFY_WITH_TIMEOUT(!engineRoom->isCameraSending(), 30000);
        QVERIFY(!cameraOf(*room)->isMuted()); // resting is not switching off

        m_peer->send({{"cmd", "subscribe"}, {"identity", identity}, {"source", "SOURCE_CAMERA"}, {"subscribed", true}});
        RIG(m_peer->waitFor("subscribed"));
        QTRY_VERIFY_WITH_TIMEOUT(engineRoom->isCameraSending(), 10000);
        RIG(peerEvent("track_subscribed", identity, "SOURCE_CAMERA"));
        QJsonObject seen;
        RIG(seen = videoAtRate(identity, 3, 15));
        QVERIFY2(seen.value("fps").toDouble() >= 15, qPrintable(compact(seen)));
        QVERIFY(!runTask(room->disconnectFromServer()));
    }

    void cameraFaultLeavesTheCallAlone_data()
    {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("text");
        const QString failed = QStringLiteral("Не вдалося увімкнути камеру: вона зайнята іншою програмою або від’єднана.");
        QTest::newRow("held by another program") << "qmtestcam:busy" << failed;
        QTest::newRow("device node gone") << "qmtestcam:missing" << failed;
        QTest::newRow("not listed") << "qmtestcam:nosuch"
                                    << QStringLiteral("Обрана камера недоступна. Під’єднай її або вибери іншу.");
    }

    // A camera that cannot be had fails the switch with a clear text within
    // seconds; the microphone's publication and the connection stay as they
    // were, and the camera can be tried again.
    void cameraFaultLeavesTheCallAlone()
    {
        QFETCH(QString, camera);
        QFETCH(QString, text);
        auto [room, identity] = connectedRoom(camera);
        QVERIFY(room);
        QVERIFY(!runTask(room->localParticipant()->setMicrophoneEnabled(true, std::nullopt)));
        TrackPublication *microphone = room->localParticipant()->publication(TrackSource::Microphone);
        QVERIFY(microphone);
        Events events(*room);

        for (int attempt = 0; attempt < 2; ++attempt) {
            QElapsedTimer clock;
            clock.start();
            const std::exception_ptr failure = runTask(room->localParticipant()->setCameraEnabled(true));
            QVERIFY(failure);
            QCOMPARE(failureTextOf(failure), text);
            QVERIFY2(clock.elapsed() < 12000, qPrintable(QString::number(clock.elapsed())));
            QVERIFY(!cameraOf(*room));
        }
        QTest::qWait(500); // a late error from the device must not reach the call either
        QCOMPARE(room->connectionState(), ConnectionState::Connected);
        QCOMPARE(events.count(RoomEvent::Kind::Reconnecting), 0);
        QCOMPARE(room->localParticipant()->publication(TrackSource::Microphone), microphone);
        QVERIFY(!microphone->isMuted());
        QVERIFY(!runTask(room->disconnectFromServer()));
    }

    // Pulled out mid-call: the camera's publication ends, the peer sees it
    // go and the call bar gets a sentence saying so; the call carries on
    // with the camera button off, and once the camera is back the button
    // switches it on again.
    void cameraUnpluggedMidCall()
    {
        JoinedCall joined(*m_livekit, m_tls);
        QVERIFY2(!joined.failure, qPrintable(failureTextOf(joined.failure)));
        Call &call = joined.call;
        QStringList notices;
        connect(&call, &Call::mediaNotice, this, [&](const QString &text) { notices.append(text); });
        Events events(*call.room());

        const std::exception_ptr on = runTask(call.toggleCamera());
        QVERIFY2(!on, qPrintable(failureTextOf(on)));
        const QString identity = call.room()->localParticipant()->identity();
        QJsonObject first;
        RIG(first = peerEvent("track_subscribed", identity, "SOURCE_CAMERA"));

        unplug("qmtestcam:bars");
        QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, 15000);
        QCOMPARE(notices.first(), QStringLiteral("Камера перестала працювати, трансляцію з камери зупинено."));
        QVERIFY(!call.camera());
        QVERIFY(!cameraOf(*call.room()));
        QJsonObject gone;
        RIG(gone = peerEvent("track_unpublished", identity, "SOURCE_CAMERA"));
        QCOMPARE(gone.value("sid"), first.value("sid"));
        QVERIFY(call.connected());
        QCOMPARE(events.count(RoomEvent::Kind::Reconnecting), 0);

        const std::exception_ptr again = runTask(call.toggleCamera());
        QVERIFY2(!again, qPrintable(failureTextOf(again)));
        QVERIFY(call.camera());
        QCOMPARE(cameraPublications(*call.room()), 1);
        QJsonObject second;
        RIG(second = peerEvent("track_subscribed", identity, "SOURCE_CAMERA"));
        QVERIFY(second.value("sid") != first.value("sid"));
        QJsonObject seen;
        RIG(seen = videoAtRate(identity, 3, 15));
        QVERIFY2(seen.value("fps").toDouble() >= 15, qPrintable(compact(seen)));
        QCOMPARE(seen.value("sid"), second.value("sid"));
        QCOMPARE(notices.size(), 1);
        QVERIFY(!runTask(call.leave()));
    }

    // A view of our own camera shows the bars as captured, whether or not
    // anybody else watches; detached, it gets no more pictures.
    void ownCameraView()
    {
        auto [room, identity] = connectedRoom("qmtestcam:bars");
        QVERIFY(room);
        const std::exception_ptr on = runTask(room->localParticipant()->setCameraEnabled(true));
        QVERIFY2(!on, qPrintable(failureTextOf(on)));
        MediaTrack *track = cameraOf(*room) ? cameraOf(*room)->track() : nullptr;
        QVERIFY(track && !track->isRemote());

        QVideoSink sink;
        int frames = 0;
        connect(&sink, &QVideoSink::videoFrameChanged, this, [&] { ++frames; });
        track->attachVideoSink(&sink, QSize(320, 180));
        QTRY_VERIFY_WITH_TIMEOUT(frames >= 10, 15000);
        const QImage image = sink.videoFrame().toImage();
        QCOMPARE(image.size(), QSize(1280, 720));
        for (int i = 0; i < barPoints.size(); ++i) {
            const QColor c = image.pixelColor(barPoints[i]);
            const std::array<int, 3> want = barColours[i];
            QVERIFY2(qAbs(c.red() - want[0]) <= colourTolerance && qAbs(c.green() - want[1]) <= colourTolerance
                         && qAbs(c.blue() - want[2]) <= colourTolerance,
                     qPrintable(QStringLiteral("bar %1: %2").arg(i).arg(c.name())));
        }

        track->detachVideoSink(&sink);
        QCoreApplication::processEvents(); // a picture already posted may still land
        const int detachedAt = frames;
        QVERIFY(!QTest::qWaitFor([&] { return frames > detachedAt; }, 1000));
        QVERIFY(!runTask(room->disconnectFromServer()));
    }
};

QTEST_MAIN(TestLiveKitCamera)
#include "tst_livekit_camera.moc"
