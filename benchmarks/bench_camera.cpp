// Camera figures on loopback: our camera published at 720p30 through a real
// LiveKit server to LiveKit's Python SDK, from the moving test camera. Run
// it like the voice tests:
//   tests/livekit/isolated.sh build/benchmarks/bench_camera
// Prints the CPU this process uses while it sends (capture, conversion,
// VP8 encoding, RTP), while it also shows the peer's moving 720p30 camera in
// one view (receiving, decoding, scaling into a video sink), while the camera
// is switched off, and the rate the peer receives.
#include "room/LiveKitEngine.h"
#include "LiveKitRig.h"
#include "room/LiveKitRoom.h"

#include "TaskRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoSink>

#include <cstdio>
#include <sys/resource.h>

using namespace std::chrono_literals;

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Percent of one core this process used over `ms` of waiting.
double cpuOver(int ms)
{
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(ms);
    return (cpuSeconds() - before) / (double(wall.elapsed()) / 1000.0) * 100.0;
}

media::MediaTrack *cameraOf(media::MediaRoom &room, const QString &identity)
{
    for (media::Participant *p : room.remoteParticipants()) {
        if (p->identity() != identity)
            continue;
        media::TrackPublication *publication = p->publication(media::TrackSource::Camera);
        return publication ? publication->track() : nullptr;
    }
    return nullptr;
}

[[noreturn]] void die(const std::string &why)
{
    std::fprintf(stderr, "bench_camera: %s\n", why.c_str());
    std::exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    // The test cameras, and a registry of our own so no stale one is used.
    QTemporaryDir registry;
    qputenv("GST_PLUGIN_PATH", QUILLMERE_TEST_CAMERA_DIR);
    qputenv("GST_REGISTRY", registry.filePath(QStringLiteral("registry.bin")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    try {
        rig::PulseAudio pulse;
        rig::LiveKitServer livekit;
        livekit.start();
        rig::Peer peer;
        peer.join(livekit.url(), livekit.token("olena", "general"), 0);

        media::RoomOptions options;
        options.camera.deviceId = QStringLiteral("qmtestcam:moving");
        options.camera.format = {1280, 720, 30, 1'700'000};
        media::LiveKitEngine engine;
        std::unique_ptr<media::MediaRoom> room = engine.createRoom(options);
        if (const auto failure = runTask(room->connectToServer(livekit.url(), livekit.token("taras", "general"))))
            die(failureTextOf(failure).toStdString());
        QTest::qWait(2000);
        std::printf("CPU of this process in the call, camera never on: %.1f %% of one core\n", cpuOver(10000));

        if (const auto failure = runTask(room->localParticipant()->setCameraEnabled(true)))
            die(failureTextOf(failure).toStdString());
        peer.waitFor("track_subscribed");
        QTest::qWait(3000);
        auto *engineRoom = qobject_cast<media::lk::LiveKitRoom *>(room.get());
        const auto framesBefore = engineRoom->cameraFrames();
        const double sending = cpuOver(30000);
        const auto framesAfter = engineRoom->cameraFrames();
        std::printf("CPU of this process sending the camera at 1280x720, 30 fps, 1.7 Mbit/s: %.1f %% of one core "
                    "(%.1f frames captured and %.1f encoded per second)\n",
                    sending, double(framesAfter.first - framesBefore.first) / 30.0,
                    double(framesAfter.second - framesBefore.second) / 30.0);
        peer.send({{"cmd", "video"}, {"identity", "taras"}, {"seconds", 5}});
        const QJsonObject seen = peer.waitFor("video", 30s);
        std::printf("the peer received %dx%d at %.1f fps\n", seen.value("width").toInt(), seen.value("height").toInt(),
                    seen.value("fps").toDouble());

        // Her moving camera at 720p30 as well, shown in one view at its size.
        peer.send({{"cmd", "video_publish"}, {"width", 1280}, {"height", 720}, {"fps", 30},
                   {"moving", true}, {"bitrate", 1'700'000}});
        peer.waitFor("video_published");
        if (!QTest::qWaitFor([&] { return cameraOf(*room, "olena") != nullptr; }, 30000))
            die("her camera did not arrive");
        QVideoSink view;
        int shown = 0;
        QObject::connect(&view, &QVideoSink::videoFrameChanged, [&shown] { ++shown; });
        cameraOf(*room, "olena")->attachVideoSink(&view, QSize(1280, 720));
        if (!QTest::qWaitFor([&] { return shown > 30; }, 30000))
            die("her camera is not shown");
        QTest::qWait(2000);
        const int shownBefore = shown;
        const double both = cpuOver(30000);
        std::printf("CPU of this process sending the camera and showing hers (1280x720, 30 fps) in one view: "
                    "%.1f %% of one core (%.1f of her frames shown per second)\n",
                    both, double(shown - shownBefore) / 30.0);
        if (media::MediaTrack *hers = cameraOf(*room, "olena"))
            hers->detachVideoSink(&view);
        peer.send({{"cmd", "video_unpublish"}});
        peer.waitFor("video_unpublished");

        if (const auto failure = runTask(room->localParticipant()->setCameraEnabled(false)))
            die(failureTextOf(failure).toStdString());
        QTest::qWait(2000);
        std::printf("CPU of this process with the camera switched off (muted): %.1f %% of one core\n", cpuOver(10000));
        runTask(room->disconnectFromServer());
    } catch (const std::exception &e) {
        die(e.what());
    }
    return 0;
}
